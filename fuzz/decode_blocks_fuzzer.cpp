// The BC7, BC3, BC5, BC1 and BC2 block decoders: the input is cut into
// 16-byte blocks (a last short one padded with zeros) and each block goes to
// all five (BC1 reads its first 8 bytes).
// Every byte of the 64-byte output must be written: each block is decoded
// twice, over outputs filled with 0x00 and with 0xFF, and the two must agree.
// BC5's blue and alpha are 0 and 255, BC1's alpha is 255 with four colours
// (c0 > c1) and 0 or 255 with three, and a BC7 block whose first byte is 0
// decodes to zeros. All of it at each kernel level the processor has: BC7
// blocks are decoded by the portable code too, which must give each level's
// bytes. Then the row decoders over the input's whole blocks, read where they
// lie: each tile must be its block decoder's, and nothing past the row's
// tiles may be written.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "codec/block_decode_portable.h"
#include "datfile/block_decode.h"
#include "each_kernel_level.h"
#include "fuzz_check.h"

namespace {

using Decoder = void (*)(const std::uint8_t*, std::uint8_t*);
using RowDecoder = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t);

std::array<std::uint8_t, 64> DecodeFully(Decoder decode, const std::uint8_t* block) {
  std::array<std::uint8_t, 64> over_zeros, over_ones;
  over_zeros.fill(0x00);
  over_ones.fill(0xFF);
  decode(block, over_zeros.data());
  decode(block, over_ones.data());
  FUZZ_CHECK(over_zeros == over_ones);
  return over_zeros;
}

void CheckBlocks(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at < size; at += datfile::kBlockBytes) {
    std::uint8_t block[datfile::kBlockBytes] = {};
    std::memcpy(block, data + at, std::min(datfile::kBlockBytes, size - at));

    const auto bc7 = DecodeFully(&datfile::DecodeBc7Block, block);
    FUZZ_CHECK(bc7 == DecodeFully(&datfile::block_decode_detail::DecodeBc7Portable, block));
    if (block[0] == 0) {
      FUZZ_CHECK(std::all_of(bc7.begin(), bc7.end(), [](std::uint8_t b) { return b == 0; }));
    }
    DecodeFully(&datfile::DecodeBc3Block, block);
    const auto bc5 = DecodeFully(&datfile::DecodeBc5Block, block);
    for (std::size_t pixel = 0; pixel < 16; ++pixel) {
      FUZZ_CHECK(bc5[4 * pixel + 2] == 0 && bc5[4 * pixel + 3] == 255);
    }
    const auto bc1 = DecodeFully(&datfile::DecodeBc1Block, block);
    const bool four_colours = (block[0] | block[1] << 8) > (block[2] | block[3] << 8);
    for (std::size_t pixel = 0; pixel < 16; ++pixel) {
      const std::uint8_t alpha = bc1[4 * pixel + 3];
      FUZZ_CHECK(alpha == 255 || (!four_colours && alpha == 0));
    }
    DecodeFully(&datfile::DecodeBc2Block, block);
  }

  constexpr std::uint8_t kUnwritten = 0xA5;
  const std::size_t count = size / datfile::kBlockBytes;
  const std::size_t stride = 16 * count + 16;
  std::vector<std::uint8_t> rows(4 * stride);
  for (const auto& [decode_row, decode_block] :
       {std::pair<RowDecoder, Decoder>{&datfile::DecodeBc7Row, &datfile::DecodeBc7Block},
        {&datfile::DecodeBc3Row, &datfile::DecodeBc3Block},
        {&datfile::DecodeBc5Row, &datfile::DecodeBc5Block},
        {&datfile::DecodeBc2Row, &datfile::DecodeBc2Block}}) {
    std::fill(rows.begin(), rows.end(), kUnwritten);
    decode_row(data, count, rows.data(), stride);
    for (std::size_t k = 0; k < count; ++k) {
      std::uint8_t tile[64];
      decode_block(data + datfile::kBlockBytes * k, tile);
      for (std::size_t row = 0; row < 4; ++row) {
        FUZZ_CHECK(std::memcmp(rows.data() + row * stride + 16 * k, tile + 16 * row, 16) == 0);
      }
    }
    for (std::size_t row = 0; row < 4; ++row) {
      FUZZ_CHECK(std::all_of(rows.begin() + row * stride + 16 * count,
                             rows.begin() + (row + 1) * stride,
                             [](std::uint8_t b) { return b == kUnwritten; }));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora_fuzz::ForEachKernelLevel([&](datfile::KernelLevel) { CheckBlocks(data, size); });
  return 0;
}
