// Encoders of BC3 and BC5 blocks and of whole pictures in BC7, BC3 or BC5
// (the BC7 block encoder is in bc7_encode.h).
//
// Each block encoder searches for the block whose decoding, as the decoders
// of block_decode.h make it, is nearest to the pixels by the sum of squared
// differences of the channels kept (linear, every channel weighed alike):
// R, G, B and A for BC3, R and G for BC5. EncodeQuality widens the search:
//
//   BC3 colour (a BC1 block always read with four colours): endpoints at the
//     ends of the pixels' principal axis, refined by rounds of indices and
//     least squares (each channel's 5:6:5 pair then chosen within a step of
//     the fit, scored as the decoder truncates). Default adds the cluster
//     fit (every split of the pixels, ordered along the axis, into four runs)
//     from its two best splits, Best from eight, and then moves the ends of
//     each channel a step while the error falls (Default two passes, Best
//     until it stops). A block of one colour takes a table's best pair.
//   BC4 (BC3's alpha, BC5's red and green): both value modes, the eight
//     values between the endpoints and the six with 0 and 255, from min and
//     max refined by least squares (Best also from ends a seventh or two
//     beyond them); Default then tries every endpoint pair within 4 of the
//     best of each mode, Best within 6.
//   Every level's error is at most that of the plain encoding: BC4 from min
//   and max, the colour block from the two pixels farthest apart.
#pragma once

#include <cstdint>
#include <vector>

#include "datfile/encode_quality.h"
#include "datfile/rgba.h"
#include "datfile/thread_pool.h"

namespace datfile {

// Each encodes 16 pixels of R, G, B, A bytes (64 bytes, row by row, top row
// first) into one 16-byte block. Pure: no allocation, no state; safe on any
// number of threads at once.
//
// BC3: the BC4 block of alpha, then the colour block.
void EncodeBc3Block(const std::uint8_t* rgba, EncodeQuality quality, std::uint8_t* block);
// BC5: BC4 blocks of red and of green; blue and alpha are dropped.
void EncodeBc5Block(const std::uint8_t* rgba, EncodeQuality quality, std::uint8_t* block);

// A picture in blocks of 16 bytes, one per 4 x 4 tile, tiles row by row;
// edge tiles repeat the picture's last column and row. encoding is Bc7, Bc3
// or Bc5. The rows of tiles are shared among the pool's threads; the bytes do
// not depend on how many there are. Empty for any other encoding, a size of
// 0 or less, or pixels not width x height x 4 bytes.
std::vector<std::uint8_t> EncodeBlocks(ImageEncoding encoding, const RgbaImage& picture,
                                       EncodeQuality quality, ThreadPool& pool);

}  // namespace datfile
