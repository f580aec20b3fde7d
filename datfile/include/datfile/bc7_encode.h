// The BC7 block encoder.
#pragma once

#include <cstdint>

#include "datfile/encode_quality.h"

namespace datfile {

// Encodes 16 pixels of R, G, B, A bytes (64 bytes, row by row, top row first)
// into one 16-byte BC7 block. Pure: no allocation, no state; safe on any
// number of threads at once.
void EncodeBc7Block(const std::uint8_t* rgba, EncodeQuality quality, std::uint8_t* block);

}  // namespace datfile
