// Writes the seed corpus of the encode_blocks fuzz target: small pictures
// (two bytes of size, then R, G, B, A bytes) of one colour, of two, of
// smooth ramps with alpha edges, and of noise, in sizes with edge tiles.
//
//   make_encode_seeds OUTPUT_FOLDER
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "seed_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Size bytes that the target reads back as width x height (1 to 12).
Bytes Picture(int width, int height) {
  return {static_cast<std::uint8_t>(width - 1), static_cast<std::uint8_t>(height - 1)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const velmora_fuzz::SeedFolder folder(argv[1], "encode_blocks");
  Bytes flat = Picture(4, 4);
  for (int p = 0; p < 16; ++p) flat.insert(flat.end(), {77, 130, 201, 255});
  folder.Write("flat_4x4", flat);

  Bytes two = Picture(5, 3);
  for (int p = 0; p < 15; ++p) {
    const std::uint8_t v = p % 3 == 0 ? 255 : 0;
    two.insert(two.end(), {v, v, v, static_cast<std::uint8_t>(p % 2 == 0 ? 0 : 255)});
  }
  folder.Write("two_colours_alpha_edges_5x3", two);

  Bytes ramp = Picture(12, 7);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 12; ++x) {
      ramp.insert(ramp.end(), {static_cast<std::uint8_t>(20 * x), static_cast<std::uint8_t>(255 - 30 * y),
                               static_cast<std::uint8_t>(10 * (x + y)),
                               static_cast<std::uint8_t>(x < 3 ? 0 : x > 9 ? 255 : 40 * x)});
    }
  }
  folder.Write("ramps_12x7", ramp);

  Bytes noise = Picture(9, 10);
  std::uint32_t state = 12345;
  for (int k = 0; k < 9 * 10 * 4; ++k) {
    state = state * 1664525u + 1013904223u;
    noise.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  folder.Write("noise_9x10", noise);
  folder.Write("one_pixel", Bytes{0, 0, 10, 20, 30, 40});
  return 0;
}
