// The fast colour paths against their definitions: ScaleByAlpha for every
// byte and alpha, and the nearest image colour (memo, palette seeding, cell
// lists, whole ramps with and without the vector kernels) against a search
// of the whole palette.
#include "datfile/nearest_colour.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/nearest_colour_portable.h"
#include "datfile/bitmap.h"
#include "datfile/decode.h"
#include "kernel_levels.h"

namespace datfile {
namespace {

// The nearest entry by definition: squared RGB distance, ties to the lowest index.
std::uint8_t NearestBySearch(const tPAL& palette, Colour colour) {
  const auto channel = [](Colour c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
  int best = 0;
  int best_distance = 1 << 30;
  for (int k = 0; k < static_cast<int>(palette.size()) && k < 256; ++k) {
    int distance = 0;
    for (int shift : {0, 8, 16}) {
      const int d = channel(palette[k], shift) - channel(colour, shift);
      distance += d * d;
    }
    if (distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return static_cast<std::uint8_t>(best);
}

TEST(ScaleByAlpha, EveryByteAndAlphaRoundsAsDefined) {
  for (Colour byte = 0; byte < 256; ++byte) {
    for (unsigned alpha = 0; alpha < 256; ++alpha) {
      const Colour scaled = (byte * alpha + 127) / 255;
      // The byte in each channel at once, with a top byte that must stay.
      const Colour colour = 0xA5000000u | byte | (byte << 8) | (byte << 16);
      ASSERT_EQ(ScaleByAlpha(colour, static_cast<std::uint8_t>(alpha)),
                0xA5000000u | scaled | (scaled << 8) | (scaled << 16))
          << byte << " * " << alpha;
    }
  }
}

struct PaletteCase {
  const char* name;
  tPAL palette;
};

std::vector<PaletteCase> Palettes() {
  std::mt19937 random(5);
  const auto colour = [&random] { return static_cast<Colour>(random() & 0xFFFFFFu); };
  tPAL distinct, repeated, clustered, oversized;
  for (int k = 0; k < 256; ++k) distinct.push_back(colour());
  for (int k = 0; k < 256; ++k) repeated.push_back(distinct[static_cast<std::size_t>(k % 40)]);
  // Near neighbours and exact ties: greys one step apart, mirrored around 128.
  for (int k = 0; k < 256; ++k) {
    const auto grey = static_cast<Colour>(k % 2 == 0 ? 128 + k / 2 : 127 - k / 2);
    clustered.push_back(grey | (grey << 8) | (grey << 16));
  }
  for (int k = 0; k < 300; ++k) oversized.push_back(colour() | 0x7F000000u);
  return {{"one colour", {0x123456}},
          {"two colours", {0x000000, 0xFFFFFF}},
          {"seventeen", tPAL(distinct.begin(), distinct.begin() + 17)},
          {"distinct 256", distinct},
          {"repeated", repeated},
          {"clustered greys", clustered},
          {"over 256 with top bytes", oversized}};
}

std::vector<Colour> Queries(const tPAL& palette) {
  std::mt19937 random(9);
  std::vector<Colour> queries(palette.begin(), palette.end());
  for (int k = 0; k < 20000; ++k) queries.push_back(static_cast<Colour>(random()));
  for (Colour grey = 0; grey < 256; ++grey) queries.push_back(grey * 0x010101u);
  return queries;
}

// Each test at every kernel level the processor has.
using FinderAtLevel = velmora_test::KernelLevelTest<KernelLevel>;

TEST_P(FinderAtLevel, AgreesWithASearchOfTheWholePalette) {
  for (const PaletteCase& c : Palettes()) {
    NearestColourFinder finder(c.palette.data(), static_cast<int>(c.palette.size()));
    for (const Colour query : Queries(c.palette)) {
      ASSERT_EQ(finder.Nearest(query), NearestBySearch(c.palette, query))
          << c.name << std::hex << " colour " << query;
    }
  }
}

// Every alpha of ramps up to each palette colour (with its top byte), to
// white, black and random colours: a ramp kernel (the span bounds, in
// vectors or in floats) must give the search's answer, ties included.
template <typename Ramp>
void ExpectRampsAgreeWithASearch(Ramp&& ramp_of) {
  std::mt19937 random(11);
  for (const PaletteCase& c : Palettes()) {
    std::vector<Colour> tops(c.palette.begin(), c.palette.end());
    for (int k = 0; k < 32; ++k) tops.push_back(static_cast<Colour>(random()));
    tops.push_back(0xFFFFFF);
    tops.push_back(0);
    NearestColourFinder finder(c.palette.data(), static_cast<int>(c.palette.size()));
    std::uint8_t ramp[256];
    for (const Colour top : tops) {
      ramp_of(finder, c.palette, top, ramp);
      for (unsigned alpha = 0; alpha < 256; ++alpha) {
        const Colour colour = ScaleByAlpha(top, static_cast<std::uint8_t>(alpha));
        ASSERT_EQ(ramp[alpha], NearestBySearch(c.palette, colour))
            << c.name << std::hex << " top " << top << std::dec << " alpha " << alpha;
      }
    }
  }
}

// The kernel of each level.
TEST_P(FinderAtLevel, RampsAgreeWithASearchAtEveryAlpha) {
  ExpectRampsAgreeWithASearch([](NearestColourFinder& finder, const tPAL&, Colour top, std::uint8_t* ramp) {
    finder.NearestAlongRamp(top, ramp);
  });
}

// The float kernel, which the plain level takes where SSE4.1 is missing.
TEST(FloatRampKernel, RampsAgreeWithASearchAtEveryAlpha) {
  ExpectRampsAgreeWithASearch([](NearestColourFinder&, const tPAL& palette, Colour top, std::uint8_t* ramp) {
    nearest_colour_detail::NearestAlongRampFloat(palette.data(), static_cast<int>(palette.size()), top, ramp);
  });
}

INSTANTIATE_TEST_SUITE_P(AllLevels, FinderAtLevel, ::testing::ValuesIn(velmora_test::AllKernelLevels()),
                         velmora_test::LevelTestName);

TEST(Bitmap, SetPixelStoresTheNearestColourAsASearchWould) {
  for (const PaletteCase& c : Palettes()) {
    // A small bitmap has a small memo: many colours share a slot.
    Bitmap bitmap(64, 64, c.palette);
    const std::vector<Colour> queries = Queries(c.palette);
    for (std::size_t k = 0; k < queries.size(); ++k) {
      const auto x = static_cast<std::int32_t>(k % 64);
      const auto y = static_cast<std::int32_t>(k / 64 % 64);
      bitmap.SetPixel(x, y, queries[k]);
      ASSERT_EQ(bitmap.index_at(x, y), NearestBySearch(c.palette, queries[k]))
          << c.name << std::hex << " colour " << queries[k];
    }
  }
}

}  // namespace
}  // namespace datfile
