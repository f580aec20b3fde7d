// The portable BC7, BC3 and BC5 decoders, which DecodeBc7Block takes at the
// Plain kernel level and DecodeBc3Block and DecodeBc5Block where SSSE3 is
// missing. Declared apart for the tests and the fuzzer that
// hold both paths to the same bytes on a machine that takes the other one.
#pragma once

#include <cstdint>

namespace datfile::block_decode_detail {

void DecodeBc7Portable(const std::uint8_t* block, std::uint8_t* rgba);
void DecodeBc3Portable(const std::uint8_t* block, std::uint8_t* rgba);
void DecodeBc5Portable(const std::uint8_t* block, std::uint8_t* rgba);

}  // namespace datfile::block_decode_detail
