// A row of BC7 blocks taken in stretches of 64, each grouped by mode, so that
// a decoder runs a loop of its own per mode: with modes mixed block by block,
// as in a picture's mix, a branch per block on the mode is mispredicted most
// of the time, at a cost as high as the decode's.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace datfile::bc7 {

inline constexpr std::size_t kStretch = 64;
inline constexpr int kNoMode = 8;  // a first byte of 0

struct ModeGroups {
  std::uint8_t blocks[kNoMode + 1][kStretch];  // each mode's blocks, by position in the stretch
  std::size_t counts[kNoMode + 1] = {};
};

inline int ModeOf(const std::uint8_t* block) {
  return std::countr_zero(static_cast<unsigned>(block[0]) | 0x100u);
}

// Groups the first `count` (at most kStretch) of the 16-byte blocks.
inline void GroupByMode(const std::uint8_t* blocks, std::size_t count, ModeGroups& groups) {
  for (std::size_t k = 0; k < count; ++k) {
    const auto mode = static_cast<std::size_t>(ModeOf(blocks + 16 * k));
    groups.blocks[mode][groups.counts[mode]++] = static_cast<std::uint8_t>(k);
  }
}

}  // namespace datfile::bc7
