// The 8-bit palette bitmap that the decoders paint and the viewer shows and
// saves: width x height palette indices, one byte each, top row first, with a
// colour table of 256 entries (the image's colours, then black).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "datfile/dat_file.h"
#include "datfile/limits.h"
#include "datfile/nearest_colour.h"

namespace datfile {

class Bitmap {
 public:
  // An empty bitmap: no pixel storage, an all-black colour table.
  Bitmap() = default;

  // Width or height of 0 or less gives a bitmap without pixel storage. The
  // caller checks the size limits first (CheckImageSize).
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
  // colours, nothing happens. Cheap: the palette's own colours and repeated
  // ones hit a memo, no palette search per pixel. The decoders call this once
  // per pixel, so it is kept to a bounds check, one memo load and one store.
  void SetPixel(std::int32_t x, std::int32_t y, Colour colour) {
    // Unsigned comparisons reject negative coordinates too.
    if (static_cast<std::uint32_t>(x) >= paint_width_ ||
        static_cast<std::uint32_t>(y) >= paint_height_) {
      return;
    }
    pixels_[static_cast<std::size_t>(y) * paint_width_ + static_cast<std::uint32_t>(x)] =
        NearestIndex(colour);
  }

 private:
  std::uint8_t NearestIndex(Colour colour) {
    // Shifting the colour up drops its top byte, which takes no part.
    const std::uint32_t key = colour << 8;
    const std::uint32_t slot = MemoSlot(key);
    const std::uint32_t entry = memo_[slot];
    if ((entry ^ key) < 0x100u) return static_cast<std::uint8_t>(entry);
    return NearestIndexSlow(key, slot);
  }
  // Fibonacci hashing of the shifted colour onto the memo.
  static std::uint32_t MemoSlot(std::uint32_t key) {
    return (key * 0x9E3779B1u) >> (32 - kMemoBits);
  }
  std::uint8_t NearestIndexSlow(std::uint32_t key, std::uint32_t slot);

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  // The area SetPixel paints: the bitmap's size, or 0 x 0 when there are no
  // image colours to paint with.
  std::uint32_t paint_width_ = 0;
  std::uint32_t paint_height_ = 0;
  int palette_size_ = 0;
  std::array<Colour, 256> table_{};
  std::vector<std::uint8_t> pixels_;
  // Direct-mapped memo of colour -> index, present while there is an area to
  // paint. Each entry packs a colour (top 24 bits) with its index (low byte);
  // an unused slot holds a colour that does not hash to that slot, so no
  // lookup ever matches it. One size for every picture, so that the slot is a
  // shift by a constant: a 1024 x 1024 picture in mode Both meets tens of
  // thousands of colours, and 256 KiB costs a small picture a few
  // microseconds to clear.
  static constexpr unsigned kMemoBits = 16;
  std::vector<std::uint32_t> memo_;
  // Answers what the memo does not know.
  NearestColourFinder finder_;
};

}  // namespace datfile
