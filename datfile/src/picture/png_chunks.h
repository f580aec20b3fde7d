// What the PNG and APNG code shares: the signature, big-endian numbers, the
// chunk framing, and the writers' one path from pixels to a zlib stream (rows
// filtered, then picture/png_deflate.h).
//
// A chunk, big-endian: length (4 bytes, at most 2^31 - 1: the data's length
// only), type (4 ASCII letters; an upper-case first letter marks a chunk a
// reader must understand), data, then the CRC-32 of type and data (4).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "datfile/rgba.h"

namespace datfile {

inline constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Length, type and CRC around a chunk's data.
inline constexpr std::size_t kPngChunkFraming = 12;
// PNG's four-byte numbers (lengths, sizes, counts; not the CRC) hold at most
// 2^31 - 1.
inline constexpr std::uint32_t kMaxPngNumber = 0x7FFFFFFF;
// The most data the writers put in one IDAT or fdAT chunk: a picture of
// kMaxPixels can compress to more than a length field holds.
inline constexpr std::size_t kMaxPngChunkData = std::size_t{1} << 30;

inline std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint16_t BigEndian16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

inline void PutBigEndian16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
inline void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutBigEndian16(out, value >> 16);
  PutBigEndian16(out, value);
}

// Appends a chunk whose data is head then body (fdAT's sequence number, then
// a stream slice, without copying the slice twice).
void PutPngChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> head,
                 std::span<const std::uint8_t> body = {});

// The signature and IHDR of an 8-bit RGBA, non-interlaced picture of
// width x height (both 1 to 2^31 - 1).
void PutPngHeader(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height);

// A zlib stream as image data: IDAT chunks of at most kMaxPngChunkData bytes,
// or, when sequence is given, fdAT chunks, each opening with the next
// sequence number (which *sequence then counts on past).
void PutPngImageData(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> stream,
                     std::uint32_t* sequence = nullptr);

// A picture's rows compressed for a PNG file: each row filtered by the filter
// that leaves the smallest residuals, the scanlines deflated into one zlib
// stream. image must hold width x height pixels, both at least 1. The memory
// belongs to the object; fresh memory costs a page fault per 4 KiB on first
// touch, a tenth of the time of a 1024 x 1024 picture, so each thread keeps
// its last buffer for its next picture when it holds at most two such
// pictures' worth, and larger ones are freed after use.
class PngPictureStream {
 public:
  explicit PngPictureStream(const RgbaImage& image);
  ~PngPictureStream();
  PngPictureStream(const PngPictureStream&) = delete;
  PngPictureStream& operator=(const PngPictureStream&) = delete;

  // Empty when memory could not be had (or on a 32-bit build, a picture too
  // large to address).
  std::span<const std::uint8_t> bytes() const { return {stream_, size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> memory_;
  std::size_t capacity_ = 0;
  const std::uint8_t* stream_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace datfile
