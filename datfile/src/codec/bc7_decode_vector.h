// The BC7 decoder with the library's 512-bit kernels (vector_kernels.h): one
// block per register, each mode with code of its own. block_decode.cpp takes
// it while the switch is on; its pixels equal the plain decoder's to the bit.
//
// Not built for Windows: GCC for mingw-w64 does not align the stack for the
// 512-bit registers it spills, so Windows keeps the plain decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define DATFILE_BC7_DECODE_VECTOR 1

namespace datfile::bc7_vector {

void DecodeBlock(const std::uint8_t* block, std::uint8_t* rgba);
void DecodeRow(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba, std::size_t stride);

}  // namespace datfile::bc7_vector

#endif
