// Writing formats 7 and 23 (the row frame of run_length.h) from the pixels
// they paint, and reading those pixels back out of a record: a record can be
// read, changed (flipped, say) and written again in its own format and
// palette, and decodes to the same pixels as the picture it was given.
//
// Each pixel is a palette index, whether it is painted, and its alpha. What
// the decoders show of it:
//
//   unpainted            index 0 in every display mode (the bitmap's start),
//                        (0, 0, 0, 0) in RGBA
//   painted, alpha 255   its palette entry; RGBA the colour, opaque. Format 7
//                        literal, format 23 one-byte pixel (0x00..0x7F runs)
//   painted, other alpha format 23 only, two-byte pixel (0x80..0xBF runs):
//                        the 8-bit modes show its palette entry as if opaque
//                        (the alpha byte is not used there); RGBA the colour
//                        with that alpha. Alpha 0 is not unpainted: the 8-bit
//                        modes still show the colour.
//
// The encoding is deterministic and as short as these forms allow: a skip
// for each stretch of unpainted pixels, none after the last painted pixel of
// a row, and every run as long as its control byte holds (skips 127 in
// format 7, 63 in format 23; one-byte runs 127; two-byte runs 63). Which
// form a pixel takes is fixed by its alpha, so each stretch of one form needs
// ceil(length / longest) operations whatever the split: the greedy split is
// the shortest in operations and in bytes. A row with no painted pixel is its
// count byte 0 alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "datfile/dat_file.h"
#include "datfile/limits.h"
#include "datfile/status.h"

namespace datfile {

struct PaintedPixel {
  std::uint8_t index = 0;
  // Format 23's alpha byte; format 7 stores painted pixels at 255 only. Not
  // looked at for an unpainted pixel.
  std::uint8_t alpha = 0;
  bool painted = false;

  friend bool operator==(const PaintedPixel&, const PaintedPixel&) = default;
};

// width x height pixels, top row first.
struct PaintedPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<PaintedPixel> pixels;

  friend bool operator==(const PaintedPicture&, const PaintedPicture&) = default;
};

// A row's operation count is one byte.
inline constexpr unsigned kMaxRowOperations = 255;
// Indices are one byte.
inline constexpr std::size_t kMaxRunLengthColours = 256;

// The pixel data of format (kFormat7 or kFormat23) for picture, its indices
// into a palette of colour_count entries. Fails, with no data, with the
// first fault of: NoEncoder (another format), TooManyColours (colour_count
// above 256), NoPixels (width or height 0 or less), ImageTooLarge (above
// kMaxDimension or kMaxPixels), PixelCountMismatch, IndexPastPalette (a
// painted pixel's index not below colour_count), AlphaInFormat7,
// TooManyRowOperations.
Result<tPIX> EncodeRunLength(std::uint16_t format, const PaintedPicture& picture,
                             std::size_t colour_count);

// The pixels a format 7 or 23 record paints, as the decoders place them: rows
// past height and pixels past width are dropped, and a pixel whose index has
// no palette entry is unpainted (the decoders leave it so). Painted pixels of
// format 7 and one-byte pixels of format 23 have alpha 255; unpainted pixels
// are PaintedPixel{}. So EncodeRunLength(image.ImageFormat, picture,
// image.palette.size()) decodes to the same pixels as image, and reads back
// as the same picture. A palette of more than 256 entries shows only its
// first 256: pass min(size, 256) as the colour count. NoDecoder for another
// format, NoPixels for a width or height of 0 or less, ImageTooLarge past
// limits.
Result<PaintedPicture> PaintedPictureOf(const DatImage& image, const DecodeLimits& limits = {});

}  // namespace datfile
