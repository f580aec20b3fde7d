#include "codec/bc7_decode_vector.h"

#ifdef DATFILE_X86_KERNELS

#include "codec/bc7_vector_layout.h"
#include "codec/bc7_stretch.h"
#include "codec/kernels/avx512_warnings.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace datfile::bc7_vector {
namespace {

using namespace bc7;

// A block decodes in three steps, each a few instructions on one register:
//  1. endpoints: 32 16-bit lanes, lane 4 * endpoint + channel. Each lane picks
//     the two block bytes holding its field (the block is in all four 128-bit
//     lanes, so byte shuffles reach all of it), shifts and masks it, appends
//     its p-bit and widens it to 8 bits by bit replication. Alpha of the modes
//     without alpha is a constant 255.
//  2. palette: table byte 4 * (subset * colours + k) + channel (modes 4 and
//     5: 4 * k + channel) is ((64 - w) * e0 + w * e1 + 32) >> 6: the endpoint
//     pair picked into 16-bit lanes, multiplied and summed with the weights in
//     one step, rounded and divided by 64 in another (a multiply keeping the
//     rounded high half: (x * 2^9 + 2^14) >> 15 is (x + 32) >> 6), packed to
//     bytes.
//  3. pixels: output byte 4 * pixel + channel is the table byte the pixel's
//     subset, index and the channel name, looked up for all 64 bytes at once.
//     Indices are cut out of a 64-bit number by one multishift (eight bytes
//     from any bit offsets), after the missing top bits of the anchor pixels
//     are put back as zeros by a bit deposit; subsets the same way from the
//     partition's 32 bits.
// Fields never straddle more than two bytes: a field is at most 8 bits.

using Bytes = VectorBytes<64>;
using Words = VectorWords<64>;

struct ModeTables {
  // Step 1, by 16-bit lane.
  Bytes field_pick{}, pbit_pick{};
  Words field_shift{}, field_mask{}, pbit_shift{}, pbit_mask{}, pbit_room{}, constant{};
  Words widen_left{}, widen_right{};
  // Step 2, by palette chunk: chunks 2c and 2c + 1 are packed into table
  // bytes 64c to 64c + 63. Weights by index selection (mode 4).
  Bytes pairs[4]{};
  Bytes weights[2][4]{};
  // Step 3, by output byte: the two index sets (the second for modes 4 and
  // 5), and the subset.
  Bytes index_control[2]{}, index_mask[2]{}, subset_control{}, subset_mask{};
  // Per partition: the bits of the index number that are not anchor top bits.
  std::array<std::uint64_t, 64> index_bits{};
};

// Where table byte q of the packed palette comes from: chunk and 16-bit lane.
// Packing two chunks puts lane 8i to 8i + 7 of the first, then of the second,
// in 128-bit lane i.
constexpr void PaletteSlot(int q, int& chunk, int& word) {
  const int within = q % 64, r = within % 16;
  chunk = 2 * (q / 64) + (r >= 8 ? 1 : 0);
  word = 8 * (within / 16) + r % 8;
}

constexpr void SetPaletteByte(ModeTables& t, int q, int endpoint_lane0, int endpoint_lane1,
                              const int weight[2]) {
  int chunk = 0, word = 0;
  PaletteSlot(q, chunk, word);
  // Endpoint lane l's value is byte 2l of step 1's register.
  t.pairs[chunk].b[2 * word] = Byte(2 * endpoint_lane0);
  t.pairs[chunk].b[2 * word + 1] = Byte(2 * endpoint_lane1);
  for (int selection = 0; selection < 2; ++selection) {
    t.weights[selection][chunk].b[2 * word] = Byte(64 - weight[selection]);
    t.weights[selection][chunk].b[2 * word + 1] = Byte(weight[selection]);
  }
}

// The multishift control and mask that put pixel p's index, `bits` wide at
// bit bits * p, into bits 2 and up of each of its four output bytes.
constexpr void SetIndexControl(Bytes& control, Bytes& mask, int bits) {
  for (int j = 0; j < 64; ++j) {
    control.b[j] = Byte((bits * (j / 4) - 2) & 63);
    mask.b[j] = Byte(((1 << bits) - 1) << 2);
  }
}

constexpr ModeTables MakeTables(int mode) {
  const Bc7Mode& m = kBc7Modes[static_cast<std::size_t>(mode)];
  const Layout layout = LayoutOf(mode);
  const int endpoints = 2 * m.subsets;
  const bool has_pbits = m.endpoint_pbits || m.shared_pbits;
  ModeTables t{};

  for (int lane = 0; lane < 32; ++lane) {
    t.field_pick.b[2 * lane] = t.field_pick.b[2 * lane + 1] = kNoByte;
    t.pbit_pick.b[2 * lane] = t.pbit_pick.b[2 * lane + 1] = kNoByte;
    const int e = lane / 4, channel = lane % 4;
    if (e >= endpoints) continue;
    const int width = channel < 3 ? m.colour_bits : m.alpha_bits;
    if (width == 0) {  // alpha of a mode without alpha
      t.constant.w[lane] = 255;
      t.widen_left.w[lane] = 0;
      t.widen_right.w[lane] = 8;
      continue;
    }
    const int at = EndpointBit(mode, e, channel);
    t.field_pick.b[2 * lane] = Byte(at / 8);
    t.field_pick.b[2 * lane + 1] = Byte(at / 8 + 1 < 16 ? at / 8 + 1 : kNoByte);
    t.field_shift.w[lane] = Word(at % 8);
    t.field_mask.w[lane] = Word((1 << width) - 1);
    if (has_pbits) {
      const int pbit = layout.pbit_start + (m.endpoint_pbits ? e : e / 2);
      t.pbit_pick.b[2 * lane] = Byte(pbit / 8);
      t.pbit_shift.w[lane] = Word(pbit % 8);
      t.pbit_mask.w[lane] = 1;
      t.pbit_room.w[lane] = 1;
    }
    const int bits = width + (has_pbits ? 1 : 0);
    t.widen_left.w[lane] = Word(8 - bits);
    t.widen_right.w[lane] = Word(2 * bits - 8);
  }

  if (m.second_index_bits == 0) {
    const int colours = 1 << m.index_bits;
    const std::uint8_t* weights = WeightsFor(m.index_bits);
    for (int s = 0; s < m.subsets; ++s) {
      for (int k = 0; k < colours; ++k) {
        for (int channel = 0; channel < 4; ++channel) {
          const int weight[2] = {weights[k], weights[k]};
          SetPaletteByte(t, 4 * (s * colours + k) + channel, 4 * (2 * s) + channel,
                         4 * (2 * s + 1) + channel, weight);
        }
      }
    }
    SetIndexControl(t.index_control[0], t.index_mask[0], m.index_bits);
    if (m.subsets > 1) {
      // The subset lands above the index and the channel: bits ib + 2 and up.
      const int shift = m.index_bits + 2;
      for (int j = 0; j < 64; ++j) {
        t.subset_control.b[j] = Byte((2 * (j / 4) - shift) & 63);
        t.subset_mask.b[j] = Byte(3 << shift);
      }
    }
    const int index_bits = 16 * m.index_bits;
    for (int p = 0; p < 64; ++p) {
      std::uint64_t kept = LowBits(index_bits) & ~(std::uint64_t{1} << (m.index_bits - 1));
      const int anchors[2] = {m.subsets == 2 ? kAnchors2Of2[static_cast<std::size_t>(p)]
                              : m.subsets == 3 ? kAnchors2Of3[static_cast<std::size_t>(p)]
                                               : 0,
                              m.subsets == 3 ? kAnchors3Of3[static_cast<std::size_t>(p)] : 0};
      for (int a = 0; a < m.subsets - 1; ++a) {
        kept &= ~(std::uint64_t{1} << (anchors[a] * m.index_bits + m.index_bits - 1));
      }
      t.index_bits[static_cast<std::size_t>(p)] = kept;
    }
  } else {
    // Modes 4 and 5: entry k holds colour weight k in red, green and blue and
    // alpha weight k in alpha; the index selection (mode 4) swaps which index
    // set, of which width, is the colour one.
    for (int k = 0; k < 8; ++k) {
      for (int channel = 0; channel < 4; ++channel) {
        int weight[2] = {0, 0};
        for (int selection = 0; selection < 2; ++selection) {
          const bool first_set = (channel < 3) == (selection == 0);
          const int bits = first_set ? m.index_bits : m.second_index_bits;
          if (k < (1 << bits)) weight[selection] = WeightsFor(bits)[k];
        }
        SetPaletteByte(t, 4 * k + channel, channel, 4 + channel, weight);
      }
    }
    SetIndexControl(t.index_control[0], t.index_mask[0], m.index_bits);
    SetIndexControl(t.index_control[1], t.index_mask[1], m.second_index_bits);
  }
  return t;
}

constexpr std::array<ModeTables, 8> kTables = {MakeTables(0), MakeTables(1), MakeTables(2),
                                              MakeTables(3), MakeTables(4), MakeTables(5),
                                              MakeTables(6), MakeTables(7)};

// Output byte 4 * pixel + channel: its channel; and the alpha bytes.
constexpr Bytes MakeChannels() {
  Bytes channels{};
  for (int j = 0; j < 64; ++j) channels.b[j] = Byte(j % 4);
  return channels;
}
constexpr Bytes kChannels = MakeChannels();
constexpr __mmask64 kAlphaBytes = 0x8888888888888888u;

constexpr std::array<Bytes, 4> kRotations = MakeRotations<64>();

DATFILE_AVX512_WARNINGS_OFF

#define DATFILE_KERNEL \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2"), always_inline)) inline

DATFILE_KERNEL __m512i Load(const Bytes& bytes) { return _mm512_load_si512(bytes.b); }
DATFILE_KERNEL __m512i Load(const Words& words) { return _mm512_load_si512(words.w); }

// Ternary logic truth tables over (a, b, c) = (0xF0, 0xCC, 0xAA).
constexpr int kAOrBOrC = 0xFE, kAAndBOrC = 0xEA;  // a | b | c, (a & b) | c

// Step 1: the widened endpoints.
template <int kMode>
DATFILE_KERNEL __m512i Endpoints(__m512i block) {
  constexpr Bc7Mode m = kBc7Modes[kMode];
  const ModeTables& t = kTables[kMode];
  const __m512i field = _mm512_and_si512(
      _mm512_srlv_epi16(_mm512_shuffle_epi8(block, Load(t.field_pick)), Load(t.field_shift)),
      Load(t.field_mask));
  __m512i value;
  if constexpr (m.endpoint_pbits || m.shared_pbits) {
    const __m512i pbit = _mm512_and_si512(
        _mm512_srlv_epi16(_mm512_shuffle_epi8(block, Load(t.pbit_pick)), Load(t.pbit_shift)),
        Load(t.pbit_mask));
    value = _mm512_ternarylogic_epi64(_mm512_sllv_epi16(field, Load(t.pbit_room)), pbit,
                                      Load(t.constant), kAOrBOrC);
  } else {
    value = _mm512_or_si512(field, Load(t.constant));
  }
  return _mm512_or_si512(_mm512_sllv_epi16(value, Load(t.widen_left)),
                         _mm512_srlv_epi16(value, Load(t.widen_right)));
}

// Step 2: one chunk of 32 table values in 16-bit lanes, and 64 table bytes
// from chunks 2 * half and 2 * half + 1.
DATFILE_KERNEL __m512i PaletteChunk(const Bytes& pairs, const Bytes& weights, __m512i endpoints) {
  return _mm512_mulhrs_epi16(
      _mm512_maddubs_epi16(_mm512_permutexvar_epi8(Load(pairs), endpoints), Load(weights)),
      _mm512_set1_epi16(512));
}

DATFILE_KERNEL __m512i Palette(const ModeTables& t, __m512i endpoints, const Bytes* weights,
                               int half) {
  return _mm512_packus_epi16(PaletteChunk(t.pairs[2 * half], weights[2 * half], endpoints),
                             PaletteChunk(t.pairs[2 * half + 1], weights[2 * half + 1], endpoints));
}

// The index set at bit kAt, its anchor top bits put back: its bits are dealt
// out, lowest first, to the `kept` bits of the result (the bits above the set
// are dropped with the rest of the count).
template <int kAt>
DATFILE_KERNEL std::uint64_t IndexBits(std::uint64_t low, std::uint64_t high, std::uint64_t kept) {
  if constexpr (kAt >= 64) {
    return _pdep_u64(high >> (kAt - 64), kept);
  } else {
    return _pdep_u64((low >> kAt) | (high << (64 - kAt)), kept);
  }
}

// Each output byte's index, in its bits 2 and up.
DATFILE_KERNEL __m512i Indices(const Bytes& control, const Bytes& mask, std::uint64_t bits) {
  return _mm512_and_si512(_mm512_multishift_epi64_epi8(Load(control), _mm512_set1_epi64(static_cast<long long>(bits))),
                          Load(mask));
}

template <int kMode>
DATFILE_KERNEL __m512i DecodeMode(__m512i block, std::uint64_t low, std::uint64_t high) {
  constexpr Bc7Mode m = kBc7Modes[kMode];
  constexpr Layout layout = LayoutOf(kMode);
  const ModeTables& t = kTables[kMode];
  const __m512i endpoints = Endpoints<kMode>(block);
  if constexpr (m.second_index_bits == 0) {
    const auto partition = static_cast<std::size_t>((low >> (kMode + 1)) & LowBits(m.partition_bits));
    const __m512i palette = Palette(t, endpoints, t.weights[0], 0);
    const std::uint64_t bits = IndexBits<layout.index_start>(low, high, t.index_bits[partition]);
    __m512i index = _mm512_or_si512(Indices(t.index_control[0], t.index_mask[0], bits), Load(kChannels));
    if constexpr (m.subsets > 1) {
      const std::uint32_t subsets = m.subsets == 2 ? kPartitions2[partition] : kPartitions3[partition];
      index = _mm512_ternarylogic_epi64(
          _mm512_multishift_epi64_epi8(Load(t.subset_control), _mm512_set1_epi64(subsets)),
          Load(t.subset_mask), index, kAAndBOrC);
    }
    if constexpr (4 * m.subsets * (1 << m.index_bits) > 64) {
      return _mm512_permutex2var_epi8(palette, index, Palette(t, endpoints, t.weights[0], 1));
    } else {
      return _mm512_permutexvar_epi8(index, palette);
    }
  } else {
    const auto rotation = static_cast<std::size_t>((low >> (kMode + 1)) & 3);
    const auto selection = m.index_selection_bits > 0 ? static_cast<std::size_t>((low >> (kMode + 3)) & 1) : 0;
    const __m512i palette = Palette(t, endpoints, t.weights[selection], 0);
    constexpr int kFirst = 16 * m.index_bits, kSecond = 16 * m.second_index_bits;
    const std::uint64_t first = IndexBits<layout.index_start>(
        low, high, LowBits(kFirst) & ~(std::uint64_t{1} << (m.index_bits - 1)));
    const std::uint64_t second = IndexBits<layout.second_start>(
        low, high, LowBits(kSecond) & ~(std::uint64_t{1} << (m.second_index_bits - 1)));
    // Alpha bytes take the second set, or with the selection bit the colour bytes do.
    const __mmask64 second_bytes = selection != 0 ? ~kAlphaBytes : kAlphaBytes;
    const __m512i index = _mm512_or_si512(
        _mm512_mask_blend_epi8(second_bytes, Indices(t.index_control[0], t.index_mask[0], first),
                               Indices(t.index_control[1], t.index_mask[1], second)),
        Load(kChannels));
    return _mm512_permutexvar_epi8(_mm512_shuffle_epi8(index, Load(kRotations[rotation])), palette);
  }
}

// A block of mode kMode, or of none.
template <int kMode>
DATFILE_KERNEL __m512i DecodeAs(const std::uint8_t* bytes) {
  if constexpr (kMode == kNoMode) {
    return _mm512_setzero_si512();  // first byte 0: transparent black
  } else {
    std::uint64_t low, high;
    std::memcpy(&low, bytes, 8);
    std::memcpy(&high, bytes + 8, 8);
    return DecodeMode<kMode>(_mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))),
                             low, high);
  }
}

// A tile's four rows of 16 bytes into a picture whose rows are stride apart.
DATFILE_KERNEL void StoreTile(__m512i tile, std::uint8_t* rgba, std::size_t stride) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba), _mm512_castsi512_si128(tile));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + stride), _mm512_extracti32x4_epi32(tile, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + 2 * stride), _mm512_extracti32x4_epi32(tile, 2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + 3 * stride), _mm512_extracti32x4_epi32(tile, 3));
}

// A stretch's blocks of one mode (bc7_stretch.h).
template <int kMode>
DATFILE_KERNEL void DecodeGroup(const ModeGroups& groups, const std::uint8_t* blocks, std::uint8_t* rgba,
                                std::size_t stride) {
  for (std::size_t i = 0; i < groups.counts[kMode]; ++i) {
    const std::size_t k = groups.blocks[kMode][i];
    StoreTile(DecodeAs<kMode>(blocks + 16 * k), rgba + 16 * k, stride);
  }
}

template <int... kModes>
DATFILE_KERNEL void DecodeGroups(const ModeGroups& groups, const std::uint8_t* blocks, std::uint8_t* rgba,
                                 std::size_t stride, std::integer_sequence<int, kModes...>) {
  (DecodeGroup<kModes>(groups, blocks, rgba, stride), ...);
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2"))) void DecodeBlock(const std::uint8_t* block,
                                                                              std::uint8_t* rgba) {
  __m512i tile;
  switch (ModeOf(block)) {
    case 0: tile = DecodeAs<0>(block); break;
    case 1: tile = DecodeAs<1>(block); break;
    case 2: tile = DecodeAs<2>(block); break;
    case 3: tile = DecodeAs<3>(block); break;
    case 4: tile = DecodeAs<4>(block); break;
    case 5: tile = DecodeAs<5>(block); break;
    case 6: tile = DecodeAs<6>(block); break;
    case 7: tile = DecodeAs<7>(block); break;
    default: tile = DecodeAs<kNoMode>(block); break;
  }
  _mm512_storeu_si512(rgba, tile);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2"))) void DecodeRow(const std::uint8_t* blocks,
                                                                            std::size_t count,
                                                                            std::uint8_t* rgba,
                                                                            std::size_t stride) {
  for (std::size_t done = 0; done < count; done += kStretch, blocks += 16 * kStretch, rgba += 16 * kStretch) {
    ModeGroups groups;
    GroupByMode(blocks, std::min(kStretch, count - done), groups);
    DecodeGroups(groups, blocks, rgba, stride, std::make_integer_sequence<int, kNoMode + 1>());
  }
}

DATFILE_AVX512_WARNINGS_ON

}  // namespace datfile::bc7_vector

#endif
