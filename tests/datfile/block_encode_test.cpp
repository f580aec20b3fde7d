#include "datfile/block_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "datfile/bc7_encode.h"
#include "datfile/block_decode.h"
#include "datfile/dat_writer.h"

namespace datfile {
namespace {

using Tile = std::array<std::uint8_t, 64>;  // 16 pixels of R, G, B, A
using BlockEncoder = void (*)(const std::uint8_t*, EncodeQuality, std::uint8_t*);
using BlockDecoder = void (*)(const std::uint8_t*, std::uint8_t*);

constexpr EncodeQuality kQualities[] = {EncodeQuality::Fast, EncodeQuality::Default, EncodeQuality::Best};

const char* QualityName(EncodeQuality quality) {
  switch (quality) {
    case EncodeQuality::Fast: return "fast";
    case EncodeQuality::Default: return "default";
    case EncodeQuality::Best: return "best";
  }
  return "?";
}

// The sum of squared differences over the channels a format keeps.
int TileError(const Tile& a, const std::uint8_t* b, int channels) {
  int sum = 0;
  for (int p = 0; p < 16; ++p) {
    for (int c = 0; c < channels; ++c) sum += (a[4 * p + c] - b[4 * p + c]) * (a[4 * p + c] - b[4 * p + c]);
  }
  return sum;
}

Tile TileOf(const std::function<std::array<std::uint8_t, 4>(int)>& pixel) {
  Tile tile{};
  for (int p = 0; p < 16; ++p) {
    const auto rgba = pixel(p);
    std::copy(rgba.begin(), rgba.end(), tile.begin() + 4 * p);
  }
  return tile;
}

struct BlockCase {
  std::string name;
  Tile tile;
  int bc3_most;  // the largest error allowed at every level, R, G, B, A
  int bc5_most;  // R, G
};

// Blocks whose best encoding is known: exact where the format can hold the
// pixels exactly, close where its steps cannot.
std::vector<BlockCase> HandMadeBlocks() {
  return {
      {"flat exact colour", TileOf([](int) { return std::array<std::uint8_t, 4>{255, 0, 255, 255}; }), 0, 0},
      // 5:6:5 cannot hold 77, 130, 201, but a pair whose third lies near it can.
      {"flat colour", TileOf([](int) { return std::array<std::uint8_t, 4>{77, 130, 201, 90}; }), 16 * 3, 0},
      {"two colours, black and white",
       TileOf([](int p) {
         const std::uint8_t v = p % 3 == 0 ? 255 : 0;
         return std::array<std::uint8_t, 4>{v, v, v, 255};
       }),
       0, 0},
      {"sharp alpha edge",
       TileOf([](int p) {
         return std::array<std::uint8_t, 4>{200, 40, 40, static_cast<std::uint8_t>(p % 4 < 2 ? 0 : 255)};
       }),
       16 * 30, 0},
      // 0 and 255 beside values in between: only the six-value mode holds
      // 0, 255 and a ramp from 100 to 135 closely.
      {"alpha 0 and 255 mixed with a ramp",
       TileOf([](int p) {
         const std::uint8_t v = p < 4 ? 0 : p < 8 ? 255 : static_cast<std::uint8_t>(100 + 5 * (p - 8));
         return std::array<std::uint8_t, 4>{v, v, 16, v};
       }),
       // The colours are not on one line: 0, 255 and the ramp cost the
       // colour block what four colours on a line cannot reach.
       16 * 750, 16 * 4},
      // Four steps of 40 in one channel: BC4's sevenths land up to 6 away.
      {"horizontal gradient",
       TileOf([](int p) {
         const std::uint8_t v = static_cast<std::uint8_t>(60 + 40 * (p % 4));
         return std::array<std::uint8_t, 4>{v, static_cast<std::uint8_t>(255 - v), 128, v};
       }),
       16 * 30, 16 * 25},
  };
}

TEST(BlockEncode, HandMadeBlocksRoundTripWithinTheirBound) {
  for (const BlockCase& block : HandMadeBlocks()) {
    for (const EncodeQuality quality : kQualities) {
      SCOPED_TRACE(block.name + " at " + QualityName(quality));
      std::uint8_t bytes[16];
      std::uint8_t decoded[64];
      EncodeBc3Block(block.tile.data(), quality, bytes);
      DecodeBc3Block(bytes, decoded);
      EXPECT_LE(TileError(block.tile, decoded, 4), block.bc3_most);
      EncodeBc5Block(block.tile.data(), quality, bytes);
      DecodeBc5Block(bytes, decoded);
      EXPECT_LE(TileError(block.tile, decoded, 2), block.bc5_most);
    }
  }
}

// Alpha of only 0 and 255 with values between: the encoder must pick the
// six-value mode (a0 <= a1) and keep the 0s and 255s exact.
TEST(BlockEncode, Bc4TakesTheSixValueModeForZeroAndFullBesideARamp) {
  const Tile tile = TileOf([](int p) {
    const std::uint8_t alpha = p % 4 == 0 ? 0 : p % 4 == 1 ? 255 : static_cast<std::uint8_t>(120 + p);
    return std::array<std::uint8_t, 4>{10, 10, 10, alpha};
  });
  for (const EncodeQuality quality : kQualities) {
    SCOPED_TRACE(QualityName(quality));
    std::uint8_t bytes[16];
    std::uint8_t decoded[64];
    EncodeBc3Block(tile.data(), quality, bytes);
    DecodeBc3Block(bytes, decoded);
    EXPECT_LE(bytes[0], bytes[1]);
    for (int p = 0; p < 16; p += 4) {
      EXPECT_EQ(decoded[4 * p + 3], 0);
      EXPECT_EQ(decoded[4 * (p + 1) + 3], 255);
    }
  }
}

// At Best, BC4 (here BC5's red) comes within a tenth of the best any
// endpoint pair gives, found by trying all 65,536 of them.
TEST(BlockEncode, Bc4AtBestIsNearTheExhaustiveOptimum) {
  for (const BlockCase& block : HandMadeBlocks()) {
    SCOPED_TRACE(block.name);
    std::uint8_t bytes[16];
    std::uint8_t decoded[64];
    const auto red_error = [&](const std::uint8_t* encoded) {
      DecodeBc5Block(encoded, decoded);
      int sum = 0;
      for (int p = 0; p < 16; ++p) sum += (block.tile[4 * p] - decoded[4 * p]) * (block.tile[4 * p] - decoded[4 * p]);
      return sum;
    };
    EncodeBc5Block(block.tile.data(), EncodeQuality::Best, bytes);
    const int ours = red_error(bytes);
    int best = ours;
    for (int a0 = 0; a0 < 256 && best > 0; ++a0) {
      for (int a1 = 0; a1 < 256; ++a1) {
        // Each pixel's nearest value: the decoder's values for the pair,
        // read back through indices 0 to 7 in turn.
        std::uint8_t trial[16] = {static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
        int values[8];
        for (int k = 0; k < 8; ++k) {
          std::uint64_t bits = 0;
          for (int p = 0; p < 16; ++p) bits |= static_cast<std::uint64_t>(k) << (3 * p);
          for (int b = 0; b < 6; ++b) trial[2 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
          DecodeBc5Block(trial, decoded);
          values[k] = decoded[0];
        }
        int sum = 0;
        for (int p = 0; p < 16; ++p) {
          int nearest = 1 << 20;
          for (const int value : values) nearest = std::min(nearest, (block.tile[4 * p] - value) * (block.tile[4 * p] - value));
          sum += nearest;
        }
        best = std::min(best, sum);
      }
    }
    EXPECT_LE(ours, best + best / 10);
  }
}

// A picture with what pictures have: smooth shading, texture, sharp edges,
// and alpha that is opaque, clear and soft. Deterministic.
RgbaImage MakePicture(int width, int height) {
  RgbaImage picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>((noise >> 24) % 9) - 4;
      const double shade = 0.5 + 0.5 * std::sin(x * 0.07) * std::cos(y * 0.05);
      const bool stripe = (x / 16 + y / 16) % 5 == 0;
      const double dx = x - width / 2.0, dy = y - height / 2.0;
      const double radius = std::sqrt(dx * dx + dy * dy) / (std::min(width, height) / 2.0);
      std::uint8_t* px = picture.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      px[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(40 + 180 * shade) + grain, 0, 255));
      px[1] = static_cast<std::uint8_t>(std::clamp((stripe ? 220 : 90) + grain, 0, 255));
      px[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(200 - 150 * shade + 30 * (x % 7 == 0)), 0, 255));
      px[3] = static_cast<std::uint8_t>(radius < 0.6 ? 255 : radius > 0.9 ? 0 : std::lround(255 * (0.9 - radius) / 0.3));
    }
  }
  return picture;
}

// The picture as the decoder reads the blocks back, edge tiles cropped.
RgbaImage DecodePicture(ImageEncoding encoding, const std::vector<std::uint8_t>& blocks, int width, int height) {
  RgbaImage picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  const int across = (width + 3) / 4;
  for (int ty = 0; ty < (height + 3) / 4; ++ty) {
    for (int tx = 0; tx < across; ++tx) {
      std::uint8_t tile[64];
      const std::uint8_t* block = blocks.data() + (static_cast<std::size_t>(ty) * across + tx) * kBlockBytes;
      if (encoding == ImageEncoding::Bc3) DecodeBc3Block(block, tile);
      if (encoding == ImageEncoding::Bc5) DecodeBc5Block(block, tile);
      if (encoding == ImageEncoding::Bc7) DecodeBc7Block(block, tile);
      for (int p = 0; p < 16; ++p) {
        const int x = 4 * tx + p % 4, y = 4 * ty + p / 4;
        if (x < width && y < height) {
          std::copy_n(tile + 4 * p, 4, picture.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4);
        }
      }
    }
  }
  return picture;
}

double Psnr(const RgbaImage& a, const RgbaImage& b, int channels) {
  double sum = 0;
  for (std::size_t at = 0; at < a.pixels.size(); at += 4) {
    for (int c = 0; c < channels; ++c) {
      const double d = a.pixels[at + c] - b.pixels[at + c];
      sum += d * d;
    }
  }
  const double mean = sum / (static_cast<double>(a.pixels.size() / 4) * channels);
  return mean == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mean);
}

// Floors a little under what each level reaches on the test picture, so that
// a search that loses its reach fails; and each level at least as good as the
// one below it.
TEST(BlockEncode, PictureQualityPerLevel) {
  const RgbaImage picture = MakePicture(96, 64);
  ThreadPool pool(1);
  struct Floors {
    ImageEncoding encoding;
    int channels;
    double floor[3];
  };
  for (const Floors& floors : {Floors{ImageEncoding::Bc3, 4, {36.0, 36.5, 36.5}},
                               Floors{ImageEncoding::Bc5, 2, {44.0, 45.0, 45.0}}}) {
    double previous = 0;
    for (int level = 0; level < 3; ++level) {
      const std::vector<std::uint8_t> blocks = EncodeBlocks(floors.encoding, picture, kQualities[level], pool);
      const double psnr = Psnr(picture, DecodePicture(floors.encoding, blocks, 96, 64), floors.channels);
      SCOPED_TRACE(std::string(EncodingName(floors.encoding)) + " at " + QualityName(kQualities[level]));
      EXPECT_GE(psnr, floors.floor[level]);
      EXPECT_GE(psnr, previous - 0.01);
      previous = psnr;
    }
  }
}

// Edge tiles are padded with the picture's last column and row: the block of
// an edge tile is the block of that tile padded by hand.
TEST(BlockEncode, EdgeTilesRepeatTheLastColumnAndRow) {
  ThreadPool pool(1);
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{37, 19}}) {
    const RgbaImage picture = MakePicture(width, height);
    for (const ImageEncoding encoding : {ImageEncoding::Bc7, ImageEncoding::Bc3, ImageEncoding::Bc5}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " " +
                   std::string(EncodingName(encoding)));
      const std::vector<std::uint8_t> blocks = EncodeBlocks(encoding, picture, EncodeQuality::Default, pool);
      const int across = (width + 3) / 4, down = (height + 3) / 4;
      ASSERT_EQ(blocks.size(), static_cast<std::size_t>(across) * down * kBlockBytes);
      // The last tile, padded by hand.
      Tile tile{};
      for (int p = 0; p < 16; ++p) {
        const int x = std::min(4 * (across - 1) + p % 4, width - 1);
        const int y = std::min(4 * (down - 1) + p / 4, height - 1);
        std::copy_n(picture.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4, 4, tile.data() + 4 * p);
      }
      std::uint8_t expected[16];
      if (encoding == ImageEncoding::Bc7) EncodeBc7Block(tile.data(), EncodeQuality::Default, expected);
      if (encoding == ImageEncoding::Bc3) EncodeBc3Block(tile.data(), EncodeQuality::Default, expected);
      if (encoding == ImageEncoding::Bc5) EncodeBc5Block(tile.data(), EncodeQuality::Default, expected);
      EXPECT_TRUE(std::equal(expected, expected + 16, blocks.end() - 16));
    }
  }
}

TEST(BlockEncode, SameBytesForOneTwoAndThreeThreads) {
  const RgbaImage picture = MakePicture(61, 45);
  for (const ImageEncoding encoding : {ImageEncoding::Bc7, ImageEncoding::Bc3, ImageEncoding::Bc5}) {
    ThreadPool one(1);
    const std::vector<std::uint8_t> expected = EncodeBlocks(encoding, picture, EncodeQuality::Default, one);
    for (unsigned threads : {2u, 3u}) {
      ThreadPool pool(threads);
      EXPECT_EQ(EncodeBlocks(encoding, picture, EncodeQuality::Default, pool), expected)
          << EncodingName(encoding) << " on " << threads << " threads";
    }
  }
}

TEST(BlockEncode, NoBlocksForOtherEncodingsOrAPictureOfTheWrongSize) {
  ThreadPool pool(1);
  RgbaImage picture = MakePicture(8, 8);
  EXPECT_TRUE(EncodeBlocks(ImageEncoding::Raw32, picture, EncodeQuality::Fast, pool).empty());
  picture.pixels.pop_back();
  EXPECT_TRUE(EncodeBlocks(ImageEncoding::Bc3, picture, EncodeQuality::Fast, pool).empty());
  EXPECT_TRUE(EncodeBlocks(ImageEncoding::Bc3, RgbaImage{0, 4, {}}, EncodeQuality::Fast, pool).empty());
  EXPECT_TRUE(EncodeBlocks(ImageEncoding::Bc5, RgbaImage{-4, -4, std::vector<std::uint8_t>(64)},
                           EncodeQuality::Fast, pool)
                  .empty());
}

}  // namespace
}  // namespace datfile
