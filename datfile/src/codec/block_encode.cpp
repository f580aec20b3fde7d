#include "datfile/block_encode.h"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

namespace datfile {
namespace {

using Tile = std::array<std::array<int, 4>, 16>;  // 16 pixels of R, G, B, A

// Bits written from the least significant end of a 16-byte block.
class BlockBits {
 public:
  void Put(unsigned value, int count) {
    for (int k = 0; k < count; ++k, ++at_) {
      if ((value >> k) & 1u) bytes_[at_ / 8] = static_cast<std::uint8_t>(bytes_[at_ / 8] | (1u << (at_ % 8)));
    }
  }
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 16> bytes_{};
  int at_ = 0;
};

int Distance(const std::array<int, 4>& a, const std::array<int, 4>& b, int channels) {
  int sum = 0;
  for (int c = 0; c < channels; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
  return sum;
}

// The nearest of `count` candidate colours, compared on `channels` channels.
template <std::size_t N>
unsigned Nearest(const std::array<int, 4>& pixel, const std::array<std::array<int, 4>, N>& candidates,
                 int channels) {
  unsigned best = 0;
  int best_distance = INT_MAX;
  for (unsigned k = 0; k < N; ++k) {
    const int distance = Distance(pixel, candidates[k], channels);
    if (distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

// The two pixels of the tile farthest apart: the ends of the line the
// others are placed on.
std::pair<std::array<int, 4>, std::array<int, 4>> FarthestPair(const Tile& tile, int channels) {
  std::pair<std::array<int, 4>, std::array<int, 4>> ends{tile[0], tile[0]};
  int widest = -1;
  for (int a = 0; a < 16; ++a) {
    for (int b = a; b < 16; ++b) {
      if (const int distance = Distance(tile[a], tile[b], channels); distance > widest) {
        widest = distance;
        ends = {tile[a], tile[b]};
      }
    }
  }
  return ends;
}

// Mode 6: bit 6 set; 7-bit endpoints R0 R1 G0 G1 B0 B1 A0 A1; a p-bit per
// endpoint; then 16 indices of 4 bits, the first (anchor) with its top bit
// implied 0, so 3 bits.
void EncodeBc7Mode6(const Tile& tile, std::uint8_t* out) {
  constexpr int kWeights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
  const auto [first, last] = FarthestPair(tile, 4);
  // Endpoints of 7 bits and a p-bit of 0: each channel within 1 of the pixel.
  std::array<int, 4> e0{}, e1{};
  for (int c = 0; c < 4; ++c) {
    e0[c] = first[c] >> 1;
    e1[c] = last[c] >> 1;
  }
  unsigned p0 = 0, p1 = 0;
  std::array<std::array<int, 4>, 16> palette{};
  for (int k = 0; k < 16; ++k) {
    for (int c = 0; c < 4; ++c) {
      const int a = (e0[c] << 1) | static_cast<int>(p0);
      const int b = (e1[c] << 1) | static_cast<int>(p1);
      palette[k][c] = ((64 - kWeights[k]) * a + kWeights[k] * b + 32) >> 6;
    }
  }
  std::array<unsigned, 16> index{};
  for (int p = 0; p < 16; ++p) index[p] = Nearest(tile[p], palette, 4);
  // The anchor's top bit is not stored: swap the endpoints when it is set.
  // The weights are symmetric (w[15 - k] = 64 - w[k]), so every pixel keeps
  // its colour.
  if (index[0] >= 8) {
    std::swap(e0, e1);
    std::swap(p0, p1);
    for (unsigned& i : index) i = 15 - i;
  }
  BlockBits bits;
  bits.Put(1u << 6, 7);
  for (int c = 0; c < 4; ++c) {
    bits.Put(static_cast<unsigned>(e0[c]), 7);
    bits.Put(static_cast<unsigned>(e1[c]), 7);
  }
  bits.Put(p0, 1);
  bits.Put(p1, 1);
  bits.Put(index[0], 3);
  for (int p = 1; p < 16; ++p) bits.Put(index[p], 4);
  std::copy(bits.bytes().begin(), bits.bytes().end(), out);
}

// A BC4 block of one channel: the largest and smallest values as endpoints
// (8-value mode when they differ), 3-bit indices.
void EncodeBc4(const Tile& tile, int channel, std::uint8_t* out) {
  int low = 255, high = 0;
  for (const auto& pixel : tile) {
    low = std::min(low, pixel[channel]);
    high = std::max(high, pixel[channel]);
  }
  std::array<std::array<int, 4>, 8> values{};
  values[0][0] = high;
  values[1][0] = low;
  for (int k = 1; k < 7; ++k) values[k + 1][0] = ((7 - k) * high + k * low) / 7;
  BlockBits bits;
  bits.Put(static_cast<unsigned>(high), 8);
  bits.Put(static_cast<unsigned>(low), 8);
  for (const auto& pixel : tile) {
    bits.Put(high == low ? 0u : Nearest(std::array<int, 4>{pixel[channel], 0, 0, 0}, values, 1), 3);
  }
  std::copy(bits.bytes().begin(), bits.bytes().begin() + 8, out);
}

unsigned To565(const std::array<int, 4>& colour) {
  return static_cast<unsigned>(((colour[0] >> 3) << 11) | ((colour[1] >> 2) << 5) | (colour[2] >> 3));
}
std::array<int, 4> From565(unsigned value) {
  const int r = static_cast<int>((value >> 11) & 31), g = static_cast<int>((value >> 5) & 63),
            b = static_cast<int>(value & 31);
  return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2), 255};
}

// BC3: a BC4 block of alpha, then a BC1 colour block read with four colours.
void EncodeBc3(const Tile& tile, std::uint8_t* out) {
  EncodeBc4(tile, 3, out);
  const auto [first, last] = FarthestPair(tile, 3);
  const unsigned c0 = To565(first), c1 = To565(last);
  const std::array<int, 4> a = From565(c0), b = From565(c1);
  std::array<std::array<int, 4>, 4> colours{a, b, a, a};
  for (int c = 0; c < 3; ++c) {
    colours[2][c] = (2 * a[c] + b[c]) / 3;
    colours[3][c] = (a[c] + 2 * b[c]) / 3;
  }
  BlockBits bits;
  bits.Put(c0, 16);
  bits.Put(c1, 16);
  for (const auto& pixel : tile) bits.Put(Nearest(pixel, colours, 3), 2);
  std::copy(bits.bytes().begin(), bits.bytes().begin() + 8, out + 8);
}

void EncodeBc5(const Tile& tile, std::uint8_t* out) {
  EncodeBc4(tile, 0, out);
  EncodeBc4(tile, 1, out + 8);
}

}  // namespace

std::vector<std::uint8_t> EncodeBlocks(ImageEncoding encoding, const RgbaImage& picture) {
  void (*encode)(const Tile&, std::uint8_t*) = nullptr;
  switch (encoding) {
    case ImageEncoding::Bc7: encode = EncodeBc7Mode6; break;
    case ImageEncoding::Bc3: encode = EncodeBc3; break;
    case ImageEncoding::Bc5: encode = EncodeBc5; break;
    default: return {};
  }
  if (picture.width <= 0 || picture.height <= 0) return {};
  const int tiles_across = (picture.width + 3) / 4;
  const int tiles_down = (picture.height + 3) / 4;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(tiles_across) * tiles_down * 16);
  std::uint8_t* block = out.data();
  for (int ty = 0; ty < tiles_down; ++ty) {
    for (int tx = 0; tx < tiles_across; ++tx, block += 16) {
      Tile tile{};
      for (int p = 0; p < 16; ++p) {
        const int x = std::min(4 * tx + p % 4, picture.width - 1);
        const int y = std::min(4 * ty + p / 4, picture.height - 1);
        const std::uint8_t* rgba =
            picture.pixels.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
        tile[p] = {rgba[0], rgba[1], rgba[2], rgba[3]};
      }
      encode(tile, block);
    }
  }
  return out;
}

}  // namespace datfile
