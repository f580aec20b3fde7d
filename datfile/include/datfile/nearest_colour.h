// Exact nearest-colour search over an image palette, for the colours that the
// bitmap's memo has not seen: squared RGB distance, ties to the lowest index.
//
// Format 24 in mode Both asks for tens of thousands of colours that are not
// in the palette, and a search of all 256 entries for each costs more than
// the rest of the decode. So the colour cube is cut into cells, and each cell,
// when first asked, makes the short list of entries that can be nearest to
// some colour inside it (which costs about two searches of the palette); a
// search there scans those alone.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "datfile/dat_file.h"

namespace datfile {

class NearestColourFinder {
 public:
  NearestColourFinder() = default;
  // The first count colours (at most 256) are the palette searched.
  NearestColourFinder(const Colour* colours, int count);

  // The index of the palette entry nearest to colour (top byte ignored); 0
  // for an empty palette.
  std::uint8_t Nearest(Colour colour);

  static constexpr int kCellsPerAxis = 8;

 private:
  static constexpr unsigned kCells = kCellsPerAxis * kCellsPerAxis * kCellsPerAxis;

  void BuildCellList(unsigned cell);

  // The palette, each entry as colour << 8 | index, in index order.
  std::vector<std::uint32_t> entries_;
  std::array<std::uint32_t, kCells> list_begin_{};
  std::array<std::uint16_t, kCells> list_size_{};  // 0 until built: a list is never empty
  std::vector<std::uint32_t> lists_;               // the cells' lists, end to end
};

}  // namespace datfile
