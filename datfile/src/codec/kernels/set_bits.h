// Branch-free packing of the set bits of a mask, for kernels whose number of
// set bits per mask varies too much for a loop over them to be predicted:
// each byte of the mask gives its bits' positions in one table load.
#pragma once

#include <array>
#include <cstdint>

namespace datfile {

// The positions of the set bits of each byte value, lowest first, one a byte
// (the rest 0).
inline constexpr std::array<std::uint64_t, 256> kSetBitPositions = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    int count = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (value >> bit & 1) table[value] |= std::uint64_t{bit} << (8 * count++);
    }
  }
  return table;
}();

// The number of set bits of each byte value, for code built without a
// population count instruction (the baseline x86-64 has none; the compiler
// calls a library routine instead).
inline constexpr std::array<std::uint8_t, 256> kSetBitCounts = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    for (unsigned bit = 0; bit < 8; ++bit) table[value] = static_cast<std::uint8_t>(table[value] + (value >> bit & 1));
  }
  return table;
}();

}  // namespace datfile
