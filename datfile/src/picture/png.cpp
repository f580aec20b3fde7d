#include "datfile/png.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <libdeflate.h>

#include "codec/kernels/avx512_warnings.h"
#include "codec/kernels/kernel_targets.h"
#include "picture/png_deflate.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef DATFILE_X86_KERNELS
#include <immintrin.h>
#endif

namespace datfile {
namespace {

constexpr std::size_t kBytesPerPixel = 4;
// IDAT chunks of at most this many bytes: a chunk's length field holds at most
// 2^31 - 1, and a picture of kMaxPixels can compress to more.
constexpr std::size_t kMaxIdatLength = std::size_t{1} << 30;

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilterCount };

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk: length, type, data, CRC-32 of type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data,
              std::size_t length) {
  PutBigEndian32(out, static_cast<std::uint32_t>(length));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + length);
  PutBigEndian32(out, libdeflate_crc32(0, out.data() + type_at, 4 + length));
}

// The cost of a filtered row: the sum of its bytes read as signed magnitudes,
// min(v, 256 - v), the usual estimate of how well it compresses. With SSE2
// (every x86-64) sixteen bytes at a time: the unsigned minimum of v and -v,
// summed by psadbw.
std::uint64_t Cost(const std::uint8_t* row, std::size_t length) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  __m128i sums = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
  }
  sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; i < length; ++i) {
    const std::uint8_t v = row[i];
    sum += v < 128 ? v : 256u - v;
  }
  return sum;
}

#ifdef DATFILE_X86_KERNELS
DATFILE_AVX512_WARNINGS_OFF
// The same with 512-bit vectors: the sums of 64 bytes at a time.
__attribute__((target("avx512f,avx512bw"))) std::uint64_t CostAvx512(const std::uint8_t* row,
                                                                     std::size_t length) {
  __m512i sums = _mm512_setzero_si512();
  const __m512i zero = _mm512_setzero_si512();
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const __m512i v = _mm512_loadu_si512(row + i);
    sums = _mm512_add_epi64(sums, _mm512_sad_epu8(_mm512_min_epu8(v, _mm512_sub_epi8(zero, v)), zero));
  }
  return static_cast<std::uint64_t>(_mm512_reduce_add_epi64(sums)) + Cost(row + i, length - i);
}
DATFILE_AVX512_WARNINGS_ON

// And with 256-bit vectors, 32 bytes at a time.
DATFILE_AVX2_TARGET std::uint64_t CostAvx2(const std::uint8_t* row, std::size_t length) {
  __m256i sums = _mm256_setzero_si256();
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero));
  }
  const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves)) +
         static_cast<std::uint64_t>(_mm_extract_epi64(halves, 1)) + Cost(row + i, length - i);
}
#endif

// The residuals of the four predicting filters for one row, each its own
// loop over raw bytes only (no residual feeds the next), so that the compiler
// vectorises them (as wide as the function it is inlined into allows). up is
// a row of zeros for the first row.
#if defined(__GNUC__) || defined(__clang__)
inline __attribute__((always_inline))
#else
inline
#endif
void FilterRow(const std::uint8_t* row, const std::uint8_t* up, std::size_t length,
               std::uint8_t* sub, std::uint8_t* above, std::uint8_t* average, std::uint8_t* paeth) {
  const std::size_t b = kBytesPerPixel;
  for (std::size_t i = 0; i < b; ++i) {
    sub[i] = row[i];
    above[i] = static_cast<std::uint8_t>(row[i] - up[i]);
    average[i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
    paeth[i] = static_cast<std::uint8_t>(row[i] - up[i]);  // a = c = 0: Paeth predicts b
  }
  for (std::size_t i = b; i < length; ++i) sub[i] = static_cast<std::uint8_t>(row[i] - row[i - b]);
  for (std::size_t i = b; i < length; ++i) above[i] = static_cast<std::uint8_t>(row[i] - up[i]);
  for (std::size_t i = b; i < length; ++i) {
    average[i] = static_cast<std::uint8_t>(row[i] - ((row[i - b] + up[i]) >> 1));
  }
  // 16-bit lanes hold every difference of two bytes and twice over: the
  // compiler packs twice as many to a vector as with int.
  for (std::size_t i = b; i < length; ++i) {
    const std::int16_t left = row[i - b];
    const std::int16_t top = up[i];
    const std::int16_t corner = up[i - b];
    // With p = left + top - corner: p - left, p - top, p - corner.
    const auto pa_signed = static_cast<std::int16_t>(top - corner);
    const auto pb_signed = static_cast<std::int16_t>(left - corner);
    const auto pc_signed = static_cast<std::int16_t>(pa_signed + pb_signed);
    const auto pa = static_cast<std::int16_t>(pa_signed < 0 ? -pa_signed : pa_signed);
    const auto pb = static_cast<std::int16_t>(pb_signed < 0 ? -pb_signed : pb_signed);
    const auto pc = static_cast<std::int16_t>(pc_signed < 0 ? -pc_signed : pc_signed);
    const std::int16_t predicted = (pa <= pb && pa <= pc) ? left : (pb <= pc ? top : corner);
    paeth[i] = static_cast<std::uint8_t>(row[i] - predicted);
  }
}

void FilterRowPlain(const std::uint8_t* row, const std::uint8_t* up, std::size_t length, std::uint8_t* sub,
                    std::uint8_t* above, std::uint8_t* average, std::uint8_t* paeth) {
  FilterRow(row, up, length, sub, above, average, paeth);
}

#ifdef DATFILE_X86_KERNELS
__attribute__((target("avx512f,avx512bw"))) void FilterRowAvx512(
    const std::uint8_t* row, const std::uint8_t* up, std::size_t length, std::uint8_t* sub, std::uint8_t* above,
    std::uint8_t* average, std::uint8_t* paeth) {
  FilterRow(row, up, length, sub, above, average, paeth);
}

DATFILE_AVX2_TARGET void FilterRowAvx2(const std::uint8_t* row, const std::uint8_t* up, std::size_t length,
                                       std::uint8_t* sub, std::uint8_t* above, std::uint8_t* average,
                                       std::uint8_t* paeth) {
  FilterRow(row, up, length, sub, above, average, paeth);
}
#endif

// Working memory for one picture: its filtered rows, then the compressor's
// room for its worst case. Bytes left uninitialised, unlike a vector's: they
// are written before they are read, and pages never touched cost nothing.
// Fresh memory costs a page fault per 4 KiB on first touch, a tenth of the
// time of a 1024 x 1024 picture, so each thread keeps its last buffer for its
// next picture when it holds at most kKeptBytes (two such pictures' worth);
// larger ones are freed after use. Null data when memory runs out.
class WorkingMemory {
 public:
  explicit WorkingMemory(std::size_t size) {
    Kept& kept = ThreadKept();
    if (kept.bytes && kept.size >= size) {
      bytes_ = std::move(kept.bytes);
      size_ = kept.size;
    } else {
      kept.bytes.reset();
      bytes_.reset(new (std::nothrow) std::uint8_t[size]);
      size_ = size;
    }
    kept.size = 0;
  }
  ~WorkingMemory() {
    if (bytes_ && size_ <= kKeptBytes) ThreadKept() = {std::move(bytes_), size_};
  }
  WorkingMemory(const WorkingMemory&) = delete;
  WorkingMemory& operator=(const WorkingMemory&) = delete;

  std::uint8_t* data() const { return bytes_.get(); }

 private:
  static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
  struct Kept {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };
  static Kept& ThreadKept() {
    thread_local Kept kept;
    return kept;
  }
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

using RowFilter = void (*)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint8_t*, std::uint8_t*,
                           std::uint8_t*, std::uint8_t*);
using RowCost = std::uint64_t (*)(const std::uint8_t*, std::size_t);

// Writes the filtered scanlines to out: per row a filter byte and the
// residuals of the filter whose cost is least (None on a tie, then the lower
// filter number). The vector kernels give the same bytes, faster.
template <RowFilter kFilter, RowCost kCost>
void FilterRowsWith(const RgbaImage& image, std::uint8_t* out) {
  const std::size_t length = static_cast<std::size_t>(image.width) * kBytesPerPixel;
  const auto height = static_cast<std::size_t>(image.height);
  // The residuals of Sub, Up, Average and Paeth, then a row of zeros.
  std::vector<std::uint8_t> scratch(length * kFilterCount, 0);
  std::uint8_t* sub = scratch.data();
  std::uint8_t* above = sub + length;
  std::uint8_t* average = above + length;
  std::uint8_t* paeth = average + length;
  const std::uint8_t* zeros = paeth + length;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = image.pixels.data() + y * length;
    kFilter(row, y == 0 ? zeros : row - length, length, sub, above, average, paeth);
    const std::array<const std::uint8_t*, kFilterCount> candidates = {row, sub, above, average, paeth};
    std::size_t best = kNone;
    std::uint64_t best_cost = kCost(row, length);
    for (std::size_t f = kSub; f < kFilterCount; ++f) {
      const std::uint64_t cost = kCost(candidates[f], length);
      if (cost < best_cost) {
        best_cost = cost;
        best = f;
      }
    }
    std::uint8_t* line = out + y * (length + 1);
    line[0] = static_cast<std::uint8_t>(best);
    std::memcpy(line + 1, candidates[best], length);
  }
}

void FilterRows(const RgbaImage& image, std::uint8_t* out) {
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx512)) return FilterRowsWith<FilterRowAvx512, CostAvx512>(image, out);
  if (KernelsAtLeast(KernelLevel::Avx2)) return FilterRowsWith<FilterRowAvx2, CostAvx2>(image, out);
#endif
  FilterRowsWith<FilterRowPlain, Cost>(image, out);
}

}  // namespace

// Layout, big-endian: the 8-byte signature; IHDR (13 bytes: width 4, height 4,
// bit depth 8, colour type 6, compression 0, filter method 0, interlace 0);
// IDAT chunks holding one zlib stream of the filtered rows; an empty IEND.
std::vector<std::uint8_t> EncodePng(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * kBytesPerPixel) {
    return {};
  }
  const std::size_t row_length = static_cast<std::size_t>(image.width) * kBytesPerPixel + 1;
  const std::size_t rows_size = row_length * static_cast<std::size_t>(image.height);
  const std::size_t bound = ScanlinesZlibBound(rows_size);
  if (bound > SIZE_MAX - rows_size) return {};  // a 32-bit build's limit
  const WorkingMemory memory(rows_size + bound);
  if (!memory.data()) return {};
  std::uint8_t* rows = memory.data();
  std::uint8_t* stream = rows + rows_size;
  FilterRows(image, rows);
  const std::size_t compressed = CompressScanlines({rows, rows_size}, row_length, stream);
  if (compressed == 0) return {};

  std::vector<std::uint8_t> out;
  out.reserve(kSignature.size() + 25 + compressed + 12 * (compressed / kMaxIdatLength + 1) + 12);
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> header;
  PutBigEndian32(header, static_cast<std::uint32_t>(image.width));
  PutBigEndian32(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {8, 6, 0, 0, 0});
  PutChunk(out, "IHDR", header.data(), header.size());
  for (std::size_t at = 0; at < compressed; at += kMaxIdatLength) {
    PutChunk(out, "IDAT", stream + at, std::min(kMaxIdatLength, compressed - at));
  }
  PutChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace datfile
