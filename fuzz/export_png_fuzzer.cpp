// The PNG export path of velmora-dat: DecodeRgba (formats 7, 23, 24 and every
// encoding of format 25: raw, BC7, 25C with its LZMA inflation, BC3, BC5) and
// the library's PNG encoding of its pixels. The PNG is read back through Qt
// and must hold exactly the decoded pixels.
//
// Input: one byte, the record's ImageFormat (7, 23, 24 and 25 decode; any
// other value must find no decoder), then the layout of decoder_input.h (its
// mode byte is not used). On format 25 the palette's entry count is the
// ColourCount that selects the encoding, and no palette is passed on.
#include <QImage>

#include <cstring>

#include "datfile/dat_file.h"
#include "decoder_input.h"
#include "datfile/rgba.h"
#include "datfile/png.h"
#include "fuzz_check.h"

namespace {

// The tool accepts pictures up to datfile::kMaxPixels; the fuzzer caps them
// lower so that a 25C stream of a few bytes cannot claim a gigabyte per input.
constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 16;

bool Renders(std::uint16_t format) {
  return format == datfile::kFormat7 || format == datfile::kFormat23 ||
         format == datfile::kFormat24 || format == datfile::kFormat25;
}

void CheckPngHolds(const std::vector<std::uint8_t>& png, const datfile::RgbaImage& rgba) {
  FUZZ_CHECK(!png.empty());
  QImage read;
  FUZZ_CHECK(read.loadFromData(png.data(), static_cast<int>(png.size()), "png"));
  read = read.convertToFormat(QImage::Format_RGBA8888);
  FUZZ_CHECK(read.width() == rgba.width && read.height() == rgba.height);
  const auto row_bytes = static_cast<std::size_t>(rgba.width) * 4;
  for (int y = 0; y < rgba.height; ++y) {
    FUZZ_CHECK(std::memcmp(read.constScanLine(y), rgba.pixels.data() + row_bytes * y, row_bytes) ==
               0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto input = velmora_fuzz::ParseDecoderInput(data + 1, size - 1);
  if (!input) return 0;
  datfile::DatImage image;
  image.ImageFormat = data[0];
  image.width = input->width;
  image.height = input->height;
  image.ColourCount = static_cast<std::int32_t>(input->palette.size());
  if (image.ImageFormat != datfile::kFormat25) image.palette = std::move(input->palette);
  image.pixels = std::move(input->pixels);

  const auto result = datfile::DecodeRgba(image, datfile::DecodeLimits{kFuzzMaxPixels});
  if (!Renders(image.ImageFormat)) {
    FUZZ_CHECK(result.status == datfile::DatStatus::NoDecoder);
    return 0;
  }
  if (!result.ok()) {
    FUZZ_CHECK(result.value.pixels.empty());
    return 0;
  }
  const datfile::RgbaImage& rgba = result.value;
  FUZZ_CHECK(rgba.width == image.width && rgba.height == image.height);
  FUZZ_CHECK(rgba.width > 0 && rgba.height > 0 &&
             std::int64_t{rgba.width} * rgba.height <= kFuzzMaxPixels);
  FUZZ_CHECK(rgba.pixels.size() ==
             static_cast<std::size_t>(rgba.width) * static_cast<std::size_t>(rgba.height) * 4);
  CheckPngHolds(datfile::EncodePng(rgba), rgba);
  return 0;
}
