#include "index_painter.h"

#include <algorithm>
#include <atomic>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define DATFILE_VECTOR_KERNELS 1
#include <immintrin.h>
#endif

namespace datfile {
namespace {

// The plain loops: a load, a table load and a store per pixel.
void PaintRunsPlain(const MappedRun* runs, std::size_t count, const IndexMap& map) {
  for (std::size_t r = 0; r < count; ++r) {
    const MappedRun& run = runs[r];
    const std::uint8_t* src = run.src;
    if (run.stride == 1) {
      for (std::uint32_t k = 0; k < run.count; ++k) run.dst[k] = map[src[k]];
    } else {
      for (std::uint32_t k = 0; k < run.count; ++k) run.dst[k] = map[src[2 * k]];
    }
  }
}

struct BothMaps {
  const IndexMap* palette;  // alpha 255
  const IndexMap* black;    // alpha 0
};

#ifdef DATFILE_VECTOR_KERNELS

#define DATFILE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))

bool HasVectorKernels() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2");
}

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
  return n >= 64 ? ~__mmask64{0} : _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(n));
}

// The even bytes (offset 0) or odd bytes (offset 1) of 128 bytes.
DATFILE_TARGET inline __m512i EveryOtherIndex(int offset) {
  alignas(64) std::uint8_t index[64];
  for (int k = 0; k < 64; ++k) index[k] = static_cast<std::uint8_t>(2 * k + offset);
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

DATFILE_TARGET void PaintRunsVector(const MappedRun* runs, std::size_t count, const IndexMap& map) {
  const Table table = LoadTable(map);
  const __m512i even = EveryOtherIndex(0);
  for (std::size_t r = 0; r < count; ++r) {
    const MappedRun& run = runs[r];
    const std::uint8_t* src = run.src;
    std::uint8_t* dst = run.dst;
    std::size_t left = run.count;
    if (run.stride == 1) {
      for (; left > 64; left -= 64, src += 64, dst += 64) {
        _mm512_storeu_si512(dst, Lookup(table, _mm512_loadu_si512(src)));
      }
      const __mmask64 mask = FirstBits(left);
      _mm512_mask_storeu_epi8(dst, mask, Lookup(table, _mm512_maskz_loadu_epi8(mask, src)));
    } else {
      for (; left > 64; left -= 64, src += 128, dst += 64) {
        const __m512i bytes = _mm512_permutex2var_epi8(
            _mm512_loadu_si512(src), even, _mm512_loadu_si512(src + 64));
        _mm512_storeu_si512(dst, Lookup(table, bytes));
      }
      if (left > 0) {
        _mm512_mask_storeu_epi8(dst, FirstBits(left), Lookup(table, LoadEven(src, left, even)));
      }
    }
  }
}

// Mode Both, 64 pixels at a time: opaque and clear pixels through their
// maps, translucent ones from the pair table one by one.
template <typename Resolve>
DATFILE_TARGET void PaintBothVector(const std::uint8_t* src, std::size_t count, std::uint8_t* dst,
                                    const BothMaps& maps, const std::uint16_t* pairs,
                                    std::uint16_t unknown, Resolve&& resolve) {
  const Table palette = LoadTable(*maps.palette);
  const Table black = LoadTable(*maps.black);
  const __m512i even = EveryOtherIndex(0);
  const __m512i odd = EveryOtherIndex(1);
  const __m512i opaque_alpha = _mm512_set1_epi8(static_cast<char>(0xFF));
  for (std::size_t done = 0; done < count; done += 64, src += 128, dst += 64) {
    const std::size_t n = std::min<std::size_t>(64, count - done);
    const __m512i low = _mm512_maskz_loadu_epi8(FirstBits(2 * n), src);
    const __m512i high = n > 32 ? _mm512_maskz_loadu_epi8(FirstBits(2 * n - 64), src + 64)
                                : _mm512_setzero_si512();
    const __m512i index = _mm512_permutex2var_epi8(low, even, high);
    const __m512i alpha = _mm512_permutex2var_epi8(low, odd, high);
    const __mmask64 clear = _mm512_testn_epi8_mask(alpha, alpha);
    const __mmask64 opaque = _mm512_cmpeq_epi8_mask(alpha, opaque_alpha);
    __m512i out = _mm512_mask_blend_epi8(clear, Lookup(palette, index), Lookup(black, index));
    const __mmask64 valid = FirstBits(n);
    std::uint64_t translucent = valid & ~(clear | opaque);
    if (translucent == 0) {
      _mm512_mask_storeu_epi8(dst, valid, out);
      continue;
    }
    // Known pairs first, without a branch on each; the pairs met for the
    // first time then, one by one.
    alignas(64) std::uint8_t block[64];
    _mm512_store_si512(block, out);
    std::uint64_t unresolved = 0;
    for (; translucent != 0; translucent &= translucent - 1) {
      const auto k = static_cast<unsigned>(__builtin_ctzll(translucent));
      const std::uint16_t known = pairs[src[2 * k] << 8 | src[2 * k + 1]];
      block[k] = static_cast<std::uint8_t>(known);
      unresolved |= std::uint64_t{known == unknown} << k;
    }
    for (; unresolved != 0; unresolved &= unresolved - 1) {
      const auto k = static_cast<unsigned>(__builtin_ctzll(unresolved));
      block[k] = resolve(src[2 * k], src[2 * k + 1]);
    }
    _mm512_mask_storeu_epi8(dst, valid, _mm512_load_si512(block));
  }
}

#else

bool HasVectorKernels() { return false; }

#endif

std::atomic<bool>& VectorKernelsOn() {
  static std::atomic<bool> on{HasVectorKernels()};
  return on;
}

}  // namespace

bool VectorKernelsEnabled() { return VectorKernelsOn().load(std::memory_order_relaxed); }

bool UseVectorKernels(bool use) {
  return VectorKernelsOn().exchange(use && HasVectorKernels());
}

void PaintRuns(const MappedRun* runs, std::size_t count, const IndexMap& map) {
#ifdef DATFILE_VECTOR_KERNELS
  if (VectorKernelsOn().load(std::memory_order_relaxed)) {
    PaintRunsVector(runs, count, map);
    return;
  }
#endif
  PaintRunsPlain(runs, count, map);
}

IndexPainter::IndexPainter(const Colour* colours, int count)
    : colours_(colours), count_(std::clamp(count, 0, 256)), finder_(colours, count_) {
  // A palette colour is its own nearest, at the first entry holding it: an
  // open-addressing table of the colours seen so far finds that entry.
  constexpr std::uint32_t kSlots = 512;
  std::array<std::int16_t, kSlots> first;
  first.fill(-1);
  identity_ = count_ == 256;
  for (int k = 0; k < count_; ++k) {
    const Colour colour = colours[k] & 0xFFFFFFu;
    std::uint32_t slot = (colour * 0x9E3779B1u) >> 23;
    while (first[slot] >= 0 && (colours[first[slot]] & 0xFFFFFFu) != colour) {
      slot = (slot + 1) % kSlots;
    }
    if (first[slot] < 0) first[slot] = static_cast<std::int16_t>(k);
    palette_map_[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(first[slot]);
    identity_ = identity_ && first[slot] == k;
  }
}

IndexMap IndexPainter::GreyMap() {
  IndexMap map{};
  if (count_ == 0) return map;
  for (unsigned alpha = 0; alpha < 256; ++alpha) map[alpha] = finder_.Nearest(alpha * 0x010101u);
  return map;
}

std::uint8_t IndexPainter::ResolvePair(unsigned index, unsigned alpha) {
  // Entries holding the same colour give the same colours at every alpha:
  // the pair of the first such entry is resolved once for all of them.
  const unsigned first = palette_map_[index];
  std::uint16_t& shared = pairs_[first << 8 | alpha];
  if (shared == kUnknown) {
    shared = finder_.Nearest(ScaleByAlpha(colours_[first], static_cast<std::uint8_t>(alpha)));
  }
  pairs_[index << 8 | alpha] = shared;
  return static_cast<std::uint8_t>(shared);
}

void IndexPainter::PaintBoth(const std::uint8_t* src, std::size_t count, std::uint8_t* dst) {
  IndexMap black{};
  if (pairs_.empty()) {
    pairs_.assign(std::size_t{1} << 16, kUnknown);
    const std::uint8_t black_index = count_ > 0 ? finder_.Nearest(0) : 0;
    for (unsigned index = 0; index < 256; ++index) {
      std::uint16_t* row = pairs_.data() + (index << 8);
      if (index >= static_cast<unsigned>(count_)) {
        std::fill_n(row, 256, std::uint16_t{0});
        continue;
      }
      row[0] = black_index;
      row[255] = palette_map_[index];
    }
  }
  for (unsigned index = 0; index < 256; ++index) {
    black[index] = static_cast<std::uint8_t>(pairs_[index << 8]);
  }
#ifdef DATFILE_VECTOR_KERNELS
  if (VectorKernelsOn().load(std::memory_order_relaxed)) {
    PaintBothVector(src, count, dst, BothMaps{&palette_map_, &black}, pairs_.data(), kUnknown,
                    [this](unsigned i, unsigned a) { return ResolvePair(i, a); });
    return;
  }
#endif
  const std::uint16_t* pairs = pairs_.data();
  for (std::size_t k = 0; k < count; ++k, src += 2) {
    const unsigned i = src[0], a = src[1];
    const std::uint16_t known = pairs[i << 8 | a];
    dst[k] = static_cast<std::uint8_t>(known != kUnknown ? known : ResolvePair(i, a));
  }
}

}  // namespace datfile
