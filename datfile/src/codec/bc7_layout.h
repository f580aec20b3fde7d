// The layout of a BC7 block that the decoder reads and the encoder writes:
// the eight modes' fields, the interpolation weights, the partitions and
// their anchor pixels.
#pragma once

#include <array>
#include <cstdint>

namespace datfile::bc7 {

// An n-bit value widened to 8 bits by repeating its top bits below it.
constexpr std::uint8_t Widen(std::uint32_t value, int bits) {
  return static_cast<std::uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

struct Bc7Mode {
  int subsets;
  int partition_bits;
  int rotation_bits;
  int index_selection_bits;
  int colour_bits;
  int alpha_bits;       // 0: alpha is 255
  bool endpoint_pbits;  // one p-bit per endpoint
  bool shared_pbits;    // one p-bit per subset, shared by its two endpoints
  int index_bits;
  int second_index_bits;  // 0: one index set for colour and alpha
};

inline constexpr std::array<Bc7Mode, 8> kBc7Modes = {{
    {3, 4, 0, 0, 4, 0, true, false, 3, 0},
    {2, 6, 0, 0, 6, 0, false, true, 3, 0},
    {3, 6, 0, 0, 5, 0, false, false, 2, 0},
    {2, 6, 0, 0, 7, 0, true, false, 2, 0},
    {1, 0, 2, 1, 5, 6, false, false, 2, 3},
    {1, 0, 2, 0, 7, 8, false, false, 2, 2},
    {1, 0, 0, 0, 7, 7, true, false, 4, 0},
    {2, 6, 0, 0, 5, 5, true, false, 2, 0},
}};

constexpr int Bc7BlockBits(int mode) {
  const Bc7Mode& m = kBc7Modes[mode];
  const int endpoints = 2 * m.subsets;
  const int pbits = m.endpoint_pbits ? endpoints : m.shared_pbits ? m.subsets : 0;
  const int second = m.second_index_bits ? 16 * m.second_index_bits - 1 : 0;
  return mode + 1 + m.partition_bits + m.rotation_bits + m.index_selection_bits +
         endpoints * (3 * m.colour_bits + m.alpha_bits) + pbits +
         16 * m.index_bits - m.subsets + second;
}
static_assert(Bc7BlockBits(0) == 128 && Bc7BlockBits(1) == 128 && Bc7BlockBits(2) == 128 &&
              Bc7BlockBits(3) == 128 && Bc7BlockBits(4) == 128 && Bc7BlockBits(5) == 128 &&
              Bc7BlockBits(6) == 128 && Bc7BlockBits(7) == 128);

// Puts back the implied 0 top bit of an anchor pixel's index, so that every
// pixel's index is index_bits wide at bit index_bits * pixel. Anchors must be
// restored lowest pixel first. The widened stream is at most 64 bits, and the
// top anchor bit is never bit 63, so no shift reaches 64.
constexpr std::uint64_t RestoreAnchorBit(std::uint64_t indices, int pixel, int index_bits) {
  const int at = pixel * index_bits + index_bits - 1;
  const std::uint64_t below = (std::uint64_t{1} << at) - 1;
  return (indices & below) | ((indices >> at) << (at + 1));
}

// Interpolation weights out of 64 for 2-, 3- and 4-bit indices.
inline constexpr std::array<std::uint8_t, 4> kWeights2 = {0, 21, 43, 64};
inline constexpr std::array<std::uint8_t, 8> kWeights3 = {0, 9, 18, 27, 37, 46, 55, 64};
inline constexpr std::array<std::uint8_t, 16> kWeights4 = {0,  4,  9,  13, 17, 21, 26, 30,
                                                    34, 38, 43, 47, 51, 55, 60, 64};

constexpr const std::uint8_t* WeightsFor(int index_bits) {
  return index_bits == 2 ? kWeights2.data() : index_bits == 3 ? kWeights3.data() : kWeights4.data();
}

constexpr std::uint8_t Interpolate(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
  return static_cast<std::uint8_t>(((64 - weight) * a + weight * b + 32) >> 6);
}

// The 64 two-subset and 64 three-subset partitions: the subset of pixel i
// (0 to 15, row by row) is bits 2i and 2i + 1.
inline constexpr std::array<std::uint32_t, 64> kPartitions2 = {
    0x50505050, 0x40404040, 0x54545454, 0x54505040, 0x50404000, 0x55545450, 0x55545040,
    0x54504000, 0x50400000, 0x55555450, 0x55544000, 0x54400000, 0x55555440, 0x55550000,
    0x55555500, 0x55000000, 0x55150100, 0x00004054, 0x15010000, 0x00405054, 0x00004050,
    0x15050100, 0x05010000, 0x40505054, 0x00404050, 0x05010100, 0x14141414, 0x05141450,
    0x01155440, 0x00555500, 0x15014054, 0x05414150, 0x44444444, 0x55005500, 0x11441144,
    0x05055050, 0x05500550, 0x11114444, 0x41144114, 0x44111144, 0x15055054, 0x01055040,
    0x05041050, 0x05455150, 0x14414114, 0x50050550, 0x41411414, 0x00141400, 0x00041504,
    0x00105410, 0x10541000, 0x04150400, 0x50410514, 0x41051450, 0x05415014, 0x14054150,
    0x41050514, 0x41505014, 0x40011554, 0x54150140, 0x50505500, 0x00555050, 0x15151010,
    0x54540404,
};
inline constexpr std::array<std::uint32_t, 64> kPartitions3 = {
    0xAA685050, 0x6A5A5040, 0x5A5A4200, 0x5450A0A8, 0xA5A50000, 0xA0A05050, 0x5555A0A0,
    0x5A5A5050, 0xAA550000, 0xAA555500, 0xAAAA5500, 0x90909090, 0x94949494, 0xA4A4A4A4,
    0xA9A59450, 0x2A0A4250, 0xA5945040, 0x0A425054, 0xA5A5A500, 0x55A0A0A0, 0xA8A85454,
    0x6A6A4040, 0xA4A45000, 0x1A1A0500, 0x0050A4A4, 0xAAA59090, 0x14696914, 0x69691400,
    0xA08585A0, 0xAA821414, 0x50A4A450, 0x6A5A0200, 0xA9A58000, 0x5090A0A8, 0xA8A09050,
    0x24242424, 0x00AA5500, 0x24924924, 0x24499224, 0x50A50A50, 0x500AA550, 0xAAAA4444,
    0x66660000, 0xA5A0A5A0, 0x50A050A0, 0x69286928, 0x44AAAA44, 0x66666600, 0xAA444444,
    0x54A854A8, 0x95809580, 0x96969600, 0xA85454A8, 0x80959580, 0xAA141414, 0x96960000,
    0xAAAA1414, 0xA05050A0, 0xA0A5A5A0, 0x96000000, 0x40804080, 0xA9A8A9A8, 0xAAAAAA44,
    0x2A4A5254,
};

// Anchor pixels: subset 0's is always pixel 0. For two subsets, subset 1's;
// for three, subset 1's and subset 2's.
inline constexpr std::array<std::uint8_t, 64> kAnchors2Of2 = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8,  2,  2,  8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15,
};
inline constexpr std::array<std::uint8_t, 64> kAnchors2Of3 = {
    3,  3, 15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,  3,  3,  8,  15, 3, 3,
    6,  10, 5, 8,  8,  6,  8,  5,  15, 15, 8,  15, 3,  5,  6,  10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3,  15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3,
};
inline constexpr std::array<std::uint8_t, 64> kAnchors3Of3 = {
    15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8,  3,  15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6,  6,  8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

}  // namespace datfile::bc7
