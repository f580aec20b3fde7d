// The pixel data of format 25C: 5 bytes of LZMA properties (the lc/lp/pb byte,
// then the dictionary size as a little-endian uint32) followed by a raw LZMA
// stream, with neither the size field of .lzma files nor any container. The
// stream may end with an end marker or simply stop after the last byte; the
// image's size says how many bytes it must inflate to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "datfile/dat_file.h"
#include "datfile/status.h"

namespace datfile {

inline constexpr std::size_t kLzmaPropertiesSize = 5;

// Inflates data to exactly `size` bytes, stored in out. The inflater is told
// the size, so it never produces a byte more: a stream that goes on is
// OversizedLzmaStream, one that stops short TruncatedLzmaStream. out grows
// with what the stream yields rather than being sized up front, so a small
// stream that claims a huge image fails before memory for all of it is taken.
// Bytes after the end of a complete stream are ignored, as trailing bytes of
// the other formats are.
DatStatus InflateLzmaPixels(const tPIX& data, std::size_t size,
                             std::vector<std::uint8_t>& out);

// The encoder's side, for fixtures and fuzz seeds: properties and raw stream
// (with an end marker) of bytes. A record of format 25C carries this as its
// pixel data, with ColourCount 1 and no palette. Empty when
// liblzma fails (out of memory).
tPIX DeflateLzmaPixels(const std::vector<std::uint8_t>& bytes);

}  // namespace datfile
