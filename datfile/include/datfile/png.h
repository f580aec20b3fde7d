// The PNG files the programs write (velmora-dat's export and export-all, the
// viewer's Save as): 8-bit RGBA with straight alpha, each row filtered by the
// filter that leaves the smallest residuals, compressed by our own deflate
// (picture/png_deflate.h).
#pragma once

#include <cstdint>
#include <vector>

#include "datfile/rgba.h"

namespace datfile {

// The bytes of a PNG file holding image (colour type 6, bit depth 8,
// non-interlaced, whatever the pixels: every colour is kept, also under alpha
// 0). Empty for a picture without pixels (a PNG cannot be empty) or when the
// compressor cannot be had (out of memory). Writing them is the caller's job.
std::vector<std::uint8_t> EncodePng(const RgbaImage& image);

}  // namespace datfile
