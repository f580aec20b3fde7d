#include "codec/index_painter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#include "codec/kernels/avx512_warnings.h"
#include "datfile/run_length.h"

#include "codec/kernels/kernel_targets.h"
#include "codec/kernels/set_bits.h"
#include "codec/ssse3_tile.h"

#ifdef DATFILE_X86_KERNELS
#include <immintrin.h>
#endif

namespace datfile {
namespace {

// How many leading bytes the map keeps, when it sends all others to 0 (the
// map of a palette without repeated colours); 0 when it is any other map.
unsigned KeptBelow(const IndexMap& map) {
  unsigned kept = 0;
  while (kept < 256 && map[kept] == kept) ++kept;
  for (unsigned k = kept; k < 256; ++k) {
    if (map[k] != 0) return 0;
  }
  return kept;
}

// The plain loops. A map that keeps the bytes up to last and sends the others
// to 0 needs no table: a compare and a select, which the compiler turns into
// the baseline vector instructions (SSE2 on x86-64), 16 pixels at a time.
// Any other map costs a load, a table load and a store per pixel.
inline std::uint8_t KeepUpTo(std::uint8_t byte, std::uint8_t last) { return byte <= last ? byte : 0; }

void KeepUpToInPlace(std::uint8_t* bytes, std::size_t count, std::uint8_t last) {
  for (std::size_t k = 0; k < count; ++k) bytes[k] = KeepUpTo(bytes[k], last);
}

// dst[k] = the index of pixel k for k < kCount: its byte (kStride 1), or
// the second of its two (kStride 2).
template <std::size_t kStride, std::size_t kCount>
inline void CopyIndices(std::uint8_t* dst, const std::uint8_t* src) {
  if constexpr (kStride == 1) {
    std::memcpy(dst, src, kCount);
  } else {
    for (std::size_t k = 0; k < kCount; ++k) dst[k] = src[2 * k + 1];
  }
}

// The indices of a run of n pixels (n <= 128, a run's longest) by two
// copies of a fixed size that overlap in the middle: no loop tail, and no
// call into the C runtime, whose memcpy (on Windows, in a DLL) costs more
// than the copy of a run this short.
template <std::size_t kStride>
inline void CopyRunIndices(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  const auto ends = [dst, src, n](auto count) {
    constexpr std::size_t kCount = decltype(count)::value;
    CopyIndices<kStride, kCount>(dst, src);
    CopyIndices<kStride, kCount>(dst + n - kCount, src + kStride * (n - kCount));
  };
  using std::integral_constant;
  if (n >= 64) {
    ends(integral_constant<std::size_t, 64>{});
  } else if (n >= 32) {
    ends(integral_constant<std::size_t, 32>{});
  } else if (n >= 16) {
    ends(integral_constant<std::size_t, 16>{});
  } else if (n >= 8) {
    ends(integral_constant<std::size_t, 8>{});
  } else if (n >= 4) {
    ends(integral_constant<std::size_t, 4>{});
  } else if (n >= 2) {
    ends(integral_constant<std::size_t, 2>{});
  } else if (n == 1) {
    ends(integral_constant<std::size_t, 1>{});
  }
}

// kept is KeptBelow(map).
void PaintRunLengthPlain(const tPIX& pixels, bool format23, const IndexMap& map, unsigned kept,
                         std::int64_t width, std::int64_t height, std::uint8_t* out) {
  // Each run's visible pixels, as stored (kept != 0) or through the table.
  WalkRunLengthRuns(pixels, format23, [&map, kept, width, height, out](const PixelRun& run) {
    if (run.y >= height || run.x >= width) return;
    const auto end = std::min<std::int64_t>(width, run.x + static_cast<std::int64_t>(run.count));
    const auto visible = static_cast<std::size_t>(end - run.x);
    std::uint8_t* dst = out + run.y * width + run.x;
    // A two-byte pixel is (alpha, index): its index is the second byte.
    if (kept != 0 && !run.two_byte) {
      CopyRunIndices<1>(dst, run.bytes, visible);
    } else if (kept != 0) {
      CopyRunIndices<2>(dst, run.bytes, visible);
    } else {
      const std::uint8_t* src = run.bytes + (run.two_byte ? 1 : 0);
      const std::size_t stride = run.two_byte ? 2 : 1;
      for (std::size_t k = 0; k < visible; ++k) dst[k] = map[src[k * stride]];
    }
  });
  // Then the map over the whole picture in one pass: unpainted pixels hold 0,
  // which the map keeps.
  if (kept != 0 && kept < 256) {
    KeepUpToInPlace(out, static_cast<std::size_t>(width * height), static_cast<std::uint8_t>(kept - 1));
  }
}

// The most times the map changes value within one group of 16 bytes (from
// byte 16h to 16h + 15).
unsigned StepsWithinChunks(const IndexMap& map) {
  unsigned most = 0;
  for (unsigned h = 0; h < 16; ++h) {
    unsigned steps = 0;
    for (unsigned l = 1; l < 16; ++l) steps += map[16 * h + l] != map[16 * h + l - 1] ? 1 : 0;
    most = std::max(most, steps);
  }
  return most;
}

// A map that changes value at most kSteps times within each group of 16
// bytes, for byte shuffles: per group (by the byte's high four bits), its
// first value, and for each step the low four bits from which it holds (16:
// never) and what it adds (modulo 256). The grey map steps from one image
// colour to the next along the greys, a few times in 16: 2 or fewer in 81 of
// the real file's 152 palettes, 3 or 4 in 21. A step costs 5 instructions a
// register; the 256-entry table 39 in all.
template <unsigned kSteps>
struct ChunkStepBytes {
  std::uint8_t first[16];
  std::uint8_t from[kSteps][16];
  std::uint8_t change[kSteps][16];

  explicit ChunkStepBytes(const IndexMap& map) {
    for (unsigned h = 0; h < 16; ++h) {
      const std::uint8_t* const group = map.data() + 16 * h;
      first[h] = group[0];
      unsigned step = 0;
      for (unsigned l = 1; l < 16; ++l) {
        if (group[l] == group[l - 1]) continue;
        from[step][h] = static_cast<std::uint8_t>(l);
        change[step][h] = static_cast<std::uint8_t>(group[l] - group[l - 1]);
        ++step;
      }
      for (; step < kSteps; ++step) {
        from[step][h] = 16;
        change[step][h] = 0;
      }
    }
  }
};

#ifdef DATFILE_SSSE3_DECODERS
DATFILE_SSSE3_INLINE __m128i Load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Format 24's Mask at the plain level: a grey map of 4 steps or fewer a
// group, 16 pixels a register; the other maps byte by byte.
template <unsigned kSteps>
__attribute__((target("ssse3"))) void PaintEveryOtherSsse3(const std::uint8_t* src, std::size_t count,
                                                          const IndexMap& map, std::uint8_t* dst) {
  const ChunkStepBytes<kSteps> steps(map);
  const __m128i first = Load16(steps.first);
  __m128i from[kSteps], change[kSteps];
  for (unsigned s = 0; s < kSteps; ++s) {
    from[s] = Load16(steps.from[s]);
    change[s] = Load16(steps.change[s]);
  }
  const __m128i nibble = _mm_set1_epi8(15), low_byte = _mm_set1_epi16(0xFF);
  std::size_t k = 0;
  // Whole registers while the 32 bytes read lie before the last pixel's
  // second byte, which may lie past the data.
  for (; k + 16 < count; k += 16) {
    const __m128i bytes =
        _mm_packus_epi16(_mm_and_si128(Load16(src + 2 * k), low_byte), _mm_and_si128(Load16(src + 2 * k + 16), low_byte));
    const __m128i group = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
    const __m128i low = _mm_and_si128(bytes, nibble);
    __m128i value = _mm_shuffle_epi8(first, group);
    for (unsigned s = 0; s < kSteps; ++s) {
      const __m128i before = _mm_cmpgt_epi8(_mm_shuffle_epi8(from[s], group), low);
      value = _mm_add_epi8(value, _mm_andnot_si128(before, _mm_shuffle_epi8(change[s], group)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), value);
  }
  for (; k < count; ++k) dst[k] = map[src[2 * k]];
}
#endif

void PaintEveryOtherPlain(const std::uint8_t* src, std::size_t count, const IndexMap& map,
                          std::uint8_t* dst) {
  const unsigned kept = KeptBelow(map);
  if (kept == 0) {
#ifdef DATFILE_SSSE3_DECODERS
    if (kHasSsse3) {
      if (const unsigned steps = StepsWithinChunks(map); steps <= 2) {
        return PaintEveryOtherSsse3<2>(src, count, map, dst);
      } else if (steps <= 4) {
        return PaintEveryOtherSsse3<4>(src, count, map, dst);
      }
    }
#endif
    for (std::size_t k = 0; k < count; ++k) dst[k] = map[src[2 * k]];
    return;
  }
  const auto last = static_cast<std::uint8_t>(kept - 1);
  for (std::size_t k = 0; k < count; ++k) dst[k] = KeepUpTo(src[2 * k], last);
}

// Whether the row of every byte is made.
bool EveryRowMade(const IndexMap& row_made) {
  std::uint8_t all = 0xFF;
  for (const std::uint8_t made : row_made) all &= made;
  return all == 0xFF;
}

struct BothMaps {
  const IndexMap* palette;  // alpha 255
  // Alpha 0: the entry nearest to black for an index below the palette
  // size, else 0.
  std::uint8_t black;
  unsigned palette_size;
};

// Mode Both in two passes. First every pixel as if opaque or clear, without
// a branch (vectorised where the palette map needs no table). Then the
// translucent ones from their rows, looked for sixteen pixels at a time: an
// alpha of 0 or 255 has all its bits equal, so the alphas of four pixels read
// as one word are all such when each alpha byte XOR itself shifted by one bit
// is 0 in its top seven bits.
template <typename MakeRow>
void PaintBothPlain(const std::uint8_t* src, std::size_t count, std::uint8_t* dst, const BothMaps& maps,
                    const IndexMap& row_made, const std::uint8_t* rows, MakeRow&& make_row) {
  const unsigned kept = KeptBelow(*maps.palette);
  const auto last = static_cast<std::uint8_t>(kept - 1);
  // Compared as bytes, so that the loops stay 16 pixels wide; with no
  // palette, black is 0 and so is every clear pixel.
  const auto last_in_palette = static_cast<std::uint8_t>(std::max(maps.palette_size, 1u) - 1);
  const std::uint8_t black = maps.black;
  const auto clear = [last_in_palette, black](std::uint8_t index) {
    return index <= last_in_palette ? black : std::uint8_t{0};
  };
  if (kept != 0) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t index = src[2 * k];
      dst[k] = src[2 * k + 1] == 0 ? clear(index) : KeepUpTo(index, last);
    }
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t index = src[2 * k];
      dst[k] = src[2 * k + 1] == 0 ? clear(index) : (*maps.palette)[index];
    }
  }
  // Whether a row was made since every row was last looked at.
  bool made_one = false;
  const auto paint_translucent = [&](std::size_t k) {
    const unsigned index = src[2 * k], alpha = src[2 * k + 1];
    if (alpha == 0 || alpha == 255) return;
    if (row_made[index] == 0) {
      make_row(index);
      made_one = true;
    }
    dst[k] = rows[index << 8 | alpha];
  };
  constexpr std::uint64_t kAlphaBits =
      std::endian::native == std::endian::little ? 0xFE00FE00FE00FE00u : 0x00FE00FE00FE00FEu;
  // Once every row is made, the rows paint the sixteen pixels whole: their
  // clear and opaque entries are what the maps gave.
  bool all_made = EveryRowMade(row_made);
  std::size_t k = 0;
  for (; k + 16 <= count; k += 16) {
    std::uint64_t four[4];
    std::memcpy(four, src + 2 * k, sizeof four);
    std::uint64_t mixed = 0;
    for (const std::uint64_t word : four) mixed |= word ^ (word << 1);
    if ((mixed & kAlphaBits) == 0) continue;
    if (all_made) {
      for (std::size_t j = k; j < k + 16; ++j) dst[j] = rows[src[2 * j] << 8 | src[2 * j + 1]];
      continue;
    }
    for (std::size_t j = k; j < k + 16; ++j) paint_translucent(j);
    if (made_one) {
      all_made = EveryRowMade(row_made);
      made_one = false;
    }
  }
  for (; k < count; ++k) paint_translucent(k);
}

#ifdef DATFILE_X86_KERNELS

#define DATFILE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2")))

// A 256-entry byte table in four registers; Lookup maps 64 bytes at once:
// two two-register permutes (each indexes 128 entries by the low seven bits)
// and the top bit of each byte choosing between them.
struct Table {
  __m512i t0, t1, t2, t3;
};

DATFILE_TARGET Table LoadTable(const IndexMap& map) {
  return {_mm512_loadu_si512(map.data()), _mm512_loadu_si512(map.data() + 64),
          _mm512_loadu_si512(map.data() + 128), _mm512_loadu_si512(map.data() + 192)};
}

DATFILE_TARGET inline __m512i Lookup(const Table& table, __m512i bytes) {
  const __m512i low = _mm512_permutex2var_epi8(table.t0, bytes, table.t1);
  const __m512i high = _mm512_permutex2var_epi8(table.t2, bytes, table.t3);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low, high);
}

DATFILE_TARGET inline __mmask64 FirstBits(std::size_t n) {
  // BZHI keeps every bit for an index of 64 or more.
  return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(std::min<std::size_t>(n, 64)));
}

// Byte positions first, first + step, first + 2 * step ... of the 128 bytes
// that a two-register permute indexes.
DATFILE_TARGET inline __m512i BytePositions(int first, int step) {
  alignas(64) std::uint8_t index[64];
  for (int k = 0; k < 64; ++k) index[k] = static_cast<std::uint8_t>(first + step * k);
  return _mm512_load_si512(index);
}

// n (1..64) pixels of stride two from src: only the 2n - 1 bytes they use
// are read, so a run that ends at the end of the data reads nothing past it.
DATFILE_TARGET inline __m512i LoadEven(const std::uint8_t* src, std::size_t n, __m512i even) {
  const std::size_t bytes = 2 * n - 1;
  const __m512i low = _mm512_maskz_loadu_epi8(FirstBits(bytes), src);
  const __m512i high =
      bytes > 64 ? _mm512_maskz_loadu_epi8(FirstBits(bytes - 64), src + 64) : _mm512_setzero_si512();
  return _mm512_permutex2var_epi8(low, even, high);
}

// Formats 7 and 23 in one pass: the walk of run_length.h written out with
// the painting inside it. The walk's cost is the chain from one operation's
// byte to the next one's position; a skip does not lengthen it, so skips
// keep their branch, while one- and two-byte runs take the same path (two
// masked loads, a permute that picks every byte or every second one, a
// masked store), since their mix is what a branch would mispredict. Runs
// are at most 127 pixels (one-byte) or 126 bytes (two-byte): two 64-byte
// halves hold any run.
template <bool kFormat23>
DATFILE_TARGET void PaintRunLengthVector(const std::uint8_t* data, std::size_t n,
                                         const IndexMap& map, std::int64_t width,
                                         std::int64_t height, std::uint8_t* out) {
  constexpr unsigned kFirstSkip = kFormat23 ? 0xC0 : 0x80;
  const Table table = LoadTable(map);
  const __m512i each_byte = BytePositions(0, 1);
  const __m512i second_of_two = BytePositions(1, 2);
  std::size_t pos = 0;
  // Rows only go down: past the last one nothing more is painted.
  for (std::int64_t y = 0; pos + 1 < n && y < height; ++y) {
    std::uint8_t* const row = out + y * width;
    std::int64_t x = 0;
    for (unsigned operations = data[pos++]; operations > 0; --operations) {
      if (pos >= n) return;
      const unsigned b = data[pos++];
      if (b >= kFirstSkip) {
        x += b - kFirstSkip;
        continue;
      }
      // Here b < 0x80 is a one-byte run of b pixels; in format 23, b in
      // 0x80..0xBF a two-byte run of b - 0x80.
      const unsigned two = kFormat23 ? b >> 7 : 0;
      const std::size_t wanted = b & 0x7F;
      const std::size_t count = std::min(wanted, (n - pos) >> two);
      const std::size_t bytes = count << two;
      const auto visible = static_cast<std::size_t>(
          std::clamp<std::int64_t>(width - x, 0, static_cast<std::int64_t>(count)));
      const std::uint8_t* src = data + pos;
      const __m512i low = _mm512_maskz_loadu_epi8(FirstBits(bytes), src);
      const std::uint8_t* const second_half = bytes > 64 ? src + 64 : src;
      const __m512i high =
          _mm512_maskz_loadu_epi8(FirstBits(bytes - std::min<std::size_t>(bytes, 64)), second_half);
      __m512i indices = low;
      if constexpr (kFormat23) {
        // Every byte of a one-byte run (the identity: the first 64 bytes),
        // every second byte from the second on of a two-byte run.
        const __m512i pick =
            _mm512_mask_blend_epi8(-static_cast<__mmask64>(two), each_byte, second_of_two);
        indices = _mm512_permutex2var_epi8(low, pick, high);
      }
      std::uint8_t* const dst = row + std::min(x, width);
      _mm512_mask_storeu_epi8(dst, FirstBits(visible), Lookup(table, indices));
      if (visible > 64) {
        _mm512_mask_storeu_epi8(dst + 64, FirstBits(visible - 64), Lookup(table, high));
      }
      x += static_cast<std::int64_t>(count);
      pos += bytes;
      if (count < wanted) return;
    }
  }
}

DATFILE_TARGET void PaintEveryOtherVector(const std::uint8_t* src, std::size_t count,
                                          const IndexMap& map, std::uint8_t* dst) {
  const Table table = LoadTable(map);
  const __m512i even = BytePositions(0, 2);
  for (; count > 64; count -= 64, src += 128, dst += 64) {
    const __m512i bytes =
        _mm512_permutex2var_epi8(_mm512_loadu_si512(src), even, _mm512_loadu_si512(src + 64));
    _mm512_storeu_si512(dst, Lookup(table, bytes));
  }
  if (count > 0) {
    _mm512_mask_storeu_epi8(dst, FirstBits(count), Lookup(table, LoadEven(src, count, even)));
  }
}

DATFILE_AVX512_WARNINGS_OFF
// Mode Both, 64 pixels at a time: opaque and clear pixels through their
// maps; translucent ones are looked up in the rows. A row is made when a
// pixel first needs it (make_row), which the painting then sees in row_made.
// Gathers cost the same with one lane as with sixteen, so the translucent
// pixels of a stretch of blocks are queued (their keys packed end to end),
// gathered sixteen at a time, and expanded back into their blocks. A
// stretch's gathers run one per block while the next stretch is painted, so
// that they wait on memory beside that work rather than alone.
struct BothStretch {
  static constexpr std::size_t kBlocks = 64;  // of 64 pixels
  alignas(64) std::uint16_t keys[kBlocks * 64 + 32];
  alignas(64) std::uint8_t found[kBlocks * 64 + 64];
  std::uint8_t translucent_block[kBlocks];  // the blocks with translucent pixels
  std::uint64_t translucent_of[kBlocks];    // and which
  std::size_t queued = 0, gathered = 0, translucent_blocks = 0;
  std::uint8_t* dst = nullptr;
};

DATFILE_TARGET inline void GatherNext(BothStretch& stretch, const std::uint8_t* rows) {
  const std::size_t k = stretch.gathered;
  const __m512i key =
      _mm512_cvtepu16_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(stretch.keys + k)));
  const auto lanes = static_cast<__mmask16>(FirstBits(stretch.queued - k));
  const __m512i entries = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, key, rows, 1);
  _mm_store_si128(reinterpret_cast<__m128i*>(stretch.found + k), _mm512_cvtepi32_epi8(entries));
  stretch.gathered = k + 16;
}

DATFILE_TARGET inline void FinishStretch(BothStretch& stretch, const std::uint8_t* rows) {
  while (stretch.gathered < stretch.queued) GatherNext(stretch, rows);
  std::size_t taken = 0;
  for (std::size_t t = 0; t < stretch.translucent_blocks; ++t) {
    const __mmask64 translucent = stretch.translucent_of[t];
    _mm512_mask_storeu_epi8(stretch.dst + 64 * stretch.translucent_block[t], translucent,
                            _mm512_maskz_expandloadu_epi8(translucent, stretch.found + taken));
    taken += static_cast<std::size_t>(__builtin_popcountll(translucent));
  }
  stretch.queued = stretch.gathered = stretch.translucent_blocks = 0;
}

template <typename MakeRow>
DATFILE_TARGET void PaintBothVector(const std::uint8_t* src, std::size_t count, std::uint8_t* dst,
                                    const BothMaps& maps, const IndexMap& row_made,
                                    const std::uint8_t* rows, MakeRow&& make_row) {
  const Table palette = LoadTable(*maps.palette);
  const __m512i black = _mm512_set1_epi8(static_cast<char>(maps.black));
  const __m512i last_index = _mm512_set1_epi8(static_cast<char>(maps.palette_size - 1));
  Table made = LoadTable(row_made);
  // Once every row is made, their check is skipped.
  bool all_made = EveryRowMade(row_made);
  const __m512i even = BytePositions(0, 2);
  const __m512i odd = BytePositions(1, 2);
  const __m512i opaque_alpha = _mm512_set1_epi8(static_cast<char>(0xFF));
  // A pixel's bytes (index, alpha) read as one little-endian word are
  // alpha << 8 | index; the rows are keyed index << 8 | alpha.
  const __m512i swap_bytes = _mm512_set4_epi32(0x0E0F0C0D, 0x0A0B0809, 0x06070405, 0x02030001);
  // This stretch and the one before, whose gathers are still running.
  BothStretch stretches[2];
  BothStretch* current = &stretches[0];
  BothStretch* previous = &stretches[1];
  for (std::size_t done = 0; done < count;) {
    const std::size_t blocks = std::min(BothStretch::kBlocks, (count - done + 63) / 64);
    current->dst = dst;
    for (std::size_t b = 0; b < blocks; ++b) {
      if (previous->gathered < previous->queued) GatherNext(*previous, rows);
      const std::size_t n = std::min<std::size_t>(64, count - done - 64 * b);
      const std::uint8_t* const block_src = src + 128 * b;
      const __m512i low = _mm512_maskz_loadu_epi8(FirstBits(2 * n), block_src);
      const __m512i high = n > 32 ? _mm512_maskz_loadu_epi8(FirstBits(2 * n - 64), block_src + 64)
                                  : _mm512_setzero_si512();
      const __m512i index = _mm512_permutex2var_epi8(low, even, high);
      const __m512i alpha = _mm512_permutex2var_epi8(low, odd, high);
      const __mmask64 clear = _mm512_testn_epi8_mask(alpha, alpha);
      const __mmask64 opaque = _mm512_cmpeq_epi8_mask(alpha, opaque_alpha);
      const __mmask64 valid = FirstBits(n);
      const __mmask64 translucent = valid & ~(clear | opaque);
      const __mmask64 in_palette = _mm512_cmple_epu8_mask(index, last_index);
      const __m512i out = _mm512_mask_mov_epi8(Lookup(palette, index), clear,
                                               _mm512_maskz_mov_epi8(in_palette, black));
      _mm512_mask_storeu_epi8(dst + 64 * b, valid & ~translucent, out);
      if (translucent == 0) continue;
      current->translucent_block[current->translucent_blocks] = static_cast<std::uint8_t>(b);
      current->translucent_of[current->translucent_blocks++] = translucent;
      if (!all_made) {
        std::uint64_t missing = translucent & ~_mm512_movepi8_mask(Lookup(made, index));
        if (missing != 0) {
          for (; missing != 0; missing &= missing - 1) {
            make_row(block_src[2 * __builtin_ctzll(missing)]);
          }
          made = LoadTable(row_made);
          all_made = EveryRowMade(row_made);
        }
      }
      const auto first_half = static_cast<__mmask32>(translucent);
      const auto second_half = static_cast<__mmask32>(translucent >> 32);
      std::uint16_t* const keys = current->keys;
      _mm512_storeu_si512(keys + current->queued,
                          _mm512_maskz_compress_epi16(first_half, _mm512_shuffle_epi8(low, swap_bytes)));
      current->queued += static_cast<std::size_t>(__builtin_popcount(first_half));
      _mm512_storeu_si512(keys + current->queued,
                          _mm512_maskz_compress_epi16(second_half, _mm512_shuffle_epi8(high, swap_bytes)));
      current->queued += static_cast<std::size_t>(__builtin_popcount(second_half));
    }
    FinishStretch(*previous, rows);
    std::swap(current, previous);
    done += 64 * blocks;
    src += 128 * blocks;
    dst += 64 * blocks;
  }
  FinishStretch(*previous, rows);
}

DATFILE_AVX512_WARNINGS_ON

// With AVX2, 32 pixels at a time. A map that keeps every byte below the
// palette size and sends the rest to 0 (a palette without repeated colours)
// needs no table (KeepBelow); one that changes value only a few times within
// each group of 16 bytes (a grey map) takes a few shuffles (ChunkSteps); any
// other map 16 byte shuffles of 16 entries each (Table256).

// 16 bytes at p in both halves of a register.
DATFILE_AVX2_INLINE __m256i Spread16(const std::uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Table256: byte shuffles give 0 where the index's top bit is set. With
// z_j = byte - 16j, a byte below 128 whose high four bits are h lets chunk j's
// entry (by z_j's low four bits) through for j = 0 .. h, and a byte from 128
// whose high four bits are 8 + h for j = h + 1 .. 8. So the low chunks hold
// entries 16j .. 16j + 15 XOR those of chunk j - 1, and their XOR over what
// comes through is the entry; the high chunks likewise from the top down,
// on the same z_j; the byte's top bit picks between the two sums.
struct Table256 {
  __m256i low_chunks[8];   // j = 0 .. 7
  __m256i high_chunks[8];  // j = 1 .. 8

  DATFILE_AVX2_INLINE explicit Table256(const IndexMap& map) {
    const std::uint8_t* const entries = map.data();
    low_chunks[0] = Spread16(entries);
    high_chunks[7] = Spread16(entries + 16 * 15);
    for (int j = 1; j < 8; ++j) {
      low_chunks[j] = _mm256_xor_si256(Spread16(entries + 16 * j), Spread16(entries + 16 * (j - 1)));
      high_chunks[j - 1] = _mm256_xor_si256(Spread16(entries + 16 * (7 + j)), Spread16(entries + 16 * (8 + j)));
    }
  }

  DATFILE_AVX2_INLINE __m256i operator()(__m256i bytes) const {
    const __m256i step = _mm256_set1_epi8(16);
    __m256i z = bytes;
    __m256i low = _mm256_shuffle_epi8(low_chunks[0], z);
    __m256i high = _mm256_shuffle_epi8(high_chunks[7], _mm256_xor_si256(bytes, _mm256_set1_epi8(-128)));
#pragma GCC unroll 7
    for (int j = 1; j < 8; ++j) {
      z = _mm256_sub_epi8(z, step);
      // Kept a chain of subtractions: the compiler would otherwise add a
      // constant per chunk, more registers' worth than there are, spilled.
      asm("" : "+x"(z));
      low = _mm256_xor_si256(low, _mm256_shuffle_epi8(low_chunks[j], z));
      high = _mm256_xor_si256(high, _mm256_shuffle_epi8(high_chunks[j - 1], z));
    }
    return _mm256_blendv_epi8(low, high, bytes);
  }

  static constexpr bool kIdentity = false;
};

// ChunkStepBytes in registers.
template <unsigned kSteps>
struct ChunkSteps {
  __m256i first;
  __m256i from[kSteps];
  __m256i change[kSteps];

  DATFILE_AVX2_INLINE explicit ChunkSteps(const IndexMap& map) {
    const ChunkStepBytes<kSteps> steps(map);
    first = Spread16(steps.first);
    for (unsigned s = 0; s < kSteps; ++s) {
      from[s] = Spread16(steps.from[s]);
      change[s] = Spread16(steps.change[s]);
    }
  }

  DATFILE_AVX2_INLINE __m256i operator()(__m256i bytes) const {
    const __m256i nibble = _mm256_set1_epi8(15);
    const __m256i group = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    const __m256i low = _mm256_and_si256(bytes, nibble);
    __m256i value = _mm256_shuffle_epi8(first, group);
    for (unsigned s = 0; s < kSteps; ++s) {
      const __m256i before = _mm256_cmpgt_epi8(_mm256_shuffle_epi8(from[s], group), low);
      value = _mm256_add_epi8(value, _mm256_andnot_si256(before, _mm256_shuffle_epi8(change[s], group)));
    }
    return value;
  }

  static constexpr bool kIdentity = false;
};

// The map that keeps bytes up to last and sends the others to 0.
struct KeepBelow {
  __m256i last;

  DATFILE_AVX2_INLINE __m256i operator()(__m256i bytes) const {
    return _mm256_and_si256(bytes, _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, last), bytes));
  }

  static constexpr bool kIdentity = false;
};

// The map that keeps every byte.
struct KeepAll {
  DATFILE_AVX2_INLINE __m256i operator()(__m256i bytes) const { return bytes; }
  static constexpr bool kIdentity = true;
};

// The table of a general map. On Windows it is placed by hand on a 32-byte
// boundary of storage (of sizeof(Table256) + 31 bytes) and read there:
// GCC for Windows aligns its stack to 16 bytes only, so that the copies of
// the table it keeps in stack slots of its own straddle cache lines, or not,
// by the luck of the caller's stack (AVX2 Mask took 1.14x to 1.40x the
// Linux build under Wine from one build to the next). The empty asm hides
// where the table lies, so that the kernel loads it from there. Elsewhere
// the stack is aligned, and a table the compiler sees whole is faster (a
// hidden one must be read again after every store: 10% on Linux).
DATFILE_AVX2_INLINE const Table256& PlacedTable256(unsigned char* storage, const IndexMap& map) {
#ifdef _WIN32
  auto* table = new (reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(storage) + 31) &
                                             ~std::uintptr_t{31})) Table256(map);
  asm("" : "+r"(table));
  return *table;
#else
  return *new (storage) Table256(map);
#endif
}

// Each kernel below runs with the cheapest functor that applies its map.
#define DATFILE_WITH_MAP(map, kernel, ...)                                                   \
  do {                                                                                      \
    const unsigned kept = KeptBelow(map);                                                   \
    if (kept == 256) {                                                                      \
      kernel(KeepAll{}, __VA_ARGS__);                                                       \
    } else if (kept > 0) {                                                                  \
      kernel(KeepBelow{_mm256_set1_epi8(static_cast<char>(kept - 1))}, __VA_ARGS__);        \
    } else if (const unsigned steps = StepsWithinChunks(map); steps <= 2) {                 \
      kernel(ChunkSteps<2>(map), __VA_ARGS__);                                              \
    } else if (steps <= 4) {                                                                \
      kernel(ChunkSteps<4>(map), __VA_ARGS__);                                              \
    } else {                                                                                \
      alignas(32) unsigned char storage[sizeof(Table256) + 31];                             \
      kernel(PlacedTable256(storage, map), __VA_ARGS__);                                    \
    }                                                                                       \
  } while (false)

// The even and the odd bytes of 64, in order.
DATFILE_AVX2_INLINE __m256i EvenBytes(__m256i low, __m256i high) {
  const __m256i byte = _mm256_set1_epi16(0xFF);
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_and_si256(low, byte), _mm256_and_si256(high, byte)),
                                  0xD8);
}
DATFILE_AVX2_INLINE __m256i OddBytes(__m256i low, __m256i high) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(low, 8), _mm256_srli_epi16(high, 8)), 0xD8);
}

DATFILE_AVX2_INLINE __m256i Load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
DATFILE_AVX2_INLINE void Store32(std::uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Stores 32 bytes at p, or the first `room` (1 or more) of them where fewer
// lie before the end of the picture.
DATFILE_AVX2_INLINE void StoreWithin(std::uint8_t* p, __m256i v, std::ptrdiff_t room) {
  if (room >= 32) return Store32(p, v);
  alignas(32) std::uint8_t bytes[32];
  Store32(bytes, v);
  std::memcpy(p, bytes, static_cast<std::size_t>(room));
}

template <typename Map>
DATFILE_AVX2_INLINE void PaintEveryOtherWith(const Map& map, const std::uint8_t* src, std::size_t count,
                                            std::uint8_t* dst) {
  // The last 1 to 32 pixels go through the tail, whose 2 * count - 1 bytes
  // alone are read: the last pixel's second byte may lie past the data.
  for (; count > 32; count -= 32, src += 64, dst += 32) Store32(dst, map(EvenBytes(Load32(src), Load32(src + 32))));
  if (count == 0) return;
  alignas(32) std::uint8_t bytes[64] = {};
  std::memcpy(bytes, src, 2 * count - 1);
  StoreWithin(dst, map(EvenBytes(Load32(bytes), Load32(bytes + 32))), static_cast<std::ptrdiff_t>(count));
}

DATFILE_AVX2_TARGET void PaintEveryOtherAvx2(const std::uint8_t* src, std::size_t count, const IndexMap& map,
                                             std::uint8_t* dst) {
  DATFILE_WITH_MAP(map, PaintEveryOtherWith, src, count, dst);
}

// Pixels k to k + 31 of a run whose bytes start at src: 0 from the
// visible'th on. Two-byte pixels (two_bytes all ones) take their second bytes.
template <bool kFormat23>
DATFILE_AVX2_INLINE __m256i RunBytes(const std::uint8_t* src, int k, __m256i two_bytes, __m256i visible,
                                     __m256i lanes) {
  __m256i bytes = Load32(src + k);
  if constexpr (kFormat23) {
    bytes = _mm256_blendv_epi8(bytes, OddBytes(Load32(src + 2 * k), Load32(src + 2 * k + 32)), two_bytes);
  }
  return _mm256_and_si256(bytes,
                          _mm256_cmpgt_epi8(visible, _mm256_add_epi8(lanes, _mm256_set1_epi8(static_cast<char>(k)))));
}

// Formats 7 and 23 a row at a time: the walk copies each run's bytes (every
// byte, or every second one) into the row, 32 at a time with zeros past the
// run, which is harmless, since nothing at or after the run's end in the
// row or in the rows below is painted yet; then the row goes through the map
// in place. Unpainted pixels hold 0 and the palette map sends 0 to 0 (entry
// 0 is the first holding its colour), so they stay 0. A run's one- or
// two-byte kind is chosen without a branch, which the mix of kinds would
// mispredict; so are the first 64 pixels.
template <bool kFormat23, typename Map>
DATFILE_AVX2_INLINE void PaintRunLengthWith(const Map& map, const std::uint8_t* data, std::size_t n,
                                           std::int64_t width, std::int64_t height, std::uint8_t* out) {
  constexpr unsigned kFirstSkip = kFormat23 ? 0xC0 : 0x80;
  // The bytes a run's copy may read: 128 pixels' worth.
  constexpr std::size_t kReach = kFormat23 ? 256 : 128;
  alignas(32) std::uint8_t last_bytes[kReach] = {};
  const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  std::uint8_t* const end = out + width * height;
  std::size_t pos = 0;
  bool more = true;
  // Rows only go down: past the last one nothing more is painted.
  for (std::int64_t y = 0; more && pos + 1 < n && y < height; ++y) {
    std::uint8_t* const row = out + y * width;
    std::int64_t x = 0;
    for (unsigned operations = data[pos++]; operations > 0; --operations) {
      if (pos >= n) {
        more = false;
        break;
      }
      const unsigned b = data[pos++];
      if (b >= kFirstSkip) {
        x += b - kFirstSkip;
        continue;
      }
      // Here b < 0x80 is a one-byte run of b pixels; in format 23, b in
      // 0x80..0xBF a two-byte run of b - 0x80, whose second bytes are the
      // indices.
      const unsigned two = kFormat23 ? b >> 7 : 0;
      const std::size_t wanted = b & 0x7F;
      const std::size_t count = std::min(wanted, (n - pos) >> two);
      const auto visible = static_cast<int>(std::clamp<std::int64_t>(width - x, 0, static_cast<std::int64_t>(count)));
      const std::uint8_t* src = data + pos;
      if (n - pos < kReach) {
        std::memcpy(last_bytes, src, n - pos);
        src = last_bytes;
      }
      std::uint8_t* const dst = row + std::min(x, width);
      const __m256i two_bytes = _mm256_set1_epi8(static_cast<char>(-static_cast<int>(two)));
      const __m256i visible_bytes = _mm256_set1_epi8(static_cast<char>(visible));
      if (end - dst >= 128) {
        // Room for the longest run: no store is cut short.
        Store32(dst, RunBytes<kFormat23>(src, 0, two_bytes, visible_bytes, lanes));
        Store32(dst + 32, RunBytes<kFormat23>(src, 32, two_bytes, visible_bytes, lanes));
        if (visible > 64) {
          Store32(dst + 64, RunBytes<kFormat23>(src, 64, two_bytes, visible_bytes, lanes));
          if (visible > 96) Store32(dst + 96, RunBytes<kFormat23>(src, 96, two_bytes, visible_bytes, lanes));
        }
      } else {
        for (int k = 0; k < 64 || k < visible; k += 32) {
          const std::ptrdiff_t room = (end - dst) - k;
          if (room > 0) StoreWithin(dst + k, RunBytes<kFormat23>(src, k, two_bytes, visible_bytes, lanes), room);
        }
      }
      x += static_cast<std::int64_t>(count);
      pos += count << two;
      if (count < wanted) {
        more = false;
        break;
      }
    }
    if constexpr (!Map::kIdentity) {
      const std::int64_t painted = std::min(x, width);
      for (std::int64_t k = 0; k < painted; k += 32) {
        std::uint8_t* const at = row + k;
        if (end - at >= 32) {
          Store32(at, map(Load32(at)));
        } else {
          alignas(32) std::uint8_t bytes[32] = {};
          std::memcpy(bytes, at, static_cast<std::size_t>(end - at));
          StoreWithin(at, map(Load32(bytes)), end - at);
        }
      }
    }
  }
}

template <bool kFormat23>
DATFILE_AVX2_TARGET void PaintRunLengthAvx2(const std::uint8_t* data, std::size_t n, const IndexMap& map,
                                            std::int64_t width, std::int64_t height, std::uint8_t* out) {
  DATFILE_WITH_MAP(map, PaintRunLengthWith<kFormat23>, data, n, width, height, out);
}

// Mode Both, 32 pixels at a time: opaque and clear pixels through their
// maps, while the translucent ones' places are queued, eight lanes at a time
// without a branch on each (their number varies too much to predict), and
// their keys into the rows kept; then the queue's pixels one by one from
// their rows (made when a pixel first needs one), in a loop that ends once
// per stretch.
template <typename Map, typename MakeRow>
DATFILE_AVX2_INLINE void PaintBothWith(const Map& palette, const std::uint8_t* src, std::size_t count,
                                      std::uint8_t* dst, const BothMaps& maps, const IndexMap& row_made,
                                      const std::uint8_t* rows, MakeRow& make_row) {
  constexpr std::size_t kStretch = 4096;  // pixels
  alignas(32) std::uint32_t queue[kStretch + 8];
  alignas(32) std::uint16_t keys[kStretch];
  const __m256i swap_bytes = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                              7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i black = _mm256_set1_epi8(static_cast<char>(maps.black));
  const __m256i last_index = _mm256_set1_epi8(static_cast<char>(maps.palette_size - 1));
  const __m256i opaque_alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
  alignas(32) std::uint8_t last_bytes[64] = {};
  for (std::size_t stretch = 0; stretch < count; stretch += kStretch, src += 2 * kStretch, dst += kStretch) {
    const std::size_t pixels = std::min(kStretch, count - stretch);
    std::size_t queued = 0;
    for (std::size_t done = 0; done < pixels; done += 32) {
      const std::size_t n = std::min<std::size_t>(32, pixels - done);
      const std::uint8_t* bytes = src + 2 * done;
      if (n < 32) {
        std::memcpy(last_bytes, bytes, 2 * n);
        bytes = last_bytes;
      }
      const __m256i low = Load32(bytes), high = Load32(bytes + 32);
      // Indices and alphas with pixels 8-15 and 16-23 swapped (packing
      // works within 128-bit lanes): the output is put in order once, the
      // translucent pixels' mask by swapping its middle bytes.
      const __m256i byte = _mm256_set1_epi16(0xFF);
      const __m256i index = _mm256_packus_epi16(_mm256_and_si256(low, byte), _mm256_and_si256(high, byte));
      const __m256i alpha = _mm256_packus_epi16(_mm256_srli_epi16(low, 8), _mm256_srli_epi16(high, 8));
      const __m256i clear = _mm256_cmpeq_epi8(alpha, _mm256_setzero_si256());
      const __m256i in_palette = _mm256_cmpeq_epi8(_mm256_min_epu8(index, last_index), index);
      const __m256i out = _mm256_blendv_epi8(palette(index), _mm256_and_si256(in_palette, black), clear);
      StoreWithin(dst + done, _mm256_permute4x64_epi64(out, 0xD8), static_cast<std::ptrdiff_t>(n));
      const auto opaque_or_clear = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_or_si256(clear, _mm256_cmpeq_epi8(alpha, opaque_alpha))));
      const std::uint32_t swapped = ~opaque_or_clear;
      const std::uint32_t translucent =
          ((swapped & 0xFF0000FFu) | (swapped >> 8 & 0xFF00u) | (swapped << 8 & 0xFF0000u)) &
          static_cast<std::uint32_t>((std::uint64_t{1} << n) - 1);
      if (translucent == 0) continue;
      // The rows' keys of the block's pixels, index << 8 | alpha: each
      // pixel's two bytes swapped.
      Store32(reinterpret_cast<std::uint8_t*>(keys + done), _mm256_shuffle_epi8(low, swap_bytes));
      Store32(reinterpret_cast<std::uint8_t*>(keys + done + 16), _mm256_shuffle_epi8(high, swap_bytes));
      for (unsigned q = 0; q < 4; ++q) {
        const std::uint32_t lanes = translucent >> (8 * q) & 0xFF;
        const __m256i places = _mm256_add_epi32(
            _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kSetBitPositions[lanes]))),
            _mm256_set1_epi32(static_cast<int>(done + 8 * q)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(queue + queued), places);
        queued += static_cast<std::size_t>(std::popcount(lanes));
      }
    }
    // Once every row is made, the loop makes no call, and keeps its
    // pointers in registers.
    if (EveryRowMade(row_made)) {
#pragma GCC unroll 4
      for (std::size_t k = 0; k < queued; ++k) dst[queue[k]] = rows[keys[queue[k]]];
      continue;
    }
    for (std::size_t k = 0; k < queued; ++k) {
      const std::uint16_t key = keys[queue[k]];
      if (row_made[key >> 8] == 0) make_row(key >> 8);
      dst[queue[k]] = rows[key];
    }
  }
}

template <typename MakeRow>
DATFILE_AVX2_TARGET void PaintBothAvx2(const std::uint8_t* src, std::size_t count, std::uint8_t* dst,
                                       const BothMaps& maps, const IndexMap& row_made, const std::uint8_t* rows,
                                       MakeRow&& make_row) {
  DATFILE_WITH_MAP(*maps.palette, PaintBothWith, src, count, dst, maps, row_made, rows, make_row);
}

#endif

}  // namespace

void PaintRunLength(const tPIX& pixels, bool format23, const IndexMap& map, std::int32_t width,
                    std::int32_t height, std::uint8_t* out) {
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx512)) {
    (format23 ? PaintRunLengthVector<true> : PaintRunLengthVector<false>)(
        pixels.data(), pixels.size(), map, width, height, out);
    return;
  }
#endif
  // Format 7 through a map that needs no table runs the portable code at
  // AVX2 too: its run copies of a fixed size beat the AVX2 kernel's masked
  // 64-byte ones (1.2x a memcpy against 1.5x).
  const unsigned kept = KeptBelow(map);
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx2) && (format23 || kept == 0)) {
    (format23 ? PaintRunLengthAvx2<true> : PaintRunLengthAvx2<false>)(pixels.data(), pixels.size(), map, width,
                                                                        height, out);
    return;
  }
#endif
  PaintRunLengthPlain(pixels, format23, map, kept, width, height, out);
}

void PaintEveryOther(const std::uint8_t* src, std::size_t count, const IndexMap& map,
                     std::uint8_t* dst) {
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx512)) {
    PaintEveryOtherVector(src, count, map, dst);
    return;
  }
  if (KernelsAtLeast(KernelLevel::Avx2)) {
    PaintEveryOtherAvx2(src, count, map, dst);
    return;
  }
#endif
  PaintEveryOtherPlain(src, count, map, dst);
}

IndexPainter::IndexPainter(const Colour* colours, int count)
    : colours_(colours), count_(std::clamp(count, 0, 256)), finder_(colours, count_) {
  // A palette colour is its own nearest, at the first entry holding it: an
  // open-addressing table of the colours seen so far finds that entry.
  constexpr std::uint32_t kSlots = 512;
  std::array<std::int16_t, kSlots> first;
  first.fill(-1);
  for (int k = 0; k < count_; ++k) {
    const Colour colour = colours[k] & 0xFFFFFFu;
    std::uint32_t slot = (colour * 0x9E3779B1u) >> 23;
    while (first[slot] >= 0 && (colours[first[slot]] & 0xFFFFFFu) != colour) {
      slot = (slot + 1) % kSlots;
    }
    if (first[slot] < 0) first[slot] = static_cast<std::int16_t>(k);
    palette_map_[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(first[slot]);
  }
}

IndexMap IndexPainter::GreyMap() {
  // The greys (a, a, a) are white's ramp.
  IndexMap map{};
  finder_.NearestAlongRamp(0xFFFFFFu, map.data());
  return map;
}

void IndexPainter::MakeRow(unsigned index) {
  if (row_made_[index] != 0) return;
  // Entries holding the same colour give the same colours at every alpha:
  // the row of the first such entry is made once for all of them.
  const unsigned first = palette_map_[index];
  std::uint8_t* const row = rows_.data() + (index << 8);
  if (row_made_[first] == 0) {
    finder_.NearestAlongRamp(colours_[first], rows_.data() + (first << 8));
    row_made_[first] = 0xFF;
  }
  if (first != index) std::copy_n(rows_.data() + (first << 8), 256, row);
  row_made_[index] = 0xFF;
}

void IndexPainter::PaintBoth(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
  if (rows_.empty()) {
    rows_.assign(kRowsSize, 0);
    // Rows past the palette are 0 throughout, and made.
    std::fill(row_made_.begin() + count_, row_made_.end(), std::uint8_t{0xFF});
  }
  const BothMaps maps{&palette_map_, count_ > 0 ? finder_.Nearest(0) : std::uint8_t{0},
                      static_cast<unsigned>(count_)};
  const auto make_row = [this](unsigned index) { MakeRow(index); };
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx512)) {
    return PaintBothVector(src, count, dst, maps, row_made_, rows_.data(), make_row);
  }
  if (KernelsAtLeast(KernelLevel::Avx2)) {
    return PaintBothAvx2(src, count, dst, maps, row_made_, rows_.data(), make_row);
  }
#endif
  PaintBothPlain(src, count, dst, maps, row_made_, rows_.data(), make_row);
}

}  // namespace datfile
