// The decoders: one image record's palette and pixel data to a Bitmap.
#pragma once

#include <algorithm>
#include <cstdint>

#include "datfile/bitmap.h"
#include "datfile/dat_file.h"
#include "datfile/status.h"

namespace datfile {

// Display mode of format 24, the viewer's AlphaBox item index.
enum DisplayMode : int { kModeBitmap = 0, kModeMask = 1, kModeBoth = 2 };

// The largest of red, green and blue written into all three; top byte kept.
// Inline, like ScaleByAlpha: format 24 calls them once per pixel.
inline Colour MaxChannelGrey(Colour colour) {
  const Colour red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  const Colour grey = std::max({red, green, blue});
  return (colour & 0xFF000000u) | grey | (grey << 8) | (grey << 16);
}

// Each of red, green and blue scaled by alpha / 255, rounded to nearest; top
// byte kept.
inline Colour ScaleByAlpha(Colour colour, std::uint8_t alpha) {
  // Red and blue are scaled together in two 16-bit lanes, green alone. For
  // t = byte * alpha + 128, (t + (t >> 8)) >> 8 is byte * alpha / 255 rounded
  // to nearest (with bytes below 256 the exact quotient is never halfway),
  // and no lane carries into the next.
  const std::uint32_t red_blue = (colour & 0x00FF00FFu) * alpha + 0x00800080u;
  const std::uint32_t green = ((colour >> 8) & 0xFFu) * alpha + 0x80u;
  return (colour & 0xFF000000u) |
         (((red_blue + ((red_blue >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu) |
         ((((green + (green >> 8)) >> 8) & 0xFFu) << 8);
}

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
