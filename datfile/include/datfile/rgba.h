// Every picture a record holds as 32-bit straight (not premultiplied) RGBA:
// what PNG export, 32-bit BMP export and the viewer's 32-bit display use.
//
//   7, 23   run-length rows: a painted pixel takes its palette colour, opaque,
//           or with the first byte of a two-byte format 23 pixel as its
//           alpha; unpainted pixels and indices past the palette stay
//           (0, 0, 0, 0).
//   24      index, alpha per pixel: the palette colour with that alpha.
//   Format 25 never stores a palette; its ColourCount (head offset 58)
//   selects the encoding of the pixel data, which starts right after the head:
//   25      count 0 and at least width x height x 4 bytes: B, G, R, A per
//           pixel, top row first.
//   BC7     count 0 with fewer bytes than that: BC7 blocks.
//   25C     count 1: 5 bytes of LZMA properties and a raw LZMA stream that
//           inflates to the B, G, R, A bytes of 25 (lzma_pixels.h).
//   BC3     count 2 (DXT5).
//   BC5     count 3: red and green; blue 0, alpha 255.
//   Any other count has no decoder.
// Block data is one 16-byte block per 4 x 4 tile, tiles row by row,
// ceil(width / 4) x ceil(height / 4) of them; pixels of edge tiles outside
// the picture are dropped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "datfile/dat_file.h"
#include "datfile/limits.h"
#include "datfile/status.h"

namespace datfile {

enum class ImageEncoding { Format7, Format23, Format24, Raw32, Lzma32, Bc7, Bc3, Bc5, Unknown };

// Format 25's ColourCount values that select an encoding.
inline constexpr std::int32_t kSelectorRawOrBc7 = 0;
inline constexpr std::int32_t kSelectorLzma = 1;
inline constexpr std::int32_t kSelectorBc3 = 2;
inline constexpr std::int32_t kSelectorBc5 = 3;

// The encoding of a record from its head: pixel_bytes is the length of its
// pixel data (PayloadLength - PixelDataOffset).
ImageEncoding EncodingOf(std::uint16_t image_format, std::int32_t colour_count,
                         std::int32_t width, std::int32_t height, std::int64_t pixel_bytes);
inline ImageEncoding EncodingOf(const DatImage& image) {
  return EncodingOf(image.ImageFormat, image.ColourCount, image.width, image.height,
                    static_cast<std::int64_t>(image.pixels.size()));
}

// "7", "23", "24", "25", "25C", "BC7", "BC3", "BC5" or "unknown".
std::string_view EncodingName(ImageEncoding encoding);

// Whether the encoding stores palette indices (the 8-bit decoders' formats).
inline bool HasPalette(ImageEncoding encoding) {
  return encoding == ImageEncoding::Format7 || encoding == ImageEncoding::Format23 ||
         encoding == ImageEncoding::Format24;
}

// Row-major R, G, B, A bytes, top row first: width * height * 4 of them.
struct RgbaImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes one record. Width or height of 0 or less is NoPixels; the size is
// checked against limits before the picture is allocated, and block data
// against the tile count. Nothing is read outside the palette or the pixel
// data; trailing bytes after a complete picture are ignored.
Result<RgbaImage> DecodeRgba(const DatImage& image, const DecodeLimits& limits = {});

class ThreadPool;
// The same, a picture of 1 M pixels or more in BC7, BC3, BC5 or raw 25 split
// into bands of rows across pool's threads (25C is one LZMA stream, inflated
// on the caller): the same pixels for any thread count.
Result<RgbaImage> DecodeRgba(const DatImage& image, ThreadPool& pool, const DecodeLimits& limits = {});

}  // namespace datfile
