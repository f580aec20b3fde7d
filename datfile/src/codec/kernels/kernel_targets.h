// Where the vector kernels are built, and the instruction sets each level's
// code is compiled for (datfile/kernel_level.h says which level runs).
//
// x86-64 with GCC or Clang only, and not for Windows: GCC for mingw-w64 does
// not align the stack for the 256- and 512-bit registers it spills, so the
// Windows builds keep the plain code.
#pragma once

#include "datfile/kernel_level.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define DATFILE_X86_KERNELS 1

// The AVX2 level's code; x86-64-v3 also has FMA, F16C and MOVBE, which no
// kernel needs (and FMA would let the compiler contract float arithmetic).
#define DATFILE_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt")))
#define DATFILE_AVX2_INLINE __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"), always_inline)) inline
#endif

namespace datfile {

// Whether the kernels of `level` (or a higher one) run now.
inline bool KernelsAtLeast(KernelLevel level) { return ActiveKernelLevel() >= level; }

}  // namespace datfile
