// Colour values and the two per-pixel colour rules of format 24's display
// modes, shared by the decoders, their painter and the tests that define
// what a decoded pixel holds.
#pragma once

#include <algorithm>
#include <cstdint>

namespace datfile {

// A colour value: red | green << 8 | blue << 16. Colours read from a file have
// a zero top byte; the nearest-colour rule ignores it.
using Colour = std::uint32_t;

// The largest of red, green and blue written into all three; top byte kept.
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

}  // namespace datfile
