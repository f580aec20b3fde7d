// The vector BC7 decoders, each mode with code of its own: at the AVX-512
// level (datfile/kernel_level.h) one block per 512-bit register
// (bc7_decode_vector.cpp), at AVX2 half a block per register
// (bc7_decode_avx2.cpp), and at the plain level, where the processor has
// SSSE3, one block per 128-bit register (bc7_decode_ssse3.cpp).
// block_decode.cpp takes the one of the level in use; their pixels equal the
// portable decoder's to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/kernels/kernel_targets.h"
#include "codec/ssse3_tile.h"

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

#ifdef DATFILE_SSSE3_DECODERS

namespace datfile::bc7_ssse3 {

void DecodeBlock(const std::uint8_t* block, std::uint8_t* rgba);
void DecodeRow(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba, std::size_t stride);

}  // namespace datfile::bc7_ssse3

#endif
