// The picture encoders of BC7, BC3 and BC5 at every quality: the input's
// first two bytes give a small picture's width and height (1 to 12), the rest
// its R, G, B, A bytes (repeated as needed). The blocks must be one per tile,
// and each BC3 and BC5 block, decoded, must be at least as near to its tile
// (edge tiles padded with the last column and row) as the plain encoding:
// BC4 with the smallest and largest values as endpoints, the colour block
// with the two pixels farthest apart as they are. BC7 blocks must decode, and
// each tile's BC7 block at every kernel level be the portable encoder's.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/bc7_encode_modes.h"
#include "datfile/bc7_encode.h"
#include "datfile/block_decode.h"
#include "datfile/block_encode.h"
#include "each_kernel_level.h"
#include "fuzz_check.h"

namespace {

using Tile = std::array<std::uint8_t, 64>;

int Widen(int value, int bits) { return (value << (8 - bits)) | (value >> (2 * bits - 8)); }

// The sum of squared differences over the channels given.
int Error(const Tile& tile, const std::uint8_t* decoded, std::initializer_list<int> channels) {
  int sum = 0;
  for (int p = 0; p < 16; ++p) {
    for (const int c : channels) sum += (tile[4 * p + c] - decoded[4 * p + c]) * (tile[4 * p + c] - decoded[4 * p + c]);
  }
  return sum;
}

// BC4 of one channel with its smallest and largest values as endpoints.
int PlainBc4Error(const Tile& tile, int channel) {
  int low = 255, high = 0;
  for (int p = 0; p < 16; ++p) {
    low = std::min(low, int{tile[4 * p + channel]});
    high = std::max(high, int{tile[4 * p + channel]});
  }
  int values[8] = {high, low};
  for (int k = 1; k < 7; ++k) values[k + 1] = (high * (7 - k) + low * k) / 7;
  int sum = 0;
  for (int p = 0; p < 16; ++p) {
    int nearest = 1 << 20;
    for (const int value : values) nearest = std::min(nearest, (tile[4 * p + channel] - value) * (tile[4 * p + channel] - value));
    sum += nearest;
  }
  return sum;
}

// The colour block with the first pair of pixels farthest apart as
// endpoints, each channel at its nearest 5:6:5 value. Where two values are
// equally near the encoder may take either: the larger error of the choices.
int PlainColourError(const Tile& tile) {
  int widest = -1, far[2] = {0, 0};
  for (int a = 0; a < 16; ++a) {
    for (int b = a + 1; b < 16; ++b) {
      int distance = 0;
      for (int c = 0; c < 3; ++c) distance += (tile[4 * a + c] - tile[4 * b + c]) * (tile[4 * a + c] - tile[4 * b + c]);
      if (distance > widest) {
        widest = distance;
        far[0] = a;
        far[1] = b;
      }
    }
  }
  constexpr int kBits[3] = {5, 6, 5};
  // Each end's channel: its nearest widened values (one or two).
  std::vector<int> choices[2][3];
  for (int end = 0; end < 2; ++end) {
    for (int c = 0; c < 3; ++c) {
      const int v = tile[4 * far[end] + c];
      int nearest = 1 << 20;
      for (int q = 0; q < (1 << kBits[c]); ++q) nearest = std::min(nearest, std::abs(Widen(q, kBits[c]) - v));
      for (int q = 0; q < (1 << kBits[c]); ++q) {
        if (std::abs(Widen(q, kBits[c]) - v) == nearest) choices[end][c].push_back(Widen(q, kBits[c]));
      }
    }
  }
  int largest = 0;
  for (int pick = 0; pick < 64; ++pick) {
    int e[2][3];
    bool valid = true;
    for (int end = 0; end < 2; ++end) {
      for (int c = 0; c < 3; ++c) {
        const std::size_t choice = (pick >> (3 * end + c)) & 1;
        valid = valid && choice < choices[end][c].size();
        if (valid) e[end][c] = choices[end][c][choice];
      }
    }
    if (!valid) continue;
    int sum = 0;
    for (int p = 0; p < 16; ++p) {
      int nearest = 1 << 20;
      for (int k = 0; k < 4; ++k) {
        int distance = 0;
        for (int c = 0; c < 3; ++c) {
          const int colour = k == 0 ? e[0][c] : k == 1 ? e[1][c] : k == 2 ? (2 * e[0][c] + e[1][c]) / 3 : (e[0][c] + 2 * e[1][c]) / 3;
          distance += (tile[4 * p + c] - colour) * (tile[4 * p + c] - colour);
        }
        nearest = std::min(nearest, distance);
      }
      sum += nearest;
    }
    largest = std::max(largest, sum);
  }
  return largest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int width = 1 + data[0] % 12;
  const int height = 1 + data[1] % 12;
  datfile::RgbaImage picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::size_t k = 0; k < picture.pixels.size() && size > 2; ++k) picture.pixels[k] = data[2 + k % (size - 2)];

  static datfile::ThreadPool pool(1);
  const int across = (width + 3) / 4, down = (height + 3) / 4;
  for (const datfile::EncodeQuality quality :
       {datfile::EncodeQuality::Fast, datfile::EncodeQuality::Default, datfile::EncodeQuality::Best}) {
    for (const datfile::ImageEncoding encoding :
         {datfile::ImageEncoding::Bc3, datfile::ImageEncoding::Bc5, datfile::ImageEncoding::Bc7}) {
      const std::vector<std::uint8_t> blocks = datfile::EncodeBlocks(encoding, picture, quality, pool);
      FUZZ_CHECK(blocks.size() == static_cast<std::size_t>(across) * down * datfile::kBlockBytes);
      for (int ty = 0; ty < down; ++ty) {
        for (int tx = 0; tx < across; ++tx) {
          Tile tile;
          for (int p = 0; p < 16; ++p) {
            const int x = std::min(4 * tx + p % 4, width - 1), y = std::min(4 * ty + p / 4, height - 1);
            std::copy_n(picture.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4, 4, tile.data() + 4 * p);
          }
          const std::uint8_t* block = blocks.data() + (static_cast<std::size_t>(ty) * across + tx) * datfile::kBlockBytes;
          std::uint8_t decoded[64];
          if (encoding == datfile::ImageEncoding::Bc3) {
            datfile::DecodeBc3Block(block, decoded);
            FUZZ_CHECK(Error(tile, decoded, {3}) <= PlainBc4Error(tile, 3));
            FUZZ_CHECK(Error(tile, decoded, {0, 1, 2}) <= PlainColourError(tile));
          } else if (encoding == datfile::ImageEncoding::Bc5) {
            datfile::DecodeBc5Block(block, decoded);
            FUZZ_CHECK(Error(tile, decoded, {0}) <= PlainBc4Error(tile, 0));
            FUZZ_CHECK(Error(tile, decoded, {1}) <= PlainBc4Error(tile, 1));
          } else {
            datfile::DecodeBc7Block(block, decoded);
            // At every kernel level, the portable encoder's bytes.
            std::uint8_t portable[datfile::kBlockBytes];
            datfile::bc7::EncodeBc7BlockPortable(tile.data(), quality, portable);
            velmora_fuzz::ForEachKernelLevel([&](datfile::KernelLevel) {
              std::uint8_t at_level[datfile::kBlockBytes];
              datfile::EncodeBc7Block(tile.data(), quality, at_level);
              FUZZ_CHECK(std::equal(portable, portable + datfile::kBlockBytes, at_level));
            });
          }
        }
      }
    }
  }
  return 0;
}
