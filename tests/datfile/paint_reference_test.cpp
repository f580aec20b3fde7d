// The decoders of formats 7, 23 and 24 paint through maps made once per
// palette entry, alpha or (index, alpha) pair, at each kernel level the
// processor has. Here every decoded bitmap is compared with a plain
// painter that applies the rule pixel by pixel: each painted pixel holds the
// index of the image colour nearest (squared RGB distance, ties to the lowest
// index, only the first 256 entries count) to palette[i] (7, 23, 24 Bitmap),
// to the grey (a, a, a) (Mask) or to ScaleByAlpha(palette[i], a) (Both); a
// pixel whose index is not below the palette size stays 0, except in Mask,
// which paints every pixel by its alpha; with no palette nothing is painted.
// The inputs are random bytes, so runs cross the right edge, rows run past
// the bottom and data ends inside a run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "datfile/decode.h"
#include "kernel_levels.h"

namespace datfile {
namespace {

std::uint8_t NearestBySearch(const tPAL& palette, Colour colour) {
  const auto channel = [](Colour c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
  int best = 0;
  int best_distance = 1 << 30;
  for (int k = 0; k < static_cast<int>(palette.size()) && k < 256; ++k) {
    int distance = 0;
    for (const int shift : {0, 8, 16}) {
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

struct Picture {
  std::int32_t width;
  std::int32_t height;
  tPAL palette;
  tPIX pixels;
};

// The rule, one pixel at a time, over a walk of the data written out here
// (not the library's walker).
std::vector<std::uint8_t> PaintByRule(const Picture& p, std::uint16_t format, DisplayMode mode) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(p.width) * p.height, 0);
  if (p.palette.empty()) return out;
  const auto paint = [&](std::int64_t x, std::int64_t y, Colour colour) {
    if (x < p.width && y < p.height) out[static_cast<std::size_t>(y * p.width + x)] = NearestBySearch(p.palette, colour);
  };
  const tPIX& d = p.pixels;
  if (format == kFormat24) {
    const std::size_t count = std::min<std::size_t>(d.size() / 2, out.size());
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t index = d[2 * k], alpha = d[2 * k + 1];
      const std::int64_t x = static_cast<std::int64_t>(k) % p.width;
      const std::int64_t y = static_cast<std::int64_t>(k) / p.width;
      if (mode == DisplayMode::Mask) {
        paint(x, y, Colour{alpha} * 0x010101u);
      } else if (index < p.palette.size()) {
        paint(x, y, mode == DisplayMode::Both ? ScaleByAlpha(p.palette[index], alpha) : p.palette[index]);
      }
    }
    return out;
  }
  const bool f23 = format == kFormat23;
  std::size_t pos = 0;
  for (std::int64_t y = 0; pos + 1 < d.size(); ++y) {
    std::int64_t x = 0;
    for (unsigned ops = d[pos++]; ops > 0; --ops) {
      if (pos >= d.size()) return out;
      const unsigned b = d[pos++];
      if (b >= (f23 ? 0xC0u : 0x80u)) {
        x += b - (f23 ? 0xC0 : 0x80);
        continue;
      }
      const bool two = f23 && b >= 0x80;
      for (unsigned k = 0; k < (two ? b - 0x80 : b); ++k, ++x) {
        if (pos + (two ? 1 : 0) >= d.size()) return out;
        const std::uint8_t index = d[pos + (two ? 1 : 0)];
        pos += two ? 2 : 1;
        if (index < p.palette.size()) paint(x, y, p.palette[index]);
      }
    }
  }
  return out;
}

enum class PaletteKind { kRandom, kDuplicates, kLattice, kGreys };

// Random colours; or every colour twice at scattered places; or colours on a
// coarse lattice with repeats, where many queries lie halfway between two; or
// random greys, whose grey map changes value many times in every 16 alphas.
// Small palettes with repeats make palette maps that change value a few
// times in the first 16 bytes.
tPAL MakePalette(std::size_t size, PaletteKind kind, std::mt19937& random) {
  tPAL palette;
  for (std::size_t k = 0; k < size; ++k) {
    switch (kind) {
      case PaletteKind::kRandom: palette.push_back(random() & 0xFFFFFFu); break;
      case PaletteKind::kDuplicates:
        palette.push_back(k % 2 == 1 ? palette[random() % k] : random() & 0xFFFFFFu);
        break;
      case PaletteKind::kLattice: {
        const auto level = [&] { return static_cast<Colour>(random() % 5 * 60); };
        palette.push_back(level() | level() << 8 | level() << 16);
        break;
      }
      case PaletteKind::kGreys: palette.push_back((random() & 0xFFu) * 0x010101u); break;
    }
  }
  return palette;
}

// Random bytes, biased so that runs are long, skips short and most alphas 0
// or 255, as in real pictures.
tPIX MakePixels(std::uint16_t format, std::size_t size, std::mt19937& random) {
  tPIX pixels(size);
  for (std::size_t k = 0; k < size; ++k) {
    const unsigned byte = random() & 0xFF;
    if (format == kFormat24 && k % 2 == 1) {
      pixels[k] = static_cast<std::uint8_t>(byte < 80 ? 0 : byte < 200 ? 255 : random() & 0xFF);
    } else {
      pixels[k] = static_cast<std::uint8_t>(byte);
    }
  }
  return pixels;
}

struct DecodeCase {
  std::string name;
  std::uint16_t format;
  DisplayMode mode;
  KernelLevel level;
};

KernelLevel LevelOf(const DecodeCase& c) { return c.level; }

using MappedDecoder = velmora_test::KernelLevelTest<DecodeCase>;

TEST_P(MappedDecoder, PaintsWhatThePerPixelRuleGives) {
  const DecodeCase& c = GetParam();
  std::mt19937 random(std::hash<std::string>{}(c.name) & 0xFFFFFFFFu);
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {7, 5}, {63, 3}, {65, 4},
                                                         {131, 9}, {200, 40}};
  for (const std::size_t palette_size : {0, 1, 2, 3, 6, 255, 256, 300}) {
    for (const PaletteKind kind :
         {PaletteKind::kRandom, PaletteKind::kDuplicates, PaletteKind::kLattice, PaletteKind::kGreys}) {
      for (const auto& [width, height] : sizes) {
        Picture p{width, height, MakePalette(palette_size, kind, random), {}};
        // Short data, about the picture's worth, and more than it needs.
        const std::size_t full = static_cast<std::size_t>(width) * height * 2;
        const std::size_t length = random() % 3 == 0 ? random() % (full + 1) : full + random() % 64;
        p.pixels = MakePixels(c.format, length, random);
        Result<Bitmap> decoded;
        if (c.format == kFormat7) decoded = DecodeFormat7(width, height, p.palette, p.pixels);
        if (c.format == kFormat23) decoded = DecodeFormat23(width, height, p.palette, p.pixels);
        if (c.format == kFormat24) {
          decoded = DecodeFormat24(width, height, p.palette, p.pixels, c.mode);
        }
        ASSERT_TRUE(decoded.ok());
        ASSERT_EQ(decoded.value.pixels(), PaintByRule(p, c.format, c.mode))
            << palette_size << " colours, kind " << static_cast<int>(kind) << ", " << width
            << " x " << height << ", " << length << " bytes";
      }
    }
  }
}

std::vector<DecodeCase> Cases() {
  std::vector<DecodeCase> cases;
  for (const KernelLevel level : velmora_test::AllKernelLevels()) {
    const std::string kernels = "_" + velmora_test::KernelLevelText(level);
    cases.push_back({"format7" + kernels, kFormat7, DisplayMode::Bitmap, level});
    cases.push_back({"format23" + kernels, kFormat23, DisplayMode::Bitmap, level});
    cases.push_back({"format24_bitmap" + kernels, kFormat24, DisplayMode::Bitmap, level});
    cases.push_back({"format24_mask" + kernels, kFormat24, DisplayMode::Mask, level});
    cases.push_back({"format24_both" + kernels, kFormat24, DisplayMode::Both, level});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, MappedDecoder, ::testing::ValuesIn(Cases()),
                         [](const auto& case_info) { return case_info.param.name; });

// A whole-alpha sweep of every palette entry in mode Both: each of the 65,536
// pairs once, so every pair the table can hold is resolved and checked, at
// every level the processor has.
TEST(MappedDecoder, EveryIndexAlphaPairInModeBoth) {
  std::mt19937 random(5);
  for (const PaletteKind kind : {PaletteKind::kRandom, PaletteKind::kDuplicates, PaletteKind::kLattice}) {
    Picture p{256, 256, MakePalette(256, kind, random), {}};
    for (unsigned index = 0; index < 256; ++index) {
      for (unsigned alpha = 0; alpha < 256; ++alpha) {
        p.pixels.push_back(static_cast<std::uint8_t>(index));
        p.pixels.push_back(static_cast<std::uint8_t>(alpha));
      }
    }
    const std::vector<std::uint8_t> expected = PaintByRule(p, kFormat24, DisplayMode::Both);
    for (const KernelLevel level : SupportedKernelLevels()) {
      const PinnedKernelLevel pinned(level);
      const auto decoded = DecodeFormat24(256, 256, p.palette, p.pixels, DisplayMode::Both);
      ASSERT_TRUE(decoded.ok());
      EXPECT_EQ(decoded.value.pixels(), expected)
          << "kind " << static_cast<int>(kind) << " at " << velmora_test::KernelLevelText(level);
    }
  }
}

}  // namespace
}  // namespace datfile
