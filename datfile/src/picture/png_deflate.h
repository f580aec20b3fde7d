// The PNG writer's compressor: filtered scanlines of 4-byte pixels into one
// zlib stream (RFC 1950 around RFC 1951's deflate), built for what filtering
// leaves. Residuals are small numbers with a skewed spread, so most of the
// gain is Huffman coding of literals; the repeats left are runs (a byte
// repeated, a pixel repeated) and, in grey pictures, pixels seen before.
// General-purpose compressors search every byte for earlier strings, which
// on a photograph finds little and costs most of their time: this one looks
// for runs with vector compares and searches earlier pixels only while that
// pays in the picture at hand. On a photograph and on game art it takes
// 0.41-0.43x the time of libdeflate's fastest level for files 1.5-3% smaller
// (about zlib's level 6); on grey photographs files 1.13-1.28x zlib 6's,
// near libdeflate's fastest (1.12-1.21x).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace datfile {

// The most bytes CompressScanlines writes for size bytes of scanlines: the
// stream of its worst case (every block stored), and room for its 8-byte
// stores past the end.
std::size_t ScanlinesZlibBound(std::size_t size);

// Compresses rows, scanlines of row_length bytes each (a filter byte, then
// 4-byte pixels: row_length is 1 + 4 x width, width >= 1), into out, which holds ScanlinesZlibBound(rows.size())
// bytes. Returns the stream's length, or 0 when the compressor's working
// memory (about 330 KiB) cannot be had. The same rows give the same bytes on
// every processor and with or without the vector kernels.
std::size_t CompressScanlines(std::span<const std::uint8_t> rows, std::size_t row_length, std::uint8_t* out);

}  // namespace datfile
