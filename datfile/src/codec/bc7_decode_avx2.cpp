#include "codec/bc7_decode_vector.h"

#ifdef DATFILE_X86_KERNELS

#include "codec/bc7_vector_layout.h"
#include "codec/bc7_stretch.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace datfile::bc7_avx2 {
namespace {

using namespace bc7;

// A block decodes in three steps, as the 512-bit decoder's, but with 256-bit
// registers, whose byte shuffles do not cross their 128-bit halves:
//  1. endpoints: 16-bit lanes, lane 4 * endpoint + channel of a register of
//     four endpoints (two registers for the three-subset modes). Each lane
//     picks the two block bytes holding its field (the block is in both
//     halves), moves the field to the top by a multiply and down to the
//     bottom by a multiply keeping the high half (AVX2 has no 16-bit shift
//     by lane), appends its p-bit the same way and widens to 8 bits by bit
//     replication, again two multiplies. Alpha of the modes without alpha is
//     a constant 255.
//  2. palette: entries of four bytes (R, G, B, A), eight to a register.
//     Entry k of subset s is e0 + ((w_k * (e1 - e0) + 32) >> 6), which is
//     ((64 - w_k) * e0 + w_k * e1 + 32) >> 6 exactly: e0 and e1 - e0 are
//     moved into place by a permute of 32-bit pairs of lanes, four entries
//     to a register of 16-bit lanes, and two such registers packed to bytes.
//  3. pixels: each pixel's entry number (subset * colours + index) in a
//     byte, eight pixels to a 64-bit number: a bit deposit deals the index
//     bits out to the bytes, leaving the anchor pixels' missing top bits 0,
//     and the subsets come from a table by partition. Widened to 32-bit lanes
//     they pick the pixels from the palette registers (a permute of 32-bit
//     lanes each, blended by the entry's high bits). Modes 4 and 5 pick
//     colour and alpha by their own index sets and swap alpha with the
//     rotation's channel after.
// A register of eight pixels is two rows of the tile.

using Bytes = VectorBytes<32>;
using Words = VectorWords<32>;
struct alignas(32) Dwords {
  std::uint32_t d[8];
};

// Step 1 for a register of four endpoints.
struct EndpointTables {
  Bytes field_pick{}, pbit_pick{};
  Words field_up{}, field_down{}, pbit_up{}, pbit_down{}, constant{}, widen_up{}, widen_down{};
};

// Step 2 for a register of eight entries: the endpoint register it takes
// from, each entry's first endpoint (as a permute of 32-bit lanes) and the
// weights of the two halves packed, by index selection (mode 4).
struct PaletteTables {
  int source = 0;
  Dwords first{};
  Words weights[2][2]{};
};

// Step 3 for one partition and index set: the deposit masks of pixels 0-7
// and 8-15, how many index bits pixels 0-7 take, and each pixel's subset *
// colours.
struct PixelTables {
  std::uint64_t mask[2] = {};
  std::uint64_t subsets[2] = {};
  int low_bits = 0;
};

struct ModeTables {
  EndpointTables endpoints[2];
  PaletteTables palettes[3];
  std::array<PixelTables, 64> pixels{};  // by partition (modes 4 and 5: the first index set)
  PixelTables second;                     // modes 4 and 5
};

constexpr void SetPick(Bytes& pick, int lane, int bit) {
  pick.b[2 * lane] = Byte(bit / 8);
  pick.b[2 * lane + 1] = bit / 8 + 1 < 16 ? Byte(bit / 8 + 1) : kNoByte;
}

constexpr EndpointTables MakeEndpointTables(int mode, int first_endpoint) {
  const Bc7Mode& m = kBc7Modes[static_cast<std::size_t>(mode)];
  const Layout layout = LayoutOf(mode);
  const int endpoints = 2 * m.subsets;
  const bool has_pbits = m.endpoint_pbits || m.shared_pbits;
  EndpointTables t{};
  for (int lane = 0; lane < 16; ++lane) {
    t.field_pick.b[2 * lane] = t.field_pick.b[2 * lane + 1] = kNoByte;
    t.pbit_pick.b[2 * lane] = t.pbit_pick.b[2 * lane + 1] = kNoByte;
    const int e = first_endpoint + lane / 4, channel = lane % 4;
    if (e >= endpoints) continue;
    const int width = channel < 3 ? m.colour_bits : m.alpha_bits;
    if (width == 0) {  // alpha of a mode without alpha
      t.constant.w[lane] = 255;
      t.widen_up.w[lane] = 1;
      continue;
    }
    const int at = EndpointBit(mode, e, channel);
    // The field at bit at % 8 of the two bytes: up to the top, then down.
    SetPick(t.field_pick, lane, at);
    t.field_up.w[lane] = Word(1 << (16 - at % 8 - width));
    t.field_down.w[lane] = Word(1 << width);
    if (has_pbits) {
      const int pbit = layout.pbit_start + (m.endpoint_pbits ? e : e / 2);
      SetPick(t.pbit_pick, lane, pbit);
      t.pbit_up.w[lane] = Word(1 << (15 - pbit % 8));
      t.pbit_down.w[lane] = 2;
    }
    // Widening: (v << (8 - bits)) | (v >> (2 * bits - 8)), the right shift
    // as the high half of v * 2^(24 - 2 * bits) (none for 8 bits).
    const int bits = width + (has_pbits ? 1 : 0);
    t.widen_up.w[lane] = Word(1 << (8 - bits));
    t.widen_down.w[lane] = bits == 8 ? 0 : Word(1 << (24 - 2 * bits));
  }
  return t;
}

// Entries 8p + these of palette register p come from the two packed halves,
// four from each, in this order (packing interleaves the halves' 128-bit
// lanes).
constexpr int kEntryOf[2][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}};


constexpr PaletteTables MakePaletteTables(int mode, int p) {
  const Bc7Mode& m = kBc7Modes[static_cast<std::size_t>(mode)];
  PaletteTables t{};
  if (m.second_index_bits == 0) {
    const int colours = 1 << m.index_bits;
    const int entries = m.subsets * colours;
    const std::uint8_t* weights = WeightsFor(m.index_bits);
    // Entries past the palette repeat the register's first subset, so that
    // a register takes from one endpoint register.
    const int first_subset = 8 * p / colours;
    t.source = 2 * first_subset / 4;
    for (int half = 0; half < 2; ++half) {
      for (int g = 0; g < 4; ++g) {
        const int e = 8 * p + kEntryOf[half][g];
        const int s = e < entries ? e / colours : first_subset;
        const int k = e < entries ? e % colours : 0;
        const auto first = static_cast<std::uint32_t>(2 * (2 * s % 4));
        if (half == 0) {
          t.first.d[2 * g] = first;
          t.first.d[2 * g + 1] = first + 1;
        }
        RequireOfTable(t.first.d[2 * g] == first && 2 * s / 4 == t.source,
                       "a palette register's halves need the same endpoints");
        for (int channel = 0; channel < 4; ++channel) {
          t.weights[0][half].w[4 * g + channel] = t.weights[1][half].w[4 * g + channel] = weights[k];
        }
      }
    }
  } else {
    // Modes 4 and 5: entry k holds colour weight k in red, green and blue and
    // alpha weight k in alpha; the index selection (mode 4) swaps which index
    // set, of which width, is the colour one.
    for (int d = 0; d < 8; ++d) t.first.d[d] = static_cast<std::uint32_t>(d % 2);
    for (int half = 0; half < 2; ++half) {
      for (int g = 0; g < 4; ++g) {
        const int k = kEntryOf[half][g];
        for (int selection = 0; selection < 2; ++selection) {
          for (int channel = 0; channel < 4; ++channel) {
            const bool first_set = (channel < 3) == (selection == 0);
            const int bits = first_set ? m.index_bits : m.second_index_bits;
            t.weights[selection][half].w[4 * g + channel] = k < (1 << bits) ? WeightsFor(bits)[k] : 0;
          }
        }
      }
    }
  }
  return t;
}

// Pixel q's index, `bits` wide, into byte q % 8 of word q / 8, an anchor's
// top bit left 0; above it the pixel's subset * 2^bits.
constexpr PixelTables MakePixelTables(int bits, std::uint32_t subsets, int anchor_1, int anchor_2) {
  PixelTables t{};
  for (int q = 0; q < 16; ++q) {
    std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    if (q == 0 || q == anchor_1 || q == anchor_2) mask >>= 1;
    t.mask[q / 8] |= mask << (8 * (q % 8));
    t.subsets[q / 8] |= std::uint64_t{(subsets >> (2 * q)) & 3} << (8 * (q % 8) + bits);
  }
  t.low_bits = std::popcount(t.mask[0]);
  return t;
}

constexpr ModeTables MakeTables(int mode) {
  const Bc7Mode& m = kBc7Modes[static_cast<std::size_t>(mode)];
  ModeTables t{};
  t.endpoints[0] = MakeEndpointTables(mode, 0);
  t.endpoints[1] = MakeEndpointTables(mode, 4);
  for (int p = 0; p < 3; ++p) t.palettes[p] = MakePaletteTables(mode, p);
  for (std::size_t p = 0; p < 64; ++p) {
    if (m.subsets == 2) {
      t.pixels[p] = MakePixelTables(m.index_bits, kPartitions2[p], kAnchors2Of2[p], -1);
    } else if (m.subsets == 3) {
      t.pixels[p] = MakePixelTables(m.index_bits, kPartitions3[p], kAnchors2Of3[p], kAnchors3Of3[p]);
    } else {
      t.pixels[p] = MakePixelTables(m.index_bits, 0, -1, -1);
    }
  }
  if (m.second_index_bits > 0) t.second = MakePixelTables(m.second_index_bits, 0, -1, -1);
  return t;
}

constexpr std::array<ModeTables, 8> kTables = {MakeTables(0), MakeTables(1), MakeTables(2),
                                              MakeTables(3), MakeTables(4), MakeTables(5),
                                              MakeTables(6), MakeTables(7)};

constexpr std::array<Bytes, 4> kRotations = MakeRotations<32>();

constexpr Dwords kSwapPairs = {{2, 3, 0, 1, 6, 7, 4, 5}};  // endpoint 2s with 2s + 1
constexpr Dwords kAlphaBytes = {{0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u,
                                 0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u}};

DATFILE_AVX2_INLINE __m256i Load(const Bytes& bytes) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes.b));
}
DATFILE_AVX2_INLINE __m256i Load(const Words& words) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(words.w));
}
DATFILE_AVX2_INLINE __m256i Load(const Dwords& dwords) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(dwords.d));
}

// (x << up) >> down on 16-bit lanes, both given as multipliers.
DATFILE_AVX2_INLINE __m256i UpThenDown(__m256i x, const Words& up, const Words& down) {
  return _mm256_mulhi_epu16(_mm256_mullo_epi16(x, Load(up)), Load(down));
}

// Step 1.
template <bool kPBits>
DATFILE_AVX2_INLINE __m256i Endpoints(__m256i block, const EndpointTables& t) {
  const __m256i field = UpThenDown(_mm256_shuffle_epi8(block, Load(t.field_pick)), t.field_up, t.field_down);
  __m256i value = field;
  if constexpr (kPBits) {
    const __m256i pbit = UpThenDown(_mm256_shuffle_epi8(block, Load(t.pbit_pick)), t.pbit_up, t.pbit_down);
    value = _mm256_add_epi16(_mm256_add_epi16(field, field), pbit);
  }
  value = _mm256_or_si256(value, Load(t.constant));
  return _mm256_or_si256(_mm256_mullo_epi16(value, Load(t.widen_up)), _mm256_mulhi_epu16(value, Load(t.widen_down)));
}

// Step 2: a register of eight entries from the endpoints and their
// differences (each pair's second minus first, at the first's lanes).
DATFILE_AVX2_INLINE __m256i Palette(const PaletteTables& t, const __m256i* endpoints, const __m256i* differences,
                                    std::size_t selection) {
  const __m256i first = _mm256_permutevar8x32_epi32(endpoints[t.source], Load(t.first));
  const __m256i difference = _mm256_permutevar8x32_epi32(differences[t.source], Load(t.first));
  const __m256i rounding = _mm256_set1_epi16(32);
  __m256i halves[2];
  for (int half = 0; half < 2; ++half) {
    const __m256i scaled = _mm256_mullo_epi16(difference, Load(t.weights[selection][half]));
    halves[half] = _mm256_add_epi16(first, _mm256_srai_epi16(_mm256_add_epi16(scaled, rounding), 6));
  }
  return _mm256_packus_epi16(halves[0], halves[1]);
}

// The index set at bit kAt as a number, lowest bit first (bits above the
// set are the block's next fields).
template <int kAt>
DATFILE_AVX2_INLINE std::uint64_t Stream(std::uint64_t low, std::uint64_t high) {
  if constexpr (kAt >= 64) {
    return high >> (kAt - 64);
  } else {
    return (low >> kAt) | (high << (64 - kAt));
  }
}

// Step 3's bytes: pixels 0-7 and 8-15, each one byte, in two numbers.
struct PixelBytes {
  std::uint64_t low, high;
};

DATFILE_AVX2_INLINE PixelBytes Deal(std::uint64_t stream, const PixelTables& t) {
  return {_pdep_u64(stream, t.mask[0]) | t.subsets[0], _pdep_u64(stream >> t.low_bits, t.mask[1]) | t.subsets[1]};
}

DATFILE_AVX2_INLINE __m256i Widen(std::uint64_t bytes) {
  return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bytes)));
}

// Eight pixels from the palette registers by entry number.
template <int kPalettes>
DATFILE_AVX2_INLINE __m256i LookUp(const __m256i* palette, __m256i entry) {
  __m256i pixels = _mm256_permutevar8x32_epi32(palette[0], entry);
  if constexpr (kPalettes > 1) {
    // A blend by each lane's top bit: entry bit 3 chooses the second register,
    // bit 4 the third.
    pixels = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(pixels),
                                                  _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(palette[1], entry)),
                                                  _mm256_castsi256_ps(_mm256_slli_epi32(entry, 28))));
  }
  if constexpr (kPalettes > 2) {
    pixels = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(pixels),
                                                  _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(palette[2], entry)),
                                                  _mm256_castsi256_ps(_mm256_slli_epi32(entry, 27))));
  }
  return pixels;
}

// Modes 4 and 5: eight pixels' colour and alpha by their own entries, then
// alpha swapped with the rotation's channel.
DATFILE_AVX2_INLINE __m256i Rotated(__m256i palette, std::uint64_t colour, std::uint64_t alpha, __m256i rotate) {
  const __m256i rgba = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(palette, Widen(colour)),
                                          _mm256_permutevar8x32_epi32(palette, Widen(alpha)), Load(kAlphaBytes));
  return _mm256_shuffle_epi8(rgba, rotate);
}

// Rows 0-1 and 2-3 of a tile.
struct Tile {
  __m256i top, bottom;
};

template <int kMode>
DATFILE_AVX2_INLINE Tile DecodeMode(const std::uint8_t* bytes) {
  constexpr Bc7Mode m = kBc7Modes[kMode];
  constexpr Layout layout = LayoutOf(kMode);
  constexpr int kRegisters = m.subsets == 3 ? 2 : 1;
  const ModeTables& t = kTables[kMode];
  std::uint64_t low, high;
  std::memcpy(&low, bytes, 8);
  std::memcpy(&high, bytes + 8, 8);
  const __m256i block = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
  __m256i endpoints[kRegisters], differences[kRegisters];
  for (int r = 0; r < kRegisters; ++r) {
    endpoints[r] = Endpoints<m.endpoint_pbits || m.shared_pbits>(block, t.endpoints[r]);
    differences[r] =
        _mm256_sub_epi16(_mm256_permutevar8x32_epi32(endpoints[r], Load(kSwapPairs)), endpoints[r]);
  }
  if constexpr (m.second_index_bits == 0) {
    constexpr int kPalettes = ((m.subsets << m.index_bits) + 7) / 8;
    __m256i palette[kPalettes];
    for (int p = 0; p < kPalettes; ++p) palette[p] = Palette(t.palettes[p], endpoints, differences, 0);
    const auto partition =
        static_cast<std::size_t>((low >> (kMode + 1)) & ((std::uint64_t{1} << m.partition_bits) - 1));
    const PixelBytes entries = Deal(Stream<layout.index_start>(low, high), t.pixels[partition]);
    return {LookUp<kPalettes>(palette, Widen(entries.low)), LookUp<kPalettes>(palette, Widen(entries.high))};
  } else {
    const auto rotation = static_cast<std::size_t>((low >> (kMode + 1)) & 3);
    const auto selection = m.index_selection_bits > 0 ? static_cast<std::size_t>((low >> (kMode + 3)) & 1) : 0;
    const __m256i palette = Palette(t.palettes[0], endpoints, differences, selection);
    PixelBytes colour = Deal(Stream<layout.index_start>(low, high), t.pixels[0]);
    PixelBytes alpha = Deal(Stream<layout.second_start>(low, high), t.second);
    if (selection != 0) std::swap(colour, alpha);
    const __m256i rotate = Load(kRotations[rotation]);
    return {Rotated(palette, colour.low, alpha.low, rotate), Rotated(palette, colour.high, alpha.high, rotate)};
  }
}

// A block of mode kMode, or of none.
template <int kMode>
DATFILE_AVX2_INLINE Tile DecodeAs(const std::uint8_t* bytes) {
  if constexpr (kMode == kNoMode) {
    return {_mm256_setzero_si256(), _mm256_setzero_si256()};  // first byte 0: transparent black
  } else {
    return DecodeMode<kMode>(bytes);
  }
}

// A tile's four rows of 16 bytes into a picture whose rows are stride apart.
DATFILE_AVX2_INLINE void StoreTile(const Tile& tile, std::uint8_t* rgba, std::size_t stride) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba), _mm256_castsi256_si128(tile.top));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + stride), _mm256_extracti128_si256(tile.top, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + 2 * stride), _mm256_castsi256_si128(tile.bottom));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + 3 * stride), _mm256_extracti128_si256(tile.bottom, 1));
}

// A stretch's blocks of one mode (bc7_stretch.h).
template <int kMode>
DATFILE_AVX2_INLINE void DecodeGroup(const ModeGroups& groups, const std::uint8_t* blocks, std::uint8_t* rgba,
                                     std::size_t stride) {
  for (std::size_t i = 0; i < groups.counts[kMode]; ++i) {
    const std::size_t k = groups.blocks[kMode][i];
    StoreTile(DecodeAs<kMode>(blocks + 16 * k), rgba + 16 * k, stride);
  }
}

template <int... kModes>
DATFILE_AVX2_INLINE void DecodeGroups(const ModeGroups& groups, const std::uint8_t* blocks, std::uint8_t* rgba,
                                      std::size_t stride, std::integer_sequence<int, kModes...>) {
  (DecodeGroup<kModes>(groups, blocks, rgba, stride), ...);
}

}  // namespace

DATFILE_AVX2_TARGET void DecodeBlock(const std::uint8_t* block, std::uint8_t* rgba) {
  Tile tile;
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
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgba), tile.top);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgba + 32), tile.bottom);
}

DATFILE_AVX2_TARGET void DecodeRow(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                                   std::size_t stride) {
  for (std::size_t done = 0; done < count; done += kStretch, blocks += 16 * kStretch, rgba += 16 * kStretch) {
    ModeGroups groups;
    GroupByMode(blocks, std::min(kStretch, count - done), groups);
    DecodeGroups(groups, blocks, rgba, stride, std::make_integer_sequence<int, kNoMode + 1>());
  }
}

}  // namespace datfile::bc7_avx2

#endif
