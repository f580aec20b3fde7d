// The BC7 encoder, read back by the decoder: hand-made tiles it must keep
// exactly or nearly (flat colours, two colours, sharp alpha edges, alpha
// gradients), every mode reachable with the error it claims, PSNR floors per
// level on generated pictures, and the levels in order of error. The
// comparison with bc7enc, the reference encoder, is in tests/reference/.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/bc7_encode_modes.h"
#include "kernel_levels.h"
#include "datfile/bc7_encode.h"
#include "datfile/block_decode.h"

namespace {

using datfile::EncodeQuality;
using Tile = std::array<std::uint8_t, 64>;
using Rgba = std::array<std::uint8_t, 4>;

constexpr EncodeQuality kLevels[] = {EncodeQuality::Fast, EncodeQuality::Default, EncodeQuality::Best};

const char* LevelName(EncodeQuality quality) {
  return quality == EncodeQuality::Fast ? "fast" : quality == EncodeQuality::Default ? "default" : "best";
}

Tile RoundTrip(const Tile& tile, EncodeQuality quality, int* mode = nullptr) {
  std::array<std::uint8_t, 16> block;
  datfile::EncodeBc7Block(tile.data(), quality, block.data());
  if (mode != nullptr) *mode = std::countr_zero(static_cast<unsigned>(block[0]));
  Tile decoded;
  datfile::DecodeBc7Block(block.data(), decoded.data());
  return decoded;
}

std::uint32_t SquaredError(const Tile& a, const Tile& b) {
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const int d = a[k] - b[k];
    sum += static_cast<std::uint32_t>(d * d);
  }
  return sum;
}

int LargestDifference(const Tile& a, const Tile& b) {
  int largest = 0;
  for (std::size_t k = 0; k < a.size(); ++k) largest = std::max(largest, std::abs(a[k] - b[k]));
  return largest;
}

Tile Fill(const std::function<Rgba(int pixel)>& pixel) {
  Tile tile;
  for (int i = 0; i < 16; ++i) {
    const Rgba value = pixel(i);
    std::copy(value.begin(), value.end(), tile.begin() + 4 * i);
  }
  return tile;
}

// A deterministic hash, for noise.
std::uint32_t Hash(std::uint32_t a, std::uint32_t b) {
  std::uint32_t h = a * 0x9E3779B1u ^ b * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

std::uint8_t Byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// Tiles like pictures have them: a gradient in some direction plus a little
// noise, sometimes an edge between two such, sometimes alpha.
Tile NaturalTile(std::uint32_t seed, bool alpha) {
  const auto r = [&](std::uint32_t k, int range) { return static_cast<int>(Hash(seed, k) % range); };
  const int base[2][4] = {{r(1, 256), r(2, 256), r(3, 256), alpha ? r(4, 256) : 255},
                          {r(5, 256), r(6, 256), r(7, 256), alpha ? r(8, 256) : 255}};
  const int slope[4] = {r(9, 21) - 10, r(10, 21) - 10, r(11, 21) - 10, alpha ? r(12, 21) - 10 : 0};
  const int noise = r(13, 12), edge = r(14, 3);
  return Fill([&](int i) {
    const int x = i % 4, y = i / 4;
    const int side = edge == 0 ? 0 : edge == 1 ? (x + y > 3) : (x > 1);
    Rgba pixel;
    for (int c = 0; c < 4; ++c) {
      const int wobble = noise == 0 ? 0 : static_cast<int>(Hash(seed, 100 + 4 * i + c) % (noise + 1)) - noise / 2;
      pixel[c] = Byte(base[side][c] + slope[c] * (x + y) + (c == 3 && !alpha ? 0 : wobble));
    }
    if (!alpha) pixel[3] = 255;
    return pixel;
  });
}

// A flat tile takes mode 5, whose colour ends can be chosen so that one
// index lands exactly on any value, and alpha's ends are 8 bits.
TEST(Bc7Encode, FlatTilesOfEveryValueRoundTripExactlyInModeFive) {
  for (const EncodeQuality quality : kLevels) {
    for (int v = 0; v < 256; ++v) {
      const auto value = static_cast<std::uint8_t>(v);
      for (const Rgba colour : {Rgba{value, value, value, 255}, Rgba{value, 0, 255, value},
                                Rgba{17, value, 200, 0}, Rgba{255, 3, value, 128}}) {
        const Tile tile = Fill([&](int) { return colour; });
        int mode = -1;
        ASSERT_EQ(RoundTrip(tile, quality, &mode), tile)
            << LevelName(quality) << " colour " << int{colour[0]} << "," << int{colour[1]} << ","
            << int{colour[2]} << "," << int{colour[3]};
        ASSERT_EQ(mode, 5);
      }
    }
  }
}

struct HandMade {
  const char* name;
  Tile tile;
  // Allowed per channel, at every level: 1 where only modes without p-bits
  // (4, 5, 2) hold both colours exactly, which fast may not try or may stop
  // short of, mode 6 being off by one.
  int largest_difference;
};

std::vector<HandMade> HandMadeTiles() {
  return {
      {"two_colours_halves", Fill([](int i) { return i % 4 < 2 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255}; }), 1},
      {"two_colours_diagonal",
       Fill([](int i) { return i % 4 + i / 4 < 3 ? Rgba{30, 200, 90, 255} : Rgba{240, 120, 10, 255}; }), 2},
      {"black_and_white_checks",
       Fill([](int i) { return (i % 4 + i / 4) % 2 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255}; }), 1},
      {"sharp_alpha_edge",
       Fill([](int i) { return i % 4 < 2 ? Rgba{0, 0, 0, 0} : Rgba{180, 60, 220, 255}; }), 2},
      {"sharp_alpha_edge_same_colour",
       Fill([](int i) { return i / 4 < 1 ? Rgba{90, 90, 200, 0} : Rgba{90, 90, 200, 255}; }), 1},
      {"alpha_full_range_gradient",
       Fill([](int i) { return Rgba{40, 120, 200, static_cast<std::uint8_t>(i * 17)}; }), 4},
      {"alpha_gradient_against_colour_gradient",
       Fill([](int i) { return Rgba{static_cast<std::uint8_t>(i * 17), 60, 60, static_cast<std::uint8_t>(255 - i * 17)}; }), 4},
      {"grey_ramp", Fill([](int i) { return Rgba{Byte(i * 17), Byte(i * 17), Byte(i * 17), 255}; }), 4},
  };
}

TEST(Bc7Encode, HandMadeTilesStayClose) {
  for (const EncodeQuality quality : kLevels) {
    for (const HandMade& hand_made : HandMadeTiles()) {
      EXPECT_LE(LargestDifference(RoundTrip(hand_made.tile, quality), hand_made.tile), hand_made.largest_difference)
          << hand_made.name << " at " << LevelName(quality);
    }
  }
}

// Each mode alone writes a block of that mode whose decoding has exactly the
// error the encoder scored it by.
TEST(Bc7Encode, EveryModeReachableWithTheErrorItClaims) {
  for (int mode = 0; mode < 8; ++mode) {
    for (const EncodeQuality quality : kLevels) {
      for (std::uint32_t seed = 0; seed < 300; ++seed) {
        const Tile tile = NaturalTile(seed * 8 + static_cast<std::uint32_t>(mode), seed % 2 == 0);
        std::array<std::uint8_t, 16> block;
        const std::uint32_t claimed = datfile::bc7::EncodeBc7BlockInMode(tile.data(), mode, quality, block.data());
        ASSERT_EQ(std::countr_zero(static_cast<unsigned>(block[0])), mode) << "seed " << seed;
        Tile decoded;
        datfile::DecodeBc7Block(block.data(), decoded.data());
        ASSERT_EQ(SquaredError(tile, decoded), claimed)
            << "mode " << mode << " at " << LevelName(quality) << ", seed " << seed;
      }
    }
  }
}

// The errors measured several pixels at a time (eight at the AVX2 level and
// above, four at the plain level where the processor has SSE4.1) choose
// exactly what the portable code chooses: the same bytes at every quality, on
// tiles of every kind, with subsets of every size.
using Bc7EncodeAtLevel = velmora_test::KernelLevelTest<datfile::KernelLevel>;

TEST_P(Bc7EncodeAtLevel, WritesThePortableCodesBytes) {
  for (std::uint32_t seed = 0; seed < 3000; ++seed) {
    const Tile tile = NaturalTile(seed + 9000, seed % 3 == 0);
    for (const EncodeQuality quality : kLevels) {
      std::array<std::uint8_t, 16> chosen, portable;
      datfile::EncodeBc7Block(tile.data(), quality, chosen.data());
      datfile::bc7::EncodeBc7BlockPortable(tile.data(), quality, portable.data());
      ASSERT_EQ(chosen, portable) << "seed " << seed << " at " << LevelName(quality);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllLevels, Bc7EncodeAtLevel, ::testing::ValuesIn(velmora_test::AllKernelLevels()),
                         velmora_test::LevelTestName);

TEST(Bc7Encode, HigherLevelsLoseLess) {
  std::uint64_t error[3] = {};
  for (std::uint32_t seed = 0; seed < 2000; ++seed) {
    const Tile tile = NaturalTile(seed + 5000, seed % 3 == 0);
    for (int level = 0; level < 3; ++level) error[level] += SquaredError(tile, RoundTrip(tile, kLevels[level]));
  }
  EXPECT_LE(error[1], error[0]);
  EXPECT_LE(error[2], error[1]);
}

struct Picture {
  const char* name;
  int width, height;
  std::function<Rgba(int x, int y)> pixel;
  double floors[3];  // dB at fast, default, best
};

double PicturePsnr(const Picture& picture, EncodeQuality quality) {
  double sum = 0;
  for (int ty = 0; ty < picture.height; ty += 4) {
    for (int tx = 0; tx < picture.width; tx += 4) {
      const Tile tile = Fill([&](int i) { return picture.pixel(tx + i % 4, ty + i / 4); });
      sum += SquaredError(tile, RoundTrip(tile, quality));
    }
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255 * picture.width * picture.height * 4 / sum);
}

// Floors a little under what this encoder reaches; bc7enc's figures on the
// same pictures at -u2, -u4, -u6 for comparison: see tests/reference/.
TEST(Bc7Encode, PsnrFloorsPerLevel) {
  const Picture pictures[] = {
      {"smooth_with_noise_64x64", 64, 64,
       [](int x, int y) {
         const int n = static_cast<int>(Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) % 9) - 4;
         return Rgba{Byte(x * 3 + n), Byte(128 + y * 2 - x + n), Byte(200 - y * 3 + n), 255};
       },
       {43.3, 43.6, 43.8}},
      {"disc_with_alpha_64x64", 64, 64,
       [](int x, int y) {
         const int dx = x - 32, dy = y - 30, d = dx * dx + dy * dy;
         return d < 600 ? Rgba{Byte(90 + x * 2), Byte(220 - y * 3), Byte(40 + (x ^ y)), Byte(255 - d / 4)}
                        : Rgba{0, 0, 0, 0};
       },
       {38, 39, 40}},
  };
  for (const Picture& picture : pictures) {
    for (int level = 0; level < 3; ++level) {
      EXPECT_GE(PicturePsnr(picture, kLevels[level]), picture.floors[level])
          << picture.name << " at " << LevelName(kLevels[level]);
    }
  }
}

}  // namespace
