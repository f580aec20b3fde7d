#include "datfile/decode.h"

#include <algorithm>

#include "codec/index_painter.h"

namespace datfile {
namespace {

// The one size check of the 8-bit decoders: a fresh bitmap filled with
// colour 0, or ImageTooLarge before anything is allocated.
Result<Bitmap> CreateBitmap(std::int32_t width, std::int32_t height, const tPAL& palette) {
  Result<Bitmap> result;
  result.status = CheckImageSize(width, height);
  if (result.ok()) result.value = Bitmap(width, height, palette);
  return result;
}

Result<Bitmap> DecodeRunLength(std::int32_t width, std::int32_t height, const tPAL& palette,
                               const tPIX& pixels, bool format23) {
  Result<Bitmap> result = CreateBitmap(width, height, palette);
  if (!result.ok() || !result.value.has_pixels()) return result;
  Bitmap& bitmap = result.value;
  const IndexPainter painter(bitmap.colour_table().data(), bitmap.palette_size());
  PaintRunLength(pixels, format23, painter.palette_map(), width, height, bitmap.mutable_pixels());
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
                              const tPIX& pixels, DisplayMode mode) {
  Result<Bitmap> result = CreateBitmap(width, height, palette);
  if (!result.ok() || !result.value.has_pixels()) return result;
  Bitmap& bitmap = result.value;
  // Two bytes per pixel, index then alpha, rows from the top: pixel p is byte
  // p of the bitmap. Short data paints the complete pixels present.
  const auto count = static_cast<std::size_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(pixels.size() / 2), std::int64_t{width} * height));
  if (count == 0) return result;
  IndexPainter painter(bitmap.colour_table().data(), bitmap.palette_size());
  std::uint8_t* const out = bitmap.mutable_pixels();
  if (mode == DisplayMode::Both) {
    painter.PaintBoth(pixels.data(), count, out);
    return result;
  }
  // Mask paints every pixel by its alpha, whatever its index; Bitmap by the
  // index.
  const bool mask = mode == DisplayMode::Mask;
  const IndexMap map = mask ? painter.GreyMap() : painter.palette_map();
  PaintEveryOther(pixels.data() + (mask ? 1 : 0), count, map, out);
  return result;
}

DisplayMode DisplayModeFromItemIndex(int item_index) {
  switch (item_index) {
    case 1: return DisplayMode::Mask;
    case 2: return DisplayMode::Both;
    default: return DisplayMode::Bitmap;
  }
}

Result<Bitmap> DecodeDatImage(const DatImage& image, DisplayMode mode) {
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
