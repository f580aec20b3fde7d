#include "datfile/bc7_encode.h"

#include <array>
#include <climits>
#include <utility>

namespace datfile {
namespace {

using Pixel = std::array<int, 4>;  // R, G, B, A

int Distance(const Pixel& a, const Pixel& b) {
  int sum = 0;
  for (int c = 0; c < 4; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
  return sum;
}

}  // namespace

// Mode 6 alone (one subset, RGBA endpoints, 4-bit indices), whatever the
// quality: bit 6 set; 7-bit endpoints R0 R1 G0 G1 B0 B1 A0 A1; a p-bit per
// endpoint; then 16 indices of 4 bits, the first (anchor) with its top bit
// implied 0, so 3 bits.
void EncodeBc7Block(const std::uint8_t* rgba, EncodeQuality, std::uint8_t* block) {
  constexpr int kWeights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
  std::array<Pixel, 16> tile{};
  for (int p = 0; p < 16; ++p) {
    for (int c = 0; c < 4; ++c) tile[p][c] = rgba[4 * p + c];
  }
  // The two pixels farthest apart are the ends of the line.
  Pixel first = tile[0], last = tile[0];
  int widest = -1;
  for (int a = 0; a < 16; ++a) {
    for (int b = a; b < 16; ++b) {
      if (const int distance = Distance(tile[a], tile[b]); distance > widest) {
        widest = distance;
        first = tile[a];
        last = tile[b];
      }
    }
  }
  // Endpoints of 7 bits and p-bits of 0: each channel within 1 of the pixel.
  Pixel e0{}, e1{};
  for (int c = 0; c < 4; ++c) {
    e0[c] = first[c] >> 1;
    e1[c] = last[c] >> 1;
  }
  std::array<Pixel, 16> palette{};
  for (int k = 0; k < 16; ++k) {
    for (int c = 0; c < 4; ++c) {
      palette[k][c] = ((64 - kWeights[k]) * (e0[c] << 1) + kWeights[k] * (e1[c] << 1) + 32) >> 6;
    }
  }
  std::array<unsigned, 16> index{};
  for (int p = 0; p < 16; ++p) {
    int best_distance = INT_MAX;
    for (unsigned k = 0; k < 16; ++k) {
      if (const int distance = Distance(tile[p], palette[k]); distance < best_distance) {
        index[p] = k;
        best_distance = distance;
      }
    }
  }
  // The anchor's top bit is not stored: swap the endpoints when it is set.
  // The weights are symmetric (w[15 - k] = 64 - w[k]), so every pixel keeps
  // its colour.
  if (index[0] >= 8) {
    std::swap(e0, e1);
    for (unsigned& i : index) i = 15 - i;
  }
  std::array<std::uint8_t, 16> bytes{};
  int at = 0;
  const auto put = [&](unsigned value, int count) {
    for (int k = 0; k < count; ++k, ++at) {
      if ((value >> k) & 1u) bytes[at / 8] = static_cast<std::uint8_t>(bytes[at / 8] | (1u << (at % 8)));
    }
  };
  put(1u << 6, 7);
  for (int c = 0; c < 4; ++c) {
    put(static_cast<unsigned>(e0[c]), 7);
    put(static_cast<unsigned>(e1[c]), 7);
  }
  put(0, 2);  // p-bits
  put(index[0], 3);
  for (int p = 1; p < 16; ++p) put(index[p], 4);
  for (int k = 0; k < 16; ++k) block[k] = bytes[k];
}

}  // namespace datfile
