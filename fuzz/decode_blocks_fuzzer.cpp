// The BC7, BC3 and BC5 block decoders: the input is cut into 16-byte blocks
// (a last short one padded with zeros) and each block goes to all three.
// Every byte of the 64-byte output must be written: each block is decoded
// twice, over outputs filled with 0x00 and with 0xFF, and the two must agree.
// BC5's blue and alpha are 0 and 255, and a BC7 block whose first byte is 0
// decodes to zeros.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "datfile/block_decode.h"
#include "fuzz_check.h"

namespace {

using Decoder = void (*)(const std::uint8_t*, std::uint8_t*);

std::array<std::uint8_t, 64> DecodeFully(Decoder decode, const std::uint8_t* block) {
  std::array<std::uint8_t, 64> over_zeros, over_ones;
  over_zeros.fill(0x00);
  over_ones.fill(0xFF);
  decode(block, over_zeros.data());
  decode(block, over_ones.data());
  FUZZ_CHECK(over_zeros == over_ones);
  return over_zeros;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at < size; at += datfile::kBlockBytes) {
    std::uint8_t block[datfile::kBlockBytes] = {};
    std::memcpy(block, data + at, std::min(datfile::kBlockBytes, size - at));

    const auto bc7 = DecodeFully(&datfile::DecodeBc7Block, block);
    if (block[0] == 0) {
      FUZZ_CHECK(std::all_of(bc7.begin(), bc7.end(), [](std::uint8_t b) { return b == 0; }));
    }
    DecodeFully(&datfile::DecodeBc3Block, block);
    const auto bc5 = DecodeFully(&datfile::DecodeBc5Block, block);
    for (std::size_t pixel = 0; pixel < 16; ++pixel) {
      FUZZ_CHECK(bc5[4 * pixel + 2] == 0 && bc5[4 * pixel + 3] == 255);
    }
  }
  return 0;
}
