// Writes the seed corpus of the PNG writer's deflate fuzz target (see
// deflate_scanlines_fuzzer.cpp): filtered rows of the seed pictures (runs,
// gradients, noise), and grey pixels, which the earlier-pixel search finds.
//
//   make_deflate_seeds OUTPUT_FOLDER
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "datfile/dat_writer.h"
#include "seed_folder.h"
#include "seed_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const velmora_fuzz::SeedFolder folder(argv[1], "deflate_scanlines");
  for (const velmora_fuzz::SeedImage& seed : velmora_fuzz::SeedImages()) {
    // Each palette index as a colour, with the picture's alpha, as the Sub
    // filter leaves the rows; the whole laid end to end 8 times.
    const datfile::IndexImage& image = seed.image;
    if (image.width < 1 || image.width > 256) continue;
    std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(image.width - 1), 7};
    for (int y = 0; y < image.height; ++y) {
      input.push_back(1);
      std::array<std::uint8_t, 4> left{};
      for (int x = 0; x < image.width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x);
        const int index = image.index[at];
        const std::array<std::uint8_t, 4> pixel = {static_cast<std::uint8_t>(index * 37), static_cast<std::uint8_t>(index * 11),
                                                   static_cast<std::uint8_t>(index),
                                                   image.alpha.empty() ? std::uint8_t{255} : image.alpha[at]};
        for (std::size_t c = 0; c < 4; ++c) input.push_back(static_cast<std::uint8_t>(pixel[c] - left[c]));
        left = pixel;
      }
    }
    folder.Write(seed.name, input);
  }
  // 64 grey pixels from 4 levels in rows of 16, laid end to end 64 times.
  std::vector<std::uint8_t> grey = {15, 63};
  for (int row = 0; row < 4; ++row) {
    grey.push_back(0);
    for (int x = 0; x < 16; ++x) {
      const auto level = static_cast<std::uint8_t>((x * 7 + row * 3) % 4 * 40);
      grey.insert(grey.end(), {level, level, level, 0});
    }
  }
  folder.Write("grey", grey);
  return 0;
}
