// Hand-made blocks for what the reference encoder never writes (the reference
// test in tests/reference/ covers everything it does write): a BC7 block
// without a mode, BC4 halves with four values between 0 and 255, and BC3
// colour halves whose endpoints would select BC1's three-colour mode. And the
// portable BC3 and BC5 code against the SSSE3 code the machine may take, the
// portable BC7 code against each vector level's, and the row decoders (two
// or four tiles at a time with vectors) against the block decoders.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/block_decode_portable.h"
#include "datfile/block_decode.h"
#include "kernel_levels.h"

namespace {

using Block = std::array<std::uint8_t, 16>;
using Pixels = std::array<std::uint8_t, 64>;

// Decodes into a buffer filled with a marker first, so that a byte the decoder
// leaves unwritten shows.
template <typename Decode>
Pixels DecodeOver(Decode decode, const Block& block) {
  Pixels rgba;
  rgba.fill(0xA5);
  decode(block.data(), rgba.data());
  return rgba;
}

// Writes a BC4 half: endpoints a0 and a1, pixel p using value p % 8.
void PutBc4Half(Block& block, std::size_t at, std::uint8_t a0, std::uint8_t a1) {
  block[at] = a0;
  block[at + 1] = a1;
  std::uint64_t indices = 0;
  for (int pixel = 0; pixel < 16; ++pixel) indices |= std::uint64_t(pixel % 8) << (3 * pixel);
  for (int k = 0; k < 6; ++k) block[at + 2 + k] = static_cast<std::uint8_t>(indices >> (8 * k));
}

// xorshift64: the same pseudo-random blocks on every run and compiler.
struct XorShift {
  std::uint64_t state;
  std::uint64_t operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// A block of two little-endian halves.
Block BlockOf(std::uint64_t low, std::uint64_t high) {
  Block block;
  for (int k = 0; k < 8; ++k) {
    block[k] = static_cast<std::uint8_t>(low >> (8 * k));
    block[8 + k] = static_cast<std::uint8_t>(high >> (8 * k));
  }
  return block;
}

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

TEST(Bc7Block, FirstByteZeroDecodesToTransparentBlack) {
  for (const int fill : {0x00, 0xFF}) {
    Block block;
    block.fill(static_cast<std::uint8_t>(fill));
    block[0] = 0;
    Pixels zero{};
    EXPECT_EQ(DecodeOver(datfile::DecodeBc7Block, block), zero) << "other bytes " << fill;
  }
}

struct Bc4Case {
  const char* name;
  std::uint8_t a0, a1;
  std::array<std::uint8_t, 8> values;  // by index
};

class Bc4Values : public ::testing::TestWithParam<Bc4Case> {};

// The same half as BC3's alpha and as BC5's red and green.
TEST_P(Bc4Values, AsBc3AlphaAndBc5RedGreen) {
  const Bc4Case& c = GetParam();
  Block bc3{};
  PutBc4Half(bc3, 0, c.a0, c.a1);
  const Pixels alpha = DecodeOver(datfile::DecodeBc3Block, bc3);
  Block bc5{};
  PutBc4Half(bc5, 0, c.a0, c.a1);
  PutBc4Half(bc5, 8, c.a0, c.a1);
  const Pixels red_green = DecodeOver(datfile::DecodeBc5Block, bc5);
  for (int pixel = 0; pixel < 16; ++pixel) {
    const std::uint8_t expected = c.values[pixel % 8];
    EXPECT_EQ(alpha[4 * pixel + 3], expected) << "BC3 alpha, pixel " << pixel;
    EXPECT_EQ(red_green[4 * pixel], expected) << "BC5 red, pixel " << pixel;
    EXPECT_EQ(red_green[4 * pixel + 1], expected) << "BC5 green, pixel " << pixel;
    EXPECT_EQ(red_green[4 * pixel + 2], 0) << "BC5 blue, pixel " << pixel;
    EXPECT_EQ(red_green[4 * pixel + 3], 255) << "BC5 alpha, pixel " << pixel;
  }
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, Bc4Values,
    ::testing::Values(
        // a0 <= a1: four values between, then 0 and 255 whatever the endpoints.
        Bc4Case{"four_between_0_and_255", 0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
        Bc4Case{"four_between_truncated", 40, 203, {40, 203, 72, 105, 137, 170, 0, 255}},
        Bc4Case{"equal_endpoints", 90, 90, {90, 90, 90, 90, 90, 90, 0, 255}},
        // a0 > a1: six values between, truncated (rounding would give 199 first).
        Bc4Case{"six_between_truncated", 200, 10, {200, 10, 172, 145, 118, 91, 64, 37}}),
    CaseName<Bc4Case>);

struct ColourCase {
  const char* name;
  std::uint16_t c0, c1;
  std::array<std::array<std::uint8_t, 3>, 4> colours;  // by index
};

class Bc3Colours : public ::testing::TestWithParam<ColourCase> {};

// BC3 has no three-colour mode: index 3 is never black, whatever the order of
// the endpoints.
TEST_P(Bc3Colours, FourColoursWhateverTheOrder) {
  const ColourCase& c = GetParam();
  Block block{};
  block[0] = block[1] = 255;  // alpha 255, every alpha index 0
  block[8] = static_cast<std::uint8_t>(c.c0);
  block[9] = static_cast<std::uint8_t>(c.c0 >> 8);
  block[10] = static_cast<std::uint8_t>(c.c1);
  block[11] = static_cast<std::uint8_t>(c.c1 >> 8);
  block[12] = block[13] = block[14] = block[15] = 0xE4;  // indices 0, 1, 2, 3 in every row
  const Pixels rgba = DecodeOver(datfile::DecodeBc3Block, block);
  for (int pixel = 0; pixel < 16; ++pixel) {
    const auto& expected = c.colours[pixel % 4];
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rgba.begin() + 4 * pixel))
        << "pixel " << pixel << ": " << int(rgba[4 * pixel]) << " " << int(rgba[4 * pixel + 1])
        << " " << int(rgba[4 * pixel + 2]);
    EXPECT_EQ(rgba[4 * pixel + 3], 255) << "pixel " << pixel;
  }
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, Bc3Colours,
    ::testing::Values(
        ColourCase{"c0_below_c1", 0x0000, 0xFFFF, {{{0, 0, 0}, {255, 255, 255}, {85, 85, 85}, {170, 170, 170}}}},
        ColourCase{"c0_equals_c1", 0x1234, 0x1234, {{{16, 69, 165}, {16, 69, 165}, {16, 69, 165}, {16, 69, 165}}}},
        // c0 above c1, the usual order; thirds truncated (rounding would give 3).
        ColourCase{"c0_above_c1_truncated", 0x0841, 0x0000, {{{8, 8, 8}, {0, 0, 0}, {5, 5, 5}, {2, 2, 2}}}}),
    CaseName<ColourCase>);

// Where the public decoders take the SSSE3 code, the portable code must give
// the same bytes: every pair of BC4 endpoints (with indices 0 to 7, and with
// random ones) and a million random blocks, BC1 colours among them.
TEST(BlockDecodePaths, PortableEqualsDispatched) {
  XorShift random{0x0DDB1A5E5BAD5EEDu};
  const auto fill_random = [&](Block& block) {
    const std::uint64_t low = random();
    block = BlockOf(low, random());
  };
  int differing = 0;
  const auto compare = [&](const Block& block) {
    Pixels portable, dispatched;
    datfile::block_decode_detail::DecodeBc3Portable(block.data(), portable.data());
    datfile::DecodeBc3Block(block.data(), dispatched.data());
    differing += portable != dispatched;
    datfile::block_decode_detail::DecodeBc5Portable(block.data(), portable.data());
    datfile::DecodeBc5Block(block.data(), dispatched.data());
    differing += portable != dispatched;
  };
  for (int a0 = 0; a0 < 256; ++a0) {
    for (int a1 = 0; a1 < 256; ++a1) {
      Block block;
      fill_random(block);
      compare(block);
      PutBc4Half(block, 0, static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1));
      PutBc4Half(block, 8, static_cast<std::uint8_t>(a1), static_cast<std::uint8_t>(a0));
      compare(block);
    }
  }
  for (int k = 0; k < 1000000; ++k) {
    Block block;
    fill_random(block);
    compare(block);
  }
  EXPECT_EQ(differing, 0);
}

// Each level's BC7 decoder (the plain level's is SSSE3 code where the
// processor has SSSE3) must give the portable decoder's bytes: for
// every mode, each partition (or each rotation and index selection) under 512
// random bodies, with all other bits clear and all set; then two million
// random blocks, whose first byte is 0 (no mode) once in 256.
using Bc7AtLevel = velmora_test::KernelLevelTest<datfile::KernelLevel>;

TEST_P(Bc7AtLevel, EqualsThePortableDecoder) {
  XorShift random{0xB7C0DEB7C0DE5EEDu};
  int differing = 0;
  const auto compare = [&](const Block& block) {
    const Pixels portable = DecodeOver(datfile::block_decode_detail::DecodeBc7Portable, block);
    const Pixels vector = DecodeOver(datfile::DecodeBc7Block, block);
    if (portable != vector && ++differing <= 5) {
      std::string hex;
      for (const std::uint8_t byte : block) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
      }
      ADD_FAILURE() << "block " << hex;
    }
  };
  // Bits after the mode's: partition (6 bits at most), or rotation and index
  // selection (3 bits at most).
  constexpr int kSelectorBits[8] = {4, 6, 6, 6, 3, 2, 0, 6};
  for (int mode = 0; mode < 8; ++mode) {
    const std::uint64_t mode_bits = std::uint64_t{1} << mode;
    const int selector_at = mode + 1;
    const std::uint64_t header_mask = (std::uint64_t{1} << (selector_at + kSelectorBits[mode])) - 1;
    for (std::uint64_t selector = 0; selector < (std::uint64_t{1} << kSelectorBits[mode]); ++selector) {
      const std::uint64_t header = mode_bits | selector << selector_at;
      compare(BlockOf(header, 0));
      compare(BlockOf(header | ~header_mask, ~std::uint64_t{0}));
      for (int k = 0; k < 512; ++k) {
        const std::uint64_t low = header | (random() & ~header_mask);
        compare(BlockOf(low, random()));
      }
    }
  }
  for (int k = 0; k < 2000000; ++k) {
    const std::uint64_t low = random();
    compare(BlockOf(low, random()));
  }
  EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, Bc7AtLevel, ::testing::ValuesIn(velmora_test::AllKernelLevels()),
                         velmora_test::LevelTestName);

// Rows of 0 to 9 tiles (the vector code's tail of 1 to 3 among them), of 131
// (BC7's stretches of 64 blocks grouped by mode, and a short one) and one of
// 65,536 whose BC4 halves take every pair of endpoints, into rows with room to
// spare, at every kernel level the processor has: each tile's rows are the
// plain block decoder's, and no byte past the row's tiles is written.
using RowsAtLevel = velmora_test::KernelLevelTest<datfile::KernelLevel>;

TEST_P(RowsAtLevel, MatchThePlainBlockDecoders) {
  using BlockDecoder = void (*)(const std::uint8_t*, std::uint8_t*);
  using RowDecoder = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t);
  const std::pair<BlockDecoder, RowDecoder> decoders[] = {
      {datfile::block_decode_detail::DecodeBc3Portable, datfile::DecodeBc3Row},
      {datfile::block_decode_detail::DecodeBc5Portable, datfile::DecodeBc5Row},
      {datfile::block_decode_detail::DecodeBc7Portable, datfile::DecodeBc7Row}};
  XorShift random{0x5EED0F0E0D0C0B0Au};
  const auto random_byte = [&random] { return static_cast<std::uint8_t>(random() >> 24); };
  std::vector<std::size_t> counts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 131, 65536};
  for (const std::size_t count : counts) {
    std::vector<std::uint8_t> blocks(count * 16);
    for (auto& byte : blocks) byte = random_byte();
    if (count == 65536) {
      for (std::size_t k = 0; k < count; ++k) {
        Block block;
        std::copy_n(blocks.begin() + 16 * k, 16, block.begin());
        PutBc4Half(block, 0, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k));
        PutBc4Half(block, 8, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8));
        std::copy(block.begin(), block.end(), blocks.begin() + 16 * k);
      }
    }
    const std::size_t stride = 16 * count + 64;
    for (const auto& [decode_block, decode_row] : decoders) {
      std::vector<std::uint8_t> rows(4 * stride, 0xA5);
      decode_row(blocks.data(), count, rows.data(), stride);
      for (std::size_t k = 0; k < count; ++k) {
        Pixels tile;
        decode_block(blocks.data() + 16 * k, tile.data());
        for (std::size_t row = 0; row < 4; ++row) {
          ASSERT_TRUE(std::equal(tile.begin() + 16 * row, tile.begin() + 16 * row + 16,
                                 rows.begin() + row * stride + 16 * k))
              << "tile " << k << " of " << count << ", row " << row;
        }
      }
      for (std::size_t row = 0; row < 4; ++row) {
        ASSERT_TRUE(std::all_of(rows.begin() + row * stride + 16 * count,
                                rows.begin() + (row + 1) * stride,
                                [](std::uint8_t byte) { return byte == 0xA5; }))
            << "past " << count << " tiles, row " << row;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllLevels, RowsAtLevel, ::testing::ValuesIn(velmora_test::AllKernelLevels()),
                         velmora_test::LevelTestName);

}  // namespace
