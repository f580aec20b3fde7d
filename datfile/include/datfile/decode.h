// The decoders: one image record's palette and pixel data to a Bitmap.
#pragma once

#include <cstdint>

#include "datfile/bitmap.h"
#include "datfile/colour.h"
#include "datfile/dat_file.h"
#include "datfile/status.h"

namespace datfile {

// Display mode of format 24, the viewer's AlphaBox item index.
enum DisplayMode : int { kModeBitmap = 0, kModeMask = 1, kModeBoth = 2 };

// Each decoder makes a fresh bitmap (colour 0 everywhere) and paints it. Width
// or height of 0 or less gives a bitmap without pixel storage; above
// kMaxDimension or kMaxPixels the decode fails with ImageTooLarge. Pixels
// whose palette index is not below the colour count stay unpainted.
Result<Bitmap> DecodeFormat7(std::int32_t width, std::int32_t height, const tPAL& palette,
                             const tPIX& pixels);
Result<Bitmap> DecodeFormat23(std::int32_t width, std::int32_t height, const tPAL& palette,
                              const tPIX& pixels);
// Any mode other than Mask and Both acts as Bitmap.
Result<Bitmap> DecodeFormat24(std::int32_t width, std::int32_t height, const tPAL& palette,
                              const tPIX& pixels, int mode);

// Chooses the decoder by ImageFormat: 7, 23 and 24; NoDecoder otherwise.
Result<Bitmap> DecodeDatImage(const DatImage& image, int mode);

}  // namespace datfile
