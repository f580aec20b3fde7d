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
  WalkRunLengthRows(pixels, format23,
                    [&](std::int64_t x, std::int64_t y, std::uint8_t index, std::uint8_t) {
                      if (index >= palette.size() || x >= width || y >= height) return;
                      bitmap.SetPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                      palette[index]);
                    });
  return result;
}

}  // namespace

Colour MaxChannelGrey(Colour colour) {
  const Colour red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  const Colour grey = std::max({red, green, blue});
  return (colour & 0xFF000000u) | grey | (grey << 8) | (grey << 16);
}

Colour ScaleByAlpha(Colour colour, std::uint8_t alpha) {
  // byte * alpha / 255 rounded to nearest; with bytes below 256 the exact
  // quotient is never halfway, so adding 127 rounds it.
  const auto scale = [alpha](Colour byte) { return (byte * alpha + 127) / 255; };
  return (colour & 0xFF000000u) | scale(colour & 0xFF) | (scale((colour >> 8) & 0xFF) << 8) |
         (scale((colour >> 16) & 0xFF) << 16);
}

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
  // paints the complete pixels present.
  const std::size_t available = pixels.size() / 2;
  const std::uint8_t* data = pixels.data();
  std::size_t p = 0;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x, ++p) {
      if (p >= available) return result;
      const std::uint8_t index = data[2 * p];
      const std::uint8_t alpha = data[2 * p + 1];
      if (mode == kModeMask) {
        bitmap.SetPixel(x, y, MaxChannelGrey(alpha));
      } else if (index < palette.size()) {
        bitmap.SetPixel(x, y, mode == kModeBoth ? ScaleByAlpha(palette[index], alpha)
                                                : palette[index]);
      }
    }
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
