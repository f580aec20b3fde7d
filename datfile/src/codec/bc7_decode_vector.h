// The BC7 decoder with the library's 512-bit kernels: one block per
// register, each mode with code of its own. block_decode.cpp takes it at the
// Avx512 level (datfile/kernel_level.h); its pixels equal the plain
// decoder's to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/kernels/kernel_targets.h"

#ifdef DATFILE_X86_KERNELS

namespace datfile::bc7_vector {

void DecodeBlock(const std::uint8_t* block, std::uint8_t* rgba);
void DecodeRow(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba, std::size_t stride);

}  // namespace datfile::bc7_vector

#endif
