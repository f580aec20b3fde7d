// The 8-bit palette bitmap that the decoders paint and the viewer shows and
// saves: width x height palette indices, one byte each, top row first, with a
// colour table of 256 entries (the image's colours, then black). It holds
// nothing else: what a decode needs to choose indices (its maps and colour
// search) lives in the decoder while it runs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "datfile/colour.h"
#include "datfile/dat_file.h"
#include "datfile/limits.h"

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
  // The pixel storage for a painter to write; width() * height() bytes.
  std::uint8_t* mutable_pixels() { return pixels_.data(); }

  // Paints one pixel by colour with the rule that defines every decoded
  // pixel: the index of the nearest image colour (squared RGB distance, ties
  // to the lowest index, so a palette colour lands on the first entry holding
  // it; the top byte takes no part). Outside the bitmap, or with no image
  // colours, nothing happens. A search of the whole colour table per call:
  // for a few pixels and for checking a decoder, which paints by maps made
  // once per decode instead.
  void SetPixel(std::int32_t x, std::int32_t y, Colour colour);

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  int palette_size_ = 0;
  std::array<Colour, 256> table_{};
  std::vector<std::uint8_t> pixels_;
};

}  // namespace datfile
