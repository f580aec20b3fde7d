#include "datfile/png.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include <libdeflate.h>

namespace datfile {
namespace {

// libdeflate's level 1. Measured on a 1024 x 1024 photograph and on game art
// of the real file, filtered as below: it writes files 1.02x the size of
// zlib's level 6 in about a tenth of zlib 6's time and half of libdeflate's
// level 6 (which saves 0.5-1.5%); zlib's own level 1 is slower and larger.
constexpr int kCompressionLevel = 1;

constexpr std::size_t kBytesPerPixel = 4;
// IDAT chunks of at most this many bytes: a chunk's length field holds at most
// 2^31 - 1, and a picture of kMaxPixels can compress to more.
constexpr std::size_t kMaxIdatLength = std::size_t{1} << 30;

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilterCount };

struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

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
// the usual estimate of how well it compresses.
std::uint64_t Cost(const std::uint8_t* row, std::size_t length) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t v = row[i];
    sum += v < 128 ? v : 256u - v;
  }
  return sum;
}

// The residuals of the four predicting filters for one row, each its own
// loop over raw bytes only (no residual feeds the next), so that the compiler
// vectorises them. up is a row of zeros for the first row.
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
  for (std::size_t i = b; i < length; ++i) {
    const int left = row[i - b];
    const int top = up[i];
    const int corner = up[i - b];
    // With p = left + top - corner: p - left, p - top, p - corner.
    const int pa_signed = top - corner;
    const int pb_signed = left - corner;
    const int pc_signed = pa_signed + pb_signed;
    const int pa = pa_signed < 0 ? -pa_signed : pa_signed;
    const int pb = pb_signed < 0 ? -pb_signed : pb_signed;
    const int pc = pc_signed < 0 ? -pc_signed : pc_signed;
    const int predicted = (pa <= pb && pa <= pc) ? left : (pb <= pc ? top : corner);
    paeth[i] = static_cast<std::uint8_t>(row[i] - predicted);
  }
}

// The filtered scanlines: per row a filter byte and the residuals of the
// filter whose cost is least (None on a tie, then the lower filter number).
std::vector<std::uint8_t> FilteredRows(const RgbaImage& image) {
  const std::size_t length = static_cast<std::size_t>(image.width) * kBytesPerPixel;
  const auto height = static_cast<std::size_t>(image.height);
  std::vector<std::uint8_t> out((length + 1) * height);
  // The residuals of Sub, Up, Average and Paeth, then a row of zeros.
  std::vector<std::uint8_t> scratch(length * kFilterCount, 0);
  std::uint8_t* sub = scratch.data();
  std::uint8_t* above = sub + length;
  std::uint8_t* average = above + length;
  std::uint8_t* paeth = average + length;
  const std::uint8_t* zeros = paeth + length;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = image.pixels.data() + y * length;
    FilterRow(row, y == 0 ? zeros : row - length, length, sub, above, average, paeth);
    const std::array<const std::uint8_t*, kFilterCount> candidates = {row, sub, above, average, paeth};
    std::size_t best = kNone;
    std::uint64_t best_cost = Cost(row, length);
    for (std::size_t f = kSub; f < kFilterCount; ++f) {
      const std::uint64_t cost = Cost(candidates[f], length);
      if (cost < best_cost) {
        best_cost = cost;
        best = f;
      }
    }
    std::uint8_t* line = out.data() + y * (length + 1);
    line[0] = static_cast<std::uint8_t>(best);
    std::memcpy(line + 1, candidates[best], length);
  }
  return out;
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
  const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) return {};
  const std::vector<std::uint8_t> rows = FilteredRows(image);
  std::vector<std::uint8_t> stream(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
  const std::size_t compressed =
      libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), stream.data(), stream.size());
  if (compressed == 0) return {};  // cannot happen with the bound's room

  std::vector<std::uint8_t> out;
  out.reserve(kSignature.size() + 25 + compressed + 12 * (compressed / kMaxIdatLength + 1) + 12);
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> header;
  PutBigEndian32(header, static_cast<std::uint32_t>(image.width));
  PutBigEndian32(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {8, 6, 0, 0, 0});
  PutChunk(out, "IHDR", header.data(), header.size());
  for (std::size_t at = 0; at < compressed; at += kMaxIdatLength) {
    PutChunk(out, "IDAT", stream.data() + at, std::min(kMaxIdatLength, compressed - at));
  }
  PutChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace datfile
