// The portable BC3 and BC5 decoders, which DecodeBc3Block and DecodeBc5Block
// use where SSSE3 is missing. Declared apart for the test that holds both
// paths to the same bytes on a machine that takes the SSSE3 one.
#pragma once

#include <cstdint>

namespace datfile::block_decode_detail {

void DecodeBc3Portable(const std::uint8_t* block, std::uint8_t* rgba);
void DecodeBc5Portable(const std::uint8_t* block, std::uint8_t* rgba);

}  // namespace datfile::block_decode_detail
