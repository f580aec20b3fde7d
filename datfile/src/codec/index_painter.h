// How the 8-bit decoders choose each pixel's index. Every painted pixel holds
// the index of the image colour nearest to the colour its rule gives (see
// Bitmap::SetPixel): palette[i] for formats 7, 23 and 24 Bitmap, the grey
// (a, a, a) for Mask, ScaleByAlpha(palette[i], a) for Both. The rule depends
// on the pixel's bytes alone, so the painter applies it once per byte value
// or pair met and paints whole runs and rows through the resulting maps:
//
//   palette map   byte i -> index, once per palette entry: i's colour lands
//                 on the first entry holding it; 0 for i past the palette
//   grey map      alpha -> index, once per alpha value
//   rows          (index, alpha) -> index, a row of all 256 alphas made when
//                 a translucent pixel of its index is first met
//
// Index 0 is what an unpainted pixel holds, so a map that sends bytes past
// the palette to 0 paints them as "unpainted" without a test per pixel: the
// formats never paint a pixel twice, and the bitmap starts at 0. With no
// image colours every map is 0 and nothing is painted.
//
// The painter exists during one decode; the bitmap it paints keeps none of
// it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "datfile/colour.h"
#include "datfile/dat_file.h"
#include "datfile/nearest_colour.h"

namespace datfile {

using IndexMap = std::array<std::uint8_t, 256>;

class IndexPainter {
 public:
  // The first count (at most 256) colours are the image colours.
  IndexPainter(const Colour* colours, int count);

  const IndexMap& palette_map() const { return palette_map_; }

  IndexMap GreyMap();

  // Format 24 in mode Both: dst[k] from the index, alpha pair at src[2k].
  void PaintBoth(const std::uint8_t* src, std::size_t count, std::uint8_t* dst);

 private:
  void MakeRow(unsigned index);

  const Colour* colours_;
  int count_;
  IndexMap palette_map_{};
  NearestColourFinder finder_;
  // (index << 8 | alpha) -> index, allocated on the first PaintBoth; three
  // bytes past the last row let a 32-bit gather read it. Row i is valid once
  // row_made_[i] is 0xFF.
  static constexpr std::size_t kRowsSize = (std::size_t{1} << 16) + 3;
  std::vector<std::uint8_t> rows_;
  IndexMap row_made_{};
};

// Formats 7 and 23 (the frame of run_length.h): every run the data paints,
// through the map, clipped to the width x height picture at out.
void PaintRunLength(const tPIX& pixels, bool format23, const IndexMap& map, std::int32_t width,
                    std::int32_t height, std::uint8_t* out);

// dst[k] = map[src[2 * k]] for k < count: format 24 in modes Bitmap and Mask.
void PaintEveryOther(const std::uint8_t* src, std::size_t count, const IndexMap& map,
                     std::uint8_t* dst);

}  // namespace datfile
