// What the vector BC7 decoders (bc7_decode_vector.h) share: where each field
// lies in a block, the types of their tables, and the byte shuffles of the
// rotations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/bc7_layout.h"

namespace datfile::bc7 {

// A table of one register's bytes or 16-bit lanes.
template <std::size_t kBytes>
struct alignas(kBytes) VectorBytes {
  std::uint8_t b[kBytes];
};
template <std::size_t kBytes>
struct alignas(kBytes) VectorWords {
  std::uint16_t w[kBytes / 2];
};

inline constexpr std::uint8_t kNoByte = 0x80;  // a shuffle's zero byte

constexpr std::uint8_t Byte(int value) { return static_cast<std::uint8_t>(value); }
constexpr std::uint16_t Word(int value) { return static_cast<std::uint16_t>(value); }

constexpr std::uint64_t LowBits(int count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

struct Layout {
  int header;        // bits before the endpoints
  int pbit_start;    // bit of the first p-bit
  int index_start;   // bit of the first index set
  int second_start;  // bit of the second index set, modes 4 and 5
};

constexpr Layout LayoutOf(int mode) {
  const Bc7Mode& m = kBc7Modes[static_cast<std::size_t>(mode)];
  Layout layout{};
  layout.header = mode + 1 + m.partition_bits + m.rotation_bits + m.index_selection_bits;
  layout.pbit_start = layout.header + 2 * m.subsets * (3 * m.colour_bits + m.alpha_bits);
  const int pbits = m.endpoint_pbits ? 2 * m.subsets : m.shared_pbits ? m.subsets : 0;
  layout.index_start = layout.pbit_start + pbits;
  layout.second_start = layout.index_start + 16 * m.index_bits - 1;
  return layout;
}

// The first bit of endpoint e's channel (0-2 colour, 3 alpha) in mode m: all
// reds (subset 0 endpoint 0, endpoint 1, subset 1 ...), then all greens, all
// blues, all alphas.
constexpr int EndpointBit(int mode, int e, int channel) {
  const Bc7Mode& m = kBc7Modes[static_cast<std::size_t>(mode)];
  const int header = LayoutOf(mode).header, endpoints = 2 * m.subsets;
  return channel < 3 ? header + (channel * endpoints + e) * m.colour_bits
                     : header + 3 * endpoints * m.colour_bits + e * m.alpha_bits;
}

// Stops the build where a table a decoder makes at compile time cannot hold
// what its code assumes (a throw is not a constant expression).
constexpr void RequireOfTable(bool condition, const char* what) {
  if (!condition) throw what;
}

// Byte shuffles, within each 128-bit lane, swapping alpha with nothing,
// red, green or blue (modes 4, 5).
template <std::size_t kBytes>
constexpr std::array<VectorBytes<kBytes>, 4> MakeRotations() {
  std::array<VectorBytes<kBytes>, 4> rotations{};
  for (int rotation = 0; rotation < 4; ++rotation) {
    for (int j = 0; j < static_cast<int>(kBytes); ++j) {
      int channel = j % 4;
      if (rotation > 0 && channel == 3) channel = rotation - 1;
      else if (rotation > 0 && channel == rotation - 1) channel = 3;
      rotations[static_cast<std::size_t>(rotation)].b[j] = Byte((j % 16) / 4 * 4 + channel);
    }
  }
  return rotations;
}

}  // namespace datfile::bc7
