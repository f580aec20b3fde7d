#include "datfile/bc7_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "codec/bc7_encode_modes.h"
#include "codec/bc7_layout.h"

#include "codec/kernels/kernel_targets.h"
#include "codec/ssse3_tile.h"

#ifdef DATFILE_X86_KERNELS
#include <immintrin.h>
#endif

// How a block is found: each mode that the level tries fits its subsets one
// at a time. A subset's line starts on its principal axis, its endpoints are
// quantised (p-bits guessed or all tried) and its indices found by projection
// onto the quantised line; least squares on those indices then moves the
// endpoints and the indices are found again, while the error falls. The
// partitions of modes 0-3 and 7 are ranked first by an estimate that needs
// no fitting (each subset's spread off its axis plus the spread along it
// divided among the index levels), and only the best few are fitted. Higher
// levels then move each pixel's index a level and refit (jitter) and each
// endpoint channel a code (nudge); default does that for the chosen mode
// only. Fast and default stop trying modes once the error is small. Every
// error is the sum of squared differences of R, G, B and A between the tile
// and exactly what the decoder makes of the block (the tests hold the two to
// each other in every mode), so modes compare fairly.

namespace datfile {
namespace bc7 {
namespace {

// How many pixels' errors are measured at a time: eight at the Avx2 level and
// above, four below it where the processor has SSE4.1 (every x86-64 one since
// 2008, told at run time), else one, by the portable loop.
int ErrorLanes() {
#ifdef DATFILE_X86_KERNELS
  return KernelsAtLeast(KernelLevel::Avx2) ? 8 : kHasSse41 ? 4 : 1;
#else
  return 1;
#endif
}

using Pixel = std::array<int, 4>;
constexpr std::uint32_t kNoError = std::numeric_limits<std::uint32_t>::max();

constexpr int Abs(int value) { return value < 0 ? -value : value; }

// How wide each level searches.
struct Search {
  int refinements;      // least-squares passes per subset, while they help
  bool every_pbit;      // every p-bit choice on a subset's first try, then the closest and the best so far
  bool jitter;          // then each pixel's index one level up and down, refitted
  int jitter_rounds;    // rounds of that, while they help
  bool nudge;           // then each endpoint channel a code up and down, both ends' too, and the other p-bits
  int stretch;          // and, in the nudge, each end in all channels at once up to this many codes
  int partitions[8];    // partitions fitted per mode (modes 0-3, 7), best estimates first
  int opaque_rotations; // modes 4 and 5 on opaque tiles: rotations 1 to this (0: not tried)
  int alpha_rotations;  // on tiles with alpha: rotations 0 to this less 1 (1 to 4)
  std::uint32_t good_enough;  // an error at most this ends the search over modes
  bool polish;                // fit the chosen mode's subsets again with jitter and nudge
  // Set for the polish only: the partition or rotation to fit (-1: search).
  int only_partition = -1;
  int only_rotation = -1;
  int error_lanes = 1;  // pixels whose errors are measured at a time (ErrorLanes)
};

constexpr Search SearchFor(EncodeQuality quality) {
  switch (quality) {
    case EncodeQuality::Fast: return {1, true, false, 1, false, 0, {1, 1, 0, 1, 0, 0, 0, 2}, 0, 4, 24, false};
    case EncodeQuality::Default: return {1, true, false, 1, false, 0, {1, 2, 0, 2, 0, 0, 0, 6}, 3, 4, 4, true};
    case EncodeQuality::Best: return {2, true, true, 1, true, 4, {2, 4, 2, 3, 0, 0, 0, 6}, 3, 4, 0, true};
  }
  return {};
}

// ---------------------------------------------------------------------------
// Endpoint codes and their 8-bit values.

// A channel's precision: the code's bits, and whether a p-bit follows.
struct Precision {
  int bits;
  bool pbit;
};

constexpr int Expand(int code, int p, Precision precision) {
  return precision.pbit ? Widen(static_cast<std::uint32_t>((code << 1) | p), precision.bits + 1)
                        : Widen(static_cast<std::uint32_t>(code), precision.bits);
}

// kQuantise[bits - 4][variant][v]: the code whose value is nearest v, for
// variant 0 (no p-bit), 1 (p-bit 0), 2 (p-bit 1).
constexpr auto kQuantise = [] {
  std::array<std::array<std::array<std::uint8_t, 256>, 3>, 5> table{};
  for (int bits = 4; bits <= 8; ++bits) {
    for (int variant = 0; variant < (bits < 8 ? 3 : 1); ++variant) {  // no mode has 8 bits and a p-bit
      const Precision precision{bits, variant > 0};
      const int p = variant == 2 ? 1 : 0, top = (1 << bits) - 1;
      for (int v = 0; v < 256; ++v) {
        const int guess = precision.pbit ? ((v * ((2 << bits) - 1) + 127) / 255 - p) / 2
                                         : (v * top + 127) / 255;
        int best = 0, best_distance = 1 << 30;
        for (int code = std::max(guess - 2, 0); code <= std::min(guess + 2, top); ++code) {
          const int distance = Expand(code, p, precision) - v;
          if (distance * distance < best_distance) {
            best = code;
            best_distance = distance * distance;
          }
        }
        table[bits - 4][variant][v] = static_cast<std::uint8_t>(best);
      }
    }
  }
  return table;
}();

int Quantise(float value, int p, Precision precision) {
  const int v = std::clamp(static_cast<int>(value + 0.5f), 0, 255);
  return kQuantise[precision.bits - 4][precision.pbit ? 1 + p : 0][v];
}

// kLevelBelow[index_bits - 2][w]: the highest index whose weight is at most
// w (0 to 64), short of the top one: a point projected at w lies between
// that level and the next.
constexpr auto kLevelBelow = [] {
  std::array<std::array<std::uint8_t, 65>, 3> table{};
  for (int bits = 2; bits <= 4; ++bits) {
    const std::uint8_t* weights = WeightsFor(bits);
    for (int w = 0; w <= 64; ++w) {
      int below = 0;
      while (below + 2 < (1 << bits) && weights[below + 1] <= w) ++below;
      table[bits - 2][w] = static_cast<std::uint8_t>(below);
    }
  }
  return table;
}();

#ifdef DATFILE_X86_KERNELS
// What kLevelBelow and the weights give for a projection w, in one word for
// one gather: the level below | its weight << 8 | the next level's << 16.
constexpr auto kProjection = [] {
  std::array<std::array<std::int32_t, 65>, 3> table{};
  for (int bits = 2; bits <= 4; ++bits) {
    const std::uint8_t* weights = WeightsFor(bits);
    for (int w = 0; w <= 64; ++w) {
      const int below = kLevelBelow[bits - 2][w];
      table[bits - 2][w] = below | weights[below] << 8 | weights[below + 1] << 16;
    }
  }
  return table;
}();

// The portable Evaluate below, four pixels at a time in the compiler's
// vector types (the plain level, where the processor has SSE4.1). pixels[c]
// holds channel c of the subset's pixels (16 places, count used), low and
// direction the line's start and its step to the other end. Each pixel's
// level, its palette values and its choice between the two levels around
// its projection are the portable code's to the bit; only its early stop
// comes at every fourth pixel rather than at each, which changes no fit: an
// error at or past the limit is never kept.
template <int C, int IB>
__attribute__((target("sse4.1"))) std::uint32_t EvaluateSse41(const std::int32_t (*pixels)[16], int count,
                                                              const int* low, const int* direction, int length,
                                                              float scale, std::uint8_t* index, std::uint32_t limit) {
  constexpr int kLanes = 4;
  typedef std::int32_t Ints __attribute__((vector_size(16)));
  typedef float Floats __attribute__((vector_size(16)));
  const Ints zero{};
  Ints lanes{};
  for (int k = 0; k < kLanes; ++k) lanes[k] = k;
  Ints low_v[C], direction_v[C];
  for (int c = 0; c < C; ++c) {
    low_v[c] = zero + low[c];
    direction_v[c] = zero + direction[c];
  }
  std::uint32_t error = 0;
  for (int first = 0; first < count; first += kLanes) {
    Ints pixel[C], t = zero;
    for (int c = 0; c < C; ++c) {
      std::memcpy(&pixel[c], pixels[c] + first, sizeof(Ints));
      t += (pixel[c] - low_v[c]) * direction_v[c];
    }
    // w = t <= 0 ? 0 : t >= length ? 64 : (int)((float)t * scale)
    Ints w = __builtin_convertvector(__builtin_convertvector(t, Floats) * scale, Ints);
    w = t >= length ? zero + 64 : w;
    w = t > 0 ? w : zero;
    Ints packed;
    for (int k = 0; k < kLanes; ++k) packed[k] = kProjection[IB - 2][static_cast<std::size_t>(w[k])];
    const Ints below = packed & 0xFF, weight_below = (packed >> 8) & 0xFF, weight_above = packed >> 16;
    Ints distance_below = zero, distance_above = zero;
    for (int c = 0; c < C; ++c) {
      // ((64 - w) * low + w * high + 32) >> 6 == low + ((w * direction + 32) >> 6)
      const Ints d_below = pixel[c] - (low_v[c] + ((weight_below * direction_v[c] + 32) >> 6));
      const Ints d_above = pixel[c] - (low_v[c] + ((weight_above * direction_v[c] + 32) >> 6));
      distance_below += d_below * d_below;
      distance_above += d_above * d_above;
    }
    // The level above only when strictly nearer, as the portable loop; a
    // comparison is -1 where true.
    const Ints level = below - (distance_below > distance_above);
    const Ints in_subset = lanes < count - first;
    const Ints distance = (distance_below < distance_above ? distance_below : distance_above) & in_subset;
    std::int32_t sum = 0;
    for (int k = 0; k < kLanes; ++k) sum += distance[k];
    error += static_cast<std::uint32_t>(sum);
    for (int k = 0; k < kLanes && first + k < count; ++k) index[first + k] = static_cast<std::uint8_t>(level[k]);
    if (error >= limit) return error;
  }
  return error;
}

// The same eight pixels at a time (the Avx2 level and above), with a gather
// for the projection's table: written with intrinsics, since GCC's code for
// the vector types at this width measured 1.6x slower.
template <int C, int IB>
__attribute__((target("avx2"))) std::uint32_t EvaluateAvx2(const std::int32_t (*pixels)[16], int count,
                                                           const int* low, const int* direction, int length,
                                                           float scale, std::uint8_t* index, std::uint32_t limit) {
  const __m256i zero = _mm256_setzero_si256(), byte = _mm256_set1_epi32(0xFF), half_step = _mm256_set1_epi32(32);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i low_v[C], direction_v[C];
  for (int c = 0; c < C; ++c) {
    low_v[c] = _mm256_set1_epi32(low[c]);
    direction_v[c] = _mm256_set1_epi32(direction[c]);
  }
  std::uint32_t error = 0;
  for (int first = 0; first < count; first += 8) {
    __m256i pixel[C], t = zero;
    for (int c = 0; c < C; ++c) {
      pixel[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pixels[c] + first));
      t = _mm256_add_epi32(t, _mm256_mullo_epi32(_mm256_sub_epi32(pixel[c], low_v[c]), direction_v[c]));
    }
    // w = t <= 0 ? 0 : t >= length ? 64 : (int)((float)t * scale)
    __m256i w = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(t), _mm256_set1_ps(scale)));
    w = _mm256_blendv_epi8(w, _mm256_set1_epi32(64), _mm256_cmpgt_epi32(t, _mm256_set1_epi32(length - 1)));
    w = _mm256_and_si256(w, _mm256_cmpgt_epi32(t, zero));
    const __m256i packed = _mm256_i32gather_epi32(kProjection[IB - 2].data(), w, 4);
    const __m256i below = _mm256_and_si256(packed, byte);
    const __m256i weight_below = _mm256_and_si256(_mm256_srli_epi32(packed, 8), byte);
    const __m256i weight_above = _mm256_srli_epi32(packed, 16);
    __m256i distance_below = zero, distance_above = zero;
    for (int c = 0; c < C; ++c) {
      // ((64 - w) * low + w * high + 32) >> 6 == low + ((w * direction + 32) >> 6)
      const __m256i value_below = _mm256_add_epi32(
          low_v[c], _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(weight_below, direction_v[c]), half_step), 6));
      const __m256i value_above = _mm256_add_epi32(
          low_v[c], _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(weight_above, direction_v[c]), half_step), 6));
      const __m256i d_below = _mm256_sub_epi32(pixel[c], value_below), d_above = _mm256_sub_epi32(pixel[c], value_above);
      distance_below = _mm256_add_epi32(distance_below, _mm256_mullo_epi32(d_below, d_below));
      distance_above = _mm256_add_epi32(distance_above, _mm256_mullo_epi32(d_above, d_above));
    }
    // The level above only when strictly nearer, as the portable loop.
    const __m256i above = _mm256_cmpgt_epi32(distance_below, distance_above);
    const __m256i level = _mm256_sub_epi32(below, above);
    const __m256i in_subset = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - first), lanes);
    __m256i distance = _mm256_and_si256(_mm256_min_epi32(distance_below, distance_above), in_subset);
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(distance), _mm256_extracti128_si256(distance, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    error += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
    alignas(32) std::int32_t levels[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(levels), level);
    for (int k = 0; k < 8 && first + k < count; ++k) index[first + k] = static_cast<std::uint8_t>(levels[k]);
    if (error >= limit) return error;
  }
  return error;
}

#endif

// ---------------------------------------------------------------------------
// One subset: endpoints and indices of C channels (pixels hold them in their
// first C places) with 2^IB index levels.

enum class PBits { kNone, kPerEndpoint, kShared };

// The ends of the principal axes of the pixel sets a tile has had fitted:
// the same sets come back in several modes (modes 1 and 3 often rank the
// same partitions first, modes 4 and 5 share each rotation's colours and
// scalars, the polish fits the chosen mode's sets again). Keyed by the
// channels, the rotation and the set's pixels; full, it keeps what it has.
class AxisCache {
 public:
  static constexpr std::uint32_t Key(int channels, int rotation, unsigned mask) {
    return static_cast<std::uint32_t>(channels) | static_cast<std::uint32_t>(rotation) << 3 | mask << 5;
  }

  template <int C>
  bool Find(std::uint32_t key, std::array<float, C>& low, std::array<float, C>& high) const {
    for (int k = 0; k < count_; ++k) {
      if (entries_[k].key != key) continue;
      std::copy_n(entries_[k].low.begin(), C, low.begin());
      std::copy_n(entries_[k].high.begin(), C, high.begin());
      return true;
    }
    return false;
  }

  template <int C>
  void Store(std::uint32_t key, const std::array<float, C>& low, const std::array<float, C>& high) {
    if (count_ == static_cast<int>(entries_.size())) return;
    Entry& entry = entries_[count_++];
    entry.key = key;
    std::copy_n(low.begin(), C, entry.low.begin());
    std::copy_n(high.begin(), C, entry.high.begin());
  }

 private:
  struct Entry {
    std::uint32_t key;
    std::array<float, 4> low, high;
  };
  std::array<Entry, 48> entries_;
  int count_ = 0;
};

struct SubsetFit {
  std::array<std::array<int, 4>, 2> code{};  // [endpoint][channel]
  std::array<int, 2> p{};
  std::array<std::uint8_t, 16> index{};  // per pixel of the subset, in its order
  std::uint32_t error = kNoError;
};

template <int C, int IB>
class SubsetFitter {
 public:
  SubsetFitter(const Pixel* pixels, int count, Precision precision, PBits pbits, const Search& search,
               AxisCache& axes, std::uint32_t key)
      : pixels_(pixels), count_(count), precision_(precision), pbits_(pbits), search_(search), axes_(axes), key_(key) {
#ifdef DATFILE_X86_KERNELS
    if (search_.error_lanes > 1) {
      for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < C; ++c) channels_[c][i] = i < count_ ? pixels_[i][c] : 0;
      }
    }
#endif
  }

  // The best fit found, or one with error >= limit when none beats it.
  SubsetFit Run(std::uint32_t limit) {
    best_.error = limit;
    std::array<float, C> low{}, high{};
    if (!axes_.Find<C>(key_, low, high)) {
      PrincipalEnds(low, high);
      axes_.Store<C>(key_, low, high);
    }
    Try(low, high);
    for (int pass = 0; pass < search_.refinements && best_.error > 0 && best_.error < limit; ++pass) {
      if (!LeastSquares(low, high) || !Try(low, high)) break;
    }
    if (search_.jitter && best_.error < limit) Jitter();
    if (search_.nudge && best_.error < limit) Nudge();
    return best_;
  }

 private:
  static constexpr int kLevels = 1 << IB;

  // The ends of the pixels' projections on their principal axis.
  void PrincipalEnds(std::array<float, C>& low, std::array<float, C>& high) const {
    // Sums of the channels and of their products in integers: exact, and
    // free of the chain of dependent float additions that made this loop
    // slow. The covariance is kept count^2 times too large, which leaves
    // its axis where it is.
    std::array<int, C> sum{};
    std::array<std::array<int, C>, C> products{};
    for (int i = 0; i < count_; ++i) {
      for (int a = 0; a < C; ++a) {
        sum[a] += pixels_[i][a];
        if constexpr (C > 1) {
          for (int b = a; b < C; ++b) products[a][b] += pixels_[i][a] * pixels_[i][b];
        }
      }
    }
    std::array<float, C> mean{};
    for (int c = 0; c < C; ++c) mean[c] = static_cast<float>(sum[c]) / static_cast<float>(count_);
    std::array<float, C> axis{};
    if constexpr (C == 1) {
      axis[0] = 1;
    } else {
      float covariance[C][C];
      for (int a = 0; a < C; ++a) {
        for (int b = a; b < C; ++b) {
          covariance[a][b] = covariance[b][a] = static_cast<float>(count_ * products[a][b] - sum[a] * sum[b]);
        }
      }
      // Power iteration from the row of the widest channel.
      int widest = 0;
      for (int c = 1; c < C; ++c) {
        if (covariance[c][c] > covariance[widest][widest]) widest = c;
      }
      for (int c = 0; c < C; ++c) axis[c] = covariance[widest][c];
      for (int step = 0; step < 4; ++step) {
        std::array<float, C> next{};
        float largest = 0;
        for (int a = 0; a < C; ++a) {
          for (int b = 0; b < C; ++b) next[a] += covariance[a][b] * axis[b];
          largest = std::max(largest, std::abs(next[a]));
        }
        if (largest == 0) break;
        for (int c = 0; c < C; ++c) axis[c] = next[c] / largest;
      }
      float length = 0;
      for (int c = 0; c < C; ++c) length += axis[c] * axis[c];
      if (length == 0) {
        low = high = mean;
        return;
      }
      for (int c = 0; c < C; ++c) axis[c] /= std::sqrt(length);
    }
    float lowest = 0, highest = 0;
    for (int i = 0; i < count_; ++i) {
      float t = 0;
      for (int c = 0; c < C; ++c) t += (static_cast<float>(pixels_[i][c]) - mean[c]) * axis[c];
      lowest = std::min(lowest, t);
      highest = std::max(highest, t);
    }
    for (int c = 0; c < C; ++c) {
      low[c] = std::clamp(mean[c] + lowest * axis[c], 0.0f, 255.0f);
      high[c] = std::clamp(mean[c] + highest * axis[c], 0.0f, 255.0f);
    }
  }

  // The endpoints that fit the current indices best (least squares).
  bool LeastSquares(std::array<float, C>& low, std::array<float, C>& high) const {
    return LeastSquares(best_.index, low, high);
  }
  bool LeastSquares(const std::array<std::uint8_t, 16>& index, std::array<float, C>& low,
                    std::array<float, C>& high) const {
    const std::uint8_t* weights = WeightsFor(IB);
    float aa = 0, ab = 0, bb = 0;
    std::array<float, C> ax{}, bx{};
    for (int i = 0; i < count_; ++i) {
      const float b = static_cast<float>(weights[index[i]]) * (1.0f / 64), a = 1 - b;
      aa += a * a;
      ab += a * b;
      bb += b * b;
      for (int c = 0; c < C; ++c) {
        ax[c] += a * static_cast<float>(pixels_[i][c]);
        bx[c] += b * static_cast<float>(pixels_[i][c]);
      }
    }
    const float determinant = aa * bb - ab * ab;
    if (determinant < 1e-4f) return false;  // every pixel on one level
    for (int c = 0; c < C; ++c) {
      low[c] = std::clamp((bb * ax[c] - ab * bx[c]) / determinant, 0.0f, 255.0f);
      high[c] = std::clamp((aa * bx[c] - ab * ax[c]) / determinant, 0.0f, 255.0f);
    }
    return true;
  }

  float QuantisationError(const std::array<float, C>& end, int p) const {
    float error = 0;
    for (int c = 0; c < C; ++c) {
      const float d = static_cast<float>(Expand(Quantise(end[c], p, precision_), p, precision_)) - end[c];
      error += d * d;
    }
    return error;
  }

  // Quantises the endpoints with the p-bits the level tries (every choice
  // on the first try, then the closest and the best so far); true when the
  // best fit improved.
  bool Try(const std::array<float, C>& low, const std::array<float, C>& high) {
    const std::uint32_t before = best_.error;
    auto attempt = [&](int p0, int p1) {
      std::array<std::array<int, 4>, 2> code{};
      for (int c = 0; c < C; ++c) {
        code[0][c] = Quantise(low[c], p0, precision_);
        code[1][c] = Quantise(high[c], p1, precision_);
      }
      TryCodes(code, {p0, p1});
    };
    const bool every = search_.every_pbit && !tried_;
    const std::array<int, 2> kept = best_.p;
    tried_ = true;
    switch (pbits_) {
      case PBits::kNone: attempt(0, 0); break;
      case PBits::kPerEndpoint: {
        if (every) {
          for (int p = 0; p < 4; ++p) attempt(p & 1, p >> 1);
          break;
        }
        const int p0 = QuantisationError(low, 1) < QuantisationError(low, 0) ? 1 : 0;
        const int p1 = QuantisationError(high, 1) < QuantisationError(high, 0) ? 1 : 0;
        attempt(p0, p1);
        if (search_.every_pbit && (kept[0] != p0 || kept[1] != p1)) attempt(kept[0], kept[1]);
        break;
      }
      case PBits::kShared: {
        if (every) {
          attempt(0, 0);
          attempt(1, 1);
          break;
        }
        const int p = QuantisationError(low, 1) + QuantisationError(high, 1) <
                              QuantisationError(low, 0) + QuantisationError(high, 0)
                          ? 1
                          : 0;
        attempt(p, p);
        if (search_.every_pbit && kept[0] != p) attempt(kept[0], kept[0]);
        break;
      }
    }
    return best_.error < before;
  }

  void TryCodes(const std::array<std::array<int, 4>, 2>& code, std::array<int, 2> p) {
    std::array<std::uint8_t, 16> index;
    const std::uint32_t error = Evaluate(code, p, index.data(), best_.error);
    if (error < best_.error) best_ = {code, p, index, error};
  }

  // Each pixel's index one level up and down, the ends fitted again by least
  // squares: gets the fit out of a set of indices that least squares alone
  // keeps choosing.
  void Jitter() {
    for (int round = 0; round < search_.jitter_rounds; ++round) {
      const std::uint32_t before = best_.error;
      for (int i = 0; i < count_ && best_.error > 0; ++i) {
        for (int step : {-1, 1}) {
          std::array<std::uint8_t, 16> index = best_.index;
          const int level = index[i] + step;
          if (level < 0 || level >= kLevels) continue;
          index[i] = static_cast<std::uint8_t>(level);
          std::array<float, C> low{}, high{};
          if (LeastSquares(index, low, high)) Try(low, high);
        }
      }
      if (best_.error == before) break;
    }
  }

  // Each endpoint channel one code up and down, kept while the error falls
  // (at most six rounds): the quantised ends that least squares, rounding
  // each channel alone, misses.
  void Nudge() {
    const int top = (1 << precision_.bits) - 1;
    if constexpr (C == 1) {
      // One channel: every pair of ends within 3 codes of the best, cheap.
      const auto start = best_.code;
      for (int low = start[0][0] - 3; low <= start[0][0] + 3; ++low) {
        for (int high = start[1][0] - 3; high <= start[1][0] + 3; ++high) {
          if (low < 0 || high < 0 || low > top || high > top) continue;
          TryCodes({{{low, 0, 0, 0}, {high, 0, 0, 0}}}, best_.p);
        }
      }
      return;
    }
    for (int round = 0; round < 6; ++round) {
      const std::uint32_t before = best_.error;
      for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < C; ++c) {
          for (int step : {-1, 1}) {
            auto code = best_.code;
            code[e][c] += step;
            if (code[e][c] < 0 || code[e][c] > top) continue;
            TryCodes(code, best_.p);
          }
        }
      }
      // Both ends of a channel at once: a move that one end alone makes worse.
      for (int c = 0; c < C; ++c) {
        for (int step0 : {-1, 1}) {
          for (int step1 : {-1, 1}) {
            auto code = best_.code;
            code[0][c] += step0;
            code[1][c] += step1;
            if (code[0][c] < 0 || code[0][c] > top || code[1][c] < 0 || code[1][c] > top) continue;
            TryCodes(code, best_.p);
          }
        }
      }
      // Each end moved in every channel at once, up to search_.stretch codes:
      // an end carried past the pixels (toward black or white) so that the
      // levels between land nearer them, far beyond what a channel's step
      // alone, each one worse on its own, would reach.
      for (int e = 0; e < 2; ++e) {
        for (int step = -search_.stretch; step <= search_.stretch; ++step) {
          if (step == 0) continue;
          auto code = best_.code;
          bool inside = true;
          for (int c = 0; c < C; ++c) {
            code[e][c] += step;
            inside = inside && code[e][c] >= 0 && code[e][c] <= top;
          }
          if (inside) TryCodes(code, best_.p);
        }
      }
      // The other p-bits on the same codes: each a half step of every channel.
      if (pbits_ == PBits::kPerEndpoint) {
        for (int flip = 1; flip < 4; ++flip) TryCodes(best_.code, {best_.p[0] ^ (flip & 1), best_.p[1] ^ (flip >> 1)});
      } else if (pbits_ == PBits::kShared) {
        TryCodes(best_.code, {best_.p[0] ^ 1, best_.p[1] ^ 1});
      }
      if (best_.error == before || best_.error == 0) break;
    }
  }

  // The error of the endpoints, each pixel on its nearest level (found by
  // projection onto the line, then the two levels around it compared). Stops
  // early once the error reaches limit.
  std::uint32_t Evaluate(const std::array<std::array<int, 4>, 2>& code, std::array<int, 2> p,
                         std::uint8_t* index, std::uint32_t limit) const {
    const std::uint8_t* weights = WeightsFor(IB);
    int low[C], direction[C], length = 0;
    for (int c = 0; c < C; ++c) {
      low[c] = Expand(code[0][c], p[0], precision_);
      direction[c] = Expand(code[1][c], p[1], precision_) - low[c];
      length += direction[c] * direction[c];
    }
    const float scale = length > 0 ? 64.0f / static_cast<float>(length) : 0.0f;
#ifdef DATFILE_X86_KERNELS
    if (search_.error_lanes == 8) return EvaluateAvx2<C, IB>(channels_, count_, low, direction, length, scale, index, limit);
    if (search_.error_lanes == 4) return EvaluateSse41<C, IB>(channels_, count_, low, direction, length, scale, index, limit);
#endif
    int palette[kLevels][C];
    for (int k = 0; k < kLevels; ++k) {
      for (int c = 0; c < C; ++c) {
        const int high = low[c] + direction[c];
        palette[k][c] = ((64 - weights[k]) * low[c] + weights[k] * high + 32) >> 6;
      }
    }
    std::uint32_t error = 0;
    for (int i = 0; i < count_; ++i) {
      int t = 0;
      for (int c = 0; c < C; ++c) t += (pixels_[i][c] - low[c]) * direction[c];
      const int w = t <= 0 ? 0 : t >= length ? 64 : static_cast<int>(static_cast<float>(t) * scale);
      const int below = kLevelBelow[IB - 2][w];
      int best = below, best_distance = std::numeric_limits<int>::max();
      for (int k = below; k <= below + 1; ++k) {
        int distance = 0;
        for (int c = 0; c < C; ++c) {
          const int d = pixels_[i][c] - palette[k][c];
          distance += d * d;
        }
        if (distance < best_distance) {
          best = k;
          best_distance = distance;
        }
      }
      index[i] = static_cast<std::uint8_t>(best);
      error += static_cast<std::uint32_t>(best_distance);
      if (error >= limit) return error;
    }
    return error;
  }

  const Pixel* pixels_;
#ifdef DATFILE_X86_KERNELS
  alignas(32) std::int32_t channels_[C][16];  // the pixels channel by channel, for the vector Evaluates
#endif
  int count_;
  Precision precision_;
  PBits pbits_;
  const Search& search_;
  AxisCache& axes_;
  std::uint32_t key_;
  SubsetFit best_;
  bool tried_ = false;
};

template <int C, int IB>
SubsetFit FitSubset(const Pixel* pixels, int count, Precision precision, PBits pbits, const Search& search,
                    AxisCache& axes, std::uint32_t key, std::uint32_t limit) {
  return SubsetFitter<C, IB>(pixels, count, precision, pbits, search, axes, key).Run(limit);
}

// ---------------------------------------------------------------------------
// A whole block and its bits.

struct Block {
  int mode = 0, partition = 0, rotation = 0, selection = 0;
  std::array<std::array<int, 4>, 6> code{};  // endpoint 2 * subset + end, channels as stored
  std::array<int, 6> p{};
  std::array<std::uint8_t, 16> index{};   // per pixel: its level (modes 4, 5: colour's)
  std::array<std::uint8_t, 16> index2{};  // modes 4, 5: alpha's level per pixel
  std::uint32_t error = kNoError;
};

// Bits written from the least significant end of the 128.
class BitWriter {
 public:
  void Put(std::uint32_t value, int count) {
    const std::uint64_t bits = value & ((std::uint64_t{1} << count) - 1);
    if (at_ < 64) {
      low_ |= bits << at_;
      if (at_ + count > 64) high_ |= bits >> (64 - at_);
    } else {
      high_ |= bits << (at_ - 64);
    }
    at_ += count;
  }
  void Store(std::uint8_t* out) const {
    for (int k = 0; k < 8; ++k) {
      out[k] = static_cast<std::uint8_t>(low_ >> (8 * k));
      out[8 + k] = static_cast<std::uint8_t>(high_ >> (8 * k));
    }
  }

 private:
  std::uint64_t low_ = 0, high_ = 0;
  int at_ = 0;
};

int SubsetOf(int subsets, int partition, int pixel) {
  if (subsets == 1) return 0;
  const std::uint32_t map = subsets == 2 ? kPartitions2[partition] : kPartitions3[partition];
  return static_cast<int>((map >> (2 * pixel)) & 3);
}

std::array<int, 3> AnchorsOf(int subsets, int partition) {
  if (subsets == 2) return {0, kAnchors2Of2[partition], -1};
  if (subsets == 3) return {0, kAnchors2Of3[partition], kAnchors3Of3[partition]};
  return {0, -1, -1};
}

// Writes the block, first swapping the ends of each subset (or index set)
// whose anchor pixel's index has its top bit set, which the format leaves out.
void Pack(Block b, std::uint8_t* out) {
  const Bc7Mode& m = kBc7Modes[b.mode];
  const auto anchors = AnchorsOf(m.subsets, b.partition);
  int colour_bits = m.index_bits, alpha_bits = m.second_index_bits;
  if (b.selection != 0) std::swap(colour_bits, alpha_bits);
  if (m.second_index_bits == 0) {
    const int levels = 1 << m.index_bits;
    for (int s = 0; s < m.subsets; ++s) {
      if (b.index[anchors[s]] < levels / 2) continue;
      std::swap(b.code[2 * s], b.code[2 * s + 1]);
      std::swap(b.p[2 * s], b.p[2 * s + 1]);
      for (int i = 0; i < 16; ++i) {
        if (SubsetOf(m.subsets, b.partition, i) == s) b.index[i] = static_cast<std::uint8_t>(levels - 1 - b.index[i]);
      }
    }
  } else {
    if (b.index[0] >= (1 << colour_bits) / 2) {
      for (int c = 0; c < 3; ++c) std::swap(b.code[0][c], b.code[1][c]);
      for (auto& k : b.index) k = static_cast<std::uint8_t>((1 << colour_bits) - 1 - k);
    }
    if (b.index2[0] >= (1 << alpha_bits) / 2) {
      std::swap(b.code[0][3], b.code[1][3]);
      for (auto& k : b.index2) k = static_cast<std::uint8_t>((1 << alpha_bits) - 1 - k);
    }
  }

  BitWriter bits;
  const int endpoints = 2 * m.subsets;
  bits.Put(1u << b.mode, b.mode + 1);
  bits.Put(static_cast<std::uint32_t>(b.partition), m.partition_bits);
  bits.Put(static_cast<std::uint32_t>(b.rotation), m.rotation_bits);
  bits.Put(static_cast<std::uint32_t>(b.selection), m.index_selection_bits);
  for (int c = 0; c < 3; ++c) {
    for (int e = 0; e < endpoints; ++e) bits.Put(static_cast<std::uint32_t>(b.code[e][c]), m.colour_bits);
  }
  for (int e = 0; e < endpoints && m.alpha_bits > 0; ++e) {
    bits.Put(static_cast<std::uint32_t>(b.code[e][3]), m.alpha_bits);
  }
  if (m.endpoint_pbits) {
    for (int e = 0; e < endpoints; ++e) bits.Put(static_cast<std::uint32_t>(b.p[e]), 1);
  } else if (m.shared_pbits) {
    for (int s = 0; s < m.subsets; ++s) bits.Put(static_cast<std::uint32_t>(b.p[2 * s]), 1);
  }
  auto is_anchor = [&](int pixel) {
    return pixel == anchors[0] || pixel == anchors[1] || pixel == anchors[2];
  };
  if (m.second_index_bits == 0) {
    for (int i = 0; i < 16; ++i) bits.Put(b.index[i], m.index_bits - (is_anchor(i) ? 1 : 0));
  } else {
    const auto& first = b.selection != 0 ? b.index2 : b.index;
    const auto& second = b.selection != 0 ? b.index : b.index2;
    for (int i = 0; i < 16; ++i) bits.Put(first[i], m.index_bits - (i == 0 ? 1 : 0));
    for (int i = 0; i < 16; ++i) bits.Put(second[i], m.second_index_bits - (i == 0 ? 1 : 0));
  }
  bits.Store(out);
}

// ---------------------------------------------------------------------------
// Partition estimates.

// Per partition, the pixels of each subset as a 16-bit mask.
constexpr auto kSubsetMasks2 = [] {
  std::array<std::array<std::uint16_t, 2>, 64> masks{};
  for (int p = 0; p < 64; ++p) {
    for (int i = 0; i < 16; ++i) masks[p][(kPartitions2[p] >> (2 * i)) & 3] |= static_cast<std::uint16_t>(1u << i);
  }
  return masks;
}();
constexpr auto kSubsetMasks3 = [] {
  std::array<std::array<std::uint16_t, 3>, 64> masks{};
  for (int p = 0; p < 64; ++p) {
    for (int i = 0; i < 16; ++i) masks[p][(kPartitions3[p] >> (2 * i)) & 3] |= static_cast<std::uint16_t>(1u << i);
  }
  return masks;
}();

// kLanes[k][pixel][partition]: all ones when the pixel is in subset k + 1 of
// the partition (k = 0 for the two-subset partitions, 1 and 2 for the
// three-subset ones' subsets 1 and 2), else zero: masks that sum every
// partition's subsets in one pass over the pixels.
constexpr auto kLanes = [] {
  std::array<std::array<std::array<std::int32_t, 64>, 16>, 3> lanes{};
  for (int p = 0; p < 64; ++p) {
    for (int i = 0; i < 16; ++i) {
      lanes[0][i][p] = ((kPartitions2[p] >> (2 * i)) & 3) == 1 ? -1 : 0;
      lanes[1][i][p] = ((kPartitions3[p] >> (2 * i)) & 3) == 1 ? -1 : 0;
      lanes[2][i][p] = ((kPartitions3[p] >> (2 * i)) & 3) == 2 ? -1 : 0;
    }
  }
  return lanes;
}();

// kCounts[k][partition]: the pixels of subset 0 and 1 of the two-subset
// partitions (k = 0, 1), of subsets 0, 1, 2 of the three-subset ones (2-4).
constexpr auto kCounts = [] {
  std::array<std::array<float, 64>, 5> counts{};
  for (int p = 0; p < 64; ++p) {
    for (int s = 0; s < 2; ++s) counts[s][p] = static_cast<float>(std::popcount(kSubsetMasks2[p][s]));
    for (int s = 0; s < 3; ++s) counts[2 + s][p] = static_cast<float>(std::popcount(kSubsetMasks3[p][s]));
  }
  return counts;
}();

// What line fits of every partition's subsets cost, roughly, for a tile:
// `off` the scatter off each subset's principal axis, `along` the scatter
// along it. With L index levels evenly spread pixels leave along / (L - 1)^2
// of the latter, so a mode's estimate is off + along / (L - 1)^2.
struct PartitionCosts {
  int lanes = 0;  // the first `lanes` partitions are estimated
  std::array<float, 64> off{}, along{};
};

// The place of channel pair (a, b) among a subset's moments: the channel
// sums come first, then the products a <= b row by row.
template <int C>
constexpr int PairSlot(int a, int b) {
  if (a > b) std::swap(a, b);
  int slot = C;
  for (int row = 0; row < a; ++row) slot += C - row;
  return slot + b - a;
}

// Adds one subset of each partition: its moments (per partition: channel
// sums, then the sums of the products of channel pairs) and pixel counts.
// Each step is one loop over the 64 partitions, which compilers vectorise.
template <int C>
void AddLineCosts(const float (&moments)[C + C * (C + 1) / 2][64], const std::array<float, 64>& counts,
                  int lanes, PartitionCosts& costs) {
  constexpr int kPairs = C * (C + 1) / 2;
  float inverse[64];
  for (int p = 0; p < lanes; ++p) inverse[p] = 1.0f / std::max(counts[p], 1.0f);
  float scatter[kPairs][64];
  for (int a = 0; a < C; ++a) {
    for (int b = a; b < C; ++b) {
      const int k = PairSlot<C>(a, b);
      for (int p = 0; p < lanes; ++p) {
        scatter[k - C][p] = moments[k][p] - moments[a][p] * moments[b][p] * inverse[p];
      }
    }
  }
  auto at = [&](int a, int b) -> const float* { return scatter[PairSlot<C>(a, b) - C]; };
  // One power step from the row of the widest channel, then the Rayleigh
  // quotient: more steps change which partitions rank first too rarely to
  // pay.
  float v[C][64], w[C][64], trace[64], widest[64];
  for (int p = 0; p < lanes; ++p) {
    trace[p] = 0;
    widest[p] = -1;
  }
  for (int a = 0; a < C; ++a) {
    const float* diagonal = at(a, a);
    for (int p = 0; p < lanes; ++p) {
      const bool wider = diagonal[p] > widest[p];
      trace[p] += diagonal[p];
      widest[p] = wider ? diagonal[p] : widest[p];
      for (int b = 0; b < C; ++b) v[b][p] = wider || a == 0 ? at(a, b)[p] : v[b][p];
    }
  }
  float norm[64];
  for (int p = 0; p < lanes; ++p) norm[p] = 1e-12f;
  for (int a = 0; a < C; ++a) {
    for (int p = 0; p < lanes; ++p) {
      float sum = 0;
      for (int b = 0; b < C; ++b) sum += at(a, b)[p] * v[b][p];
      w[a][p] = sum;
      const float size = sum < 0 ? -sum : sum;
      norm[p] = norm[p] > size ? norm[p] : size;
    }
  }
  for (int a = 0; a < C; ++a) {
    for (int p = 0; p < lanes; ++p) v[a][p] = w[a][p] / norm[p];
  }
  float vv[64], vsv[64];
  for (int p = 0; p < lanes; ++p) {
    vv[p] = 1e-12f;
    vsv[p] = 0;
  }
  for (int a = 0; a < C; ++a) {
    for (int p = 0; p < lanes; ++p) {
      float sum = 0;
      for (int b = 0; b < C; ++b) sum += at(a, b)[p] * v[b][p];
      vv[p] += v[a][p] * v[a][p];
      vsv[p] += v[a][p] * sum;
    }
  }
  for (int p = 0; p < lanes; ++p) {
    const float largest = vsv[p] / vv[p];
    costs.off[p] += trace[p] - largest;
    costs.along[p] += largest;
  }
}

template <int C>
PartitionCosts EstimatePartitions(const Pixel* pixels, int subsets, int count) {
  constexpr int kValues = C + C * (C + 1) / 2;
  std::array<std::array<std::int32_t, kValues>, 16> values;
  std::array<std::int32_t, kValues> total{};
  for (int i = 0; i < 16; ++i) {
    int k = 0;
    for (int c = 0; c < C; ++c) values[i][k++] = pixels[i][c];
    for (int a = 0; a < C; ++a) {
      for (int b = a; b < C; ++b) values[i][k++] = pixels[i][a] * pixels[i][b];
    }
    for (int v = 0; v < kValues; ++v) total[v] += values[i][v];
  }
  PartitionCosts costs;
  costs.lanes = count;
  float rest[kValues][64];
  for (int v = 0; v < kValues; ++v) std::fill_n(rest[v], count, static_cast<float>(total[v]));
  for (int s = 1; s < subsets; ++s) {
    const auto& in_subset = kLanes[subsets == 2 ? 0 : s];
    std::int32_t sums[kValues][64] = {};
    for (int i = 0; i < 16; ++i) {
      for (int v = 0; v < kValues; ++v) {
        const std::int32_t x = values[i][v];
        for (int p = 0; p < count; ++p) sums[v][p] += x & in_subset[i][p];
      }
    }
    float moments[kValues][64];
    for (int v = 0; v < kValues; ++v) {
      for (int p = 0; p < count; ++p) {
        moments[v][p] = static_cast<float>(sums[v][p]);
        rest[v][p] -= moments[v][p];
      }
    }
    AddLineCosts<C>(moments, kCounts[subsets == 2 ? 1 : 2 + s], count, costs);
  }
  AddLineCosts<C>(rest, kCounts[subsets == 2 ? 0 : 2], count, costs);
  return costs;
}

// The `keep` partitions (of the first `count`) with the lowest estimates for
// `levels` index levels, best first. Pixels cluster more than they spread
// evenly, so the share of the scatter along the axis that the levels leave is
// taken at half the even spread's: measured on photographs, that ranks the
// partition the full fit prefers first more often.
int RankPartitions(const PartitionCosts& costs, int count, int levels, int keep, int* out) {
  const float share = 0.5f / static_cast<float>((levels - 1) * (levels - 1));
  std::array<float, 64> cost;
  std::array<int, 64> order;
  for (int p = 0; p < count; ++p) {
    cost[p] = costs.off[p] + costs.along[p] * share;
    order[p] = p;
  }
  keep = std::min(keep, count);
  std::partial_sort(order.begin(), order.begin() + keep, order.begin() + count,
                    [&](int a, int b) { return cost[a] < cost[b] || (cost[a] == cost[b] && a < b); });
  std::copy_n(order.begin(), keep, out);
  return keep;
}

// ---------------------------------------------------------------------------
// The modes.

struct Tile {
  std::array<Pixel, 16> pixels;
  bool opaque;
  // The partition estimates, made when a mode first asks: two subsets on
  // R, G, B (modes 1, 3) and on R, G, B, A (mode 7), three on R, G, B (0, 2).
  std::optional<PartitionCosts> two_rgb, two_rgba, three_rgb;
  AxisCache axes;

  template <int C>
  const PartitionCosts& Estimates(int subsets, int count) {
    std::optional<PartitionCosts>& slot = subsets == 3 ? three_rgb : C == 4 ? two_rgba : two_rgb;
    if (!slot || slot->lanes < count) slot = EstimatePartitions<C>(pixels.data(), subsets, count);
    return *slot;
  }
};

// Modes 0-3, 6, 7: one index per pixel over C channels (3 for the modes
// without alpha, whose alpha is 255, 4 for the others).
template <int Mode>
Block EncodeSingleIndex(Tile& tile, const Search& search, std::uint32_t limit, int partitions_tried) {
  constexpr Bc7Mode m = kBc7Modes[Mode];
  constexpr int C = m.alpha_bits > 0 ? 4 : 3;
  constexpr Precision precision{m.colour_bits, m.endpoint_pbits || m.shared_pbits};
  constexpr PBits pbits = m.endpoint_pbits ? PBits::kPerEndpoint : m.shared_pbits ? PBits::kShared : PBits::kNone;
  // Modes without alpha decode alpha as 255: its error comes with every choice.
  std::uint32_t alpha_error = 0;
  if constexpr (C == 3) {
    for (const Pixel& pixel : tile.pixels) alpha_error += static_cast<std::uint32_t>((255 - pixel[3]) * (255 - pixel[3]));
  }
  Block best;
  best.mode = Mode;
  best.error = limit;
  if (alpha_error >= limit) return best;
  int candidates[64] = {};
  int tried = 1;
  if (search.only_partition >= 0) {
    candidates[0] = search.only_partition;
  } else if constexpr (m.subsets > 1) {
    tried = RankPartitions(tile.Estimates<C>(m.subsets, 1 << m.partition_bits), 1 << m.partition_bits, 1 << m.index_bits,
                           partitions_tried, candidates);
  }
  for (int k = 0; k < tried; ++k) {
    const int partition = candidates[k];
    Block block;
    block.mode = Mode;
    block.partition = partition;
    std::uint32_t error = alpha_error;
    for (int s = 0; s < m.subsets && error < best.error; ++s) {
      Pixel members[16];
      int where[16], count = 0;
      const unsigned mask = m.subsets == 1 ? 0xFFFFu
                            : m.subsets == 2 ? kSubsetMasks2[partition][s]
                                             : kSubsetMasks3[partition][s];
      for (unsigned rest = mask; rest != 0; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        where[count] = i;
        members[count++] = tile.pixels[i];
      }
      const SubsetFit fit =
          FitSubset<C, m.index_bits>(members, count, precision, pbits, search, tile.axes, AxisCache::Key(C, 0, mask),
                                     best.error - error);
      error += fit.error;
      if (error >= best.error) break;
      for (int e = 0; e < 2; ++e) {
        block.code[2 * s + e] = fit.code[e];
        block.p[2 * s + e] = fit.p[e];
        if constexpr (C == 3) block.code[2 * s + e][3] = 0;
      }
      for (int j = 0; j < count; ++j) block.index[where[j]] = fit.index[j];
    }
    if (error < best.error) {
      block.error = error;
      best = block;
    }
  }
  return best;
}

// Modes 4 and 5: colour and one scalar channel fitted apart, with their own
// index sets; the rotation makes red, green or blue the scalar channel and
// alpha a colour channel.
template <int Mode>
Block EncodeTwoIndex(Tile& tile, const Search& search, std::uint32_t limit) {
  // On an opaque tile rotation 0 would spend the scalar channel on an alpha
  // of 255: only red, green or blue are worth taking apart there.
  int first = tile.opaque ? 1 : 0;
  int end = tile.opaque ? search.opaque_rotations + 1 : search.alpha_rotations;
  if (search.only_rotation >= 0) {
    first = search.only_rotation;
    end = first + 1;
  }
  constexpr Bc7Mode m = kBc7Modes[Mode];
  constexpr Precision colour_precision{m.colour_bits, false}, alpha_precision{m.alpha_bits, false};
  Block best;
  best.mode = Mode;
  best.error = limit;
  for (int rotation = first; rotation < end; ++rotation) {
    Pixel colour[16], scalar[16];
    for (int i = 0; i < 16; ++i) {
      colour[i] = tile.pixels[i];
      if (rotation > 0) std::swap(colour[i][rotation - 1], colour[i][3]);
      scalar[i] = {colour[i][3], 0, 0, 0};
    }
    const std::uint32_t scalar_key = AxisCache::Key(1, rotation, 0xFFFF), colour_key = AxisCache::Key(3, rotation, 0xFFFF);
    for (int selection = 0; selection < m.index_selection_bits + 1; ++selection) {
      // Alpha first: it is one channel, cheap, and often exact.
      const SubsetFit alpha =
          selection == 0 ? FitSubset<1, m.second_index_bits>(scalar, 16, alpha_precision, PBits::kNone, search,
                                                             tile.axes, scalar_key, best.error)
                         : FitSubset<1, m.index_bits>(scalar, 16, alpha_precision, PBits::kNone, search, tile.axes,
                                                      scalar_key, best.error);
      if (alpha.error >= best.error) continue;
      const std::uint32_t rest = best.error - alpha.error;
      const SubsetFit rgb =
          selection == 0 ? FitSubset<3, m.index_bits>(colour, 16, colour_precision, PBits::kNone, search, tile.axes,
                                                      colour_key, rest)
                         : FitSubset<3, m.second_index_bits>(colour, 16, colour_precision, PBits::kNone, search,
                                                             tile.axes, colour_key, rest);
      if (rgb.error >= rest) continue;
      Block block;
      block.mode = Mode;
      block.rotation = rotation;
      block.selection = selection;
      for (int e = 0; e < 2; ++e) {
        block.code[e] = rgb.code[e];
        block.code[e][3] = alpha.code[e][0];
      }
      block.index = rgb.index;
      block.index2 = alpha.index;
      block.error = rgb.error + alpha.error;
      best = block;
    }
  }
  return best;
}

Block EncodeMode(int mode, Tile& tile, const Search& search, std::uint32_t limit) {
  const int partitions = std::max(search.partitions[mode], 1);
  switch (mode) {
    case 0: return EncodeSingleIndex<0>(tile, search, limit, partitions);
    case 1: return EncodeSingleIndex<1>(tile, search, limit, partitions);
    case 2: return EncodeSingleIndex<2>(tile, search, limit, partitions);
    case 3: return EncodeSingleIndex<3>(tile, search, limit, partitions);
    case 4: return EncodeTwoIndex<4>(tile, search, limit);
    case 5: return EncodeTwoIndex<5>(tile, search, limit);
    case 6: return EncodeSingleIndex<6>(tile, search, limit, 1);
    default: return EncodeSingleIndex<7>(tile, search, limit, partitions);
  }
}

// A tile of one colour: mode 5 with both colour ends chosen so that index 1
// (weight 21 of 64) lands on each channel's value, alpha's ends equal to it.
// kSolid[v] holds the two 7-bit codes.
constexpr auto kSolid = [] {
  std::array<std::array<std::uint8_t, 2>, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int best_error = 1 << 30;
    for (int a = 0; a < 128 && best_error > 0; ++a) {
      const int low = Widen(static_cast<std::uint32_t>(a), 7);
      // (43 * low + 21 * high + 32) >> 6 == v: high near (64 v - 43 low) / 21.
      const int guess = ((64 * v - 43 * low) / 21 * 127 + 127) / 255;
      for (int b = std::max(guess - 2, 0); b <= std::min(guess + 2, 127); ++b) {
        const int high = Widen(static_cast<std::uint32_t>(b), 7);
        const int error = Abs(((43 * low + 21 * high + 32) >> 6) - v);
        if (error < best_error) {
          best_error = error;
          table[v] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
        }
      }
    }
  }
  return table;
}();

Block SolidBlock(const Pixel& colour) {
  Block block;
  block.mode = 5;
  for (int c = 0; c < 3; ++c) {
    block.code[0][c] = kSolid[colour[c]][0];
    block.code[1][c] = kSolid[colour[c]][1];
  }
  block.code[0][3] = block.code[1][3] = colour[3];
  block.index.fill(1);
  block.index2.fill(0);
  return block;
}

Tile LoadTile(const std::uint8_t* rgba) {
  Tile tile;
  tile.opaque = true;
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 4; ++c) tile.pixels[i][c] = rgba[4 * i + c];
    tile.opaque = tile.opaque && rgba[4 * i + 3] == 255;
  }
  return tile;
}

// The modes each kind of tile tries, likeliest first so that the early
// ones' errors cut the later ones' searches short.
constexpr int kOpaqueModes[] = {6, 1, 3, 0, 2, 5, 4};
constexpr int kAlphaModes[] = {6, 5, 7, 4};

bool ModeTried(int mode, const Tile& tile, const Search& search) {
  switch (mode) {
    case 0: case 1: case 2: case 3: case 7: return search.partitions[mode] > 0;
    case 4: case 5: return tile.opaque ? search.opaque_rotations > 0 : search.alpha_rotations > 0;
    default: return true;
  }
}

// The whole search, its errors measured error_lanes pixels at a time.
void EncodeBc7Tile(const std::uint8_t* rgba, EncodeQuality quality, int error_lanes, std::uint8_t* block) {
  Tile tile = LoadTile(rgba);
  if (std::all_of(tile.pixels.begin(), tile.pixels.end(), [&](const Pixel& p) { return p == tile.pixels[0]; })) {
    return Pack(SolidBlock(tile.pixels[0]), block);
  }
  Search search = SearchFor(quality);
  search.error_lanes = error_lanes;
  Block best;
  auto consider = [&](int mode) {
    if (best.error <= search.good_enough || !ModeTried(mode, tile, search)) return;
    Block candidate = EncodeMode(mode, tile, search, best.error);
    if (candidate.error < best.error) best = candidate;
  };
  if (tile.opaque) {
    for (int mode : kOpaqueModes) consider(mode);
  } else {
    for (int mode : kAlphaModes) consider(mode);
  }
  if (search.polish && best.error > 0) {
    Search polish = search;
    polish.jitter = true;
    polish.nudge = true;
    polish.only_partition = best.partition;
    polish.only_rotation = best.rotation;
    const Block polished = EncodeMode(best.mode, tile, polish, best.error);
    if (polished.error < best.error) best = polished;
  }
  Pack(best, block);
}

}  // namespace

std::uint32_t EncodeBc7BlockInMode(const std::uint8_t* rgba, int mode, EncodeQuality quality,
                                   std::uint8_t* block) {
  Tile tile = LoadTile(rgba);
  Search search = SearchFor(quality);
  search.opaque_rotations = 3;
  search.alpha_rotations = 4;
  search.error_lanes = ErrorLanes();
  const Block best = EncodeMode(mode, tile, search, kNoError);
  Pack(best, block);
  return best.error;
}

void EncodeBc7BlockPortable(const std::uint8_t* rgba, EncodeQuality quality, std::uint8_t* block) {
  EncodeBc7Tile(rgba, quality, 1, block);
}

}  // namespace bc7

void EncodeBc7Block(const std::uint8_t* rgba, EncodeQuality quality, std::uint8_t* block) {
  bc7::EncodeBc7Tile(rgba, quality, bc7::ErrorLanes(), block);
}

}  // namespace datfile
