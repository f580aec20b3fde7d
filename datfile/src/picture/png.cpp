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
#include "picture/png_chunks.h"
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
enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilterCount };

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

// Fresh memory for each picture costs its page faults again (see the header):
// the thread's last buffer, when it held at most two 1024 x 1024 pictures'
// filtered rows and stream.
struct KeptMemory {
  static constexpr std::size_t kMostBytes = std::size_t{16} << 20;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};
KeptMemory& ThreadKept() {
  thread_local KeptMemory kept;
  return kept;
}

}  // namespace

void PutPngChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> head,
                 std::span<const std::uint8_t> body) {
  PutBigEndian32(out, static_cast<std::uint32_t>(head.size() + body.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBigEndian32(out, libdeflate_crc32(0, out.data() + type_at, out.size() - type_at));
}

// IHDR, 13 bytes: width (4 bytes), height (4), then a byte each: bit depth
// 8, colour type 6 (RGBA), compression method 0 (deflate), filter method 0
// (the five row filters), interlace method 0 (none).
void PutPngHeader(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height) {
  out.insert(out.end(), kPngSignature.begin(), kPngSignature.end());
  std::vector<std::uint8_t> header;
  PutBigEndian32(header, width);
  PutBigEndian32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  PutPngChunk(out, "IHDR", header);
}

// fdAT: sequence number (4 bytes), then the frame's stream slice; IDAT: the
// slice alone.
void PutPngImageData(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> stream, std::uint32_t* sequence) {
  for (std::size_t at = 0; at < stream.size(); at += kMaxPngChunkData) {
    const auto slice = stream.subspan(at, std::min(kMaxPngChunkData, stream.size() - at));
    if (sequence == nullptr) {
      PutPngChunk(out, "IDAT", slice);
      continue;
    }
    std::vector<std::uint8_t> number;
    PutBigEndian32(number, (*sequence)++);
    PutPngChunk(out, "fdAT", number, slice);
  }
}

// The memory holds the filtered rows, then the compressor's room for its
// worst case; its bytes are left uninitialised, unlike a vector's: they are
// written before they are read, and pages never touched cost nothing.
PngPictureStream::PngPictureStream(const RgbaImage& image) {
  const std::size_t row_length = static_cast<std::size_t>(image.width) * kBytesPerPixel + 1;
  const std::size_t rows_size = row_length * static_cast<std::size_t>(image.height);
  const std::size_t bound = ScanlinesZlibBound(rows_size);
  if (bound > SIZE_MAX - rows_size) return;  // a 32-bit build's limit
  KeptMemory& kept = ThreadKept();
  if (kept.bytes && kept.size >= rows_size + bound) {
    memory_ = std::move(kept.bytes);
    capacity_ = kept.size;
  } else {
    kept.bytes.reset();
    memory_.reset(new (std::nothrow) std::uint8_t[rows_size + bound]);
    capacity_ = rows_size + bound;
  }
  kept.size = 0;
  if (!memory_) return;
  std::uint8_t* rows = memory_.get();
  std::uint8_t* stream = rows + rows_size;
  FilterRows(image, rows);
  stream_ = stream;
  size_ = CompressScanlines({rows, rows_size}, row_length, stream);
}

PngPictureStream::~PngPictureStream() {
  if (memory_ && capacity_ <= KeptMemory::kMostBytes) ThreadKept() = {std::move(memory_), capacity_};
}

// Layout: the signature; IHDR; IDAT chunks holding one zlib stream of the
// filtered rows; an empty IEND.
std::vector<std::uint8_t> EncodePng(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * kBytesPerPixel) {
    return {};
  }
  const PngPictureStream stream(image);
  const std::span<const std::uint8_t> compressed = stream.bytes();
  if (compressed.empty()) return {};

  std::vector<std::uint8_t> out;
  out.reserve(kPngSignature.size() + 25 + compressed.size() +
              kPngChunkFraming * (compressed.size() / kMaxPngChunkData + 2));
  PutPngHeader(out, static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height));
  PutPngImageData(out, compressed);
  PutPngChunk(out, "IEND", {});
  return out;
}

}  // namespace datfile
