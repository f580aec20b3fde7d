// The row frame shared by formats 7 and 23, as a walk over the pixels it
// paints. The RGBA export and the 8-bit decoders' plain painter paint from
// it; their 512-bit painter (index_painter.cpp) writes the same walk out with
// its painting inside, and the tests hold the two to the same pixels.
//
// Pixel data: rows one after another, each an operation count c (one byte)
// followed by c operations, each a control byte and the pixel bytes it
// carries. The loop ends when fewer than two bytes remain; neither rows nor x
// are checked against the picture size (the painter clips). An operation
// that claims more bytes than remain paints the complete pixels present and
// ends the walk, as format 24 does with short data.
//
//   Format 7   0x80..0xFF  skip b - 0x80 pixels
//              0x00..0x7F  b pixels follow, one palette index byte each
//   Format 23  0xC0..0xFF  skip b - 0xC0 pixels
//              0x80..0xBF  b - 0x80 pixels follow, two bytes each: a byte the
//                          viewer does not use (the pixel's alpha), then the
//                          palette index
//              0x00..0x7F  b pixels follow, one palette index byte each
#pragma once

#include <cstddef>
#include <cstdint>

#include "datfile/dat_file.h"

namespace datfile {

// A run of pixels that an operation paints: count pixels from (x, y) to the
// right, their bytes from bytes on. One-byte pixels are a palette index each;
// two-byte pixels (format 23) are a byte the viewer does not use (the
// pixel's alpha) and then the index. x and y are int64 so that no input can
// overflow them.
struct PixelRun {
  std::int64_t x;
  std::int64_t y;
  const std::uint8_t* bytes;
  std::size_t count;
  bool two_byte;
};

// Calls paint_run(run) for every run the data paints, in order. A painter
// that handles a run at once can clip it once, not pixel by pixel. The
// painter is taken by value: a copy of its own lets the compiler keep what
// it captured in registers, where a byte store through a reference would
// force a reload for every pixel.
template <typename RunPainter>
void WalkRunLengthRuns(const tPIX& pixels, bool format23, RunPainter paint_run) {
  const std::size_t n = pixels.size();
  const std::uint8_t* data = pixels.data();
  std::size_t pos = 0;
  std::int64_t y = -1;
  while (pos + 1 < n) {
    ++y;
    std::int64_t x = 0;
    unsigned operations = data[pos++];
    for (; operations > 0; --operations) {
      if (pos >= n) return;
      const unsigned b = data[pos++];
      if (format23 ? b >= 0xC0 : b >= 0x80) {
        x += b - (format23 ? 0xC0 : 0x80);
        continue;
      }
      const bool two_byte = format23 && b >= 0x80;
      const std::size_t wanted = two_byte ? b - 0x80 : b;
      const std::size_t available = two_byte ? (n - pos) / 2 : n - pos;
      const std::size_t count = wanted < available ? wanted : available;
      paint_run(PixelRun{x, y, data + pos, count, two_byte});
      x += static_cast<std::int64_t>(count);
      pos += two_byte ? 2 * count : count;
      if (count < wanted) return;
    }
  }
}

// Calls paint(x, y, index, alpha) for every pixel the data paints, in order.
// alpha is 255 for one-byte pixels and the first byte of a two-byte pixel.
template <typename Painter>
void WalkRunLengthRows(const tPIX& pixels, bool format23, Painter paint) {
  WalkRunLengthRuns(pixels, format23, [paint](const PixelRun& run) mutable {
    const std::size_t step = run.two_byte ? 2 : 1;
    for (std::size_t k = 0; k < run.count; ++k) {
      const std::uint8_t* pixel = run.bytes + k * step;
      paint(run.x + static_cast<std::int64_t>(k), run.y, run.two_byte ? pixel[1] : pixel[0],
            run.two_byte ? pixel[0] : std::uint8_t{255});
    }
  });
}

}  // namespace datfile
