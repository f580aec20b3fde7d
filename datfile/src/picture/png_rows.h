// The PNG reader's pixel kernels: undoing the row filters, and turning a
// row's samples into RGBA. Loops over rows whose sizes the reader has
// checked; nothing is allocated here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace datfile {

// Undoes the filters in place. rows holds height scanlines, each a filter
// byte and then stride bytes; pixel_bytes is how far back the left neighbour
// is (bytes per pixel, 1 for samples under 8 bits). The first row sees a row
// of zeros above it. False when a filter byte is above 4 (Paeth).
bool UnfilterRows(std::uint8_t* rows, std::size_t stride, std::size_t height, std::size_t pixel_bytes);

// RGBA for each sample value (grey level or palette index).
using SampleColours = std::array<std::array<std::uint8_t, 4>, 256>;

// Colour type 3 and 0: width samples of depth bits (1, 2, 4 or 8), packed
// from the most significant bit, each looked up in colours.
void ExpandSamples(const std::uint8_t* row, std::size_t width, unsigned depth, const SampleColours& colours,
                   std::uint8_t* rgba);

// Colour type 2, 8-bit: R, G, B; alpha 255, or 0 where the pixel equals key
// (tRNS), when there is one.
struct RgbKey {
  bool present = false;
  std::array<std::uint8_t, 3> rgb{};
};
void ExpandRgb(const std::uint8_t* row, std::size_t width, const RgbKey& key, std::uint8_t* rgba);

// Colour type 4, 8-bit: grey, alpha.
void ExpandGreyAlpha(const std::uint8_t* row, std::size_t width, std::uint8_t* rgba);

}  // namespace datfile
