#include "seed_images.h"

#include <utility>

namespace velmora_fuzz {
namespace {

using datfile::IndexImage;
using datfile::tPAL;

// count colours, of which every `period`-th repeats an earlier one, so that
// the nearest-colour search meets ties.
tPAL Palette(int count, int period = 1 << 30) {
  tPAL palette;
  for (int k = 0; k < count; ++k) {
    const int c = k % period;
    palette.push_back(static_cast<datfile::Colour>((c * 37) & 0xFF) |
                      static_cast<datfile::Colour>((c * 91) & 0xFF) << 8 |
                      static_cast<datfile::Colour>((c * 53) & 0xFF) << 16);
  }
  return palette;
}

// A picture with transparent pixels scattered over it, indices cycling
// through `colours`, and alpha varying when asked (format 23 then writes
// two-byte pixels).
IndexImage Pattern(std::int32_t width, std::int32_t height, int colours, bool varied_alpha) {
  IndexImage image{width, height, {}, {}};
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      image.index.push_back((x + y) % 5 == 4 ? datfile::kTransparent : (x * 7 + y * 3) % colours);
      if (varied_alpha) image.alpha.push_back(static_cast<std::uint8_t>((x * 40 + y * 13) % 256));
    }
  }
  return image;
}

// Runs longer than any single operation holds: 140 transparent pixels, then
// 160 painted ones.
IndexImage LongRuns() {
  IndexImage image{300, 2, {}, {}};
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 300; ++x) {
      image.index.push_back(x < 140 ? datfile::kTransparent : x % 16);
      image.alpha.push_back(y == 0 ? 255 : static_cast<std::uint8_t>(x));
    }
  }
  return image;
}

// A record whose sizes are the picture's own.
SeedImage Own(const char* name, IndexImage image, tPAL palette) {
  const std::int32_t width = image.width, height = image.height;
  return {name, std::move(image), std::move(palette), width, height};
}

// A record whose sizes disagree with its pixel data.
SeedImage Claiming(const char* name, IndexImage image, tPAL palette, std::int32_t width,
                   std::int32_t height) {
  return {name, std::move(image), std::move(palette), width, height};
}

}  // namespace

std::vector<SeedImage> SeedImages() {
  std::vector<SeedImage> images;
  images.push_back(Own("small_16_colours", Pattern(6, 4, 16, true), Palette(16)));
  images.push_back(Own("long_runs", LongRuns(), Palette(16)));
  images.push_back(Own("one_pixel", Pattern(1, 1, 1, false), Palette(1)));
  images.push_back(Own("no_colours", Pattern(4, 2, 3, false), {}));
  images.push_back(Own("256_colours_with_repeats", Pattern(16, 16, 256, true), Palette(256, 100)));
  images.push_back(Own("300_colours", Pattern(16, 16, 256, false), Palette(300)));
  images.push_back(Claiming("data_for_more_rows_than_the_height", Pattern(5, 6, 4, true),
                            Palette(4), 5, 3));
  images.push_back(Claiming("zero_width", Pattern(3, 3, 4, false), Palette(4), 0, 3));
  images.push_back(Claiming("negative_height", Pattern(3, 3, 4, false), Palette(4), 3, -3));
  images.push_back(Claiming("wider_than_the_limit", Pattern(3, 3, 4, false), Palette(4), 40000, 1));
  return images;
}

std::vector<std::uint8_t> SeedBytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

}  // namespace velmora_fuzz
