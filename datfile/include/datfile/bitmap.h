// The 8-bit palette bitmap that the decoders paint and the viewer shows and
// saves: width x height palette indices, one byte each, top row first, with a
// colour table of 256 entries (the image's colours, then black).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "datfile/dat_file.h"

namespace datfile {

// The largest bitmap a decoder creates; larger records fail with ImageTooLarge.
inline constexpr std::int32_t kMaxDimension = 32767;
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

class Bitmap {
 public:
  // An empty bitmap: no pixel storage, an all-black colour table.
  Bitmap() = default;

  // Width or height of 0 or less gives a bitmap without pixel storage. The
  // caller checks the size limits first (see Create in decode.cpp).
  Bitmap(std::int32_t width, std::int32_t height, const tPAL& palette);

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  bool has_pixels() const { return !pixels_.empty(); }

  // Entries 0 .. palette_size() - 1 are the image's colours, the rest black.
  const std::array<Colour, 256>& colour_table() const { return table_; }
  int palette_size() const { return palette_size_; }

  // Row-major palette indices, width() * height() bytes when has_pixels().
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  std::uint8_t index_at(std::int32_t x, std::int32_t y) const {
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
  }

  // Paints one pixel by colour: stores the index of the nearest image colour
  // (squared RGB distance, ties to the lowest index, so a palette colour lands
  // on the first entry holding it). Outside the bitmap, or with no image
  // colours, nothing happens. Cheap: repeated colours hit a memo, no palette
  // search per pixel.
  void SetPixel(std::int32_t x, std::int32_t y, Colour colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || palette_size_ == 0) return;
    pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
            static_cast<std::size_t>(x)] = NearestIndex(colour);
  }

 private:
  std::uint8_t NearestIndex(Colour colour) {
    colour &= 0xFFFFFFu;  // only red, green and blue take part
    const std::size_t slot = MemoSlot(colour);
    if (memo_keys_[slot] == colour) return memo_values_[slot];
    return NearestIndexSlow(colour, slot);
  }
  std::size_t MemoSlot(Colour colour) const {
    // Fibonacci hashing of the 24-bit colour onto the memo.
    return static_cast<std::size_t>((std::uint64_t{colour} * 0x9E3779B97F4A7C15u) >> memo_shift_);
  }
  std::uint8_t NearestIndexSlow(Colour colour, std::size_t slot);

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  int palette_size_ = 0;
  std::array<Colour, 256> table_{};
  std::vector<std::uint8_t> pixels_;
  // Direct-mapped memo of colour -> index, present while there are pixels and
  // image colours. Keys start as a value that no colour has (its top byte is
  // set).
  unsigned memo_shift_ = 63;
  std::vector<Colour> memo_keys_;
  std::vector<std::uint8_t> memo_values_;
};

}  // namespace datfile
