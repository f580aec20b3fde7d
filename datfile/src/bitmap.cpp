#include "datfile/bitmap.h"

#include <algorithm>

namespace datfile {

Bitmap::Bitmap(std::int32_t width, std::int32_t height, const tPAL& palette)
    : width_(width), height_(height) {
  palette_size_ = static_cast<int>(std::min<std::size_t>(palette.size(), table_.size()));
  std::copy_n(palette.begin(), palette_size_, table_.begin());
  if (width <= 0 || height <= 0) return;
  const auto pixel_count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  pixels_.assign(pixel_count, 0);
  if (palette_size_ == 0) return;
  paint_width_ = static_cast<std::uint32_t>(width);
  paint_height_ = static_cast<std::uint32_t>(height);
  // Unused slots hold colour 0, which only slot 0 could match; slot 0 holds
  // the first colour that hashes elsewhere.
  memo_.assign(std::size_t{1} << kMemoBits, 0);
  Colour elsewhere = 1;
  while (MemoSlot(elsewhere << 8) == 0) ++elsewhere;
  memo_[0] = elsewhere << 8;
  // The palette's colours are known without a search: each is its own
  // nearest, at the lowest index holding it, which the descending order
  // leaves in the slot. A colour whose slot another takes is searched later.
  for (int k = palette_size_ - 1; k >= 0; --k) {
    const std::uint32_t key = table_[k] << 8;
    memo_[MemoSlot(key)] = key | static_cast<std::uint32_t>(k);
  }
  finder_ = NearestColourFinder(table_.data(), palette_size_);
}

std::uint8_t Bitmap::NearestIndexSlow(std::uint32_t key, std::uint32_t slot) {
  const std::uint8_t best = finder_.Nearest(key >> 8);
  memo_[slot] = key | best;
  return best;
}

}  // namespace datfile
