#include "datfile/bitmap.h"

#include <algorithm>
#include <bit>

namespace datfile {
namespace {

// The memo grows with the picture up to 2^16 slots: a 1024 x 1024 picture in
// mode Both meets at most 256 x 256 distinct colours.
constexpr unsigned kMinMemoBits = 4;
constexpr unsigned kMaxMemoBits = 16;
constexpr Colour kNoColour = 0xFFFFFFFFu;  // no colour has its top byte set

int Channel(Colour colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

}  // namespace

Bitmap::Bitmap(std::int32_t width, std::int32_t height, const tPAL& palette)
    : width_(width), height_(height) {
  palette_size_ = static_cast<int>(std::min<std::size_t>(palette.size(), table_.size()));
  std::copy_n(palette.begin(), palette_size_, table_.begin());
  if (width <= 0 || height <= 0) return;
  const auto pixel_count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  pixels_.assign(pixel_count, 0);
  if (palette_size_ == 0) return;
  const unsigned bits =
      std::clamp(static_cast<unsigned>(std::bit_width(pixel_count)), kMinMemoBits, kMaxMemoBits);
  memo_shift_ = 64 - bits;
  memo_keys_.assign(std::size_t{1} << bits, kNoColour);
  memo_values_.assign(std::size_t{1} << bits, 0);
}

std::uint8_t Bitmap::NearestIndexSlow(Colour colour, std::size_t slot) {
  const int red = Channel(colour, 0), green = Channel(colour, 8), blue = Channel(colour, 16);
  int best = 0;
  int best_distance = 3 * 255 * 255 + 1;
  for (int k = 0; k < palette_size_; ++k) {
    const int dr = Channel(table_[k], 0) - red;
    const int dg = Channel(table_[k], 8) - green;
    const int db = Channel(table_[k], 16) - blue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {  // strict: ties keep the lowest index
      best = k;
      best_distance = distance;
      if (distance == 0) break;
    }
  }
  memo_keys_[slot] = colour;
  memo_values_[slot] = static_cast<std::uint8_t>(best);
  return memo_values_[slot];
}

}  // namespace datfile
