// GCC 12 takes the undefined pass-through operand inside some AVX-512
// intrinsics (broadcasts, widening, narrowing, reductions) for a read of an
// uninitialised value. The vector kernels sit between these two lines.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define DATFILE_AVX512_WARNINGS_OFF                                  \
  _Pragma("GCC diagnostic push")                                     \
  _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")        \
  _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define DATFILE_AVX512_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define DATFILE_AVX512_WARNINGS_OFF
#define DATFILE_AVX512_WARNINGS_ON
#endif
