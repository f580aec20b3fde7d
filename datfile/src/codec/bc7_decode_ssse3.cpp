#include "codec/bc7_decode_vector.h"

#ifdef DATFILE_SSSE3_DECODERS

#include "codec/bc7_stretch.h"
#include "codec/bc7_vector_layout.h"
#include "codec/ssse3_tile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace datfile::bc7_ssse3 {
namespace {

using namespace bc7;

// A block decodes in one 128-bit register at a time, its palette held by
// channel rather than by entry, so that a byte shuffle looks up one channel
// of all sixteen pixels at once:
//  1. endpoints: each field of the block (all reds, all greens, all blues,
//     then all alphas, the order the block stores them in) in a 16-bit lane,
//     eight to a register. A lane picks the two block bytes holding its
//     field, moves it to the top by a multiply and down by a multiply keeping
//     the high half (SSE has no 16-bit shift by lane), appends its p-bit and
//     widens it to 8 bits by bit replication, two more multiplies. Packed to
//     bytes: fields 0-15 in one register, 16-23 (modes 0 and 2) in another.
//  2. palette: for each channel, its entries (subset * colours + index) in
//     bytes, sixteen to a register (mode 0's 24 in two). Eight at a time,
//     the two endpoints of each entry's subset are picked side by side and
//     weighted in one multiply-and-add: ((64 - w) * e0 + w * e1 + 32) >> 6.
//  3. pixels: the index bits, with the anchors' missing top bits put back,
//     dealt to sixteen bytes as the endpoint fields are; each pixel's subset
//     * colours added from a table by partition; one shuffle per channel
//     looks the pixels up, and interleaving the four channels gives the rows.
// Modes 4 and 5 look colour and alpha up by their own index sets and swap
// alpha with the rotation's channel before the interleaving.

using Bytes = VectorBytes<16>;
using Words = VectorWords<16>;

DATFILE_SSSE3_INLINE __m128i Load(const Bytes& bytes) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes.b));
}
DATFILE_SSSE3_INLINE __m128i Load(const Words& words) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(words.w));
}

constexpr int EndpointCount(int mode) { return 2 * kBc7Modes[static_cast<std::size_t>(mode)].subsets; }
constexpr int ChannelCount(int mode) { return kBc7Modes[static_cast<std::size_t>(mode)].alpha_bits > 0 ? 4 : 3; }
constexpr int FieldCount(int mode) { return EndpointCount(mode) * ChannelCount(mode); }

// Field f is channel f / endpoints of endpoint f % endpoints.
constexpr int FieldOf(int mode, int channel, int endpoint) { return channel * EndpointCount(mode) + endpoint; }

// Step 1 for a register of eight fields.
struct FieldTables {
  Bytes pick{}, pbit_pick{};
  Words up{}, down{}, pbit_up{}, widen_up{}, widen_down{};
};

constexpr FieldTables MakeFieldTables(int mode, int first_field) {
  const Bc7Mode& m = kBc7Modes[static_cast<std::size_t>(mode)];
  const Layout layout = LayoutOf(mode);
  const bool has_pbits = m.endpoint_pbits || m.shared_pbits;
  FieldTables t{};
  for (int lane = 0; lane < 8; ++lane) {
    t.pick.b[2 * lane] = t.pick.b[2 * lane + 1] = kNoByte;
    t.pbit_pick.b[2 * lane] = t.pbit_pick.b[2 * lane + 1] = kNoByte;
    const int field = first_field + lane;
    if (field >= FieldCount(mode)) continue;
    const int channel = field / EndpointCount(mode), e = field % EndpointCount(mode);
    const int width = channel < 3 ? m.colour_bits : m.alpha_bits;
    const int at = EndpointBit(mode, e, channel);
    t.pick.b[2 * lane] = Byte(at / 8);
    t.pick.b[2 * lane + 1] = at / 8 + 1 < 16 ? Byte(at / 8 + 1) : kNoByte;
    t.up.w[lane] = Word(1 << (16 - at % 8 - width));
    t.down.w[lane] = Word(1 << width);
    int bits = width;
    if (has_pbits) {
      const int pbit = layout.pbit_start + (m.endpoint_pbits ? e : e / 2);
      t.pbit_pick.b[2 * lane] = Byte(pbit / 8);
      t.pbit_up.w[lane] = Word(1 << (15 - pbit % 8));  // the p-bit to bit 15
      ++bits;
    }
    // (v << (8 - bits)) | (v >> (2 * bits - 8)), the right shift as the high
    // half of v * 2^(24 - 2 * bits).
    t.widen_up.w[lane] = Word(1 << (8 - bits));
    t.widen_down.w[lane] = Word(1 << (24 - 2 * bits));
  }
  return t;
}


// Step 2 for eight entries of one channel: which packed register of fields
// (0: fields 0-15, 1: 16-23) their endpoints come from, the picks of each
// entry's two endpoints and their weights (64 - w, w).
struct EntryGroup {
  int source = 0;
  Bytes pairs{}, weights{};
};

// The entries of a channel whose indices are index_bits wide.
constexpr std::array<EntryGroup, 3> MakeEntryGroups(int mode, int channel, int index_bits) {
  const Bc7Mode& m = kBc7Modes[static_cast<std::size_t>(mode)];
  const int colours = 1 << index_bits, entries = m.subsets * colours;
  const std::uint8_t* weights = WeightsFor(index_bits);
  std::array<EntryGroup, 3> groups{};
  for (int g = 0; g < 3; ++g) {
    EntryGroup& group = groups[static_cast<std::size_t>(g)];
    group.source = -1;
    for (int j = 0; j < 8; ++j) {
      const int entry = 8 * g + j;
      group.pairs.b[2 * j] = group.pairs.b[2 * j + 1] = kNoByte;
      if (entry >= entries) continue;
      const int subset = entry / colours;
      const int first = FieldOf(mode, channel, 2 * subset), second = first + 1;
      const int source = first / 16;
      RequireOfTable(second / 16 == source && (group.source == -1 || group.source == source),
                     "a group of palette entries needs fields from both registers");
      group.source = source;
      group.pairs.b[2 * j] = Byte(first % 16);
      group.pairs.b[2 * j + 1] = Byte(second % 16);
      const int weight = weights[entry % colours];
      group.weights.b[2 * j] = Byte(64 - weight);
      group.weights.b[2 * j + 1] = Byte(weight);
    }
    if (group.source == -1) group.source = 0;
  }
  return groups;
}

// Step 3: the fields of pixels 0-7 and 8-15 of a stream of index_bits-wide
// indices, each in a 16-bit lane, moved to its top bits.
struct IndexTables {
  Bytes pick[2]{};
  Words up[2]{};
};

constexpr IndexTables MakeIndexTables(int index_bits) {
  IndexTables t{};
  for (int pixel = 0; pixel < 16; ++pixel) {
    const int half = pixel / 8, lane = pixel % 8, at = pixel * index_bits;
    t.pick[half].b[2 * lane] = Byte(at / 8);
    t.pick[half].b[2 * lane + 1] = at / 8 + 1 < 8 ? Byte(at / 8 + 1) : kNoByte;
    t.up[half].w[lane] = Word(1 << (16 - at % 8 - index_bits));
  }
  return t;
}

// Each pixel's subset in a byte, by partition.
constexpr std::array<Bytes, 64> MakeSubsetBytes(const std::array<std::uint32_t, 64>& partitions) {
  std::array<Bytes, 64> subsets{};
  for (std::size_t p = 0; p < 64; ++p) {
    for (int pixel = 0; pixel < 16; ++pixel) subsets[p].b[pixel] = Byte((partitions[p] >> (2 * pixel)) & 3);
  }
  return subsets;
}

constexpr std::array<Bytes, 64> kSubsets2 = MakeSubsetBytes(kPartitions2);
constexpr std::array<Bytes, 64> kSubsets3 = MakeSubsetBytes(kPartitions3);
template <int kBits>
constexpr IndexTables kIndexTables = MakeIndexTables(kBits);
template <int kMode>
constexpr std::array<FieldTables, 3> kFieldTables = {MakeFieldTables(kMode, 0), MakeFieldTables(kMode, 8),
                                                      MakeFieldTables(kMode, 16)};
template <int kMode, int kChannel, int kIndexBits>
constexpr std::array<EntryGroup, 3> kEntryGroups = MakeEntryGroups(kMode, kChannel, kIndexBits);

// The count bits from bit kStart of the block (lowest first).
template <int kStart, int kCount>
DATFILE_SSSE3_INLINE std::uint64_t BitsAt(std::uint64_t low, std::uint64_t high) {
  std::uint64_t bits;
  if constexpr (kStart >= 64) {
    bits = high >> (kStart - 64);
  } else if constexpr (kStart == 0) {
    bits = low;
  } else {
    bits = (low >> kStart) | (high << (64 - kStart));
  }
  return bits & LowBits(kCount);
}

template <bool kPBits>
DATFILE_SSSE3_INLINE __m128i Fields(__m128i block, const FieldTables& t) {
  __m128i value =
      _mm_mulhi_epu16(_mm_mullo_epi16(_mm_shuffle_epi8(block, Load(t.pick)), Load(t.up)), Load(t.down));
  if constexpr (kPBits) {
    const __m128i pbit =
        _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(block, Load(t.pbit_pick)), Load(t.pbit_up)), 15);
    value = _mm_or_si128(_mm_slli_epi16(value, 1), pbit);
  }
  return _mm_or_si128(_mm_mullo_epi16(value, Load(t.widen_up)), _mm_mulhi_epu16(value, Load(t.widen_down)));
}

// The widened fields as bytes: fields 0-15, then 16-23.
struct FieldBytes {
  __m128i registers[2];
};

template <int kMode>
DATFILE_SSSE3_INLINE FieldBytes PackedFields(__m128i block) {
  constexpr Bc7Mode m = kBc7Modes[kMode];
  constexpr bool kPBits = m.endpoint_pbits || m.shared_pbits;
  constexpr int kFields = FieldCount(kMode);
  const auto& t = kFieldTables<kMode>;
  const __m128i first = Fields<kPBits>(block, t[0]);
  FieldBytes packed{};
  packed.registers[0] = _mm_packus_epi16(first, kFields > 8 ? Fields<kPBits>(block, t[1]) : first);
  if constexpr (kFields > 16) {
    const __m128i third = Fields<kPBits>(block, t[2]);
    packed.registers[1] = _mm_packus_epi16(third, third);
  }
  return packed;
}

DATFILE_SSSE3_INLINE __m128i EntryValues(const FieldBytes& fields, const EntryGroup& group) {
  const __m128i pairs = _mm_shuffle_epi8(fields.registers[group.source], Load(group.pairs));
  const __m128i sums = _mm_maddubs_epi16(pairs, Load(group.weights));
  return _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(32)), 6);
}

// One channel's palette: entries 0-15, and 16-23 where there are more than 16.
struct ChannelPalette {
  __m128i low, high;
};

template <int kMode, int kChannel, int kIndexBits>
DATFILE_SSSE3_INLINE ChannelPalette ChannelEntries(const FieldBytes& fields) {
  constexpr int kEntries = kBc7Modes[kMode].subsets << kIndexBits;
  const auto& groups = kEntryGroups<kMode, kChannel, kIndexBits>;
  const __m128i first = EntryValues(fields, groups[0]);
  ChannelPalette palette{};
  palette.low = _mm_packus_epi16(first, kEntries > 8 ? EntryValues(fields, groups[1]) : first);
  if constexpr (kEntries > 16) {
    const __m128i third = EntryValues(fields, groups[2]);
    palette.high = _mm_packus_epi16(third, third);
  }
  return palette;
}

// A channel of sixteen pixels by their entries.
template <int kEntries>
DATFILE_SSSE3_INLINE __m128i LookUp(const ChannelPalette& palette, __m128i entries) {
  if constexpr (kEntries <= 16) {
    return _mm_shuffle_epi8(palette.low, entries);
  } else {
    // Entries from 16 have their top bit set for the low register, and those
    // below 16 theirs for the high one: a shuffle gives 0 there.
    const __m128i low = _mm_shuffle_epi8(palette.low, _mm_adds_epu8(entries, _mm_set1_epi8(0x70)));
    const __m128i high = _mm_shuffle_epi8(palette.high, _mm_sub_epi8(entries, _mm_set1_epi8(16)));
    return _mm_or_si128(low, high);
  }
}

// Sixteen kBits-wide indices, pixel 0 lowest, as bytes.
template <int kBits>
DATFILE_SSSE3_INLINE __m128i IndexBytes(std::uint64_t stream) {
  const IndexTables& t = kIndexTables<kBits>;
  const __m128i bits = _mm_set_epi64x(0, static_cast<long long>(stream));
  const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(bits, Load(t.pick[0])), Load(t.up[0])), 16 - kBits);
  const __m128i high = _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(bits, Load(t.pick[1])), Load(t.up[1])), 16 - kBits);
  return _mm_packus_epi16(low, high);
}

// Modes 0-3, 6 and 7: one index set.
template <int kMode>
DATFILE_SSSE3_INLINE void DecodeOneSet(const std::uint8_t* bytes, std::uint8_t* rgba, std::size_t stride) {
  constexpr Bc7Mode m = kBc7Modes[kMode];
  constexpr Layout layout = LayoutOf(kMode);
  constexpr int kEntries = m.subsets << m.index_bits;
  std::uint64_t low, high;
  std::memcpy(&low, bytes, 8);
  std::memcpy(&high, bytes + 8, 8);
  const auto fields = PackedFields<kMode>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));

  const auto partition = static_cast<std::size_t>(BitsAt<kMode + 1, m.partition_bits>(low, high));
  std::uint64_t stream = BitsAt<layout.index_start, 16 * m.index_bits - m.subsets>(low, high);
  stream = RestoreAnchorBit(stream, 0, m.index_bits);
  if constexpr (m.subsets == 2) {
    stream = RestoreAnchorBit(stream, kAnchors2Of2[partition], m.index_bits);
  } else if constexpr (m.subsets == 3) {
    const int a = kAnchors2Of3[partition], b = kAnchors3Of3[partition];
    stream = RestoreAnchorBit(stream, std::min(a, b), m.index_bits);
    stream = RestoreAnchorBit(stream, std::max(a, b), m.index_bits);
  }
  __m128i entries = IndexBytes<m.index_bits>(stream);
  if constexpr (m.subsets > 1) {
    const Bytes& subsets = m.subsets == 2 ? kSubsets2[partition] : kSubsets3[partition];
    entries = _mm_or_si128(entries, _mm_slli_epi16(Load(subsets), m.index_bits));  // bytes stay below 32
  }
  const __m128i red = LookUp<kEntries>(ChannelEntries<kMode, 0, m.index_bits>(fields), entries);
  const __m128i green = LookUp<kEntries>(ChannelEntries<kMode, 1, m.index_bits>(fields), entries);
  const __m128i blue = LookUp<kEntries>(ChannelEntries<kMode, 2, m.index_bits>(fields), entries);
  __m128i alpha = _mm_set1_epi8(-1);
  if constexpr (m.alpha_bits > 0) alpha = LookUp<kEntries>(ChannelEntries<kMode, 3, m.index_bits>(fields), entries);
  ssse3::StoreChannels(red, green, blue, alpha, rgba, stride);
}

// Modes 4 and 5: colour and alpha each by an index set of its own; in mode 4
// with the index selection bit set, colour takes the second (3-bit) set.
template <int kMode, bool kSwapped>
DATFILE_SSSE3_INLINE void DecodeTwoSets(const std::uint8_t* bytes, std::uint8_t* rgba, std::size_t stride) {
  constexpr Bc7Mode m = kBc7Modes[kMode];
  constexpr Layout layout = LayoutOf(kMode);
  constexpr int kColourBits = kSwapped ? m.second_index_bits : m.index_bits;
  constexpr int kAlphaBits = kSwapped ? m.index_bits : m.second_index_bits;
  std::uint64_t low, high;
  std::memcpy(&low, bytes, 8);
  std::memcpy(&high, bytes + 8, 8);
  const auto fields = PackedFields<kMode>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));

  const std::uint64_t first =
      RestoreAnchorBit(BitsAt<layout.index_start, 16 * m.index_bits - 1>(low, high), 0, m.index_bits);
  const std::uint64_t second = RestoreAnchorBit(
      BitsAt<layout.second_start, 16 * m.second_index_bits - 1>(low, high), 0, m.second_index_bits);
  const __m128i colour = IndexBytes<kColourBits>(kSwapped ? second : first);
  const __m128i alpha = IndexBytes<kAlphaBits>(kSwapped ? first : second);
  // The rotation swaps alpha with red, green or blue: channel (rotation + 3)
  // % 4, which for rotation 0 is alpha itself.
  __m128i channels[4] = {LookUp<8>(ChannelEntries<kMode, 0, kColourBits>(fields), colour),
                         LookUp<8>(ChannelEntries<kMode, 1, kColourBits>(fields), colour),
                         LookUp<8>(ChannelEntries<kMode, 2, kColourBits>(fields), colour),
                         LookUp<8>(ChannelEntries<kMode, 3, kAlphaBits>(fields), alpha)};
  const auto rotation = static_cast<std::size_t>(BitsAt<kMode + 1, 2>(low, high));
  const __m128i rotated = channels[(rotation + 3) % 4];
  channels[(rotation + 3) % 4] = channels[3];
  channels[3] = rotated;
  ssse3::StoreChannels(channels[0], channels[1], channels[2], channels[3], rgba, stride);
}

// A block of mode kMode, or of none (transparent black), into a tile whose
// rows are stride apart.
template <int kMode>
DATFILE_SSSE3_INLINE void DecodeAs(const std::uint8_t* bytes, std::uint8_t* rgba, std::size_t stride) {
  if constexpr (kMode == kNoMode) {
    for (std::size_t row = 0; row < 4; ++row) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + row * stride), _mm_setzero_si128());
    }
  } else if constexpr (kBc7Modes[kMode].index_selection_bits > 0) {
    if ((bytes[0] >> (kMode + 3)) & 1) {
      DecodeTwoSets<kMode, true>(bytes, rgba, stride);
    } else {
      DecodeTwoSets<kMode, false>(bytes, rgba, stride);
    }
  } else if constexpr (kBc7Modes[kMode].second_index_bits > 0) {
    DecodeTwoSets<kMode, false>(bytes, rgba, stride);
  } else {
    DecodeOneSet<kMode>(bytes, rgba, stride);
  }
}

// A stretch's blocks of one mode (bc7_stretch.h).
template <int kMode>
DATFILE_SSSE3_INLINE void DecodeGroup(const ModeGroups& groups, const std::uint8_t* blocks, std::uint8_t* rgba,
                               std::size_t stride) {
  for (std::size_t i = 0; i < groups.counts[kMode]; ++i) {
    const std::size_t k = groups.blocks[kMode][i];
    DecodeAs<kMode>(blocks + 16 * k, rgba + 16 * k, stride);
  }
}

template <int... kModes>
DATFILE_SSSE3_INLINE void DecodeGroups(const ModeGroups& groups, const std::uint8_t* blocks, std::uint8_t* rgba,
                                std::size_t stride, std::integer_sequence<int, kModes...>) {
  (DecodeGroup<kModes>(groups, blocks, rgba, stride), ...);
}

}  // namespace

__attribute__((target("ssse3"))) void DecodeBlock(const std::uint8_t* block, std::uint8_t* rgba) {
  switch (ModeOf(block)) {
    case 0: return DecodeAs<0>(block, rgba, 16);
    case 1: return DecodeAs<1>(block, rgba, 16);
    case 2: return DecodeAs<2>(block, rgba, 16);
    case 3: return DecodeAs<3>(block, rgba, 16);
    case 4: return DecodeAs<4>(block, rgba, 16);
    case 5: return DecodeAs<5>(block, rgba, 16);
    case 6: return DecodeAs<6>(block, rgba, 16);
    case 7: return DecodeAs<7>(block, rgba, 16);
    default: return DecodeAs<kNoMode>(block, rgba, 16);
  }
}

__attribute__((target("ssse3"))) void DecodeRow(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                                               std::size_t stride) {
  for (std::size_t done = 0; done < count; done += kStretch, blocks += 16 * kStretch, rgba += 16 * kStretch) {
    ModeGroups groups;
    GroupByMode(blocks, std::min(kStretch, count - done), groups);
    DecodeGroups(groups, blocks, rgba, stride, std::make_integer_sequence<int, kNoMode + 1>());
  }
}

}  // namespace datfile::bc7_ssse3

#endif
