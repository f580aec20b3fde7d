// Where the vector kernels are built, and the instruction sets each level's
// code is compiled for (datfile/kernel_level.h says which level runs).
//
// x86-64 with GCC or Clang only. On Windows GCC for mingw-w64 keeps the stack
// aligned to 16 bytes, yet spills 256- and 512-bit registers with aligned
// moves (GCC bug 54412): there the kernels are built only where the
// assembler turns every aligned vector move into an unaligned one
// (DATFILE_UNALIGNED_VECTOR_MOVES, set by the build with binutils'
// -muse-unaligned-vector-move), and the plain code runs elsewhere.
#pragma once

#include "datfile/kernel_level.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    (!defined(_WIN32) || defined(DATFILE_UNALIGNED_VECTOR_MOVES))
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
