// Format-25 records as the writer lays them out, read back through the
// library: every 32-bit encoding names itself in the listing and decodes to
// the picture (exactly for raw and 25C, within the block encoders' error for
// BC7, BC3 and BC5).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "datfile/dat_file.h"
#include "datfile/dat_writer.h"
#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "fixtures.h"

namespace datfile {
namespace {

// 13 x 6: edge tiles cut on both sides. Every channel follows x + y, so the
// colours of a tile lie on a line, as the encoders' single endpoint pair
// needs to come close.
RgbaImage Picture() {
  RgbaImage picture{13, 6, {}};
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const int t = x + y;
      picture.pixels.insert(picture.pixels.end(),
                            {static_cast<std::uint8_t>(14 * t), static_cast<std::uint8_t>(240 - 12 * t),
                             static_cast<std::uint8_t>(60 + 5 * t), static_cast<std::uint8_t>(255 - 14 * t)});
    }
  }
  return picture;
}

struct EncodingCase {
  ImageEncoding encoding;
  const char* name;
  int tolerance;  // per channel
  bool blue_and_alpha_kept;
};

TEST(Format25Record, EveryEncodingReadsBackAsItself) {
  const std::vector<EncodingCase> cases = {
      {ImageEncoding::Raw32, "25", 0, true},  {ImageEncoding::Lzma32, "25C", 0, true},
      {ImageEncoding::Bc7, "BC7", 8, true},   {ImageEncoding::Bc3, "BC3", 16, true},
      {ImageEncoding::Bc5, "BC5", 8, false},
  };
  const RgbaImage picture = Picture();
  DatWriter writer;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    DatRecord record = Format25Record(1, static_cast<std::uint16_t>(k), cases[k].encoding, picture);
    record.OffsetX = 3;
    writer.AddRecord(record);
  }
  velmora_test::TempDir dir;
  ASSERT_TRUE(writer.WriteFile(dir / "a.dat"));
  const auto listing = ReadDatDirectory(dir / "a.dat");
  ASSERT_EQ(listing.value.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const EncodingCase& c = cases[k];
    SCOPED_TRACE(c.name);
    const DatImageEntry& entry = listing.value[k];
    EXPECT_EQ(EncodingName(EncodingOf(entry.ImageFormat, entry.ColourCount, entry.width,
                                      entry.height, entry.PixelDataLength)),
              c.name);
    const auto image = ReadDatImageAt(dir / "a.dat", entry);
    ASSERT_TRUE(image.ok());
    EXPECT_TRUE(image.value.palette.empty());
    const auto decoded = DecodeRgba(image.value);
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded.value.pixels.size(), picture.pixels.size());
    int worst = 0;
    for (std::size_t at = 0; at < picture.pixels.size(); ++at) {
      const int channel = static_cast<int>(at % 4);
      const int want = c.blue_and_alpha_kept || channel < 2 ? picture.pixels[at] : channel == 2 ? 0 : 255;
      worst = std::max(worst, std::abs(decoded.value.pixels[at] - want));
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST(DecodeRgba, LargePicturesSplitAcrossThreadsGiveTheSamePixels) {
  // Random bytes are valid blocks of every kind; 1030 x 1021 crosses the
  // split size with edge tiles cut on both sides, 1000 x 1000 stays under it.
  std::mt19937 random(11);
  for (const auto& [width, height] : {std::pair{1030, 1021}, {1024, 1024}, {1000, 1000}}) {
    const std::size_t tiles = static_cast<std::size_t>((width + 3) / 4) * static_cast<std::size_t>((height + 3) / 4);
    const std::size_t raw_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    struct Case {
      const char* name;
      std::int32_t selector;
      std::size_t bytes;
    };
    for (const Case& c : {Case{"BC7", kSelectorRawOrBc7, tiles * 16}, Case{"BC3", kSelectorBc3, tiles * 16},
                          Case{"BC5", kSelectorBc5, tiles * 16}, Case{"25", kSelectorRawOrBc7, raw_bytes}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + " x " + std::to_string(height));
      DatImage image;
      image.ImageFormat = kFormat25;
      image.width = width;
      image.height = height;
      image.ColourCount = c.selector;
      image.pixels.resize(c.bytes);
      for (std::uint8_t& byte : image.pixels) byte = static_cast<std::uint8_t>(random());
      ASSERT_EQ(EncodingName(EncodingOf(image)), c.name);
      const auto alone = DecodeRgba(image);
      ASSERT_TRUE(alone.ok());
      for (const unsigned threads : {1u, 2u, 3u}) {
        ThreadPool pool(threads);
        const auto split = DecodeRgba(image, pool);
        ASSERT_TRUE(split.ok());
        EXPECT_TRUE(split.value.pixels == alone.value.pixels) << threads << " threads";
      }
    }
  }
  // 25C inflates one stream: the pool changes nothing.
  RgbaImage picture{1024, 1024, std::vector<std::uint8_t>(std::size_t{1024} * 1024 * 4)};
  for (std::size_t k = 0; k < picture.pixels.size(); ++k) picture.pixels[k] = static_cast<std::uint8_t>(k * 7 / 4096);
  const DatRecord record = Format25Record(1, 1, ImageEncoding::Lzma32, picture);
  DatImage image;
  image.ImageFormat = kFormat25;
  image.width = record.width;
  image.height = record.height;
  image.ColourCount = kSelectorLzma;
  image.pixels = record.pixels;
  ThreadPool pool(2);
  const auto decoded = DecodeRgba(image, pool);
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(decoded.value.pixels == picture.pixels);
}

TEST(EncodingOf, RawOrBc7ByTheLengthOfThePixelData) {
  struct Case {
    std::int32_t width, height;
    std::int64_t pixel_bytes;
    ImageEncoding expected;
  };
  const std::vector<Case> cases = {
      {4, 4, 64, ImageEncoding::Raw32},
      {4, 4, 63, ImageEncoding::Bc7},
      {4, 4, 16, ImageEncoding::Bc7},
      {0, 4, 0, ImageEncoding::Raw32},
      {-3, 4, 0, ImageEncoding::Raw32},
      // Forged sizes whose byte count overflows 64 bits.
      {0x7FFFFFFF, 0x7FFFFFFF, 16, ImageEncoding::Bc7},
      {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, ImageEncoding::Bc7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodingOf(kFormat25, kSelectorRawOrBc7, c.width, c.height, c.pixel_bytes), c.expected)
        << c.width << " x " << c.height << ", " << c.pixel_bytes << " bytes";
  }
}

}  // namespace
}  // namespace datfile
