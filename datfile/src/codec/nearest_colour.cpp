#include "datfile/nearest_colour.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "codec/kernels/avx512_warnings.h"
#include "codec/index_painter.h"
#include "codec/nearest_colour_portable.h"
#include "codec/kernels/kernel_targets.h"
#include "codec/kernels/set_bits.h"
#include "codec/ssse3_tile.h"

#ifdef DATFILE_X86_KERNELS
#include <immintrin.h>
#endif

namespace datfile {
namespace {

constexpr int kCoarseCellsPerAxis = 8;
constexpr int kFineCellsPerAxis = 16;

int Channel(std::uint32_t entry, int byte) { return static_cast<int>((entry >> (8 * byte)) & 0xFF); }

// Scans entries (colour << 8 | index) for the nearest to colour. Each
// candidate is ranked by distance << 8 | index, so the smallest rank is the
// nearest entry and, among equally near ones, the lowest index; taking the
// minimum needs no branch that the processor could mispredict.
std::uint8_t Search(const std::uint32_t* entries, std::size_t count, Colour colour) {
  const int red = Channel(colour, 0), green = Channel(colour, 1), blue = Channel(colour, 2);
  std::uint32_t best = 0xFFFFFFFFu;
  for (std::size_t k = 0; k < count; ++k) {
    const int dr = Channel(entries[k], 1) - red;
    const int dg = Channel(entries[k], 2) - green;
    const int db = Channel(entries[k], 3) - blue;
    const auto distance = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
    best = std::min(best, distance << 8 | (entries[k] & 0xFFu));
  }
  return static_cast<std::uint8_t>(best);
}

// The ramp kernels answer NearestAlongRamp 32 alphas (a span) at a time.
// Every colour q of a span lies within a distance R of the span's centre c
// (SpanRadius). Let d be the distance from c to its nearest entry: q's
// nearest entry p is no farther from q than that entry, |q - p| <= d + R, so
// |c - p| <= d + 2R. The entries within d + 2R of c (a handful) are the
// span's candidates, and each colour of the span is ranked against them
// alone, as Search ranks: distance << 8 | index, the least wins.
constexpr int kSpan = 32;
constexpr int kSpans = 256 / kSpan;
constexpr int kCentre = kSpan / 2 - 1;

// R, the same for every span: a span's colours lie at most 16 steps of alpha
// from its centre, and k steps move a channel by at most k * top / 255, plus
// one for the rounding at both ends.
double SpanRadius(Colour top) {
  double radius_squared = 0;
  for (int c = 0; c < 3; ++c) {
    const double most = Channel(top, c) * (kSpan / 2) / 255.0 + 1;
    radius_squared += most * most;
  }
  return std::sqrt(radius_squared);
}

// The least distance from a span's centre is 256 times the squared distance
// d^2 to its nearest entry; the span's bound (d + 2R)^2 in the same units,
// rounded up with a step to spare: a wider bound only keeps more candidates.
std::uint32_t SpanLimit(std::uint32_t least, double radius) {
  const double bound = std::sqrt(least / 256.0) + 2 * radius;
  return static_cast<std::uint32_t>(256 * (std::ceil(bound * bound) + 1));
}

// The first count colours (at most 256) as entries, colour << 8 | index.
std::vector<std::uint32_t> PaletteEntries(const Colour* colours, int count) {
  std::vector<std::uint32_t> entries;
  for (int k = 0; k < count && k < 256; ++k) entries.push_back((colours[k] << 8) | static_cast<std::uint32_t>(k));
  return entries;
}

// The red, green and blue of each entry (colour << 8 | index), 256 of each,
// as the float kernel takes them.
std::vector<float> FloatChannels(const std::vector<std::uint32_t>& entries) {
  std::vector<float> channels(3 * 256, 0.0f);
  for (std::size_t j = 0; j < entries.size(); ++j) {
    for (int c = 0; c < 3; ++c) {
      channels[256 * static_cast<std::size_t>(c) + j] = static_cast<float>(Channel(entries[j], c + 1));
    }
  }
  return channels;
}

// The plain ramp kernel: the spans above in portable code. Channels as
// floats, which hold every squared distance exactly (at most 3 * 255^2), so
// that the compiler vectorises the distances with the baseline instructions;
// the loops run without branches on the data, over whole groups of entries
// (the padding past count farther than any bound keeps). Candidates are
// ranked in index order, a later one winning only when strictly nearer:
// Search's ranking, ties to the lowest index.
// channels holds the entries' red, green and blue, 256 of each.
void NearestAlongRampPlain(const float* channels, int count, Colour top, std::uint8_t* out) {
  constexpr float kFar = 4.0f * 255 * 255;
  const float* const red = channels;
  const float* const green = channels + 256;
  const float* const blue = channels + 512;
  float ramp_red[256], ramp_green[256], ramp_blue[256];
  for (int a = 0; a < 256; ++a) {
    const Colour colour = ScaleByAlpha(top, static_cast<std::uint8_t>(a));
    ramp_red[a] = static_cast<float>(Channel(colour, 0));
    ramp_green[a] = static_cast<float>(Channel(colour, 1));
    ramp_blue[a] = static_cast<float>(Channel(colour, 2));
  }
  const double radius = SpanRadius(top);
  const int words = (count + 63) / 64;
  float distance[256];
  std::fill(distance + count, distance + 256, kFar);
  for (int s = 0; s < kSpans; ++s) {
    const int centre = kSpan * s + kCentre;
    for (int j = 0; j < count; ++j) {
      const float dr = red[j] - ramp_red[centre], dg = green[j] - ramp_green[centre],
                  db = blue[j] - ramp_blue[centre];
      distance[j] = dr * dr + dg * dg + db * db;
    }
    // Eight running minima: eight independent chains where one would wait
    // on each comparison before the next (vectorised, as the bits of the
    // floats, it measured no faster).
    float least_of[8];
    std::fill_n(least_of, 8, kFar);
    for (int g = 0; g < 8 * words; ++g) {
      for (int k = 0; k < 8; ++k) {
        least_of[k] = distance[8 * g + k] < least_of[k] ? distance[8 * g + k] : least_of[k];
      }
    }
    const float least = *std::min_element(least_of, least_of + 8);
    // SpanLimit's units are 256 times a squared distance, and its bound a
    // whole number of them.
    const auto limit = static_cast<float>(SpanLimit(static_cast<std::uint32_t>(least) * 256, radius) / 256);
    const int first = kSpan * s;
    float best[kSpan];
    std::int32_t index[kSpan];
    std::fill_n(best, kSpan, kFar);
    std::fill_n(index, kSpan, 0);
    // The candidates' indices packed without a branch on each entry (which
    // are kept is not predictable): eight flags read as one word, their bits
    // gathered into a byte by a multiply, their places from a table.
    std::uint8_t flags[256];
    for (int j = 0; j < 64 * words; ++j) flags[j] = distance[j] <= limit ? 1 : 0;
    std::uint8_t candidates[256 + 8];
    int kept = 0;
    for (int q = 0; q < 8 * words; ++q) {
      std::uint64_t eight = 0;  // flag k in byte k
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&eight, flags + 8 * q, sizeof eight);
      } else {
        for (int k = 0; k < 8; ++k) eight |= std::uint64_t{flags[8 * q + k]} << (8 * k);
      }
      const auto bits = static_cast<unsigned>((eight * 0x0102040810204080u) >> 56);
      const std::uint64_t places = kSetBitPositions[bits] + 0x0101010101010101u * static_cast<unsigned>(8 * q);
      std::memcpy(candidates + kept, &places, sizeof places);
      kept += kSetBitCounts[bits];
    }
    for (int k = 0; k < kept; ++k) {
      const std::int32_t j = candidates[k];
      for (int a = 0; a < kSpan; ++a) {
        const float dr = red[j] - ramp_red[first + a], dg = green[j] - ramp_green[first + a],
                    db = blue[j] - ramp_blue[first + a];
        const float d = dr * dr + dg * dg + db * db;
        const std::int32_t keep = -static_cast<std::int32_t>(d >= best[a]);
        best[a] = d < best[a] ? d : best[a];
        index[a] = (index[a] & keep) | (j & ~keep);
      }
    }
    for (int a = 0; a < kSpan; ++a) out[first + a] = static_cast<std::uint8_t>(index[a]);
  }
}

// The ramp kernel's entries past the palette: at 1000 in every channel,
// farther from any colour than any bound it takes, so never a candidate.
constexpr std::uint32_t kFarBlue = 16 * 1000;
constexpr std::uint32_t kFarRedGreen = kFarBlue | kFarBlue << 16;

// The ramp's colours ScaleByAlpha(top, a), in the halves the kernels'
// distances take. Inlined, so vectorised as wide as the kernel's target.
inline __attribute__((always_inline)) void RampHalves(Colour top, std::uint32_t* red_green,
                                                      std::uint32_t* blue) {
  const auto red = static_cast<std::uint32_t>(Channel(top, 0));
  const auto green = static_cast<std::uint32_t>(Channel(top, 1));
  const auto blue_top = static_cast<std::uint32_t>(Channel(top, 2));
  for (std::uint32_t a = 0; a < 256; ++a) {
    // ScaleByAlpha's rounding, a channel at a time.
    const std::uint32_t r = a * red + 128, g = a * green + 128, b = a * blue_top + 128;
    red_green[a] = ((r + (r >> 8)) >> 8) << 4 | ((g + (g >> 8)) >> 8) << 20;
    blue[a] = ((b + (b >> 8)) >> 8) << 4;
  }
}

#ifdef DATFILE_SSSE3_DECODERS
// The ramp kernel below AVX2, where the processor has SSE4.1 (every x86-64
// processor since 2008; the float kernel above otherwise): the AVX2 kernel's
// steps four lanes to a register. The distance's two squares by a
// multiply-add of 16-bit pairs, as there.
#define DATFILE_SSE41_INLINE __attribute__((target("sse4.1"), always_inline)) inline

DATFILE_SSE41_INLINE __m128i AddDistanceSse41(__m128i rank, __m128i red_green_1, __m128i blue_1,
                                              __m128i red_green_2, __m128i blue_2) {
  const __m128i red_green = _mm_sub_epi16(red_green_1, red_green_2);
  const __m128i blue = _mm_sub_epi16(blue_1, blue_2);
  return _mm_add_epi32(rank, _mm_add_epi32(_mm_madd_epi16(red_green, red_green), _mm_madd_epi16(blue, blue)));
}

DATFILE_SSE41_INLINE __m128i Load4(const std::uint32_t* values) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
}

__attribute__((target("sse4.1"))) void NearestAlongRampSse41(const std::uint32_t* red_green,
                                                             const std::uint32_t* blue, int count, Colour top,
                                                             std::uint8_t* out) {
  alignas(16) std::uint32_t ramp_red_green[256], ramp_blue[256];
  RampHalves(top, ramp_red_green, ramp_blue);
  const double radius = SpanRadius(top);

  // Distances from each span's centre, the entries in whole groups of 32.
  const int vectors = (count + 31) / 32 * 8;
  __m128i distances[kSpans][64];
  std::uint32_t limits[kSpans];
  for (int s = 0; s < kSpans; ++s) {
    const int centre = kSpan * s + kCentre;
    const __m128i centre_red_green = _mm_set1_epi32(static_cast<int>(ramp_red_green[centre]));
    const __m128i centre_blue = _mm_set1_epi32(static_cast<int>(ramp_blue[centre]));
    __m128i least = _mm_set1_epi32(-1);
    for (int v = 0; v < vectors; ++v) {
      distances[s][v] = AddDistanceSse41(_mm_setzero_si128(), Load4(red_green + 4 * v), Load4(blue + 4 * v),
                                         centre_red_green, centre_blue);
      least = _mm_min_epu32(least, distances[s][v]);
    }
    least = _mm_min_epu32(least, _mm_shuffle_epi32(least, 0x4E));
    least = _mm_min_epu32(least, _mm_shuffle_epi32(least, 0xB1));
    limits[s] = SpanLimit(static_cast<std::uint32_t>(_mm_cvtsi128_si32(least)), radius);
  }

  // Each span's candidates by bit masks (distances stay below 2^31, so a
  // signed comparison orders them), then its 32 alphas in eight registers.
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  std::uint8_t candidates[256 + 8];
  for (int s = 0; s < kSpans; ++s) {
    const int first = kSpan * s;
    const __m128i limit = _mm_set1_epi32(static_cast<int>(limits[s]));
    int kept = 0;
    for (int v = 0; v < vectors; v += 4) {
      // Four registers' comparisons packed to bytes, in entry order.
      const __m128i beyond = _mm_packs_epi16(_mm_packs_epi32(_mm_cmpgt_epi32(distances[s][v], limit),
                                                             _mm_cmpgt_epi32(distances[s][v + 1], limit)),
                                             _mm_packs_epi32(_mm_cmpgt_epi32(distances[s][v + 2], limit),
                                                             _mm_cmpgt_epi32(distances[s][v + 3], limit)));
      const auto keep = ~static_cast<std::uint32_t>(_mm_movemask_epi8(beyond));
      for (unsigned q = 0; q < 2; ++q) {
        const std::uint32_t lanes = keep >> (8 * q) & 0xFF;
        const std::uint64_t places = kSetBitPositions[lanes] + 0x0101010101010101u * static_cast<unsigned>(4 * v + 8 * q);
        std::memcpy(candidates + kept, &places, 8);
        kept += kSetBitCounts[lanes];
      }
    }
    __m128i best[8];
    for (__m128i& lanes : best) lanes = _mm_set1_epi32(-1);
    for (int k = 0; k < kept; ++k) {
      const int j = candidates[k];
      const __m128i entry_red_green = _mm_set1_epi32(static_cast<int>(red_green[j]));
      const __m128i entry_blue = _mm_set1_epi32(static_cast<int>(blue[j]));
      const __m128i index = _mm_set1_epi32(j);
      for (int r = 0; r < 8; ++r) {
        best[r] = _mm_min_epu32(best[r], AddDistanceSse41(index, Load4(ramp_red_green + first + 4 * r),
                                                          Load4(ramp_blue + first + 4 * r), entry_red_green,
                                                          entry_blue));
      }
    }
    // The indices, each the low byte of its rank, packed in order.
    for (int half = 0; half < 2; ++half) {
      const __m128i* const lanes = best + 4 * half;
      const __m128i pairs_01 = _mm_packus_epi32(_mm_and_si128(lanes[0], low_byte), _mm_and_si128(lanes[1], low_byte));
      const __m128i pairs_23 = _mm_packus_epi32(_mm_and_si128(lanes[2], low_byte), _mm_and_si128(lanes[3], low_byte));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first + 16 * half), _mm_packus_epi16(pairs_01, pairs_23));
    }
  }
}
#endif

#ifdef DATFILE_X86_KERNELS
DATFILE_AVX512_WARNINGS_OFF
// Search for 16 entries at a time: no loop branch to mispredict for the short
// lists of the fine cells. The same ranks, so the same answer.
__attribute__((target("avx512f"))) std::uint8_t SearchVector(const std::uint32_t* entries,
                                                              std::size_t count, Colour colour) {
  const __m512i byte = _mm512_set1_epi32(0xFF);
  const __m512i red = _mm512_set1_epi32(Channel(colour, 0));
  const __m512i green = _mm512_set1_epi32(Channel(colour, 1));
  const __m512i blue = _mm512_set1_epi32(Channel(colour, 2));
  __m512i best = _mm512_set1_epi32(-1);
  for (std::size_t k = 0; k < count; k += 16) {
    const std::size_t left = count - k;
    const auto mask = static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1);
    const __m512i e = _mm512_maskz_loadu_epi32(mask, entries + k);
    const __m512i dr = _mm512_sub_epi32(_mm512_and_si512(_mm512_srli_epi32(e, 8), byte), red);
    const __m512i dg = _mm512_sub_epi32(_mm512_and_si512(_mm512_srli_epi32(e, 16), byte), green);
    const __m512i db = _mm512_sub_epi32(_mm512_srli_epi32(e, 24), blue);
    const __m512i distance = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(dr, dr), _mm512_mullo_epi32(dg, dg)),
        _mm512_mullo_epi32(db, db));
    const __m512i rank = _mm512_or_si512(_mm512_slli_epi32(distance, 8), _mm512_and_si512(e, byte));
    best = _mm512_mask_min_epu32(best, mask, best, rank);
  }
  return static_cast<std::uint8_t>(_mm512_reduce_min_epu32(best));
}

// MakeList's filter for 16 entries at a time: the same bound and the same
// test, written out with compress stores. src and out do not overlap.
__attribute__((target("avx512f"))) std::size_t FilterCellVector(const std::uint32_t* src,
                                                                  std::size_t count,
                                                                  const int low[3], int side,
                                                                  std::uint32_t* out) {
  const __m512i byte = _mm512_set1_epi32(0xFF);
  const __m512i zero = _mm512_setzero_si512();
  __m512i lows[3], highs[3];
  for (int c = 0; c < 3; ++c) {
    lows[c] = _mm512_set1_epi32(low[c]);
    highs[c] = _mm512_set1_epi32(low[c] + side - 1);
  }
  // Up to 256 entries: 16 vectors of nearest distances kept for the second pass.
  __m512i nearest[16];
  __m512i bound = _mm512_set1_epi32(3 * 255 * 255);
  const std::size_t vectors = (count + 15) / 16;
  for (std::size_t v = 0; v < vectors; ++v) {
    const std::size_t left = count - 16 * v;
    const auto mask = static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1);
    const __m512i e = _mm512_maskz_loadu_epi32(mask, src + 16 * v);
    __m512i near_sum = zero, far_sum = zero;
    for (int c = 0; c < 3; ++c) {
      const __m512i value = _mm512_and_si512(_mm512_srli_epi32(e, 8 * (c + 1)), byte);
      const __m512i below = _mm512_sub_epi32(lows[c], value);   // > 0 when value < low
      const __m512i above = _mm512_sub_epi32(value, highs[c]);  // > 0 when value > high
      const __m512i near = _mm512_max_epi32(zero, _mm512_max_epi32(below, above));
      const __m512i far = _mm512_max_epi32(_mm512_sub_epi32(value, lows[c]),
                                           _mm512_sub_epi32(highs[c], value));
      near_sum = _mm512_add_epi32(near_sum, _mm512_mullo_epi32(near, near));
      far_sum = _mm512_add_epi32(far_sum, _mm512_mullo_epi32(far, far));
    }
    nearest[v] = near_sum;
    bound = _mm512_mask_min_epi32(bound, mask, bound, far_sum);
  }
  const __m512i limit = _mm512_set1_epi32(_mm512_reduce_min_epi32(bound));
  std::size_t kept = 0;
  for (std::size_t v = 0; v < vectors; ++v) {
    const std::size_t left = count - 16 * v;
    const auto mask = static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1);
    const __mmask16 keep = _mm512_mask_cmple_epi32_mask(mask, nearest[v], limit);
    _mm512_mask_compressstoreu_epi32(out + kept, keep,
                                     _mm512_maskz_loadu_epi32(mask, src + 16 * v));
    kept += static_cast<std::size_t>(__builtin_popcount(keep));
  }
  return kept;
}

#define DATFILE_RAMP_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi2,avx512vnni")))

// rank + 256 * the squared distance between two colours held as 16 times
// their channels in 16-bit halves, (red, green) and (blue, 0): VNNI's dot
// product of 16-bit pairs sums both squares of a half in one instruction.
// Channels of colours differ by at most 16 * 255 in a half, and the result
// stays below 2^26; with the far entries below, below 2^30.
DATFILE_RAMP_TARGET inline __m512i AddDistance(__m512i rank, __m512i red_green_1, __m512i blue_1,
                                               __m512i red_green_2, __m512i blue_2) {
  const __m512i red_green = _mm512_sub_epi16(red_green_1, red_green_2);
  const __m512i blue = _mm512_sub_epi16(blue_1, blue_2);
  return _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(rank, red_green, red_green), blue, blue);
}

DATFILE_RAMP_TARGET void NearestAlongRampVector(const std::uint32_t* red_green,
                                                const std::uint32_t* blue, int count, Colour top,
                                                std::uint8_t* out) {
  alignas(64) std::uint32_t ramp_red_green[256], ramp_blue[256];
  RampHalves(top, ramp_red_green, ramp_blue);
  const double radius = SpanRadius(top);

  // Every entry's distance from each span's centre, the least of which gives
  // the span's bound (SpanLimit). The entries are taken in whole groups of
  // 64 for the filter below (those past the palette are far). A span's
  // reduction and square root overlap the next span's distances.
  const int vectors = (count + 63) / 64 * 4;
  __m512i distances[kSpans][16];
  std::uint32_t limits[kSpans];
  for (int s = 0; s < kSpans; ++s) {
    const int centre = kSpan * s + kCentre;
    const __m512i centre_red_green = _mm512_set1_epi32(static_cast<int>(ramp_red_green[centre]));
    const __m512i centre_blue = _mm512_set1_epi32(static_cast<int>(ramp_blue[centre]));
    __m512i least = _mm512_set1_epi32(-1);
    for (int v = 0; v < vectors; ++v) {
      distances[s][v] = AddDistance(_mm512_setzero_si512(), _mm512_loadu_si512(red_green + 16 * v),
                                    _mm512_loadu_si512(blue + 16 * v), centre_red_green, centre_blue);
      least = _mm512_min_epu32(least, distances[s][v]);
    }
    limits[s] = SpanLimit(_mm512_reduce_min_epu32(least), radius);
  }

  // Each span's candidates, the indices of the entries within its bound in
  // index order, packed 64 at a time.
  const __m512i first_64 = _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130,
                                            0x2F2E2D2C2B2A2928, 0x2726252423222120,
                                            0x1F1E1D1C1B1A1918, 0x1716151413121110,
                                            0x0F0E0D0C0B0A0908, 0x0706050403020100);
  alignas(64) std::uint8_t candidates[256 + 64];
  for (int s = 0; s < kSpans; ++s) {
    const int first = kSpan * s;
    const __m512i limit = _mm512_set1_epi32(static_cast<int>(limits[s]));
    int kept = 0;
    for (int v = 0; v < vectors; v += 4) {
      const __mmask64 keep = _mm512_kunpackd(
          _mm512_kunpackw(_mm512_cmple_epu32_mask(distances[s][v + 3], limit),
                          _mm512_cmple_epu32_mask(distances[s][v + 2], limit)),
          _mm512_kunpackw(_mm512_cmple_epu32_mask(distances[s][v + 1], limit),
                          _mm512_cmple_epu32_mask(distances[s][v], limit)));
      const __m512i indices = _mm512_add_epi8(first_64, _mm512_set1_epi8(static_cast<char>(16 * v)));
      _mm512_storeu_si512(candidates + kept, _mm512_maskz_compress_epi8(keep, indices));
      kept += __builtin_popcountll(keep);
    }
    // The span's two halves of 16 alphas, side by side: two chains of minima.
    const __m512i red_green_0 = _mm512_load_si512(ramp_red_green + first);
    const __m512i blue_0 = _mm512_load_si512(ramp_blue + first);
    const __m512i red_green_1 = _mm512_load_si512(ramp_red_green + first + 16);
    const __m512i blue_1 = _mm512_load_si512(ramp_blue + first + 16);
    __m512i best_0 = _mm512_set1_epi32(-1), best_1 = best_0;
    for (int k = 0; k < kept; ++k) {
      const int j = candidates[k];
      const __m512i entry_red_green = _mm512_set1_epi32(static_cast<int>(red_green[j]));
      const __m512i entry_blue = _mm512_set1_epi32(static_cast<int>(blue[j]));
      const __m512i index = _mm512_set1_epi32(j);
      best_0 = _mm512_min_epu32(best_0, AddDistance(index, red_green_0, blue_0, entry_red_green, entry_blue));
      best_1 = _mm512_min_epu32(best_1, AddDistance(index, red_green_1, blue_1, entry_red_green, entry_blue));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first), _mm512_cvtepi32_epi8(best_0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first + 16), _mm512_cvtepi32_epi8(best_1));
  }
}
DATFILE_AVX512_WARNINGS_ON

// The same with AVX2: the distance's two squares by a multiply-add of 16-bit
// pairs, eight entries or alphas to a register.
DATFILE_AVX2_INLINE __m256i AddDistanceAvx2(__m256i rank, __m256i red_green_1, __m256i blue_1,
                                            __m256i red_green_2, __m256i blue_2) {
  const __m256i red_green = _mm256_sub_epi16(red_green_1, red_green_2);
  const __m256i blue = _mm256_sub_epi16(blue_1, blue_2);
  return _mm256_add_epi32(rank, _mm256_add_epi32(_mm256_madd_epi16(red_green, red_green),
                                                 _mm256_madd_epi16(blue, blue)));
}

DATFILE_AVX2_INLINE __m256i Load8(const std::uint32_t* values) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
}

// SpanLimit of the eight spans at once, four to a register: the same
// operations on the same doubles, so the same limits, without a chain of
// square roots that waits on each span in turn.
static_assert(kSpans == 8);
DATFILE_AVX2_INLINE void SpanLimitsAvx2(const std::uint32_t* leasts, double radius, std::uint32_t* limits) {
  const __m256d twice_radius = _mm256_set1_pd(2 * radius);
  for (int half = 0; half < 2; ++half) {
    // Below 2^31 (see AddDistance), so read as signed.
    const __m256d least =
        _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(leasts + 4 * half)));
    const __m256d bound = _mm256_add_pd(_mm256_sqrt_pd(_mm256_div_pd(least, _mm256_set1_pd(256.0))), twice_radius);
    const __m256d squared = _mm256_round_pd(_mm256_mul_pd(bound, bound), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    const __m256d limit = _mm256_mul_pd(_mm256_set1_pd(256.0), _mm256_add_pd(squared, _mm256_set1_pd(1.0)));
    _mm_store_si128(reinterpret_cast<__m128i*>(limits + 4 * half), _mm256_cvttpd_epi32(limit));
  }
}

DATFILE_AVX2_TARGET void NearestAlongRampAvx2(const std::uint32_t* red_green, const std::uint32_t* blue,
                                              int count, Colour top, std::uint8_t* out) {
  alignas(32) std::uint32_t ramp_red_green[256], ramp_blue[256];
  RampHalves(top, ramp_red_green, ramp_blue);
  const double radius = SpanRadius(top);

  // Distances from each span's centre as in the 512-bit kernel, the entries
  // in whole groups of 32 (the filter's bit masks take eight vectors).
  const int vectors = (count + 31) / 32 * 4;
  __m256i distances[kSpans][32];
  alignas(32) std::uint32_t leasts[kSpans], limits[kSpans];
  for (int s = 0; s < kSpans; ++s) {
    const int centre = kSpan * s + kCentre;
    const __m256i centre_red_green = _mm256_set1_epi32(static_cast<int>(ramp_red_green[centre]));
    const __m256i centre_blue = _mm256_set1_epi32(static_cast<int>(ramp_blue[centre]));
    __m256i least = _mm256_set1_epi32(-1);
    for (int v = 0; v < vectors; ++v) {
      distances[s][v] = AddDistanceAvx2(_mm256_setzero_si256(), Load8(red_green + 8 * v), Load8(blue + 8 * v),
                                        centre_red_green, centre_blue);
      least = _mm256_min_epu32(least, distances[s][v]);
    }
    __m128i half = _mm_min_epu32(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
    half = _mm_min_epu32(half, _mm_shuffle_epi32(half, 0x4E));
    half = _mm_min_epu32(half, _mm_shuffle_epi32(half, 0xB1));
    leasts[s] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(half));
  }
  SpanLimitsAvx2(leasts, radius, limits);

  // Each span's candidates by bit masks (distances stay below 2^31, so a
  // signed comparison orders them), then its 32 alphas in four registers.
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  // Packing four registers of 32-bit lanes to bytes leaves each 128-bit
  // half's share in turn: this permute puts them back in order.
  const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::uint8_t candidates[256 + 8];
  for (int s = 0; s < kSpans; ++s) {
    const int first = kSpan * s;
    const __m256i limit = _mm256_set1_epi32(static_cast<int>(limits[s]));
    int kept = 0;
    for (int v = 0; v < vectors; v += 4) {
      // Four registers' comparisons packed to bytes, in entry order.
      const __m256i beyond = _mm256_permutevar8x32_epi32(
          _mm256_packs_epi16(_mm256_packs_epi32(_mm256_cmpgt_epi32(distances[s][v], limit),
                                                _mm256_cmpgt_epi32(distances[s][v + 1], limit)),
                             _mm256_packs_epi32(_mm256_cmpgt_epi32(distances[s][v + 2], limit),
                                                _mm256_cmpgt_epi32(distances[s][v + 3], limit))),
          in_order);
      const auto keep = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(beyond));
      for (unsigned q = 0; q < 4; ++q) {
        const std::uint32_t lanes = keep >> (8 * q) & 0xFF;
        const std::uint64_t places = kSetBitPositions[lanes] + 0x0101010101010101u * static_cast<unsigned>(8 * v + 8 * q);
        std::memcpy(candidates + kept, &places, 8);
        kept += std::popcount(lanes);
      }
    }
    const __m256i red_green_0 = Load8(ramp_red_green + first), blue_0 = Load8(ramp_blue + first);
    const __m256i red_green_1 = Load8(ramp_red_green + first + 8), blue_1 = Load8(ramp_blue + first + 8);
    const __m256i red_green_2 = Load8(ramp_red_green + first + 16), blue_2 = Load8(ramp_blue + first + 16);
    const __m256i red_green_3 = Load8(ramp_red_green + first + 24), blue_3 = Load8(ramp_blue + first + 24);
    __m256i best_0 = _mm256_set1_epi32(-1), best_1 = best_0, best_2 = best_0, best_3 = best_0;
    for (int k = 0; k < kept; ++k) {
      const int j = candidates[k];
      const __m256i entry_red_green = _mm256_set1_epi32(static_cast<int>(red_green[j]));
      const __m256i entry_blue = _mm256_set1_epi32(static_cast<int>(blue[j]));
      const __m256i index = _mm256_set1_epi32(j);
      best_0 = _mm256_min_epu32(best_0, AddDistanceAvx2(index, red_green_0, blue_0, entry_red_green, entry_blue));
      best_1 = _mm256_min_epu32(best_1, AddDistanceAvx2(index, red_green_1, blue_1, entry_red_green, entry_blue));
      best_2 = _mm256_min_epu32(best_2, AddDistanceAvx2(index, red_green_2, blue_2, entry_red_green, entry_blue));
      best_3 = _mm256_min_epu32(best_3, AddDistanceAvx2(index, red_green_3, blue_3, entry_red_green, entry_blue));
    }
    // The indices, each the low byte of its rank, packed in order.
    const __m256i pairs_01 = _mm256_packus_epi32(_mm256_and_si256(best_0, low_byte), _mm256_and_si256(best_1, low_byte));
    const __m256i pairs_23 = _mm256_packus_epi32(_mm256_and_si256(best_2, low_byte), _mm256_and_si256(best_3, low_byte));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + first),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(pairs_01, pairs_23), in_order));
  }
}
#endif

template <int kCellsPerAxis>
unsigned CellOf(Colour colour) {
  constexpr int side = 256 / kCellsPerAxis;
  return static_cast<unsigned>(
      Channel(colour, 0) / side +
      kCellsPerAxis * (Channel(colour, 1) / side + kCellsPerAxis * (Channel(colour, 2) / side)));
}

// For a channel value and a cell's range along that channel: the squared
// distance to the range's nearest and farthest value. Looked up, since a
// list weighs every candidate against the cell.
template <int kCellsPerAxis>
struct AxisDistances {
  std::uint16_t nearest[kCellsPerAxis][256];
  std::uint16_t farthest[kCellsPerAxis][256];
};

template <int kCellsPerAxis>
constexpr AxisDistances<kCellsPerAxis> MakeAxisDistances() {
  constexpr int side = 256 / kCellsPerAxis;
  AxisDistances<kCellsPerAxis> table{};
  for (int cell = 0; cell < kCellsPerAxis; ++cell) {
    const int low = cell * side, high = low + side - 1;
    for (int value = 0; value < 256; ++value) {
      const int near = value < low ? low - value : value > high ? value - high : 0;
      const int far = value - low > high - value ? value - low : high - value;
      table.nearest[cell][value] = static_cast<std::uint16_t>(near * near);
      table.farthest[cell][value] = static_cast<std::uint16_t>(far * far);
    }
  }
  return table;
}

template <int kCellsPerAxis>
constexpr AxisDistances<kCellsPerAxis> kAxisDistances = MakeAxisDistances<kCellsPerAxis>();

}  // namespace

NearestColourFinder::NearestColourFinder(const Colour* colours, int count)
    : entries_(PaletteEntries(colours, count)) {}

std::uint8_t NearestColourFinder::Nearest(Colour colour) {
  if (entries_.empty()) return 0;
  if (fine_.size.empty()) {
    constexpr int coarse_cells = kCoarseCellsPerAxis * kCoarseCellsPerAxis * kCoarseCellsPerAxis;
    constexpr int fine_cells = kFineCellsPerAxis * kFineCellsPerAxis * kFineCellsPerAxis;
    coarse_ = {std::vector<std::uint32_t>(coarse_cells), std::vector<std::uint16_t>(coarse_cells)};
    fine_ = {std::vector<std::uint32_t>(fine_cells), std::vector<std::uint16_t>(fine_cells)};
  }
  const unsigned fine = CellOf<kFineCellsPerAxis>(colour);
  if (fine_.size[fine] == 0) {
    const unsigned coarse = CellOf<kCoarseCellsPerAxis>(colour);
    if (coarse_.size[coarse] == 0) {
      MakeList<kCoarseCellsPerAxis>(entries_, 0, entries_.size(), coarse, coarse_);
    }
    MakeList<kFineCellsPerAxis>(lists_, coarse_.begin[coarse], coarse_.size[coarse], fine, fine_);
  }
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx512)) {
    return SearchVector(lists_.data() + fine_.begin[fine], fine_.size[fine], colour);
  }
#endif
  return Search(lists_.data() + fine_.begin[fine], fine_.size[fine], colour);
}

void NearestColourFinder::NearestAlongRamp(Colour top, std::uint8_t* out) {
  if (entries_.empty()) {
    std::fill_n(out, 256, std::uint8_t{0});
    return;
  }
#ifdef DATFILE_SSSE3_DECODERS
  // The integer kernels, by level; below AVX2 where the processor has SSE4.1.
  const auto kernel =
#ifdef DATFILE_X86_KERNELS
      KernelsAtLeast(KernelLevel::Avx512) ? NearestAlongRampVector
      : KernelsAtLeast(KernelLevel::Avx2) ? NearestAlongRampAvx2 :
#endif
      kHasSse41 ? NearestAlongRampSse41 : nullptr;
  if (kernel != nullptr) {
    if (red_green_.empty()) {
      red_green_.assign(256, kFarRedGreen);
      blue_.assign(256, kFarBlue);
      for (const std::uint32_t entry : entries_) {
        const std::size_t k = entry & 0xFFu;
        red_green_[k] = static_cast<std::uint32_t>(Channel(entry, 1) << 4 | Channel(entry, 2) << 20);
        blue_[k] = static_cast<std::uint32_t>(Channel(entry, 3) << 4);
      }
    }
    kernel(red_green_.data(), blue_.data(), static_cast<int>(entries_.size()), top, out);
    return;
  }
#endif
  if (channels_.empty()) channels_ = FloatChannels(entries_);
  NearestAlongRampPlain(channels_.data(), static_cast<int>(entries_.size()), top, out);
}

namespace nearest_colour_detail {

void NearestAlongRampFloat(const Colour* colours, int count, Colour top, std::uint8_t* out) {
  const std::vector<std::uint32_t> entries = PaletteEntries(colours, count);
  if (entries.empty()) {
    std::fill_n(out, 256, std::uint8_t{0});
    return;
  }
  NearestAlongRampPlain(FloatChannels(entries).data(), static_cast<int>(entries.size()), top, out);
}

}  // namespace nearest_colour_detail

// For every colour q in the cell, the nearest entry is no farther from q
// than any entry's farthest point of the cell, so no farther than the least
// of those (the bound). An entry whose nearest point of the cell lies beyond
// the bound is never the answer; every entry that may be, ties included, is
// kept, in index order. The candidates come from source[begin, begin +
// count): the whole palette, or a coarse cell's list, which already holds
// every entry that may be nearest inside the fine cell (and a bound taken
// over fewer entries is still a bound). Indices, not pointers, into source:
// it may be lists_ itself, which grows here.
template <int kCellsPerAxis>
void NearestColourFinder::MakeList(const std::vector<std::uint32_t>& source, std::size_t begin,
                                   std::size_t count, unsigned cell, Grid& grid) {
  const unsigned red = cell % kCellsPerAxis, green = cell / kCellsPerAxis % kCellsPerAxis,
                 blue = cell / kCellsPerAxis / kCellsPerAxis;
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx512)) {
    constexpr int side = 256 / kCellsPerAxis;
    const int low[3] = {static_cast<int>(red) * side, static_cast<int>(green) * side,
                        static_cast<int>(blue) * side};
    const std::size_t start = lists_.size();
    lists_.resize(start + count);
    const std::size_t kept =
        FilterCellVector(source.data() + begin, count, low, side, lists_.data() + start);
    lists_.resize(start + kept);
    grid.begin[cell] = static_cast<std::uint32_t>(start);
    grid.size[cell] = static_cast<std::uint16_t>(kept);
    return;
  }
#endif
  const auto& nearest = kAxisDistances<kCellsPerAxis>.nearest;
  const auto& farthest = kAxisDistances<kCellsPerAxis>.farthest;
  std::array<int, 256> nearest_distance;
  int bound = 3 * 255 * 255;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t entry = source[begin + k];
    const int r = Channel(entry, 1), g = Channel(entry, 2), b = Channel(entry, 3);
    nearest_distance[k] = nearest[red][r] + nearest[green][g] + nearest[blue][b];
    bound = std::min(bound, farthest[red][r] + farthest[green][g] + farthest[blue][b]);
  }
  grid.begin[cell] = static_cast<std::uint32_t>(lists_.size());
  for (std::size_t k = 0; k < count; ++k) {
    if (nearest_distance[k] <= bound) lists_.push_back(source[begin + k]);
  }
  grid.size[cell] = static_cast<std::uint16_t>(lists_.size() - grid.begin[cell]);
}

}  // namespace datfile
