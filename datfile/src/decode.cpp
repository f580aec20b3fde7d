#include "datfile/decode.h"

#include <algorithm>

#include "datfile/run_length.h"

namespace datfile {
namespace {

// A fresh bitmap filled with colour 0, or ImageTooLarge.
Result<Bitmap> CreateBitmap(std::int32_t width, std::int32_t height, const tPAL& palette) {
  Result<Bitmap> result;
  if (width > kMaxDimension || height > kMaxDimension ||
      (width > 0 && height > 0 && std::int64_t{width} * height > kMaxPixels)) {
    result.status = DatStatus::ImageTooLarge;
    return result;
  }
  result.value = Bitmap(width, height, palette);
  return result;
}

Result<Bitmap> DecodeRunLength(std::int32_t width, std::int32_t height, const tPAL& palette,
                               const tPIX& pixels, bool format23) {
  Result<Bitmap> result = CreateBitmap(width, height, palette);
  if (!result.ok() || !result.value.has_pixels()) return result;
  Bitmap& bitmap = result.value;
  // Copies, not the vector: every pixel stored is a byte store, which the
  // compiler must assume may change any object it can reach.
  const Colour* const colours = palette.data();
  const std::size_t colour_count = palette.size();
  WalkRunLengthRows(pixels, format23,
                    [&bitmap, colours, colour_count, width, height](std::int64_t x, std::int64_t y, std::uint8_t index, std::uint8_t) {
                      if (index >= colour_count || x >= width || y >= height) return;
                      bitmap.SetPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                      colours[index]);
                    });
  return result;
}

}  // namespace

Result<Bitmap> DecodeFormat7(std::int32_t width, std::int32_t height, const tPAL& palette,
                             const tPIX& pixels) {
  return DecodeRunLength(width, height, palette, pixels, false);
}

Result<Bitmap> DecodeFormat23(std::int32_t width, std::int32_t height, const tPAL& palette,
                              const tPIX& pixels) {
  return DecodeRunLength(width, height, palette, pixels, true);
}

Result<Bitmap> DecodeFormat24(std::int32_t width, std::int32_t height, const tPAL& palette,
                              const tPIX& pixels, int mode) {
  Result<Bitmap> result = CreateBitmap(width, height, palette);
  if (!result.ok() || !result.value.has_pixels()) return result;
  Bitmap& bitmap = result.value;
  // Two bytes per pixel, index then alpha, rows from the top; short data
  // paints the complete pixels present. Copies as in DecodeRunLength.
  const std::size_t available = pixels.size() / 2;
  const std::uint8_t* data = pixels.data();
  const Colour* const colours = palette.data();
  const std::size_t colour_count = palette.size();
  // One loop per mode keeps the mode test out of the pixel loop.
  const auto paint_rows = [&](auto colour_of) {
    std::size_t p = 0;
    for (std::int32_t y = 0; y < height; ++y) {
      for (std::int32_t x = 0; x < width; ++x, ++p) {
        if (p >= available) return;
        const std::uint8_t index = data[2 * p];
        const std::uint8_t alpha = data[2 * p + 1];
        if (mode == kModeMask || index < colour_count) {  // Mask needs no palette entry
          bitmap.SetPixel(x, y, colour_of(index, alpha));
        }
      }
    }
  };
  if (mode == kModeMask) {
    paint_rows([](std::uint8_t, std::uint8_t alpha) { return MaxChannelGrey(alpha); });
  } else if (mode == kModeBoth) {
    paint_rows([colours](std::uint8_t index, std::uint8_t alpha) {
      return ScaleByAlpha(colours[index], alpha);
    });
  } else {
    paint_rows([colours](std::uint8_t index, std::uint8_t) { return colours[index]; });
  }
  return result;
}

Result<Bitmap> DecodeDatImage(const DatImage& image, int mode) {
  switch (image.ImageFormat) {
    case kFormat7: return DecodeFormat7(image.width, image.height, image.palette, image.pixels);
    case kFormat23: return DecodeFormat23(image.width, image.height, image.palette, image.pixels);
    case kFormat24:
      return DecodeFormat24(image.width, image.height, image.palette, image.pixels, mode);
    default: {
      Result<Bitmap> result;
      result.status = DatStatus::NoDecoder;
      return result;
    }
  }
}

}  // namespace datfile
