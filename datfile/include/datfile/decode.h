// The decoders: one image record's palette and pixel data to a Bitmap.
#pragma once

#include <cstdint>

#include "datfile/bitmap.h"
#include "datfile/colour.h"
#include "datfile/dat_file.h"
#include "datfile/status.h"

namespace datfile {

// How format 24 is shown: the palette colours, the alpha as grey, or the
// colours scaled by their alpha.
enum class DisplayMode { Bitmap, Mask, Both };

// The viewer's AlphaBox item index as a mode: 1 is Mask, 2 Both, and any
// other value (0, "Bitmap", among them) Bitmap.
DisplayMode DisplayModeFromItemIndex(int item_index);

// Each decoder makes a fresh bitmap (colour 0 everywhere) and paints it. Width
// or height of 0 or less gives a bitmap without pixel storage; above
// kMaxDimension or kMaxPixels the decode fails with ImageTooLarge. Pixels
// whose palette index is not below the colour count stay unpainted.
Result<Bitmap> DecodeFormat7(std::int32_t width, std::int32_t height, const tPAL& palette,
                             const tPIX& pixels);
Result<Bitmap> DecodeFormat23(std::int32_t width, std::int32_t height, const tPAL& palette,
                              const tPIX& pixels);
Result<Bitmap> DecodeFormat24(std::int32_t width, std::int32_t height, const tPAL& palette,
                              const tPIX& pixels, DisplayMode mode);

// Chooses the decoder by ImageFormat: 7, 23 and 24; NoDecoder otherwise.
Result<Bitmap> DecodeDatImage(const DatImage& image, DisplayMode mode);

}  // namespace datfile
