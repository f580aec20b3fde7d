#include "datfile/bmp.h"

#include <cstring>

#include "container/little_endian.h"

namespace datfile {
namespace {

constexpr std::uint32_t kBmpFileHeaderSize = 14;
constexpr std::uint32_t kBmpInfoHeaderSize = 40;
constexpr std::uint32_t kColourTableSize = 256 * 4;
constexpr std::uint32_t kPixelRowsOffset = kBmpFileHeaderSize + kBmpInfoHeaderSize + kColourTableSize;
constexpr std::uint32_t kBmpV5HeaderSize = 124;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kSrgb = 0x73524742;        // 'sRGB'
constexpr std::uint32_t kGamutMatchImages = 4;     // LCS_GM_IMAGES

}  // namespace

// Layout, little-endian, with W the width, H the height, S = H x stride:
//   0   2  "BM"                 2   4  file size, 1078 + S
//   6   4  0 (reserved)         10  4  1078, offset of the pixel rows
//   14  4  40, info header size 18  4  W       22  4  H (positive: bottom-up)
//   26  2  1 plane              28  2  8 bits per pixel
//   30  4  0, uncompressed      34  4  S       38  8  0, 0 resolution
//   46  4  256 colours used     50  4  0 important colours
//   54  1024 colour table, 4 bytes each: blue, green, red, 0
//   1078 S  rows of indices, bottom row first, each padded to a multiple of 4
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap) {
  if (!bitmap.has_pixels()) return {};
  const auto width = static_cast<std::uint32_t>(bitmap.width());
  const auto height = static_cast<std::uint32_t>(bitmap.height());
  const std::uint32_t stride = (width + 3) & ~3u;
  const std::uint32_t image_size = stride * height;  // bounded by the bitmap's size limits

  std::vector<std::uint8_t> out(kPixelRowsOffset + image_size, 0);
  std::uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, kPixelRowsOffset + image_size);
  Put32(p + 10, kPixelRowsOffset);
  Put32(p + 14, kBmpInfoHeaderSize);
  Put32(p + 18, width);
  Put32(p + 22, height);
  Put16(p + 26, 1);
  Put16(p + 28, 8);
  Put32(p + 34, image_size);
  Put32(p + 46, 256);

  std::uint8_t* entry = p + kBmpFileHeaderSize + kBmpInfoHeaderSize;
  for (const Colour colour : bitmap.colour_table()) {
    entry[0] = static_cast<std::uint8_t>(colour >> 16);
    entry[1] = static_cast<std::uint8_t>(colour >> 8);
    entry[2] = static_cast<std::uint8_t>(colour);
    entry += 4;
  }

  const std::uint8_t* rows = bitmap.pixels().data();
  std::uint8_t* row_out = p + kPixelRowsOffset;
  for (std::uint32_t y = height; y-- > 0; row_out += stride) {
    std::memcpy(row_out, rows + static_cast<std::size_t>(y) * width, width);
  }
  return out;
}

// Layout of the 32-bit file, little-endian, with S = W x H x 4:
//   0   2  "BM"                 2   4  file size, 138 + S
//   6   4  0 (reserved)         10  4  138, offset of the pixel rows
//   BITMAPV5HEADER at 14:
//   14  4  124, its size        18  4  W       22  4  H (positive: bottom-up)
//   26  2  1 plane              28  2  32 bits per pixel
//   30  4  3, BI_BITFIELDS      34  4  S       38  8  0, 0 resolution
//   46  8  0, 0 colours         54 16  masks: red 0x00FF0000, green 0x0000FF00,
//                                       blue 0x000000FF, alpha 0xFF000000
//   70  4  'sRGB' colour space  74 48  0, end points and gamma (unused for sRGB)
//   122 4  4, LCS_GM_IMAGES     126 12 0, profile data, size, reserved
//   138 S  rows of B, G, R, A, bottom row first (a row of 4-byte pixels needs
//          no padding)
// The alpha mask is what makes readers (Qt, GIMP, Windows) keep transparency;
// alpha stays straight, as BMP readers expect.
std::vector<std::uint8_t> EncodeBmp32(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0) return {};
  const auto width = static_cast<std::uint32_t>(image.width);
  const auto height = static_cast<std::uint32_t>(image.height);
  const std::uint32_t stride = width * 4;
  const std::uint32_t image_size = stride * height;  // bounded by the decoders' size limits
  const std::uint32_t rows_offset = kBmpFileHeaderSize + kBmpV5HeaderSize;

  std::vector<std::uint8_t> out(rows_offset + image_size, 0);
  std::uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, rows_offset + image_size);
  Put32(p + 10, rows_offset);
  Put32(p + 14, kBmpV5HeaderSize);
  Put32(p + 18, width);
  Put32(p + 22, height);
  Put16(p + 26, 1);
  Put16(p + 28, 32);
  Put32(p + 30, kBitFields);
  Put32(p + 34, image_size);
  Put32(p + 54, 0x00FF0000u);
  Put32(p + 58, 0x0000FF00u);
  Put32(p + 62, 0x000000FFu);
  Put32(p + 66, 0xFF000000u);
  Put32(p + 70, kSrgb);
  Put32(p + 122, kGamutMatchImages);

  std::uint8_t* row_out = p + rows_offset;
  for (std::uint32_t y = height; y-- > 0; row_out += stride) {
    const std::uint8_t* rgba = image.pixels.data() + static_cast<std::size_t>(y) * stride;
    for (std::uint32_t x = 0; x < stride; x += 4) {
      row_out[x] = rgba[x + 2];
      row_out[x + 1] = rgba[x + 1];
      row_out[x + 2] = rgba[x];
      row_out[x + 3] = rgba[x + 3];
    }
  }
  return out;
}

}  // namespace datfile
