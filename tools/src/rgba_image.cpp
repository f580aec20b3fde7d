/*
 * Turns a decoded record of format 7, 23, 24 or 25 into straight 32-bit pixels, red first.
 * RenderRgba picks a renderer by format, checks the size, and only then sets the dimensions and
 * lets the renderer fill the buffer. The renderers rely on that order: they take the buffer's size
 * from the output image and check no dimension themselves. Formats 7, 23 and 24 look colours up in
 * the palette, while format 25 carries its own.
 */
#include "dattool/rgba_image.h"

#include <algorithm>
#include <utility>

#include "datfile/run_length.h"
#include "dattool/lzma_pixels.h"

namespace dattool {
namespace {

using datfile::DatImage;

// Widened before multiplying, so the product is not computed in int. Needs dimensions that passed
// CheckSize: a negative one would turn into a huge size.
std::size_t ByteCount(const RgbaImage& image) {
  return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

// Paints one pixel with palette colour `index`; an index without a palette
// entry leaves the pixel unpainted, as the 8-bit decoders do.
void PaintIndex(RgbaImage& out, std::size_t pixel, const datfile::tPAL& palette,
                std::uint8_t index, std::uint8_t alpha) {
  if (index >= palette.size()) return;
  const datfile::Colour colour = palette[index];
  std::uint8_t* rgba = out.pixels.data() + pixel * 4;
  rgba[0] = static_cast<std::uint8_t>(colour);
  rgba[1] = static_cast<std::uint8_t>(colour >> 8);
  rgba[2] = static_cast<std::uint8_t>(colour >> 16);
  rgba[3] = alpha;
}

RgbaStatus RenderRunLength(const DatImage& image, RgbaImage& out) {
  out.pixels.assign(ByteCount(out), 0);
  const auto width = std::int64_t{out.width};
  const auto height = std::int64_t{out.height};
  datfile::WalkRunLengthRows(
      image.pixels, image.ImageFormat == datfile::kFormat23,
      [&](std::int64_t x, std::int64_t y, std::uint8_t index, std::uint8_t alpha) {
        // Runs may reach outside the picture; those pixels are dropped here, because PaintIndex
        // does not check its pixel number.
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        PaintIndex(out, static_cast<std::size_t>(y * width + x), image.palette, index, alpha);
      });
  return RgbaStatus::Ok;
}

// Short data paints the complete pixels present and leaves the rest
// transparent, as the 8-bit decoder leaves them at colour 0.
RgbaStatus RenderFormat24(const DatImage& image, RgbaImage& out) {
  out.pixels.assign(ByteCount(out), 0);
  // Each pixel is two bytes, index then alpha. A 4 x 2 picture with 11 bytes of data paints min(8,
  // 5) = 5 pixels, and the odd byte is ignored.
  const std::size_t count = std::min(out.pixels.size() / 4, image.pixels.size() / 2);
  for (std::size_t p = 0; p < count; ++p) {
    PaintIndex(out, p, image.palette, image.pixels[2 * p], image.pixels[2 * p + 1]);
  }
  return RgbaStatus::Ok;
}

RgbaStatus RenderFormat25(const DatImage& image, RgbaImage& out) {
  const std::size_t size = ByteCount(out);
  if (datfile::HasNoPalette(image.ImageFormat, image.ColourCount)) {
    if (const RgbaStatus status = InflateLzmaPixels(image.pixels, size, out.pixels);
        status != RgbaStatus::Ok) {
      return status;
    }
  } else {
    // Bytes past the image are ignored, like those after a 25C stream.
    if (image.pixels.size() < size) return RgbaStatus::TruncatedPixels;
    out.pixels.assign(image.pixels.begin(), image.pixels.begin() + static_cast<std::ptrdiff_t>(size));
  }
  // Both branches leave the bytes blue first, so bytes 0 and 2 of each pixel change places; green
  // and alpha stay.
  for (std::size_t at = 0; at < size; at += 4) std::swap(out.pixels[at], out.pixels[at + 2]);
  return RgbaStatus::Ok;
}

using Renderer = RgbaStatus (*)(const DatImage&, RgbaImage&);

// Null means that no renderer exists, which RenderRgba reports as NoDecoder.
Renderer RendererFor(std::uint16_t image_format) {
  switch (image_format) {
    case datfile::kFormat7:
    case datfile::kFormat23: return RenderRunLength;
    case datfile::kFormat24: return RenderFormat24;
    case datfile::kFormat25: return RenderFormat25;
    default: return nullptr;
  }
}

RgbaStatus CheckSize(const DatImage& image, std::int64_t max_pixels) {
  if (image.width <= 0 || image.height <= 0) return RgbaStatus::NoPixels;
  // The product is taken in 64 bits. With max_pixels 1000000, 1000 x 1000 passes and 1001 x 1000
  // does not.
  if (image.width > datfile::kMaxDimension || image.height > datfile::kMaxDimension ||
      std::int64_t{image.width} * image.height > max_pixels) {
    return RgbaStatus::ImageTooLarge;
  }
  return RgbaStatus::Ok;
}

}  // namespace

std::string_view RgbaStatusText(RgbaStatus status) {
  switch (status) {
    case RgbaStatus::Ok: return "ok";
    case RgbaStatus::NoDecoder: return "the image format has no 32-bit decoder";
    case RgbaStatus::NoPixels: return "the image has no pixels (width or height is 0 or less)";
    case RgbaStatus::ImageTooLarge: return "the image is too large";
    case RgbaStatus::TruncatedPixels: return "the pixel data is shorter than width x height x 4 bytes";
    case RgbaStatus::BadLzmaProperties: return "the LZMA properties are missing or invalid";
    case RgbaStatus::TruncatedLzmaStream: return "the LZMA stream is truncated";
    case RgbaStatus::CorruptLzmaStream: return "the LZMA stream is corrupt or ends early";
    case RgbaStatus::OversizedLzmaStream: return "the LZMA stream inflates past width x height x 4 bytes";
    case RgbaStatus::OutOfMemory: return "out of memory while inflating";
  }
  return "unknown status";
}

// The format is judged before the size, so an unknown format with width 0 gives NoDecoder, not
// NoPixels.
RgbaResult RenderRgba(const datfile::DatImage& image, std::int64_t max_pixels) {
  RgbaResult result;
  const Renderer render = RendererFor(image.ImageFormat);
  result.status = render ? CheckSize(image, max_pixels) : RgbaStatus::NoDecoder;
  if (!result.ok()) return result;
  result.image.width = image.width;
  result.image.height = image.height;
  result.status = render(image, result.image);
  // A renderer can fail with the buffer partly filled; callers get an empty image instead.
  if (!result.ok()) result.image = {};
  return result;
}

}  // namespace dattool
