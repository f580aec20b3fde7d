#include "datfile/block_decode.h"

#include "codec/kernels/avx512_warnings.h"
#include "codec/bc7_decode_vector.h"
#include "codec/block_decode_portable.h"
#include "codec/bc7_layout.h"
#include "codec/bc7_stretch.h"
#include "codec/ssse3_tile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace datfile {
namespace {

using namespace bc7;  // the block layout, shared with the encoder

// The helpers of each block's decode are inlined into it: called per block,
// a call costs as much as the work.
#if defined(__GNUC__) || defined(__clang__)
#define DATFILE_INLINE inline __attribute__((always_inline))
#else
#define DATFILE_INLINE inline
#endif

// A block's bytes as one little-endian 128-bit number in two halves; fields
// are taken from the low end. Compilers turn the byte loop into one load.
std::uint64_t LoadLittleEndian64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int k = 0; k < 8; ++k) value |= std::uint64_t{bytes[k]} << (8 * k);
  return value;
}

class BlockBits {
 public:
  explicit BlockBits(const std::uint8_t* block)
      : low_(LoadLittleEndian64(block)), high_(LoadLittleEndian64(block + 8)) {}

  // The next count bits, 1 to 63 of them, first bit lowest.
  std::uint64_t Take(int count) {
    const std::uint64_t value = low_ & ((std::uint64_t{1} << count) - 1);
    low_ = (low_ >> count) | (high_ << (64 - count));
    high_ >>= count;
    return value;
  }

 private:
  std::uint64_t low_, high_;
};

// Writes a pixel held as R | G << 8 | B << 16 | A << 24 as its four bytes R, G,
// B, A. Pixels are built in registers and stored whole: building them byte by
// byte in memory and reading them back costs a store-forwarding stall each.
inline void StorePixel(std::uint8_t* out, std::uint32_t rgba) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &rgba, 4);
  } else {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(rgba >> (8 * k));
  }
}

// ---------------------------------------------------------------------------
// BC7 (BPTC). A block is one of eight modes, told by the lowest set bit of its
// first byte (mode m: m zero bits, then a one). After the mode bits, lowest
// first:
//   partition number (modes 0-3, 7), rotation (4, 5), index selection (4),
//   endpoints: all red values (subset 0 endpoint 0, endpoint 1, subset 1 ...),
//   then all green, all blue, then all alpha (4-7),
//   p-bits: one per endpoint (0, 3, 6, 7) or one per subset (1),
//   indices: pixel 0 to 15, row by row; the first index set, then the second
//   (4, 5). The anchor pixel of each subset stores its index one bit short,
//   its top bit being 0 by construction.
// A p-bit becomes each endpoint channel's lowest bit; the endpoint is then
// widened to 8 bits by bit replication and interpolated with 6-bit weights.

// An endpoint's four channels in the 16-bit lanes of one number, so that
// Interpolate runs on all four at once: (64 - w) * a + w * b + 32 stays below
// 2^16 in each lane, so no lane carries into the next.
DATFILE_INLINE std::uint64_t Lanes(const std::uint32_t (&channels)[4]) {
  return channels[0] | std::uint64_t{channels[1]} << 16 | std::uint64_t{channels[2]} << 32 |
         std::uint64_t{channels[3]} << 48;
}

// Interpolate on the four lanes, packed back to R | G << 8 | B << 16 | A << 24.
DATFILE_INLINE std::uint32_t InterpolateLanes(std::uint64_t a, std::uint64_t b, std::uint32_t weight) {
  const std::uint64_t lanes =
      (((64 - weight) * a + weight * b + 0x0020002000200020u) >> 6) & 0x00FF00FF00FF00FFu;
  const std::uint64_t pairs = lanes | lanes >> 8;  // R G in bits 0-15, B A in bits 32-47
  return static_cast<std::uint32_t>((pairs & 0xFFFF) | ((pairs >> 16) & 0xFFFF0000u));
}

template <int kMode>
void DecodeBc7Mode(BlockBits bits, std::uint8_t* rgba) {
  constexpr Bc7Mode m = kBc7Modes[kMode];
  constexpr int kEndpoints = 2 * m.subsets;
  bits.Take(kMode + 1);
  int partition = 0, rotation = 0, index_selection = 0;
  if constexpr (m.partition_bits > 0) partition = static_cast<int>(bits.Take(m.partition_bits));
  if constexpr (m.rotation_bits > 0) rotation = static_cast<int>(bits.Take(m.rotation_bits));
  if constexpr (m.index_selection_bits > 0) index_selection = static_cast<int>(bits.Take(1));

  // endpoints[e][channel], e = 2 * subset + (0 or 1), first quantised, then widened.
  std::uint32_t endpoints[kEndpoints][4];
  for (int channel = 0; channel < 3; ++channel) {
    for (int e = 0; e < kEndpoints; ++e) {
      endpoints[e][channel] = static_cast<std::uint32_t>(bits.Take(m.colour_bits));
    }
  }
  for (int e = 0; e < kEndpoints; ++e) {
    endpoints[e][3] = m.alpha_bits > 0 ? static_cast<std::uint32_t>(bits.Take(m.alpha_bits)) : 255;
  }
  constexpr bool kPBits = m.endpoint_pbits || m.shared_pbits;
  if constexpr (kPBits) {
    std::uint32_t pbits[kEndpoints];
    if constexpr (m.endpoint_pbits) {
      for (int e = 0; e < kEndpoints; ++e) pbits[e] = static_cast<std::uint32_t>(bits.Take(1));
    } else {
      for (int s = 0; s < m.subsets; ++s) {
        pbits[2 * s] = pbits[2 * s + 1] = static_cast<std::uint32_t>(bits.Take(1));
      }
    }
    for (int e = 0; e < kEndpoints; ++e) {
      for (int channel = 0; channel < (m.alpha_bits > 0 ? 4 : 3); ++channel) {
        endpoints[e][channel] = (endpoints[e][channel] << 1) | pbits[e];
      }
    }
  }
  constexpr int kColourBits = m.colour_bits + (kPBits ? 1 : 0);
  constexpr int kAlphaBits = m.alpha_bits + (kPBits ? 1 : 0);
  for (int e = 0; e < kEndpoints; ++e) {
    for (int channel = 0; channel < 3; ++channel) {
      endpoints[e][channel] = Widen(endpoints[e][channel], kColourBits);
    }
    if constexpr (m.alpha_bits > 0) endpoints[e][3] = Widen(endpoints[e][3], kAlphaBits);
  }

  if constexpr (m.second_index_bits == 0) {
    // One index set: each subset's colours, looked up per pixel.
    constexpr int kColours = 1 << m.index_bits;
    constexpr const std::uint8_t* kWeights = WeightsFor(m.index_bits);
    std::uint32_t palette[m.subsets][kColours];
    for (int s = 0; s < m.subsets; ++s) {
      const std::uint64_t first = Lanes(endpoints[2 * s]), second = Lanes(endpoints[2 * s + 1]);
      for (int k = 0; k < kColours; ++k) palette[s][k] = InterpolateLanes(first, second, kWeights[k]);
    }
    std::uint64_t indices = bits.Take(16 * m.index_bits - m.subsets);
    indices = RestoreAnchorBit(indices, 0, m.index_bits);
    std::uint32_t subsets = 0;
    if constexpr (m.subsets == 2) {
      subsets = kPartitions2[partition];
      indices = RestoreAnchorBit(indices, kAnchors2Of2[partition], m.index_bits);
    } else if constexpr (m.subsets == 3) {
      subsets = kPartitions3[partition];
      const int a = kAnchors2Of3[partition], b = kAnchors3Of3[partition];
      indices = RestoreAnchorBit(indices, a < b ? a : b, m.index_bits);
      indices = RestoreAnchorBit(indices, a < b ? b : a, m.index_bits);
    }
    constexpr std::uint64_t kIndexMask = kColours - 1;
    for (int pixel = 0; pixel < 16; ++pixel) {
      const std::uint32_t subset = (subsets >> (2 * pixel)) & 3;
      const auto k = static_cast<int>((indices >> (m.index_bits * pixel)) & kIndexMask);
      StorePixel(rgba + 4 * pixel, palette[subset][k]);
    }
  } else {
    // Modes 4 and 5: one subset, colour and alpha each from an index set of its
    // own (in mode 4 the index selection bit says which set is 3 bits wide),
    // then the rotation swaps alpha with red, green or blue.
    std::uint64_t first = RestoreAnchorBit(bits.Take(16 * m.index_bits - 1), 0, m.index_bits);
    std::uint64_t second =
        RestoreAnchorBit(bits.Take(16 * m.second_index_bits - 1), 0, m.second_index_bits);
    int colour_bits = m.index_bits, alpha_bits = m.second_index_bits;
    if (index_selection != 0) {
      std::swap(first, second);
      std::swap(colour_bits, alpha_bits);
    }
    // The byte each channel lands in after the rotation.
    const int alpha_slot = rotation == 0 ? 3 : rotation - 1;
    int slot[3] = {0, 1, 2};
    if (alpha_slot < 3) slot[alpha_slot] = 3;
    std::uint32_t colours[8], alphas[8];
    const std::uint8_t* colour_weights = WeightsFor(colour_bits);
    const std::uint8_t* alpha_weights = WeightsFor(alpha_bits);
    for (int k = 0; k < (1 << colour_bits); ++k) {
      std::uint32_t colour = 0;
      for (int channel = 0; channel < 3; ++channel) {
        colour |= std::uint32_t{Interpolate(endpoints[0][channel], endpoints[1][channel],
                                            colour_weights[k])}
                  << (8 * slot[channel]);
      }
      colours[k] = colour;
    }
    for (int k = 0; k < (1 << alpha_bits); ++k) {
      alphas[k] = std::uint32_t{Interpolate(endpoints[0][3], endpoints[1][3], alpha_weights[k])}
                  << (8 * alpha_slot);
    }
    const std::uint64_t colour_mask = (1u << colour_bits) - 1, alpha_mask = (1u << alpha_bits) - 1;
    for (int pixel = 0; pixel < 16; ++pixel) {
      StorePixel(rgba + 4 * pixel, colours[(first >> (colour_bits * pixel)) & colour_mask] |
                                       alphas[(second >> (alpha_bits * pixel)) & alpha_mask]);
    }
  }
}

// A block of mode kMode, or of none: transparent black.
template <int kMode>
void DecodeBc7As(const std::uint8_t* block, std::uint8_t* rgba) {
  if constexpr (kMode == kNoMode) {
    std::memset(rgba, 0, 64);
  } else {
    DecodeBc7Mode<kMode>(BlockBits(block), rgba);
  }
}

// ---------------------------------------------------------------------------
// BC4 half-blocks (BC3's alpha, BC5's red and green): bytes 0 and 1 are the
// endpoints a0 and a1, bytes 2-7 a 48-bit number of 3-bit indices, pixel 0
// lowest. With a0 > a1, indices 2-7 interpolate six values between them;
// otherwise 2-5 interpolate four, 6 is 0 and 7 is 255.
//
// Rounding: the values between are truncated, (a0 * (7 - k) + a1 * k) / 7 and
// (a0 * (5 - k) + a1 * k) / 5 for the k-th of them. Decoders differ here by
// one at most; this is what the reference encoder bc7enc decodes, and the
// tests compare with it exactly.
struct Bc4Half {
  std::uint32_t values[8];  // by index
  std::uint64_t indices;    // 3 bits per pixel, pixel 0 lowest
};

DATFILE_INLINE Bc4Half ReadBc4(const std::uint8_t* half) {
  Bc4Half bc4;
  const std::uint32_t a0 = half[0], a1 = half[1];
  bc4.values[0] = a0;
  bc4.values[1] = a1;
  if (a0 > a1) {
    for (std::uint32_t k = 1; k < 7; ++k) bc4.values[k + 1] = (a0 * (7 - k) + a1 * k) / 7;
  } else {
    for (std::uint32_t k = 1; k < 5; ++k) bc4.values[k + 1] = (a0 * (5 - k) + a1 * k) / 5;
    bc4.values[6] = 0;
    bc4.values[7] = 255;
  }
  bc4.indices = LoadLittleEndian64(half) >> 16;
  return bc4;
}

// The colour half (bytes 8-15): two RGB 5:6:5 endpoints c0 and c1 (little
// endian), then a 32-bit number of 2-bit indices, pixel 0 lowest. Index 2 is
// two thirds c0 and one third c1, index 3 the other way round. BC3 always uses
// these four colours; BC1's three-colour mode (c0 <= c1) does not exist here.
//
// Rounding: each 5:6:5 endpoint is widened by bit replication, and the two
// colours between are truncated, (2 * c0 + c1) / 3. That is bc7enc's default
// BC1 decoding ("ideal", without its -r rounding of colours 2 and 3), which
// the tests compare with exactly.
struct Bc1Colours {
  std::uint32_t colours[4];  // R | G << 8 | B << 16, alpha 0
};

DATFILE_INLINE Bc1Colours ReadBc1Colours(const std::uint8_t* half) {
  const std::uint32_t c0 = half[0] | (std::uint32_t{half[1]} << 8);
  const std::uint32_t c1 = half[2] | (std::uint32_t{half[3]} << 8);
  const std::uint32_t e0[3] = {Widen(c0 >> 11, 5), Widen((c0 >> 5) & 0x3F, 6), Widen(c0 & 0x1F, 5)};
  const std::uint32_t e1[3] = {Widen(c1 >> 11, 5), Widen((c1 >> 5) & 0x3F, 6), Widen(c1 & 0x1F, 5)};
  Bc1Colours bc1{};
  for (int channel = 0; channel < 3; ++channel) {
    const int shift = 8 * channel;
    bc1.colours[0] |= e0[channel] << shift;
    bc1.colours[1] |= e1[channel] << shift;
    bc1.colours[2] |= ((2 * e0[channel] + e1[channel]) / 3) << shift;
    bc1.colours[3] |= ((e0[channel] + 2 * e1[channel]) / 3) << shift;
  }
  return bc1;
}

// With SSSE3 (x86 processors since 2006, told at run time), sixteen pixels at
// a time: byte shuffles look up the values of all sixteen indices at once.
// The results equal the portable code's to the bit.
#ifdef DATFILE_SSSE3_DECODERS

// The constants of the steps below, one 128-bit lane each: the SSSE3 code
// loads them, the 512-bit code repeats them in all four lanes. Byte picks
// (shuffles) name bytes of the data as loaded, -1 a zero byte.
struct Lane {
  std::int8_t bytes[16];
};

constexpr Lane Words(std::array<int, 8> words) {
  Lane lane{};
  for (int k = 0; k < 8; ++k) {
    lane.bytes[2 * k] = static_cast<std::int8_t>(words[k] & 0xFF);
    lane.bytes[2 * k + 1] = static_cast<std::int8_t>((words[k] >> 8) & 0xFF);
  }
  return lane;
}

// A byte pick for data `offset` bytes further on.
constexpr Lane Shifted(Lane lane, int offset) {
  for (std::int8_t& b : lane.bytes) {
    if (b >= 0) b = static_cast<std::int8_t>(b + offset);
  }
  return lane;
}

// BC4: the 16-bit lanes holding each pixel's index bits, their multipliers,
// a0 and a1 in every lane, the weights of the values between, index 7's 255
// when four lie between, and the weights 1 and -1.
constexpr Lane kBc4IndexLow{{2, 3, 2, 3, 2, 3, 3, 4, 3, 4, 3, 4, 4, 5, 4, 5}};
constexpr Lane kBc4IndexHigh{{5, 6, 5, 6, 5, 6, 6, 7, 6, 7, 6, 7, 7, -1, 7, -1}};
constexpr Lane kBc4ToTop = Words({8192, 1024, 128, 4096, 512, 64, 2048, 256});
constexpr Lane kBc4Ends{{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}};
constexpr Lane kBc4Sevenths{{7, 0, 0, 7, 6, 1, 5, 2, 4, 3, 3, 4, 2, 5, 1, 6}};
constexpr Lane kBc4Fifths{{5, 0, 0, 5, 4, 1, 3, 2, 2, 3, 1, 4, 0, 0, 0, 0}};
constexpr Lane kBc4Top255 = Words({0, 0, 0, 0, 0, 0, 0, 255});
constexpr Lane kBc4Difference{{1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1}};
constexpr short kDivideBy7 = 9363, kDivideBy5 = 13108, kDivideBy3 = 21846;
// BC1: each endpoint's channels in 16-bit lanes, their masks and the two
// multipliers of the bit replication.
constexpr Lane kBc1Channels{{0, 1, 0, 1, -1, 0, -1, -1, 2, 3, 2, 3, -1, 2, -1, -1}};
constexpr Lane kBc1Masks = Words({0xF800, 0x07E0, 0x1F00, 0, 0xF800, 0x07E0, 0x1F00, 0});
constexpr Lane kBc1HighBits = Words({256, 8192, 2048, 0, 256, 8192, 2048, 0});
constexpr Lane kBc1LowBits = Words({8, 128, 64, 0, 8, 128, 64, 0});
// BC3's 2-bit colour indices (four bytes), their multipliers, and the four
// colours regrouped by channel.
constexpr Lane kBc3IndexLow{{0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1}};
constexpr Lane kBc3IndexHigh{{2, -1, 2, -1, 2, -1, 2, -1, 3, -1, 3, -1, 3, -1, 3, -1}};
constexpr Lane kBc3ToTop = Words({16384, 4096, 1024, 256, 16384, 4096, 1024, 256});
constexpr Lane kByChannel{{0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}};

DATFILE_SSSE3_INLINE __m128i Load(const Lane& lane) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane.bytes));
}

// The sixteen 3-bit indices of a BC4 half as bytes, pixel 0 first. Pixel i's
// bits start at bit 3i of the 48 bits after the endpoints, within 16-bit word
// lanes of two neighbouring bytes; a multiply by 2^(13 - shift) moves them to
// the lane's top three bits.
DATFILE_SSSE3_INLINE __m128i Bc4Values(const std::uint8_t* half) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(half));
  const __m128i low = _mm_shuffle_epi8(bytes, Load(kBc4IndexLow));
  const __m128i high = _mm_shuffle_epi8(bytes, Load(kBc4IndexHigh));
  const __m128i to_top = Load(kBc4ToTop);
  const __m128i indices = _mm_packus_epi16(_mm_srli_epi16(_mm_mullo_epi16(low, to_top), 13),
                                           _mm_srli_epi16(_mm_mullo_epi16(high, to_top), 13));
  // The eight values in 16-bit lanes: a0 and a1 side by side in each lane,
  // multiplied by their weights and summed in one step (maddubs), divided by 7
  // or 5 as a multiply by 2^16 / 7 or 2^16 / 5 rounded up, keeping the high
  // half (exact for sums up to 7 * 255). Weights 1 and -1 give a0 - a1, whose
  // sign chooses between the two.
  const __m128i pairs = _mm_shuffle_epi8(bytes, Load(kBc4Ends));
  const __m128i sevenths =
      _mm_mulhi_epu16(_mm_maddubs_epi16(pairs, Load(kBc4Sevenths)), _mm_set1_epi16(kDivideBy7));
  const __m128i fifths = _mm_or_si128(
      _mm_mulhi_epu16(_mm_maddubs_epi16(pairs, Load(kBc4Fifths)), _mm_set1_epi16(kDivideBy5)),
      Load(kBc4Top255));
  const __m128i six_between =
      _mm_cmpgt_epi16(_mm_maddubs_epi16(pairs, Load(kBc4Difference)), _mm_setzero_si128());
  const __m128i values = _mm_or_si128(_mm_and_si128(six_between, sevenths),
                                      _mm_andnot_si128(six_between, fifths));
  return _mm_shuffle_epi8(_mm_packus_epi16(values, values), indices);
}

// The four colours of a BC1 half as R, G, B, 0 bytes, colour 0 first, as
// ReadBc1Colours makes them. In 16-bit lanes r0 g0 b0 0 r1 g1 b1 0, each
// lane holding its channel's bits of c0 or c1 (blue moved up by 8); right
// shifts by different amounts per lane are multiplies keeping the high half.
DATFILE_SSSE3_INLINE __m128i Bc1Palette(const std::uint8_t* half) {
  std::uint32_t packed;
  std::memcpy(&packed, half, 4);
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(packed));
  const __m128i lanes = _mm_and_si128(_mm_shuffle_epi8(bytes, Load(kBc1Channels)), Load(kBc1Masks));
  // Widened by bit replication: red (x >> 8) | (x >> 13), green (x >> 3) |
  // (x >> 9), blue (x >> 5) | (x >> 10).
  const __m128i ends = _mm_or_si128(_mm_mulhi_epu16(lanes, Load(kBc1HighBits)),
                                    _mm_mulhi_epu16(lanes, Load(kBc1LowBits)));
  // 2 * c0 + c1 and c0 + 2 * c1, divided by 3 as a multiply by 2^16 / 3
  // rounded up (exact up to 3 * 255), truncating like the portable code.
  const __m128i swapped = _mm_shuffle_epi32(ends, 0x4E);
  const __m128i thirds = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(ends, ends), swapped),
                                         _mm_set1_epi16(kDivideBy3));
  return _mm_packus_epi16(ends, thirds);
}

DATFILE_SSSE3_INLINE void DecodeBc3Ssse3(const std::uint8_t* block,
                                                                            std::uint8_t* rgba, std::size_t stride) {
  const __m128i colours = Bc1Palette(block + 8);
  // The 2-bit colour indices as bytes, as for BC4 above: pixel i's at bit 2i.
  std::uint32_t packed;
  std::memcpy(&packed, block + 12, 4);
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(packed));
  const __m128i to_top = Load(kBc3ToTop);
  const __m128i low = _mm_shuffle_epi8(bytes, Load(kBc3IndexLow));
  const __m128i high = _mm_shuffle_epi8(bytes, Load(kBc3IndexHigh));
  const __m128i indices = _mm_packus_epi16(_mm_srli_epi16(_mm_mullo_epi16(low, to_top), 14),
                                           _mm_srli_epi16(_mm_mullo_epi16(high, to_top), 14));
  // The colours by channel, four reds, four greens, four blues; an index
  // looks up its red at 0-3, green at 4-7, blue at 8-11.
  const __m128i by_channel = _mm_shuffle_epi8(colours, Load(kByChannel));
  const __m128i red = _mm_shuffle_epi8(by_channel, indices);
  const __m128i green = _mm_shuffle_epi8(by_channel, _mm_add_epi8(indices, _mm_set1_epi8(4)));
  const __m128i blue = _mm_shuffle_epi8(by_channel, _mm_add_epi8(indices, _mm_set1_epi8(8)));
  ssse3::StoreChannels(red, green, blue, Bc4Values(block), rgba, stride);
}

DATFILE_SSSE3_INLINE void DecodeBc5Ssse3(const std::uint8_t* block,
                                                                            std::uint8_t* rgba, std::size_t stride) {
  ssse3::StoreChannels(Bc4Values(block), Bc4Values(block + 8), _mm_setzero_si128(), _mm_set1_epi8(-1), rgba,
                       stride);
}

// A block, and a row of them in one call: on Windows a function using the
// upper vector registers saves and restores them (they belong to its
// caller), which per block costs a fifth of the decode.
template <void (*kDecode)(const std::uint8_t*, std::uint8_t*, std::size_t)>
__attribute__((target("ssse3"))) void DecodeBlockSsse3(const std::uint8_t* block, std::uint8_t* rgba) {
  kDecode(block, rgba, 16);
}

template <void (*kDecode)(const std::uint8_t*, std::uint8_t*, std::size_t)>
__attribute__((target("ssse3"))) void DecodeRowSsse3(const std::uint8_t* blocks, std::size_t count,
                                                      std::uint8_t* rgba, std::size_t stride) {
  for (std::size_t k = 0; k < count; ++k) kDecode(blocks + 16 * k, rgba + 16 * k, stride);
}

// With 512-bit vectors (the Avx512 level), four blocks side by side: each 128-bit lane holds one
// block and takes the SSSE3 steps above, which work lane by lane. A lane's
// results are a row of its tile, so each of the four registers at the end is
// one pixel row of four neighbouring tiles: 64 bytes that lie side by side in
// the picture. Fewer than four blocks load and store only theirs.
#ifdef DATFILE_X86_KERNELS
DATFILE_AVX512_WARNINGS_OFF

#define DATFILE_AVX512 __attribute__((target("avx512f,avx512bw"), always_inline)) inline

// A constant in all four lanes.
DATFILE_AVX512 __m512i Broadcast(const Lane& lane) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lane.bytes)));
}

// A mask of the first 16 * tiles bytes (all of them from four tiles on).
DATFILE_AVX512 __mmask64 TileBytes(std::size_t tiles) {
  return tiles >= 4 ? ~__mmask64{0} : (__mmask64{1} << (16 * tiles)) - 1;
}

// Bc4Values for the halves at byte kOffset (0 or 8) of four blocks.
template <int kOffset>
DATFILE_AVX512 __m512i Bc4Values4(__m512i blocks) {
  static constexpr Lane kLow = Shifted(kBc4IndexLow, kOffset);
  static constexpr Lane kHigh = Shifted(kBc4IndexHigh, kOffset);
  static constexpr Lane kEnds = Shifted(kBc4Ends, kOffset);
  const __m512i low = _mm512_shuffle_epi8(blocks, Broadcast(kLow));
  const __m512i high = _mm512_shuffle_epi8(blocks, Broadcast(kHigh));
  const __m512i to_top = Broadcast(kBc4ToTop);
  const __m512i indices = _mm512_packus_epi16(_mm512_srli_epi16(_mm512_mullo_epi16(low, to_top), 13),
                                              _mm512_srli_epi16(_mm512_mullo_epi16(high, to_top), 13));
  const __m512i pairs = _mm512_shuffle_epi8(blocks, Broadcast(kEnds));
  const __m512i sevenths = _mm512_mulhi_epu16(_mm512_maddubs_epi16(pairs, Broadcast(kBc4Sevenths)),
                                              _mm512_set1_epi16(kDivideBy7));
  const __m512i fifths = _mm512_or_si512(
      _mm512_mulhi_epu16(_mm512_maddubs_epi16(pairs, Broadcast(kBc4Fifths)),
                         _mm512_set1_epi16(kDivideBy5)),
      Broadcast(kBc4Top255));
  const __mmask32 six_between = _mm512_cmpgt_epi16_mask(
      _mm512_maddubs_epi16(pairs, Broadcast(kBc4Difference)), _mm512_setzero_si512());
  const __m512i values = _mm512_mask_blend_epi16(six_between, fifths, sevenths);
  return _mm512_shuffle_epi8(_mm512_packus_epi16(values, values), indices);
}

// Bc1Palette of the colour halves (bytes 8-15) of four blocks.
DATFILE_AVX512 __m512i Bc1Palette4(__m512i blocks) {
  static constexpr Lane kChannels = Shifted(kBc1Channels, 8);
  const __m512i lanes =
      _mm512_and_si512(_mm512_shuffle_epi8(blocks, Broadcast(kChannels)), Broadcast(kBc1Masks));
  const __m512i ends = _mm512_or_si512(_mm512_mulhi_epu16(lanes, Broadcast(kBc1HighBits)),
                                       _mm512_mulhi_epu16(lanes, Broadcast(kBc1LowBits)));
  const __m512i swapped = _mm512_shuffle_epi32(ends, _MM_PERM_BADC);
  const __m512i thirds = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_add_epi16(ends, ends), swapped),
                                            _mm512_set1_epi16(kDivideBy3));
  return _mm512_packus_epi16(ends, thirds);
}

// The four pixel rows of up to four tiles from their red, green, blue and
// alpha bytes (pixel 0 first in each lane), 16 bytes per tile in each row.
DATFILE_AVX512 void StoreTileRows(__m512i red, __m512i green, __m512i blue, __m512i alpha,
                                  std::size_t tiles, std::uint8_t* rgba, std::size_t stride) {
  const __m512i red_green[2] = {_mm512_unpacklo_epi8(red, green), _mm512_unpackhi_epi8(red, green)};
  const __m512i blue_alpha[2] = {_mm512_unpacklo_epi8(blue, alpha), _mm512_unpackhi_epi8(blue, alpha)};
  for (int half = 0; half < 2; ++half) {
    _mm512_mask_storeu_epi8(rgba + 2 * half * stride, TileBytes(tiles),
                            _mm512_unpacklo_epi16(red_green[half], blue_alpha[half]));
    _mm512_mask_storeu_epi8(rgba + (2 * half + 1) * stride, TileBytes(tiles),
                            _mm512_unpackhi_epi16(red_green[half], blue_alpha[half]));
  }
}

__attribute__((target("avx512f,avx512bw"))) void DecodeBc3RowAvx512(const std::uint8_t* blocks,
                                                                    std::size_t count,
                                                                    std::uint8_t* rgba,
                                                                    std::size_t stride) {
  static constexpr Lane kIndexLow = Shifted(kBc3IndexLow, 12);
  static constexpr Lane kIndexHigh = Shifted(kBc3IndexHigh, 12);
  const __m512i to_top = Broadcast(kBc3ToTop);
  for (std::size_t done = 0; done < count; done += 4, blocks += 4 * kBlockBytes, rgba += 64) {
    const std::size_t tiles = std::min<std::size_t>(4, count - done);
    const __m512i block = _mm512_maskz_loadu_epi8(TileBytes(tiles), blocks);
    const __m512i colours = Bc1Palette4(block);
    const __m512i low = _mm512_shuffle_epi8(block, Broadcast(kIndexLow));
    const __m512i high = _mm512_shuffle_epi8(block, Broadcast(kIndexHigh));
    const __m512i indices = _mm512_packus_epi16(_mm512_srli_epi16(_mm512_mullo_epi16(low, to_top), 14),
                                                _mm512_srli_epi16(_mm512_mullo_epi16(high, to_top), 14));
    const __m512i by_channel = _mm512_shuffle_epi8(colours, Broadcast(kByChannel));
    StoreTileRows(_mm512_shuffle_epi8(by_channel, indices),
                  _mm512_shuffle_epi8(by_channel, _mm512_add_epi8(indices, _mm512_set1_epi8(4))),
                  _mm512_shuffle_epi8(by_channel, _mm512_add_epi8(indices, _mm512_set1_epi8(8))),
                  Bc4Values4<0>(block), tiles, rgba, stride);
  }
}

__attribute__((target("avx512f,avx512bw"))) void DecodeBc5RowAvx512(const std::uint8_t* blocks,
                                                                    std::size_t count,
                                                                    std::uint8_t* rgba,
                                                                    std::size_t stride) {
  for (std::size_t done = 0; done < count; done += 4, blocks += 4 * kBlockBytes, rgba += 64) {
    const std::size_t tiles = std::min<std::size_t>(4, count - done);
    const __m512i block = _mm512_maskz_loadu_epi8(TileBytes(tiles), blocks);
    StoreTileRows(Bc4Values4<0>(block), Bc4Values4<8>(block), _mm512_setzero_si512(),
                  _mm512_set1_epi8(static_cast<char>(0xFF)), tiles, rgba, stride);
  }
}
DATFILE_AVX512_WARNINGS_ON

// With AVX2, two blocks side by side the same way: each register's two
// 128-bit lanes are two neighbouring tiles, and each register at the end one
// pixel row of both (32 bytes). A last single block loads and stores only
// its half.
#define DATFILE_AVX2 DATFILE_AVX2_INLINE

DATFILE_AVX2 __m256i Broadcast2(const Lane& lane) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lane.bytes)));
}

DATFILE_AVX2 __m256i LoadTiles2(const std::uint8_t* blocks, std::size_t tiles) {
  if (tiles >= 2) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks));
  return _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks)), 0);
}

DATFILE_AVX2 void StoreRow2(std::uint8_t* rgba, std::size_t tiles, __m256i row) {
  if (tiles >= 2) return _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgba), row);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba), _mm256_castsi256_si128(row));
}

// Bc4Values for the halves at byte kOffset (0 or 8) of two blocks.
template <int kOffset>
DATFILE_AVX2 __m256i Bc4Values2(__m256i blocks) {
  static constexpr Lane kLow = Shifted(kBc4IndexLow, kOffset);
  static constexpr Lane kHigh = Shifted(kBc4IndexHigh, kOffset);
  static constexpr Lane kEnds = Shifted(kBc4Ends, kOffset);
  const __m256i low = _mm256_shuffle_epi8(blocks, Broadcast2(kLow));
  const __m256i high = _mm256_shuffle_epi8(blocks, Broadcast2(kHigh));
  const __m256i to_top = Broadcast2(kBc4ToTop);
  const __m256i indices = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(low, to_top), 13),
                                              _mm256_srli_epi16(_mm256_mullo_epi16(high, to_top), 13));
  const __m256i pairs = _mm256_shuffle_epi8(blocks, Broadcast2(kEnds));
  const __m256i sevenths = _mm256_mulhi_epu16(_mm256_maddubs_epi16(pairs, Broadcast2(kBc4Sevenths)),
                                              _mm256_set1_epi16(kDivideBy7));
  const __m256i fifths = _mm256_or_si256(
      _mm256_mulhi_epu16(_mm256_maddubs_epi16(pairs, Broadcast2(kBc4Fifths)), _mm256_set1_epi16(kDivideBy5)),
      Broadcast2(kBc4Top255));
  const __m256i six_between =
      _mm256_cmpgt_epi16(_mm256_maddubs_epi16(pairs, Broadcast2(kBc4Difference)), _mm256_setzero_si256());
  const __m256i values = _mm256_blendv_epi8(fifths, sevenths, six_between);
  return _mm256_shuffle_epi8(_mm256_packus_epi16(values, values), indices);
}

// Bc1Palette of the colour halves (bytes 8-15) of two blocks.
DATFILE_AVX2 __m256i Bc1Palette2(__m256i blocks) {
  static constexpr Lane kChannels = Shifted(kBc1Channels, 8);
  const __m256i lanes = _mm256_and_si256(_mm256_shuffle_epi8(blocks, Broadcast2(kChannels)), Broadcast2(kBc1Masks));
  const __m256i ends = _mm256_or_si256(_mm256_mulhi_epu16(lanes, Broadcast2(kBc1HighBits)),
                                       _mm256_mulhi_epu16(lanes, Broadcast2(kBc1LowBits)));
  const __m256i swapped = _mm256_shuffle_epi32(ends, 0x4E);
  const __m256i thirds = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(ends, ends), swapped),
                                            _mm256_set1_epi16(kDivideBy3));
  return _mm256_packus_epi16(ends, thirds);
}

DATFILE_AVX2 void StoreTileRows2(__m256i red, __m256i green, __m256i blue, __m256i alpha, std::size_t tiles,
                                 std::uint8_t* rgba, std::size_t stride) {
  const __m256i red_green[2] = {_mm256_unpacklo_epi8(red, green), _mm256_unpackhi_epi8(red, green)};
  const __m256i blue_alpha[2] = {_mm256_unpacklo_epi8(blue, alpha), _mm256_unpackhi_epi8(blue, alpha)};
  for (int half = 0; half < 2; ++half) {
    StoreRow2(rgba + 2 * half * stride, tiles, _mm256_unpacklo_epi16(red_green[half], blue_alpha[half]));
    StoreRow2(rgba + (2 * half + 1) * stride, tiles, _mm256_unpackhi_epi16(red_green[half], blue_alpha[half]));
  }
}

DATFILE_AVX2_TARGET void DecodeBc3RowAvx2(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                                          std::size_t stride) {
  static constexpr Lane kIndexLow = Shifted(kBc3IndexLow, 12);
  static constexpr Lane kIndexHigh = Shifted(kBc3IndexHigh, 12);
  const __m256i to_top = Broadcast2(kBc3ToTop);
  for (std::size_t done = 0; done < count; done += 2, blocks += 2 * kBlockBytes, rgba += 32) {
    const std::size_t tiles = std::min<std::size_t>(2, count - done);
    const __m256i block = LoadTiles2(blocks, tiles);
    const __m256i colours = Bc1Palette2(block);
    const __m256i low = _mm256_shuffle_epi8(block, Broadcast2(kIndexLow));
    const __m256i high = _mm256_shuffle_epi8(block, Broadcast2(kIndexHigh));
    const __m256i indices = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(low, to_top), 14),
                                                _mm256_srli_epi16(_mm256_mullo_epi16(high, to_top), 14));
    const __m256i by_channel = _mm256_shuffle_epi8(colours, Broadcast2(kByChannel));
    StoreTileRows2(_mm256_shuffle_epi8(by_channel, indices),
                   _mm256_shuffle_epi8(by_channel, _mm256_add_epi8(indices, _mm256_set1_epi8(4))),
                   _mm256_shuffle_epi8(by_channel, _mm256_add_epi8(indices, _mm256_set1_epi8(8))),
                   Bc4Values2<0>(block), tiles, rgba, stride);
  }
}

DATFILE_AVX2_TARGET void DecodeBc5RowAvx2(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                                          std::size_t stride) {
  for (std::size_t done = 0; done < count; done += 2, blocks += 2 * kBlockBytes, rgba += 32) {
    const std::size_t tiles = std::min<std::size_t>(2, count - done);
    const __m256i block = LoadTiles2(blocks, tiles);
    StoreTileRows2(Bc4Values2<0>(block), Bc4Values2<8>(block), _mm256_setzero_si256(),
                   _mm256_set1_epi8(static_cast<char>(0xFF)), tiles, rgba, stride);
  }
}
#endif  // DATFILE_X86_KERNELS
#endif

}  // namespace

namespace block_decode_detail {

void DecodeBc7Portable(const std::uint8_t* block, std::uint8_t* rgba) {
  switch (ModeOf(block)) {
    case 0: return DecodeBc7As<0>(block, rgba);
    case 1: return DecodeBc7As<1>(block, rgba);
    case 2: return DecodeBc7As<2>(block, rgba);
    case 3: return DecodeBc7As<3>(block, rgba);
    case 4: return DecodeBc7As<4>(block, rgba);
    case 5: return DecodeBc7As<5>(block, rgba);
    case 6: return DecodeBc7As<6>(block, rgba);
    case 7: return DecodeBc7As<7>(block, rgba);
    default: return DecodeBc7As<kNoMode>(block, rgba);
  }
}

void DecodeBc3Portable(const std::uint8_t* block, std::uint8_t* rgba) {
  const Bc1Colours bc1 = ReadBc1Colours(block + 8);
  const std::uint32_t* colours = bc1.colours;
  const Bc4Half alpha = ReadBc4(block);
  std::uint32_t colour_indices = block[12] | (std::uint32_t{block[13]} << 8) |
                                 (std::uint32_t{block[14]} << 16) | (std::uint32_t{block[15]} << 24);
  std::uint64_t alpha_indices = alpha.indices;
  for (int pixel = 0; pixel < 16; ++pixel, colour_indices >>= 2, alpha_indices >>= 3) {
    StorePixel(rgba + 4 * pixel, colours[colour_indices & 3] | (alpha.values[alpha_indices & 7] << 24));
  }
}

void DecodeBc5Portable(const std::uint8_t* block, std::uint8_t* rgba) {
  const Bc4Half red = ReadBc4(block), green = ReadBc4(block + 8);
  std::uint64_t red_indices = red.indices, green_indices = green.indices;
  for (int pixel = 0; pixel < 16; ++pixel, red_indices >>= 3, green_indices >>= 3) {
    StorePixel(rgba + 4 * pixel,
               red.values[red_indices & 7] | (green.values[green_indices & 7] << 8) | 0xFF000000u);
  }
}

}  // namespace block_decode_detail

void DecodeBc7Block(const std::uint8_t* block, std::uint8_t* rgba) {
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx512)) return bc7_vector::DecodeBlock(block, rgba);
  if (KernelsAtLeast(KernelLevel::Avx2)) return bc7_avx2::DecodeBlock(block, rgba);
#endif
#ifdef DATFILE_SSSE3_DECODERS
  if (kHasSsse3) return bc7_ssse3::DecodeBlock(block, rgba);
#endif
  block_decode_detail::DecodeBc7Portable(block, rgba);
}

void DecodeBc3Block(const std::uint8_t* block, std::uint8_t* rgba) {
#ifdef DATFILE_SSSE3_DECODERS
  if (kHasSsse3) return DecodeBlockSsse3<DecodeBc3Ssse3>(block, rgba);
#endif
  block_decode_detail::DecodeBc3Portable(block, rgba);
}

void DecodeBc5Block(const std::uint8_t* block, std::uint8_t* rgba) {
#ifdef DATFILE_SSSE3_DECODERS
  if (kHasSsse3) return DecodeBlockSsse3<DecodeBc5Ssse3>(block, rgba);
#endif
  block_decode_detail::DecodeBc5Portable(block, rgba);
}

// BC1 and BC2 arrive only from DDS files, once per picture read: plain code.
void DecodeBc1Block(const std::uint8_t* block, std::uint8_t* rgba) {
  const Bc1Colours bc1 = ReadBc1Colours(block);
  std::uint32_t colours[4];
  for (int k = 0; k < 4; ++k) colours[k] = bc1.colours[k] | 0xFF000000u;
  if ((block[0] | (block[1] << 8)) <= (block[2] | (block[3] << 8))) {
    // Three colours: the endpoints, their midpoint (truncated, as bc7enc
    // decodes it) and transparent black.
    colours[2] = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      colours[2] |= (((bc1.colours[0] >> shift) & 0xFF) + ((bc1.colours[1] >> shift) & 0xFF)) / 2 << shift;
    }
    colours[3] = 0;
  }
  std::uint32_t indices = block[4] | (std::uint32_t{block[5]} << 8) | (std::uint32_t{block[6]} << 16) |
                          (std::uint32_t{block[7]} << 24);
  for (int pixel = 0; pixel < 16; ++pixel, indices >>= 2) StorePixel(rgba + 4 * pixel, colours[indices & 3]);
}

void DecodeBc2Block(const std::uint8_t* block, std::uint8_t* rgba) {
  const Bc1Colours bc1 = ReadBc1Colours(block + 8);
  std::uint32_t indices = block[12] | (std::uint32_t{block[13]} << 8) | (std::uint32_t{block[14]} << 16) |
                          (std::uint32_t{block[15]} << 24);
  std::uint64_t alphas = LoadLittleEndian64(block);
  for (int pixel = 0; pixel < 16; ++pixel, indices >>= 2, alphas >>= 4) {
    const auto alpha = static_cast<std::uint32_t>(alphas & 0xF) * 17;  // 4 bits widened
    StorePixel(rgba + 4 * pixel, bc1.colours[indices & 3] | (alpha << 24));
  }
}

namespace {

void StoreTile(const std::uint8_t (&tile)[64], std::uint8_t* rgba, std::size_t stride) {
  for (std::size_t row = 0; row < 4; ++row) std::memcpy(rgba + row * stride, tile + 16 * row, 16);
}

// Any block decoder over a row of tiles: each tile decoded whole, then its
// rows copied into place.
template <void (*kDecode)(const std::uint8_t*, std::uint8_t*), std::size_t kBytes = kBlockBytes>
void DecodeRowByBlocks(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                       std::size_t stride) {
  std::uint8_t tile[64];
  for (std::size_t k = 0; k < count; ++k, blocks += kBytes, rgba += 16) {
    kDecode(blocks, tile);
    StoreTile(tile, rgba, stride);
  }
}

// BC7 a stretch at a time, its blocks grouped by mode (bc7_stretch.h).
template <int kMode>
void DecodeBc7Group(const ModeGroups& groups, const std::uint8_t* blocks, std::uint8_t* rgba,
                    std::size_t stride) {
  std::uint8_t tile[64];
  for (std::size_t i = 0; i < groups.counts[kMode]; ++i) {
    const std::size_t k = groups.blocks[kMode][i];
    DecodeBc7As<kMode>(blocks + 16 * k, tile);
    StoreTile(tile, rgba + 16 * k, stride);
  }
}

template <int... kModes>
void DecodeBc7RowByModes(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                         std::size_t stride, std::integer_sequence<int, kModes...>) {
  for (std::size_t done = 0; done < count; done += kStretch, blocks += 16 * kStretch, rgba += 16 * kStretch) {
    ModeGroups groups;
    GroupByMode(blocks, std::min(kStretch, count - done), groups);
    (DecodeBc7Group<kModes>(groups, blocks, rgba, stride), ...);
  }
}

}  // namespace

void DecodeBc7Row(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                  std::size_t stride) {
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx512)) return bc7_vector::DecodeRow(blocks, count, rgba, stride);
  if (KernelsAtLeast(KernelLevel::Avx2)) return bc7_avx2::DecodeRow(blocks, count, rgba, stride);
#endif
#ifdef DATFILE_SSSE3_DECODERS
  if (kHasSsse3) return bc7_ssse3::DecodeRow(blocks, count, rgba, stride);
#endif
  DecodeBc7RowByModes(blocks, count, rgba, stride, std::make_integer_sequence<int, kNoMode + 1>());
}

void DecodeBc3Row(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                  std::size_t stride) {
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx512)) return DecodeBc3RowAvx512(blocks, count, rgba, stride);
  if (KernelsAtLeast(KernelLevel::Avx2)) return DecodeBc3RowAvx2(blocks, count, rgba, stride);
#endif
#ifdef DATFILE_SSSE3_DECODERS
  if (kHasSsse3) return DecodeRowSsse3<DecodeBc3Ssse3>(blocks, count, rgba, stride);
#endif
  DecodeRowByBlocks<DecodeBc3Block>(blocks, count, rgba, stride);
}

void DecodeBc5Row(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                  std::size_t stride) {
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx512)) return DecodeBc5RowAvx512(blocks, count, rgba, stride);
  if (KernelsAtLeast(KernelLevel::Avx2)) return DecodeBc5RowAvx2(blocks, count, rgba, stride);
#endif
#ifdef DATFILE_SSSE3_DECODERS
  if (kHasSsse3) return DecodeRowSsse3<DecodeBc5Ssse3>(blocks, count, rgba, stride);
#endif
  DecodeRowByBlocks<DecodeBc5Block>(blocks, count, rgba, stride);
}

void DecodeBc1Row(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                  std::size_t stride) {
  DecodeRowByBlocks<DecodeBc1Block, kBc1BlockBytes>(blocks, count, rgba, stride);
}

void DecodeBc2Row(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                  std::size_t stride) {
  DecodeRowByBlocks<DecodeBc2Block>(blocks, count, rgba, stride);
}

}  // namespace datfile
