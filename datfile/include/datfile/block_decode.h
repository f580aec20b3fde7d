// Decoders of the 4 x 4 compressed blocks of BC7, BC3 and BC5 pictures, and
// of BC1 and BC2, which only DDS files bring.
//
// A block-compressed picture stores its pixels as 16-byte blocks, each one 4 x
// 4 tile, tiles row by row; a picture whose sides are not multiples of 4 pads
// its right and bottom tiles, and the caller crops them. These functions are
// the pixel kernels only: the caller has already checked that 16 bytes are
// there to read and 64 to write. Every 16-byte value is a valid input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace datfile {

inline constexpr std::size_t kBlockBytes = 16;    // one 4 x 4 tile
inline constexpr std::size_t kBc1BlockBytes = 8;  // BC1 packs a tile in half that

// Each decodes one 16-byte block into 16 pixels of R, G, B, A bytes (64 bytes),
// row by row, top row first. Pure functions: no allocation, no state.
//
// BC7: the eight modes of BPTC; a block whose first byte is 0 (no mode) decodes
// to 16 pixels of R = G = B = A = 0.
void DecodeBc7Block(const std::uint8_t* block, std::uint8_t* rgba);
// BC3 (DXT5): an alpha block like BC4's in bytes 0-7, then a colour block like
// BC1's in bytes 8-15, always read with four colours whatever the order of its
// two endpoints.
void DecodeBc3Block(const std::uint8_t* block, std::uint8_t* rgba);
// BC5: two BC4 blocks, red in bytes 0-7, green in bytes 8-15; B = 0, A = 255.
void DecodeBc5Block(const std::uint8_t* block, std::uint8_t* rgba);
// BC1 (DXT1), an 8-byte block: the colour half described for BC3, except that
// endpoints with c0 <= c1 select three colours: c0, c1, their midpoint
// ((c0 + c1) / 2, truncated) and, for index 3, transparent black (0, 0, 0, 0).
// Alpha is 255 elsewhere.
void DecodeBc1Block(const std::uint8_t* block, std::uint8_t* rgba);
// BC2 (DXT3): sixteen 4-bit alphas in bytes 0-7 (pixel 0 in the low half of
// byte 0), widened by repetition (a * 17), then a four-colour half as BC3's.
void DecodeBc2Block(const std::uint8_t* block, std::uint8_t* rgba);

// The same for `count` blocks of one row of tiles, left to right: row r (0 to
// 3) of tile k goes to the 16 bytes at rgba + r * stride + 16 * k, and nothing
// else is written. BC3 and BC5 decode two tiles at a time at the Avx2 kernel
// level and four at the Avx512 level (datfile/kernel_level.h).
void DecodeBc7Row(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                  std::size_t stride);
void DecodeBc3Row(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                  std::size_t stride);
void DecodeBc5Row(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                  std::size_t stride);
// BC1's blocks are kBc1BlockBytes apart.
void DecodeBc1Row(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                  std::size_t stride);
void DecodeBc2Row(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                  std::size_t stride);

}  // namespace datfile
