// Writes the seed corpus of the decode_blocks fuzz target: a few blocks of
// each kind, one file each. BC7: one block per mode (pseudo-random fields
// under the mode's bits) and one without a mode; BC4 halves (BC3's alpha,
// BC5's red and green) with a0 above, below and equal to a1; BC3 colour
// halves with c0 above and below c1.
//
//   make_block_seeds OUTPUT_FOLDER
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "seed_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pseudo-random bytes from a fixed seed, so that the corpus never changes.
Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
  Bytes bytes(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// A BC4 half: endpoints, then indices 0 to 7 over and over.
void PutBc4Half(Bytes& block, std::size_t at, std::uint8_t a0, std::uint8_t a1) {
  block[at] = a0;
  block[at + 1] = a1;
  std::uint64_t indices = 0;
  for (int pixel = 0; pixel < 16; ++pixel) indices |= std::uint64_t(pixel % 8) << (3 * pixel);
  for (int k = 0; k < 6; ++k) block[at + 2 + k] = static_cast<std::uint8_t>(indices >> (8 * k));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const velmora_fuzz::SeedFolder folder(argv[1], "decode_blocks");
  for (unsigned mode = 0; mode < 8; ++mode) {
    Bytes block = RandomBytes(16, mode);
    block[0] = static_cast<std::uint8_t>((block[0] & ~((2u << mode) - 1)) | (1u << mode));
    folder.Write("bc7_mode" + std::to_string(mode), block);
  }
  Bytes no_mode = RandomBytes(16, 100);
  no_mode[0] = 0;
  folder.Write("bc7_no_mode", no_mode);

  struct Halves {
    const char* name;
    std::uint8_t a0, a1;
    std::uint16_t c0, c1;
  };
  for (const Halves& h : {Halves{"six_between_c0_above", 200, 10, 0xF81F, 0x07E0},
                          Halves{"four_between_c0_below", 10, 200, 0x07E0, 0xF81F},
                          Halves{"equal_endpoints", 90, 90, 0x1234, 0x1234},
                          Halves{"four_between_0_255", 0, 255, 0x0000, 0xFFFF}}) {
    Bytes block(16, 0);
    PutBc4Half(block, 0, h.a0, h.a1);
    // Bytes 8-15 read as BC3's colour half and as BC5's green half.
    block[8] = static_cast<std::uint8_t>(h.c0);
    block[9] = static_cast<std::uint8_t>(h.c0 >> 8);
    block[10] = static_cast<std::uint8_t>(h.c1);
    block[11] = static_cast<std::uint8_t>(h.c1 >> 8);
    block[12] = block[13] = block[14] = block[15] = 0xE4;
    folder.Write(std::string("halves_") + h.name, block);
  }
  // Several blocks in one input, the last one short.
  folder.Write("blocks_and_a_short_one", RandomBytes(16 * 5 + 7, 200));
  return 0;
}
