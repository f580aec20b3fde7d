// The PNG export path of velmora-dat: RenderRgba (formats 7, 23, 24, 25 and
// the LZMA inflation of 25C) and the PNG encoding of its pixels, as the tool
// hands them to Qt. The PNG is read back and must hold exactly the rendered
// pixels.
//
// Input: one byte, the record's ImageFormat (7, 23, 24 and 25 render, 25 with
// one palette entry as 25C; any other value must find no decoder), then the
// layout of decoder_input.h (its mode byte is not used).
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cstring>

#include "datfile/dat_file.h"
#include "decoder_input.h"
#include "dattool/rgba_image.h"
#include "fuzz_check.h"

namespace {

// The tool accepts pictures up to datfile::kMaxPixels; the fuzzer caps them
// lower so that a 25C stream of a few bytes cannot claim a gigabyte per input.
constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 16;

bool Renders(std::uint16_t format) {
  return format == datfile::kFormat7 || format == datfile::kFormat23 ||
         format == datfile::kFormat24 || format == datfile::kFormat25;
}

// The export's own construction: RGBA rows of width * 4 bytes over the
// rendered pixels, written by Qt's PNG writer.
QByteArray EncodePng(const dattool::RgbaImage& rgba) {
  const QImage picture(rgba.pixels.data(), rgba.width, rgba.height,
                       static_cast<qsizetype>(rgba.width) * 4, QImage::Format_RGBA8888);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  FUZZ_CHECK(writer.write(picture));
  return png;
}

void CheckPngHolds(const QByteArray& png, const dattool::RgbaImage& rgba) {
  QImage read;
  FUZZ_CHECK(read.loadFromData(png, "png"));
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
  image.palette = std::move(input->palette);
  image.pixels = std::move(input->pixels);

  const dattool::RgbaResult result = dattool::RenderRgba(image, kFuzzMaxPixels);
  if (!Renders(image.ImageFormat)) {
    FUZZ_CHECK(result.status == dattool::RgbaStatus::NoDecoder);
    return 0;
  }
  if (!result.ok()) {
    FUZZ_CHECK(result.image.pixels.empty());
    return 0;
  }
  const dattool::RgbaImage& rgba = result.image;
  FUZZ_CHECK(rgba.width == image.width && rgba.height == image.height);
  FUZZ_CHECK(rgba.width > 0 && rgba.height > 0 &&
             std::int64_t{rgba.width} * rgba.height <= kFuzzMaxPixels);
  FUZZ_CHECK(rgba.pixels.size() ==
             static_cast<std::size_t>(rgba.width) * static_cast<std::size_t>(rgba.height) * 4);
  CheckPngHolds(EncodePng(rgba), rgba);
  return 0;
}
