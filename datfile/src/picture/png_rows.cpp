/*
 * Rebuilds PNG scanlines and widens their samples to four-byte RGBA. UnfilterRows comes first and
 * works from the top down, because a row's prediction reads the finished row above it; the Expand
 * functions then take one row each, starting past its filter byte. No state is kept between calls
 * and no sizes are checked, so the caller must supply buffers that fit.
 */
#include "picture/png_rows.h"

#include <cstdlib>

namespace datfile {
namespace {

// UnfilterRow compares the raw filter byte with these values, so their order, 0 to 4, must stay.
enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth };

std::uint8_t PaethPredictor(int left, int up, int corner) {
  const int pa = std::abs(up - corner);          // |p - left| with p = left + up - corner
  const int pb = std::abs(left - corner);        // |p - up|
  const int pc = std::abs(left + up - 2 * corner);  // |p - corner|
  // Ties go to left, then up, then corner, and decoding needs exactly that order. With left 10, up
  // 20 and corner 12 the distances are 8, 2 and 6, so up is chosen.
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? left : pb <= pc ? up : corner);
}

// One row in place; up is the row above, already unfiltered, or for the
// first row none: it reads as zeros.
template <bool kFirstRow>
bool UnfilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* up, std::size_t stride,
                 std::size_t b) {
  const auto above = [&](std::size_t i) -> int {
    if constexpr (kFirstRow) {
      return 0;
    } else {
      return up[i];
    }
  };
  // The first pixel has no left neighbour: left and corner read as zeros.
  const std::size_t first = b < stride ? b : stride;
  switch (filter) {
    case kNone: return true;
    case kSub:
      // Runs left to right, since row[i - b] must already be restored; sums wrap modulo 256, as
      // 250 + 10 gives 4.
      for (std::size_t i = b; i < stride; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - b]);
      return true;
    case kUp:
      for (std::size_t i = 0; i < stride; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above(i));
      return true;
    case kAverage:
      for (std::size_t i = 0; i < first; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (above(i) >> 1));
      for (std::size_t i = b; i < stride; ++i) {
        // The sum is taken as int to keep its ninth bit: 200 and 100 average to 150, where a byte
        // sum would give 22.
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - b] + above(i)) >> 1));
      }
      return true;
    case kPaeth:
      // With left and corner zero the Paeth choice always comes out as up, so the predictor is
      // skipped.
      for (std::size_t i = 0; i < first; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above(i));
      for (std::size_t i = b; i < stride; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + PaethPredictor(row[i - b], above(i), above(i - b)));
      }
      return true;
    default: return false;
  }
}

}  // namespace

// On false, the rows before the bad one have already been changed in place.
bool UnfilterRows(std::uint8_t* rows, std::size_t stride, std::size_t height, std::size_t pixel_bytes) {
  const std::size_t line = stride + 1;
  if (height > 0 && !UnfilterRow<true>(rows[0], rows + 1, nullptr, stride, pixel_bytes)) return false;
  for (std::size_t y = 1; y < height; ++y) {
    std::uint8_t* row = rows + y * line;
    if (!UnfilterRow<false>(row[0], row + 1, row + 1 - line, stride, pixel_bytes)) return false;
  }
  return true;
}

void ExpandSamples(const std::uint8_t* row, std::size_t width, unsigned depth, const SampleColours& colours,
                   std::uint8_t* rgba) {
  if (depth == 8) {
    for (std::size_t x = 0; x < width; ++x) {
      const auto& colour = colours[row[x]];
      for (std::size_t c = 0; c < 4; ++c) rgba[4 * x + c] = colour[c];
    }
    return;
  }
  const unsigned per_byte = 8 / depth;
  const unsigned mask = (1u << depth) - 1;
  for (std::size_t x = 0; x < width; ++x) {
    // At depth 2, x = 5 is the second sample of byte 1: the shift is 8 - 2 x 2 = 4, which picks
    // bits 5 and 4.
    const unsigned shift = 8 - depth * (1 + static_cast<unsigned>(x % per_byte));
    const auto& colour = colours[(row[x / per_byte] >> shift) & mask];
    for (std::size_t c = 0; c < 4; ++c) rgba[4 * x + c] = colour[c];
  }
}

void ExpandRgb(const std::uint8_t* row, std::size_t width, const RgbKey& key, std::uint8_t* rgba) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* p = row + 3 * x;
    rgba[4 * x] = p[0];
    rgba[4 * x + 1] = p[1];
    rgba[4 * x + 2] = p[2];
    const bool clear = key.present && p[0] == key.rgb[0] && p[1] == key.rgb[1] && p[2] == key.rgb[2];
    rgba[4 * x + 3] = clear ? 0 : 255;
  }
}

void ExpandGreyAlpha(const std::uint8_t* row, std::size_t width, std::uint8_t* rgba) {
  for (std::size_t x = 0; x < width; ++x) {
    rgba[4 * x] = rgba[4 * x + 1] = rgba[4 * x + 2] = row[2 * x];
    rgba[4 * x + 3] = row[2 * x + 1];
  }
}

}  // namespace datfile
