/*
 * Generates pictures, palettes and filler bytes from generators that start afresh in each call, so
 * a result depends on the arguments and not on what was built before. The palette and picture
 * makers each seed their own engine and take draws in a fixed sequence; adding, dropping or
 * reordering a draw changes everything generated after it. Only the temporary folder's name is
 * truly random, and its lifetime follows the object that owns it.
 */
#include "bench_inputs.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <system_error>

namespace velmora_bench {
namespace {

// Fixed seeds: every run of the benchmarks decodes the same bytes.
constexpr std::uint32_t kPaletteSeed = 7;
constexpr std::uint32_t kImageSeed = 23;

datfile::Colour RandomColour(std::mt19937& random) {
  return static_cast<datfile::Colour>(random() & 0xFFFFFFu);
}

}  // namespace

datfile::tPAL MakePalette(PaletteKind kind) {
  std::mt19937 random(kPaletteSeed);
  const std::size_t distinct = kind == PaletteKind::kDistinct ? 256 : 128;
  std::set<datfile::Colour> seen;
  datfile::tPAL colours;
  while (colours.size() < distinct) {
    const datfile::Colour colour = RandomColour(random);
    // A colour drawn before is dropped and drawn again, so the list holds exactly 128 or 256
    // different colours; the 128 are then appended twice to fill 256 entries.
    if (seen.insert(colour).second) colours.push_back(colour);
  }
  datfile::tPAL palette;
  while (palette.size() < 256) palette.insert(palette.end(), colours.begin(), colours.end());
  // Scatter the copies so that a colour's first entry is not always the lower half.
  std::shuffle(palette.begin(), palette.end(), random);
  return palette;
}

datfile::IndexImage MakeMixedRunImage(std::int32_t width, std::int32_t height) {
  std::mt19937 random(kImageSeed);
  std::uniform_int_distribution<std::int32_t> run_length(1, 48);
  std::uniform_int_distribution<int> index(0, 255);
  std::discrete_distribution<int> run_kind({30, 60, 10});  // transparent, opaque, translucent

  datfile::IndexImage image;
  image.width = width;
  image.height = height;
  const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  image.index.assign(count, datfile::kTransparent);
  image.alpha.assign(count, 0);
  for (std::int32_t y = 0; y < height; ++y) {
    std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (std::int32_t x = 0; x < width;) {
      // Clipping to what is left of the row keeps a run from spilling into the next one and makes
      // x end exactly at width.
      const std::int32_t length = std::min(run_length(random), width - x);
      const int kind = run_kind(random);
      for (std::int32_t k = 0; k < length; ++k, ++p) {
        // Transparent pixels keep the values assigned above and draw no index, but p still
        // advances.
        if (kind == 0) continue;
        image.index[p] = index(random);
        // A translucent run of 3 gets alpha 63, 127, 190; the ramp never reaches 0 or 255, so it
        // stays distinct from the other two kinds.
        image.alpha[p] = kind == 1 ? std::uint8_t{255}
                                   : static_cast<std::uint8_t>(254 * (k + 1) / (length + 1));
      }
      x += length;
    }
  }
  return image;
}

double TransparentShare(const datfile::IndexImage& image) {
  const auto transparent = std::count(image.index.begin(), image.index.end(), datfile::kTransparent);
  // The image needs at least one pixel, or this divides zero by zero.
  return static_cast<double>(transparent) / static_cast<double>(image.index.size());
}

TempFolder::TempFolder(const std::string& name)
    : path_(std::filesystem::temp_directory_path() /
            ("velmora-bench-" + name + "-" + std::to_string(std::random_device{}()))) {
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The error_code overload does not throw on a failed removal, which would end the program if it
  // escaped a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> PatternBytes(std::size_t size, int k) {
  std::vector<std::uint8_t> bytes(size);
  // The + 1 keeps k = 0 from giving a zero state, which xorshift would never leave; the odd
  // multiplier gives each k its own start.
  std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(k + 1);
  for (std::uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  return bytes;
}

}  // namespace velmora_bench
