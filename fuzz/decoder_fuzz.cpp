/*
 * Judges a decode result in two independent ways: by what the input's size and palette demand,
 * including the BMP made from the bitmap, and by repainting the picture pixel by pixel.
 * FuzzDecoder asks ExceedsFuzzCap first, then decodes at each kernel level and passes the first
 * result to CheckDecodeAndBmp. The format 23 and 24 targets call CheckAgainstRule inside their
 * decode callback, so it runs before that check and has to accept failed or empty results.
 */
#include "decoder_fuzz.h"

#include <algorithm>
#include <vector>

#include "datfile/bmp.h"
#include "datfile/decode.h"
#include "datfile/run_length.h"
#include "fuzz_check.h"

namespace velmora_fuzz {
namespace {

// A zero or negative side skips the area test, as such a picture has no pixels. The product is
// taken in 64 bits so that it cannot overflow.
bool WithinLibraryLimits(std::int32_t width, std::int32_t height) {
  return width <= datfile::kMaxDimension && height <= datfile::kMaxDimension &&
         (width <= 0 || height <= 0 || std::int64_t{width} * height <= datfile::kMaxPixels);
}

std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void CheckBmp(const datfile::Bitmap& bitmap) {
  const std::vector<std::uint8_t> bmp = datfile::EncodeBmp(bitmap);
  if (!bitmap.has_pixels()) {
    FUZZ_CHECK(bmp.empty());
    return;
  }
  const auto width = static_cast<std::size_t>(bitmap.width());
  const auto height = static_cast<std::size_t>(bitmap.height());
  // BMP rows are padded to a multiple of four bytes: width 5 gives (5 + 3) & ~3 = 8.
  const std::size_t stride = (width + 3) & ~std::size_t{3};
  FUZZ_CHECK(bmp.size() == 1078 + stride * height);
  FUZZ_CHECK(bmp[0] == 'B' && bmp[1] == 'M');
  FUZZ_CHECK(U32(bmp.data() + 2) == bmp.size());
  FUZZ_CHECK(U32(bmp.data() + 18) == width && U32(bmp.data() + 22) == height);
  // The top row of the bitmap is the last row of the file.
  const std::uint8_t* last_row = bmp.data() + 1078 + stride * (height - 1);
  FUZZ_CHECK(std::equal(last_row, last_row + width, bitmap.pixels().begin()));
}

}  // namespace

void CheckAgainstRule(const DecoderInput& input, std::uint16_t format, datfile::DisplayMode mode,
                      const datfile::Result<datfile::Bitmap>& result) {
  if (!result.ok() || !result.value.has_pixels() ||
      std::int64_t{input.width} * input.height > kRuleCheckPixels) {
    return;
  }
  datfile::Bitmap rule(input.width, input.height, input.palette);
  const datfile::tPAL& palette = input.palette;
  if (format == datfile::kFormat24) {
    // Two bytes make a pixel, index then alpha, so 7 bytes give 3 pixels and the odd one is
    // dropped. Data past the picture is ignored; pixels the data does not reach stay unpainted.
    const std::size_t count = std::min<std::size_t>(input.pixels.size() / 2, rule.pixels().size());
    for (std::size_t p = 0; p < count; ++p) {
      const std::uint8_t index = input.pixels[2 * p], alpha = input.pixels[2 * p + 1];
      const auto x = static_cast<std::int32_t>(p % static_cast<std::size_t>(input.width));
      const auto y = static_cast<std::int32_t>(p / static_cast<std::size_t>(input.width));
      // Tested before the palette bound because the grey comes from alpha alone.
      if (mode == datfile::DisplayMode::Mask) {
        rule.SetPixel(x, y, datfile::MaxChannelGrey(alpha));
      } else if (index < palette.size()) {
        rule.SetPixel(x, y, mode == datfile::DisplayMode::Both ? datfile::ScaleByAlpha(palette[index], alpha)
                                                       : palette[index]);
      }
    }
  } else {
    datfile::WalkRunLengthRows(
        input.pixels, format == datfile::kFormat23,
        [&](std::int64_t x, std::int64_t y, std::uint8_t index, std::uint8_t) {
          // SetPixel ignores pixels outside the bitmap.
          if (index < palette.size() && x < input.width && y < input.height) {
            rule.SetPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), palette[index]);
          }
        });
  }
  FUZZ_CHECK(rule.pixels() == result.value.pixels());
}

// False for empty sizes and for those the library refuses, so both still reach the decoder. A
// picture of exactly the cap, such as 512 x 512, is kept.
bool ExceedsFuzzCap(std::int32_t width, std::int32_t height) {
  return width > 0 && height > 0 && WithinLibraryLimits(width, height) &&
         std::int64_t{width} * height > kFuzzMaxPixels;
}

void CheckDecodeAndBmp(const DecoderInput& input, const datfile::Result<datfile::Bitmap>& result) {
  if (!WithinLibraryLimits(input.width, input.height)) {
    FUZZ_CHECK(result.status == datfile::DatStatus::ImageTooLarge);
    FUZZ_CHECK(!result.value.has_pixels());
    return;
  }
  FUZZ_CHECK(result.ok());
  const datfile::Bitmap& bitmap = result.value;
  FUZZ_CHECK(bitmap.width() == input.width && bitmap.height() == input.height);
  // Indices are single bytes, so a palette of 300 entries counts as 256; table slots past the
  // count must be 0.
  const std::size_t colours = std::min<std::size_t>(input.palette.size(), 256);
  FUZZ_CHECK(static_cast<std::size_t>(bitmap.palette_size()) == colours);
  for (std::size_t k = 0; k < bitmap.colour_table().size(); ++k) {
    FUZZ_CHECK(bitmap.colour_table()[k] == (k < colours ? input.palette[k] : 0));
  }
  if (input.width <= 0 || input.height <= 0) {
    FUZZ_CHECK(!bitmap.has_pixels());
  } else {
    FUZZ_CHECK(bitmap.pixels().size() ==
               static_cast<std::size_t>(input.width) * static_cast<std::size_t>(input.height));
    // Unpainted pixels hold 0; painted ones an image colour.
    const std::size_t index_limit = std::max<std::size_t>(colours, 1);
    for (const std::uint8_t index : bitmap.pixels()) FUZZ_CHECK(index < index_limit);
  }
  CheckBmp(bitmap);
}

}  // namespace velmora_fuzz
