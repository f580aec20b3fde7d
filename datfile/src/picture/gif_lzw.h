// GIF's variable-width LZW, both ways: the pixel kernels under picture/gif.cpp.
//
// A frame's indices are a stream of codes, packed least significant bit
// first. With a minimum code size m (2 to 8), codes below 2^m are the
// indices themselves, 2^m is the clear code (empty the table, widths back to
// m + 1 bits), 2^m + 1 the end code, and every code after the first since a
// clear adds one string to the table: the previous code's string and the
// first index of this one. Codes start m + 1 bits wide and grow by one bit
// when the table's next free code reaches 2^width, up to 12 bits (4096
// codes). A full table stays as it is until a clear; the decoder then adds
// nothing, and an encoder may go on with 12-bit codes (a "deferred clear").
// The bytes are cut into sub-blocks: a length byte of 1 to 255, that many
// bytes, and after the last a length byte of 0, the block terminator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace datfile {

inline constexpr int kGifMaxCodeBits = 12;
inline constexpr std::uint32_t kGifMaxCodes = 1u << kGifMaxCodeBits;

// Appends a frame's image data: the minimum code size byte, the code
// stream in sub-blocks and the block terminator. Starts with a clear code,
// and clears whenever the table fills. Every index is below 2^min_code_size
// (2 to 8).
void AppendGifLzw(std::span<const std::uint8_t> indices, int min_code_size, std::vector<std::uint8_t>& out);

// Why a decode stopped.
enum class LzwEnd {
  Filled,       // every output index has a value; what follows is not read
  EndCode,      // the end code came first
  DataEnd,      // the sub-blocks ran out first: a terminator, or the end of the span
  CorruptCode,  // a code that is not in the table (after a clear, anything but an index)
};

struct LzwDecoded {
  std::size_t decoded = 0;  // how many of out's first indices have a value
  LzwEnd end = LzwEnd::Filled;
};

// The decoder's table, 24 KiB: a decoder may sit on the stack.
class GifLzwDecoder {
 public:
  // Decodes the codes in sub_blocks (the sub-blocks after the minimum code
  // size byte, with or without the terminator) into out, in order, writing
  // nothing past its end. min_code_size is 2 to 8.
  LzwDecoded Decode(std::span<const std::uint8_t> sub_blocks, int min_code_size, std::span<std::uint8_t> out);

 private:
  // Each code's string as the code before its last index, that index, and
  // its first index and length.
  std::array<std::uint16_t, kGifMaxCodes> prefix_{};
  std::array<std::uint8_t, kGifMaxCodes> suffix_{};
  std::array<std::uint8_t, kGifMaxCodes> first_{};
  std::array<std::uint16_t, kGifMaxCodes> length_{};
};

}  // namespace datfile
