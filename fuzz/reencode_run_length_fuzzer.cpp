// Arbitrary format 7 or 23 pixel data decoded, its pixels encoded again
// (run_length_encode.h) and decoded: the same 8-bit bitmap, the same RGBA
// picture, the same pixels read back. Input layout in decoder_input.h; the
// display mode byte's low bit picks the format (0: 7, 1: 23).
#include <algorithm>

#include "datfile/decode.h"
#include "datfile/rgba.h"
#include "datfile/run_length_encode.h"
#include "decoder_fuzz.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using datfile::DatStatus;
  const auto input = velmora_fuzz::ParseDecoderInput(data, size);
  if (!input || velmora_fuzz::ExceedsFuzzCap(input->width, input->height)) return 0;
  datfile::DatImage image;
  image.ImageFormat = (input->mode & 1) != 0 ? datfile::kFormat23 : datfile::kFormat7;
  image.width = input->width;
  image.height = input->height;
  image.palette = input->palette;
  image.ColourCount = static_cast<std::int32_t>(image.palette.size());
  image.pixels = input->pixels;

  const auto picture = datfile::PaintedPictureOf(image);
  if (!picture.ok()) {
    FUZZ_CHECK(picture.status == DatStatus::NoPixels || picture.status == DatStatus::ImageTooLarge);
    return 0;
  }
  // Entries past 256 are never shown: no byte indexes them.
  const std::size_t colours = std::min(image.palette.size(), datfile::kMaxRunLengthColours);
  const auto encoded = datfile::EncodeRunLength(image.ImageFormat, picture.value, colours);
  // The data may pack more into a row than its pixels re-encode to: a run
  // split by indices past the palette, or two-byte pixels at alpha 255 beside
  // one-byte ones, each become several operations.
  if (encoded.status == DatStatus::TooManyRowOperations) return 0;
  FUZZ_CHECK(encoded.ok());

  datfile::DatImage again = image;
  again.pixels = encoded.value;
  const auto back = datfile::PaintedPictureOf(again);
  FUZZ_CHECK(back.ok() && back.value == picture.value);
  // Display modes do not change formats 7 and 23.
  const auto bitmap = datfile::DecodeDatImage(image, datfile::DisplayMode::Bitmap);
  const auto bitmap_again = datfile::DecodeDatImage(again, datfile::DisplayMode::Bitmap);
  FUZZ_CHECK(bitmap.ok() && bitmap_again.ok());
  FUZZ_CHECK(bitmap.value.pixels() == bitmap_again.value.pixels());
  const auto rgba = datfile::DecodeRgba(image);
  const auto rgba_again = datfile::DecodeRgba(again);
  FUZZ_CHECK(rgba.ok() && rgba_again.ok());
  FUZZ_CHECK(rgba.value.pixels == rgba_again.value.pixels);
  return 0;
}
