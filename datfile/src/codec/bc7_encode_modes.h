// The BC7 encoder one mode at a time, for the tests that reach every mode
// whatever the content would choose; and on its portable code alone, for the
// test that holds it and the AVX2 code to the same bytes.
#pragma once

#include <cstdint>

#include "datfile/encode_quality.h"

namespace datfile::bc7 {

// The best block of mode `mode` (0 to 7) that the search of `quality` finds
// for the tile; returns the error the encoder scored it by, which is the sum
// of squared differences of R, G, B and A between the tile and the block's
// decoding.
std::uint32_t EncodeBc7BlockInMode(const std::uint8_t* rgba, int mode, EncodeQuality quality,
                                   std::uint8_t* block);

// EncodeBc7Block without AVX2, whatever the processor has.
void EncodeBc7BlockPortable(const std::uint8_t* rgba, EncodeQuality quality, std::uint8_t* block);

}  // namespace datfile::bc7
