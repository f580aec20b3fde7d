#include "picture/png_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <libdeflate.h>

#include "codec/kernels/kernel_targets.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef DATFILE_X86_KERNELS
#include <immintrin.h>
#endif

namespace datfile {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the bit writer stores its 64-bit buffer as the stream's next bytes");

// Deflate's alphabets (RFC 1951, 3.2.5-3.2.7): literal/length codes 0-255
// (literals), 256 (end of block), 257-285 (match lengths); distance codes
// 0-29; code length codes 0-18 (16: repeat the previous length 3-6 times,
// 17: 3-10 zeros, 18: 11-138 zeros).
constexpr int kLiteralLengthCodes = 286;
constexpr int kEndOfBlock = 256;
constexpr int kFirstLengthCode = 257;
constexpr int kDistanceCodes = 30;
constexpr int kCodeLengthCodes = 19;
constexpr int kMaxCodeLength = 15;
constexpr int kMaxCodeLengthCodeLength = 7;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                         33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtraBits = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block's header gives the code length code's lengths.
constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// The extra bits after each code length code: 16, 17, 18 carry a count.
constexpr std::array<std::uint8_t, kCodeLengthCodes> kRepeatBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                    0, 0, 0, 0, 0, 0, 2, 3, 7};

// Matches of 4 to 258 bytes (deflate's shortest is 3; in residuals a 3-byte
// match seldom costs less than its literals, and 4 bytes are one load), at
// most 32 KiB back.
constexpr std::uint32_t kMinMatch = 4;
constexpr std::uint32_t kMaxMatch = 258;
constexpr std::size_t kWindow = 32768;
// Input per block: the most a stored block holds, and short enough for the
// codes to follow a picture's changing parts.
constexpr std::size_t kBlockBytes = 65535;
constexpr std::size_t kMaxMatchesPerBlock = kBlockBytes / kMinMatch + 1;
// The earlier-pixel search: a table of the last position of each hashed
// pixel (the last two made grey pictures' files 2% smaller and a 200 x 200
// chessboard's a quarter, and the photograph 9% slower). A block is coded
// both by runs alone and with the search, and the smaller kept. Where the
// search saves under 2% of the bits (photographs and most game art:
// 0.3-1%), it rests for the next block, then 2, 4 ... up to 16 blocks while
// it keeps not paying; a block where it pays starts over. Grey pictures
// (20-45%) search every block.
constexpr int kHashBits = 14;
constexpr std::uint64_t kSearchPaysPercent = 2;
constexpr int kLongestRest = 16;

struct SymbolTables {
  std::array<std::uint8_t, kMaxMatch + 1> length_code{};
  // Distances 1-256 by distance - 1, longer ones by 256 + (distance - 1) / 128.
  std::array<std::uint8_t, 512> distance_code{};
  constexpr SymbolTables() {
    for (std::size_t code = 0; code < kLengthBase.size(); ++code) {
      const std::uint32_t last = code + 1 < kLengthBase.size() ? kLengthBase[code + 1] - 1u : kMaxMatch;
      for (std::uint32_t length = kLengthBase[code]; length <= last; ++length) {
        length_code[length] = static_cast<std::uint8_t>(code);
      }
    }
    for (std::size_t code = 0; code < kDistanceBase.size(); ++code) {
      const std::uint32_t last = code + 1 < kDistanceBase.size() ? kDistanceBase[code + 1] - 1u : kWindow;
      for (std::uint32_t distance = kDistanceBase[code]; distance <= last; ++distance) {
        if (distance <= 256) {
          distance_code[distance - 1] = static_cast<std::uint8_t>(code);
        } else {
          distance_code[256 + ((distance - 1) >> 7)] = static_cast<std::uint8_t>(code);
        }
      }
    }
  }
};
constexpr SymbolTables kSymbols;

int LengthCode(std::uint32_t length) { return kSymbols.length_code[length]; }
int DistanceCode(std::uint32_t distance) {
  return distance <= 256 ? kSymbols.distance_code[distance - 1] : kSymbols.distance_code[256 + ((distance - 1) >> 7)];
}

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}
std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, 8);
  return value;
}

// How many bytes from a and b agree, at most limit.
std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
  std::uint32_t length = 0;
  for (; length + 8 <= limit; length += 8) {
    const std::uint64_t difference = Load64(a + length) ^ Load64(b + length);
    if (difference != 0) return length + static_cast<std::uint32_t>(std::countr_zero(difference) >> 3);
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// The first position at or after at, before end, where 4 bytes repeat the 4
// before them at distance 1 (a byte repeated) or 4 (a pixel repeated), or end
// when there is none. at >= 4; reads go up to 3 bytes past end.
std::size_t FindRun(const std::uint8_t* data, std::size_t at, std::size_t end) {
#ifdef __SSE2__
  // Byte masks of equality at distance 1 and 4 over 16 positions; a run of 4
  // starts at bit k when bits k..k+3 are set, known for k < 13.
  for (; at + 13 <= end; at += 13) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const auto byte = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(here, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at - 1)))));
    const auto pixel = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(here, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at - 4)))));
    const std::uint32_t starts =
        ((byte & byte >> 1 & byte >> 2 & byte >> 3) | (pixel & pixel >> 1 & pixel >> 2 & pixel >> 3)) & 0x1FFF;
    if (starts != 0) return at + static_cast<std::size_t>(std::countr_zero(starts));
  }
#endif
  for (; at < end; ++at) {
    const std::uint32_t here = Load32(data + at);
    if (here == Load32(data + at - 1) || here == Load32(data + at - 4)) return at;
  }
  return end;
}

#ifdef DATFILE_X86_KERNELS
// FindRun over 32 positions at a time (starts known for 29), the rest by
// FindRun.
DATFILE_AVX2_TARGET std::size_t FindRunAvx2(const std::uint8_t* data, std::size_t at, std::size_t end) {
  for (; at + 29 <= end; at += 29) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const auto byte = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(here, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at - 1)))));
    const auto pixel = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(here, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at - 4)))));
    const std::uint32_t starts =
        ((byte & byte >> 1 & byte >> 2 & byte >> 3) | (pixel & pixel >> 1 & pixel >> 2 & pixel >> 3)) & 0x1FFFFFFF;
    if (starts != 0) return at + static_cast<std::size_t>(std::countr_zero(starts));
  }
  return FindRun(data, at, end);
}
#endif

using RunFinder = std::size_t (*)(const std::uint8_t*, std::size_t, std::size_t);

RunFinder RunFinderForLevel() {
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx2)) return FindRunAvx2;
#endif
  return FindRun;
}

// Huffman code lengths for the symbols' counts, at most limit bits, and
// complete (deflate's decoders refuse an incomplete code): at least two
// symbols must be counted.
void CodeLengths(const std::uint32_t* freq, int count, int limit, std::uint8_t* lengths) {
  std::array<std::uint16_t, kLiteralLengthCodes> symbols;
  int used = 0;
  for (int s = 0; s < count; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) symbols[static_cast<std::size_t>(used++)] = static_cast<std::uint16_t>(s);
  }
  std::sort(symbols.begin(), symbols.begin() + used, [freq](std::uint16_t a, std::uint16_t b) {
    return freq[a] != freq[b] ? freq[a] < freq[b] : a < b;
  });
  // Huffman's merges with two queues (the sorted leaves, the merged nodes
  // in the order made, which is by weight), then each leaf's depth.
  std::array<std::uint64_t, 2 * kLiteralLengthCodes> weight;
  std::array<std::uint16_t, 2 * kLiteralLengthCodes> parent;
  for (int k = 0; k < used; ++k) weight[static_cast<std::size_t>(k)] = freq[symbols[static_cast<std::size_t>(k)]];
  int next_leaf = 0, next_node = used, nodes = used;
  const auto take = [&] {
    if (next_leaf < used && (next_node >= nodes || weight[static_cast<std::size_t>(next_leaf)] <=
                                                       weight[static_cast<std::size_t>(next_node)])) {
      return next_leaf++;
    }
    return next_node++;
  };
  for (int merge = 0; merge + 1 < used; ++merge) {
    const int a = take(), b = take();
    weight[static_cast<std::size_t>(nodes)] = weight[static_cast<std::size_t>(a)] + weight[static_cast<std::size_t>(b)];
    parent[static_cast<std::size_t>(a)] = parent[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(nodes);
    ++nodes;
  }
  std::array<std::uint8_t, 2 * kLiteralLengthCodes> depth;
  depth[static_cast<std::size_t>(nodes - 1)] = 0;
  std::array<int, kMaxCodeLength + 1> per_length{};
  for (int k = nodes - 2; k >= 0; --k) {
    depth[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(depth[parent[static_cast<std::size_t>(k)]] + 1);
    if (k < used) ++per_length[static_cast<std::size_t>(std::min<int>(depth[static_cast<std::size_t>(k)], limit))];
  }
  // Leaves deeper than limit were moved up to it, which over-fills the code
  // (Kraft sum above 1) by less than one limit-length leaf each. Each step
  // moves a leaf of the deepest shorter length one down, where a limit-length
  // leaf joins it as its sibling: the sum falls by one limit-length unit,
  // down to exactly full.
  std::uint64_t kraft = 0;
  for (int length = 1; length <= limit; ++length) {
    kraft += static_cast<std::uint64_t>(per_length[static_cast<std::size_t>(length)]) << (limit - length);
  }
  for (; kraft > std::uint64_t{1} << limit; --kraft) {
    int length = limit - 1;
    while (per_length[static_cast<std::size_t>(length)] == 0) --length;
    --per_length[static_cast<std::size_t>(length)];
    per_length[static_cast<std::size_t>(length + 1)] += 2;
    --per_length[static_cast<std::size_t>(limit)];
  }
  // The least frequent symbols get the longest codes.
  int k = 0;
  for (int length = limit; length >= 1; --length) {
    for (int n = 0; n < per_length[static_cast<std::size_t>(length)]; ++n) {
      lengths[symbols[static_cast<std::size_t>(k++)]] = static_cast<std::uint8_t>(length);
    }
  }
}

// The canonical codes of lengths (RFC 1951, 3.2.2), bit-reversed because
// deflate packs codes from their first bit into the low bits of each byte;
// each entry is the code with its length in bits 16 and up.
void CanonicalCodes(const std::uint8_t* lengths, int count, std::uint32_t* codes) {
  std::array<std::uint32_t, kMaxCodeLength + 1> per_length{};
  for (int s = 0; s < count; ++s) ++per_length[lengths[s]];
  per_length[0] = 0;
  std::array<std::uint32_t, kMaxCodeLength + 1> first{};
  std::uint32_t code = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    code = (code + per_length[length - 1u]) << 1;
    first[static_cast<std::size_t>(length)] = code;
  }
  for (int s = 0; s < count; ++s) {
    const int length = lengths[s];
    if (length == 0) {
      codes[s] = 0;
      continue;
    }
    std::uint32_t value = first[static_cast<std::size_t>(length)]++;
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < length; ++bit, value >>= 1) reversed = reversed << 1 | (value & 1);
    codes[s] = reversed | static_cast<std::uint32_t>(length) << 16;
  }
}

// Deflate's bit order: values from their lowest bit, into the low bits of
// each byte first. Pending bits live in a 64-bit buffer that is stored whole
// after each put, the pointer moving on by the whole bytes written: no branch
// per code, and the 8 bytes at the pointer are always writable (the bound's
// room).
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}

  // Up to 56 bits.
  void Put(std::uint64_t value, unsigned bits) {
    buffer_ |= value << count_;
    count_ += bits;
    Store();
  }
  // A code from CanonicalCodes.
  void PutCode(std::uint32_t code) { Put(code & 0xFFFF, code >> 16); }
  // Three codes of at most 15 bits each, joined before they meet the buffer
  // (independent of the bits before them, so the next joining overlaps).
  void PutCodes(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const unsigned a_bits = a >> 16, ab_bits = a_bits + (b >> 16);
    const std::uint64_t joined = (a & 0xFFFF) | static_cast<std::uint64_t>(b & 0xFFFF) << a_bits |
                                 static_cast<std::uint64_t>(c & 0xFFFF) << ab_bits;
    Put(joined, ab_bits + (c >> 16));
  }
  // Pads to a whole byte with zeros.
  void AlignToByte() {
    count_ = (count_ + 7) & ~7u;
    Store();
  }
  // Raw bytes, after AlignToByte.
  void PutBytes(const std::uint8_t* data, std::size_t size) {
    std::memcpy(out_, data, size);
    out_ += size;
  }
  std::uint8_t* position() const { return out_; }

 private:
  void Store() {
    std::memcpy(out_, &buffer_, 8);
    out_ += count_ >> 3;
    buffer_ >>= count_ & ~7u;  // count_ < 64: at most 7 left plus 56 put
    count_ &= 7;
  }
  std::uint8_t* out_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
};

// A match and the literals before it; the block's last entry has length 0.
struct Match {
  std::uint32_t literals;
  std::uint16_t length;
  std::uint16_t distance;
};

class ScanlineCompressor {
 public:
  std::size_t Compress(std::span<const std::uint8_t> rows, std::size_t row_length, std::uint8_t* out);

 private:
  // One way of coding a block: its matches, symbol counts, codes and size.
  struct Block {
    std::size_t begin = 0, end = 0;
    Match* matches = nullptr;  // kMaxMatchesPerBlock of the compressor's storage
    std::size_t match_count = 0;
    std::size_t literals_from = 0;  // literals not yet counted start here
    std::array<std::array<std::uint32_t, 256>, 4> literal_counts{};  // four tables: no store waits on the last
    std::array<std::uint32_t, kLiteralLengthCodes> symbol_counts{};
    std::array<std::uint32_t, kDistanceCodes> distance_counts{};
    // From Plan.
    std::array<std::uint8_t, kLiteralLengthCodes> literal_lengths;
    std::array<std::uint8_t, kDistanceCodes> distance_lengths;
    int literal_count = 0, distance_count = 0;
    struct LengthSymbol {
      std::uint8_t symbol, extra;
    };
    std::array<LengthSymbol, kLiteralLengthCodes + kDistanceCodes> length_sequence;
    std::size_t length_sequence_size = 0;
    std::array<std::uint8_t, kCodeLengthCodes> code_length_lengths;
    int header_count = 0;
    std::uint64_t dynamic_bits = 0;
  };

  void FindMatchesByRuns(Block& block) const;
  void FindMatchesBySearch(Block& block);
  void AddMatch(Block& block, std::size_t at, std::uint32_t length, std::uint32_t distance) const;
  void CountLiterals(Block& block, std::size_t from, std::size_t to) const;
  void Plan(Block& block) const;
  void SetPrices(const Block& block);
  void WriteBlock(const Block& block, bool last, BitWriter& writer) const;

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  RunFinder find_run_ = RunFinderForLevel();
  std::size_t row_length_ = 0;
  int blocks_without_search_ = 0;
  int next_rest_ = 1;  // blocks without search after the next one where it does not pay
  std::array<std::uint32_t, std::size_t{1} << kHashBits> last_seen_{};
  std::array<std::array<Match, kMaxMatchesPerBlock>, 2> matches_;  // by runs, by search
  // Estimated bits of each symbol, from the previous block's codes.
  std::array<std::uint8_t, 256> literal_bits_;
  std::array<std::uint8_t, 29> length_bits_;
  std::array<std::uint8_t, kDistanceCodes> distance_bits_;
};

void ScanlineCompressor::CountLiterals(Block& block, std::size_t from, std::size_t to) const {
  std::size_t at = from;
  for (; at + 4 <= to; at += 4) {
    ++block.literal_counts[0][data_[at]];
    ++block.literal_counts[1][data_[at + 1]];
    ++block.literal_counts[2][data_[at + 2]];
    ++block.literal_counts[3][data_[at + 3]];
  }
  for (; at < to; ++at) ++block.literal_counts[0][data_[at]];
}

void ScanlineCompressor::AddMatch(Block& block, std::size_t at, std::uint32_t length, std::uint32_t distance) const {
  CountLiterals(block, block.literals_from, at);
  block.matches[block.match_count++] = {static_cast<std::uint32_t>(at - block.literals_from),
                                        static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
  ++block.symbol_counts[static_cast<std::size_t>(kFirstLengthCode + LengthCode(length))];
  ++block.distance_counts[static_cast<std::size_t>(DistanceCode(distance))];
  block.literals_from = at + length;
}

// Runs only: each run of 4 or more at distance 1 or 4, as long as it goes.
void ScanlineCompressor::FindMatchesByRuns(Block& block) const {
  const std::size_t stop = block.end >= block.begin + 16 ? block.end - 16 : block.begin;
  std::size_t at = std::max<std::size_t>(block.begin, 4);
  while ((at = find_run_(data_, at, stop)) < stop) {
    const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxMatch, block.end - at));
    const std::uint32_t here = Load32(data_ + at);
    std::uint32_t length = 0, distance = 0;
    if (here == Load32(data_ + at - 1)) {
      length = kMinMatch + CommonLength(data_ + at + 4, data_ + at + 3, limit - 4);
      distance = 1;
    }
    if (length < limit && here == Load32(data_ + at - 4)) {
      const std::uint32_t by_pixel = kMinMatch + CommonLength(data_ + at + 4, data_ + at, limit - 4);
      if (by_pixel > length) {
        length = by_pixel;
        distance = 4;
      }
    }
    AddMatch(block, at, length, distance);
    at += length;
  }
}

// Runs and earlier pixels, tried at each pixel's first byte (a match found
// there is extended back over up to 3 literals). A match found by the table
// is taken only when it costs fewer bits than its literals by the previous
// block's codes: most of a photograph's 4-byte repeats do not. A match at a
// pixel's start can hide a longer run starting inside it, so the block is
// coded this way only when it comes out smaller than by runs alone.
void ScanlineCompressor::FindMatchesBySearch(Block& block) {
  const std::size_t stop = block.end >= block.begin + 16 ? block.end - 16 : block.begin;
  // Pixels start at 1, 5, 9 ... of each row.
  std::size_t row_end = (block.begin / row_length_ + 1) * row_length_;
  const auto next_pixel = [&](std::size_t at) {
    if (at >= row_end) row_end = (at / row_length_ + 1) * row_length_;
    const std::size_t column = at - (row_end - row_length_);
    std::size_t pixel = row_end - row_length_ + 1 + (column <= 1 ? 0 : (column - 1 + 3) & ~std::size_t{3});
    if (pixel >= row_end) {
      pixel = row_end + 1;
      row_end += row_length_;
    }
    return pixel;
  };
  std::size_t at = next_pixel(std::max<std::size_t>(block.begin, 4));
  while (at < stop) {
    const std::uint32_t here = Load32(data_ + at);
    const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxMatch, block.end - at));
    std::uint32_t best_length = 0, best_back = 0, best_distance = 0;
    const auto consider = [&](std::size_t from, std::uint32_t distance, bool priced) {
      const std::uint32_t length = kMinMatch + CommonLength(data_ + at + 4, data_ + from + 4, limit - 4);
      std::uint32_t back = 0;
      while (back < 3 && at - back > block.literals_from && at - back - 1 >= distance &&
             data_[at - back - 1] == data_[at - back - 1 - distance] && length + back < kMaxMatch) {
        ++back;
      }
      if (length + back <= best_length + best_back) return;
      if (priced) {
        const std::uint32_t total = length + back;
        const int length_code = LengthCode(total), distance_code = DistanceCode(distance);
        const std::uint32_t match_bits = length_bits_[static_cast<std::size_t>(length_code)] +
                                         kLengthExtraBits[static_cast<std::size_t>(length_code)] +
                                         distance_bits_[static_cast<std::size_t>(distance_code)] +
                                         kDistanceExtraBits[static_cast<std::size_t>(distance_code)];
        std::uint32_t literal_bits = 0;
        for (std::uint32_t k = 0; k < total; ++k) literal_bits += literal_bits_[data_[at - back + k]];
        if (literal_bits <= match_bits) return;
      }
      best_length = length;
      best_back = back;
      best_distance = distance;
    };
    if (here == Load32(data_ + at - 1)) consider(at - 1, 1, false);
    if (here == Load32(data_ + at - 4)) consider(at - 4, 4, false);
    std::uint32_t& seen = last_seen_[(here * 2654435761u) >> (32 - kHashBits)];
    // Positions are kept plus one (0: none) and modulo 2^32: a stale entry
    // can only point at bytes that are checked before use.
    const std::uint32_t distance = static_cast<std::uint32_t>(at + 1) - seen;
    seen = static_cast<std::uint32_t>(at + 1);
    if (distance > 4 && distance <= kWindow && distance <= at && Load32(data_ + at - distance) == here) {
      consider(at - distance, distance, true);
    }
    if (best_length != 0) {
      AddMatch(block, at - best_back, best_length + best_back, best_distance);
      at = next_pixel(block.literals_from);
    } else {
      at += 4;
      if (at >= row_end) {
        at = row_end + 1;
        row_end += row_length_;
      }
    }
  }
}

// The block's codes and its size as a dynamic block (RFC 1951, 3.2.7).
void ScanlineCompressor::Plan(Block& block) const {
  CountLiterals(block, block.literals_from, block.end);
  block.matches[block.match_count++] = {static_cast<std::uint32_t>(block.end - block.literals_from), 0, 0};
  block.literals_from = block.end;
  auto& symbols = block.symbol_counts;
  for (std::size_t b = 0; b < 256; ++b) {
    symbols[b] = block.literal_counts[0][b] + block.literal_counts[1][b] + block.literal_counts[2][b] +
                 block.literal_counts[3][b];
  }
  symbols[kEndOfBlock] = 1;
  // Two codes at least in each (a code of one symbol is not complete): a
  // block without matches gets two unused distance codes.
  const auto at_least_two = [](std::uint32_t* counts, int count) {
    int used = static_cast<int>(std::count_if(counts, counts + count, [](std::uint32_t n) { return n != 0; }));
    for (int s = 0; used < 2; ++s) {
      if (counts[s] == 0) {
        counts[s] = 1;
        ++used;
      }
    }
  };
  at_least_two(symbols.data(), kLiteralLengthCodes);
  at_least_two(block.distance_counts.data(), kDistanceCodes);
  const auto& literal_lengths = block.literal_lengths;
  const auto& distance_lengths = block.distance_lengths;
  CodeLengths(symbols.data(), kLiteralLengthCodes, kMaxCodeLength, block.literal_lengths.data());
  CodeLengths(block.distance_counts.data(), kDistanceCodes, kMaxCodeLength, block.distance_lengths.data());
  block.literal_count = kLiteralLengthCodes;
  while (literal_lengths[static_cast<std::size_t>(block.literal_count - 1)] == 0) --block.literal_count;
  block.distance_count = kDistanceCodes;
  while (distance_lengths[static_cast<std::size_t>(block.distance_count - 1)] == 0) --block.distance_count;
  // The header gives both codes' lengths as one sequence.
  std::array<std::uint8_t, kLiteralLengthCodes + kDistanceCodes> lengths;
  std::copy_n(literal_lengths.begin(), block.literal_count, lengths.begin());
  std::copy_n(distance_lengths.begin(), block.distance_count, lengths.begin() + block.literal_count);
  const int length_count = block.literal_count + block.distance_count;

  // The lengths in the code length code's symbols, each with its repeat count.
  block.length_sequence_size = 0;
  std::array<std::uint32_t, kCodeLengthCodes> length_counts{};
  const auto add = [&](int symbol, int extra) {
    block.length_sequence[block.length_sequence_size++] = {static_cast<std::uint8_t>(symbol),
                                                           static_cast<std::uint8_t>(extra)};
    ++length_counts[static_cast<std::size_t>(symbol)];
  };
  for (int k = 0; k < length_count;) {
    const std::uint8_t length = lengths[static_cast<std::size_t>(k)];
    int run = 1;
    while (k + run < length_count && lengths[static_cast<std::size_t>(k + run)] == length) ++run;
    k += run;
    if (length == 0) {
      for (; run >= 11; run -= std::min(run, 138)) add(18, std::min(run, 138) - 11);
      if (run >= 3) {
        add(17, run - 3);
        run = 0;
      }
      for (; run > 0; --run) add(0, 0);
    } else {
      add(length, 0);
      for (--run; run >= 3; run -= std::min(run, 6)) add(16, std::min(run, 6) - 3);
      for (; run > 0; --run) add(length, 0);
    }
  }
  at_least_two(length_counts.data(), kCodeLengthCodes);
  CodeLengths(length_counts.data(), kCodeLengthCodes, kMaxCodeLengthCodeLength, block.code_length_lengths.data());
  block.header_count = kCodeLengthCodes;
  while (block.header_count > 4 &&
         block.code_length_lengths[kCodeLengthOrder[static_cast<std::size_t>(block.header_count - 1)]] == 0) {
    --block.header_count;
  }

  std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(block.header_count);
  for (std::size_t k = 0; k < block.length_sequence_size; ++k) {
    const std::uint8_t symbol = block.length_sequence[k].symbol;
    bits += block.code_length_lengths[symbol] + kRepeatBits[symbol];
  }
  for (int s = 0; s < kLiteralLengthCodes; ++s) {
    bits += std::uint64_t{symbols[static_cast<std::size_t>(s)]} * literal_lengths[static_cast<std::size_t>(s)];
  }
  for (int c = 0; c < kDistanceCodes; ++c) {
    bits += std::uint64_t{block.distance_counts[static_cast<std::size_t>(c)]} *
            (distance_lengths[static_cast<std::size_t>(c)] + kDistanceExtraBits[static_cast<std::size_t>(c)]);
  }
  for (std::size_t c = 0; c < kLengthExtraBits.size(); ++c) {
    bits += std::uint64_t{symbols[kFirstLengthCode + c]} * kLengthExtraBits[c];
  }
  block.dynamic_bits = bits;
}

// The next block's prices; a symbol this block did not use is priced as rare.
void ScanlineCompressor::SetPrices(const Block& block) {
  constexpr std::uint8_t kUnusedBits = 12;
  const auto price = [](std::uint8_t length) { return length != 0 ? length : kUnusedBits; };
  for (std::size_t s = 0; s < literal_bits_.size(); ++s) literal_bits_[s] = price(block.literal_lengths[s]);
  for (std::size_t c = 0; c < length_bits_.size(); ++c) length_bits_[c] = price(block.literal_lengths[kFirstLengthCode + c]);
  for (std::size_t c = 0; c < distance_bits_.size(); ++c) distance_bits_[c] = price(block.distance_lengths[c]);
}

// A block (RFC 1951, 3.2.3-3.2.7): 1 bit last-block flag, 2 bits type. Type
// 2, dynamic codes: HLIT - 257 (5 bits), HDIST - 1 (5), HCLEN - 4 (4), HCLEN
// code length code lengths of 3 bits in kCodeLengthOrder, the literal/length
// and distance code lengths as one sequence in the code length code, the
// data, end of block. Type 0, stored: to the byte boundary, LEN and ~LEN (16
// bits each, little-endian), LEN bytes. Whichever is shorter is written.
void ScanlineCompressor::WriteBlock(const Block& block, bool last, BitWriter& writer) const {
  const std::size_t size = block.end - block.begin;
  // Stored: the header, up to 7 bits of padding, LEN and NLEN, the bytes.
  const std::uint64_t stored_bits = 3 + 7 + 32 + 8 * std::uint64_t{size};
  if (stored_bits < block.dynamic_bits) {
    writer.Put(last ? 1 : 0, 3);
    writer.AlignToByte();
    writer.Put(size | (~size & 0xFFFF) << 16, 32);
    writer.PutBytes(data_ + block.begin, size);
    return;
  }

  std::array<std::uint32_t, kLiteralLengthCodes> literal_codes;
  std::array<std::uint32_t, kDistanceCodes> distance_codes;
  std::array<std::uint32_t, kCodeLengthCodes> code_length_codes;
  CanonicalCodes(block.literal_lengths.data(), kLiteralLengthCodes, literal_codes.data());
  CanonicalCodes(block.distance_lengths.data(), kDistanceCodes, distance_codes.data());
  CanonicalCodes(block.code_length_lengths.data(), kCodeLengthCodes, code_length_codes.data());
  writer.Put((last ? 1 : 0) | 2 << 1 | static_cast<std::uint64_t>(block.literal_count - 257) << 3 |
                 static_cast<std::uint64_t>(block.distance_count - 1) << 8 |
                 static_cast<std::uint64_t>(block.header_count - 4) << 13,
             17);
  for (int k = 0; k < block.header_count; ++k) {
    writer.Put(block.code_length_lengths[kCodeLengthOrder[static_cast<std::size_t>(k)]], 3);
  }
  for (std::size_t k = 0; k < block.length_sequence_size; ++k) {
    const Block::LengthSymbol& entry = block.length_sequence[k];
    const std::uint32_t code = code_length_codes[entry.symbol];
    writer.Put((code & 0xFFFF) | std::uint64_t{entry.extra} << (code >> 16), (code >> 16) + kRepeatBits[entry.symbol]);
  }

  const std::uint8_t* literal = data_ + block.begin;
  for (std::size_t m = 0; m < block.match_count; ++m) {
    const Match& match = block.matches[m];
    const std::uint8_t* const literals_end = literal + match.literals;
    for (; literal + 3 <= literals_end; literal += 3) {
      writer.PutCodes(literal_codes[literal[0]], literal_codes[literal[1]], literal_codes[literal[2]]);
    }
    for (; literal < literals_end; ++literal) writer.PutCode(literal_codes[*literal]);
    if (match.length == 0) break;
    const int length_code = LengthCode(match.length), distance_code = DistanceCode(match.distance);
    const std::uint32_t length_symbol = literal_codes[static_cast<std::size_t>(kFirstLengthCode + length_code)];
    const std::uint32_t distance_symbol = distance_codes[static_cast<std::size_t>(distance_code)];
    const unsigned length_extra = kLengthExtraBits[static_cast<std::size_t>(length_code)];
    const unsigned distance_extra = kDistanceExtraBits[static_cast<std::size_t>(distance_code)];
    // Code and extra bits of the length, then of the distance: at most
    // 20 + 28 bits, one put.
    const unsigned length_bits = (length_symbol >> 16) + length_extra;
    const auto length_rest = static_cast<std::uint64_t>(match.length - kLengthBase[static_cast<std::size_t>(length_code)]);
    const auto distance_rest =
        static_cast<std::uint64_t>(match.distance - kDistanceBase[static_cast<std::size_t>(distance_code)]);
    const std::uint64_t bits = ((length_symbol & 0xFFFF) | length_rest << (length_symbol >> 16)) |
                               ((distance_symbol & 0xFFFF) | distance_rest << (distance_symbol >> 16)) << length_bits;
    writer.Put(bits, length_bits + (distance_symbol >> 16) + distance_extra);
    literal += match.length;
  }
  writer.PutCode(literal_codes[kEndOfBlock]);
}

// The stream (RFC 1950): CMF 0x78 (deflate, 32 KiB window), FLG 0x01 (no
// dictionary, "fastest" level, a multiple of 31 with CMF), the blocks, the
// Adler-32 of the data, big-endian.
std::size_t ScanlineCompressor::Compress(std::span<const std::uint8_t> rows, std::size_t row_length,
                                         std::uint8_t* out) {
  data_ = rows.data();
  size_ = rows.size();
  row_length_ = row_length;
  literal_bits_.fill(8);
  length_bits_.fill(7);
  distance_bits_.fill(5);
  out[0] = 0x78;
  out[1] = 0x01;
  BitWriter writer(out + 2);
  std::size_t begin = 0;
  do {
    const std::size_t end = std::min(size_, begin + kBlockBytes);
    Block runs;
    runs.begin = runs.literals_from = begin;
    runs.end = end;
    runs.matches = matches_[0].data();
    FindMatchesByRuns(runs);
    Plan(runs);
    const Block* chosen = &runs;
    // Searching pays in this block or rests for the next ones.
    std::optional<Block> searched;
    if (blocks_without_search_ == 0) {
      searched.emplace();
      searched->begin = searched->literals_from = begin;
      searched->end = end;
      searched->matches = matches_[1].data();
      FindMatchesBySearch(*searched);
      Plan(*searched);
      if (searched->dynamic_bits < runs.dynamic_bits) chosen = &*searched;
      const std::uint64_t saved = runs.dynamic_bits - chosen->dynamic_bits;
      if (saved * 100 < runs.dynamic_bits * kSearchPaysPercent) {
        blocks_without_search_ = next_rest_;
        next_rest_ = std::min(2 * next_rest_, kLongestRest);
      } else {
        next_rest_ = 1;
      }
    } else {
      --blocks_without_search_;
    }
    SetPrices(*chosen);
    WriteBlock(*chosen, end == size_, writer);
    begin = end;
  } while (begin < size_);
  writer.AlignToByte();
  std::uint8_t* end = writer.position();
  const std::uint32_t adler = libdeflate_adler32(1, data_, size_);
  for (int shift = 24; shift >= 0; shift -= 8) *end++ = static_cast<std::uint8_t>(adler >> shift);
  return static_cast<std::size_t>(end - out);
}

}  // namespace

std::size_t ScanlinesZlibBound(std::size_t size) {
  // A block is written dynamic only when no longer than stored with the most
  // padding: 3 header bits, 7 to the byte, LEN and NLEN 32, then its bytes.
  // Then the last byte's padding; the zlib header 2 and Adler-32 4; and the
  // bit writer's 8-byte stores.
  const std::size_t blocks = size / kBlockBytes + 1;
  return 2 + size + (42 * blocks + 7) / 8 + 4 + 8;
}

std::size_t CompressScanlines(std::span<const std::uint8_t> rows, std::size_t row_length, std::uint8_t* out) {
  const std::unique_ptr<ScanlineCompressor> compressor(new (std::nothrow) ScanlineCompressor);
  if (!compressor) return 0;
  return compressor->Compress(rows, row_length, out);
}

}  // namespace datfile
