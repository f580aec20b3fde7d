#include "datfile/decode.h"

#include <algorithm>
#include <type_traits>

#include "datfile/run_length.h"

namespace datfile {
namespace {

// A fresh bitmap filled with colour 0, or ImageTooLarge.
Result<Bitmap> CreateBitmap(std::int32_t width, std::int32_t height, const tPAL& palette) {
  Result<Bitmap> result;
  result.status = CheckImageSize(width, height);
  if (result.ok()) result.value = Bitmap(width, height, palette);
  return result;
}

// Calls paint(test_index) with std::false_type when every byte value is an
// index of the palette, so that the common case of a full palette paints
// without testing each pixel's index; with std::true_type otherwise.
template <typename Paint>
void WithIndexTest(std::size_t colour_count, Paint&& paint) {
  if (colour_count >= 256) {
    paint(std::false_type{});
  } else {
    paint(std::true_type{});
  }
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
  WithIndexTest(colour_count, [&](auto test_index) {
    WalkRunLengthRuns(pixels, format23, [&bitmap, colours, colour_count, width, height,
                                         test_index](const PixelRun& run) {
      // Rows and runs are clipped here, once per run; x and y are never negative.
      if (run.y >= height || run.x >= width) return;
      const auto y = static_cast<std::int32_t>(run.y);
      const auto x = static_cast<std::int32_t>(run.x);
      const auto end = static_cast<std::int32_t>(
          std::min<std::int64_t>(width, run.x + static_cast<std::int64_t>(run.count)));
      const auto paint = [&](std::size_t step) {
        const std::uint8_t* index = run.bytes + (step - 1);
        for (std::int32_t px = x; px < end; ++px, index += step) {
          if (!test_index || *index < colour_count) bitmap.SetPixel(px, y, colours[*index]);
        }
      };
      if (run.two_byte) {
        paint(2);
      } else {
        paint(1);
      }
    });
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
  const std::int64_t pixel_count =
      std::min<std::int64_t>(static_cast<std::int64_t>(pixels.size() / 2),
                             std::int64_t{width} * height);
  const Colour* const colours = palette.data();
  const std::size_t colour_count = palette.size();
  // One loop per mode keeps the mode test out of the pixel loop; Mask needs
  // no palette entry.
  const auto paint_rows = [&](auto test_index, auto colour_of) {
    const std::uint8_t* pixel = pixels.data();
    for (std::int32_t y = 0; std::int64_t{y} * width < pixel_count; ++y) {
      const auto row_end = static_cast<std::int32_t>(
          std::min<std::int64_t>(width, pixel_count - std::int64_t{y} * width));
      for (std::int32_t x = 0; x < row_end; ++x, pixel += 2) {
        if (!test_index || pixel[0] < colour_count) {
          bitmap.SetPixel(x, y, colour_of(pixel[0], pixel[1]));
        }
      }
    }
  };
  if (mode == kModeMask) {
    paint_rows(std::false_type{},
               [](std::uint8_t, std::uint8_t alpha) { return MaxChannelGrey(alpha); });
  } else if (mode == kModeBoth) {
    WithIndexTest(colour_count, [&](auto test_index) {
      paint_rows(test_index, [colours](std::uint8_t index, std::uint8_t alpha) {
        // Opaque and fully transparent pixels, the most of a picture, need
        // no arithmetic: the colour as it is, or black with its top byte.
        if (alpha == 255) return colours[index];
        if (alpha == 0) return colours[index] & 0xFF000000u;
        return ScaleByAlpha(colours[index], alpha);
      });
    });
  } else {
    WithIndexTest(colour_count, [&](auto test_index) {
      paint_rows(test_index, [colours](std::uint8_t index, std::uint8_t) { return colours[index]; });
    });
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
