// Windows BMP encodings: the 8-bit palette bitmap that the viewer's Save as
// writes for formats 7, 23 and 24, and a 32-bit BMP with alpha for the
// 32-bit pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "datfile/bitmap.h"
#include "datfile/rgba.h"

namespace datfile {

// The exact bytes of an uncompressed 8-bit BMP with a 256-entry colour table
// and bottom-up rows; an empty vector for a bitmap without pixel storage.
// Writing them to a file is the caller's job.
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap);

// The exact bytes of a 32-bit BMP (BITMAPV5HEADER, BI_BITFIELDS masks with an
// alpha mask) with bottom-up rows; an empty vector for a picture without
// pixels.
std::vector<std::uint8_t> EncodeBmp32(const RgbaImage& image);

}  // namespace datfile
