// Exact nearest-colour search over an image palette, for the colours that a
// decode's maps ask for: squared RGB distance, ties to the lowest index.
//
// Format 24 in mode Both asks for tens of thousands of colours that are not
// in the palette, and a search of all 256 entries for each costs more than
// the rest of the decode. Nearly all of them lie on ramps: ScaleByAlpha(
// colour, a) for every alpha, from black up to one image colour (mode Both)
// or to white (the greys of mode Mask). NearestAlongRamp answers a whole
// ramp at once, at every kernel level from a few candidates per stretch of
// alphas (see nearest_colour.cpp).
//
// Otherwise each colour is searched alone: the colour cube is cut into
// cells, and each cell, when first asked, makes the short list of entries
// that can be nearest to some colour inside it; a search there scans those
// alone. Two grids: coarse cells of 32 levels per channel, whose lists are
// made from the whole palette, and fine cells of 16 levels, whose shorter
// lists are made from the coarse cell around them.
#pragma once

#include <cstdint>
#include <vector>

#include "datfile/colour.h"

namespace datfile {

class NearestColourFinder {
 public:
  NearestColourFinder() = default;
  // The first count colours (at most 256) are the palette searched.
  NearestColourFinder(const Colour* colours, int count);

  // The index of the palette entry nearest to colour (top byte ignored); 0
  // for an empty palette.
  std::uint8_t Nearest(Colour colour);

  // out[a] = Nearest(ScaleByAlpha(top, a)) for a = 0..255.
  void NearestAlongRamp(Colour top, std::uint8_t* out);

 private:
  // The cells of one grid: where each cell's list lies in lists_. Sized on
  // the first search, so that a bitmap whose colours all come from its
  // palette never pays for them.
  struct Grid {
    std::vector<std::uint32_t> begin;
    std::vector<std::uint16_t> size;  // 0 until made: a list is never empty
  };

  template <int kCellsPerAxis>
  void MakeList(const std::vector<std::uint32_t>& source, std::size_t begin, std::size_t count,
                unsigned cell, Grid& grid);

  // The palette, each entry as colour << 8 | index, in index order.
  std::vector<std::uint32_t> entries_;
  Grid coarse_;
  Grid fine_;
  std::vector<std::uint32_t> lists_;  // the cells' lists, end to end, each in index order
  // The palette for the ramp kernel: 16 times each channel in 16-bit halves,
  // red | green << 16 and blue, 256 entries (far colours past the palette).
  // Made on the first ramp.
  std::vector<std::uint32_t> red_green_;
  std::vector<std::uint32_t> blue_;
  // The plain ramp kernel's palette: red, green and blue of each entry as
  // floats, 256 of each. Made on the first ramp.
  std::vector<float> channels_;
};

}  // namespace datfile
