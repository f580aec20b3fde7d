// The BC7 block encoder: every mode, chosen per block by the sum of squared
// differences of R, G, B and A (unweighted) between the tile and what the
// block decodes to (DecodeBc7Block).
#pragma once

#include <cstdint>

#include "datfile/encode_quality.h"

namespace datfile {

// Encodes one 4 x 4 tile, 16 pixels of R, G, B, A bytes (64 bytes, row by
// row, top row first), into one 16-byte block. Pure function: no allocation,
// no state, safe from any number of threads. Fast, Default and Best widen
// the search (modes, partitions, refinement passes); the same input and level
// always give the same bytes.
void EncodeBc7Block(const std::uint8_t* rgba, EncodeQuality quality, std::uint8_t* block);

}  // namespace datfile
