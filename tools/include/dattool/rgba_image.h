// The 32-bit rendering behind PNG export: one image record to straight
// (not premultiplied) RGBA pixels. Plain C++ without Qt, so that tests and
// fuzz targets call it directly.
//
//   Formats 7, 23  run-length rows: a painted pixel takes its palette colour,
//                  opaque, or with the first byte of a two-byte format 23
//                  pixel as its alpha; unpainted pixels stay (0, 0, 0, 0).
//   Format 24      index, alpha per pixel: the palette colour with that alpha.
//   Format 25      width x height x 4 bytes B, G, R, A; the palette is unused.
//   Format 25C     format 25 whose colour count is 1: the pixel data is 5 bytes
//                  of LZMA properties and a raw LZMA stream that inflates to
//                  the B, G, R, A bytes of format 25 (see lzma_pixels.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "datfile/bitmap.h"
#include "datfile/dat_file.h"

namespace dattool {

// Row-major R, G, B, A bytes, top row first: width * height * 4 of them.
struct RgbaImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class RgbaStatus {
  Ok,
  NoDecoder,             // the format has no 32-bit rendering
  NoPixels,              // width or height is 0 or negative: nothing to render
  ImageTooLarge,         // above datfile::kMaxDimension or the pixel limit
  TruncatedPixels,       // format 25 holds fewer than width x height x 4 bytes
  BadLzmaProperties,     // 25C: fewer than 5 property bytes, or invalid ones
  TruncatedLzmaStream,   // 25C: the stream ends before the image is complete
  CorruptLzmaStream,     // 25C: invalid data, or an end marker before the image is complete
  OversizedLzmaStream,   // 25C: the stream goes on past width x height x 4 bytes
  OutOfMemory,           // the inflater could not get its memory
};

// A short English description, for the tool's messages.
std::string_view RgbaStatusText(RgbaStatus status);

struct RgbaResult {
  RgbaImage image;
  RgbaStatus status = RgbaStatus::Ok;

  bool ok() const { return status == RgbaStatus::Ok; }
};

// Renders one record. Nothing is read outside the palette or the pixel data,
// and the only large allocation is the image itself, after its size has been
// checked against datfile::kMaxDimension and max_pixels (a fuzz target passes
// a lower cap).
RgbaResult RenderRgba(const datfile::DatImage& image,
                      std::int64_t max_pixels = datfile::kMaxPixels);

}  // namespace dattool
