// What the SSSE3 and SSE4.1 code of the plain level shares (the BC3 and BC5
// decoders in block_decode.cpp, BC7 in bc7_decode_ssse3.cpp, Mask's painter
// in index_painter.cpp, the ramp kernel in nearest_colour.cpp, the BC7
// encoder's error measure): where it is built, whether the processor runs
// it, how its functions are marked, and how a tile held by channel becomes
// its rows of pixels.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Every x86 processor since 2006 has SSSE3, told at run time: the callers
// ask before calling the decoders.
#define DATFILE_SSSE3_DECODERS 1
#define DATFILE_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace datfile {

// Asked once, at load time; any call before then takes the portable code.
inline const bool kHasSsse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
inline const bool kHasSse41 = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.1"));

}  // namespace datfile

namespace datfile::ssse3 {

// Sixteen pixels given channel by channel (pixel 0 in each register's byte
// 0, row by row) stored as a tile's four rows of 16 bytes, stride apart (16:
// the tile alone).
DATFILE_SSSE3_INLINE void StoreChannels(__m128i red, __m128i green, __m128i blue, __m128i alpha,
                                        std::uint8_t* rgba, std::size_t stride) {
  const __m128i red_green[2] = {_mm_unpacklo_epi8(red, green), _mm_unpackhi_epi8(red, green)};
  const __m128i blue_alpha[2] = {_mm_unpacklo_epi8(blue, alpha), _mm_unpackhi_epi8(blue, alpha)};
  for (std::size_t half = 0; half < 2; ++half) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + 2 * half * stride),
                     _mm_unpacklo_epi16(red_green[half], blue_alpha[half]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + (2 * half + 1) * stride),
                     _mm_unpackhi_epi16(red_green[half], blue_alpha[half]));
  }
}

}  // namespace datfile::ssse3

#endif
