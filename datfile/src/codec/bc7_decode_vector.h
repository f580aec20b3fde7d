// The BC7 decoders of the vector levels (datfile/kernel_level.h), each mode
// with code of its own: with 512-bit kernels one block per register
// (bc7_decode_vector.cpp), with AVX2 half a block per register
// (bc7_decode_avx2.cpp). block_decode.cpp takes the one of the level in use;
// their pixels equal the plain decoder's to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/kernels/kernel_targets.h"

#ifdef DATFILE_X86_KERNELS

namespace datfile::bc7_vector {

void DecodeBlock(const std::uint8_t* block, std::uint8_t* rgba);
void DecodeRow(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba, std::size_t stride);

}  // namespace datfile::bc7_vector

namespace datfile::bc7_avx2 {

void DecodeBlock(const std::uint8_t* block, std::uint8_t* rgba);
void DecodeRow(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba, std::size_t stride);

}  // namespace datfile::bc7_avx2

#endif
