/*
 * Keeps an 8-bit picture as palette indices, row by row without padding: the constructor copies
 * the palette and sets the pixels to index 0, and SetPixel turns a colour into the index of the
 * nearest entry.
 */
#include "datfile/bitmap.h"

#include <algorithm>

namespace datfile {

Bitmap::Bitmap(std::int32_t width, std::int32_t height, const tPAL& palette)
    : width_(width), height_(height) {
  palette_size_ = static_cast<int>(std::min<std::size_t>(palette.size(), table_.size()));
  std::copy_n(palette.begin(), palette_size_, table_.begin());
  // Left to go on, a negative size would turn into a huge std::size_t in the product below.
  if (width <= 0 || height <= 0) return;
  pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
}

void Bitmap::SetPixel(std::int32_t x, std::int32_t y, Colour colour) {
  // Unsigned comparisons reject negative coordinates too.
  if (palette_size_ == 0 || static_cast<std::uint32_t>(x) >= static_cast<std::uint32_t>(width_) ||
      static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(height_)) {
    return;
  }
  const auto channel = [](Colour c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
  int best = 0;
  // One above the largest possible distance, 195075, so entry 0 is taken first.
  int best_distance = 3 * 255 * 255 + 1;
  for (int k = 0; k < palette_size_; ++k) {
    const int dr = channel(table_[k], 0) - channel(colour, 0);
    const int dg = channel(table_[k], 8) - channel(colour, 8);
    const int db = channel(table_[k], 16) - channel(colour, 16);
    const int distance = dr * dr + dg * dg + db * db;
    // Strictly less, so of equally near entries the lowest index wins; the top byte of a colour
    // plays no part.
    if (distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
          static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(best);
}

}  // namespace datfile
