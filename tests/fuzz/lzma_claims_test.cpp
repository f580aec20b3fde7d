// Format 25C: the LZMA stream, not the image's claimed size, decides how much
// memory the inflation takes, and no stream inflates past the image's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "allocation_meter.h"
#include "datfile/bitmap.h"
#include "dattool/lzma_pixels.h"
#include "dattool/rgba_image.h"

namespace {

using dattool::RgbaStatus;
using velmora_test::AllocationMeter;

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct StreamCase {
  const char* name;
  std::size_t stream_bytes;  // zeros compressed into the stream
  std::int32_t width;        // of the 25C image; 4 bytes per pixel
  std::int32_t height;
  RgbaStatus expected;
  std::size_t peak_bytes;    // what the inflation may allocate, besides liblzma's own state
};

TEST(LzmaClaims, InflationStopsAtTheImageAndGrowsWithTheStream) {
  const std::vector<StreamCase> cases = {
      // 16 MiB of zeros compress to a few kilobytes; the image holds 64 KiB.
      {"a stream far longer than its image", 16 * kMiB, 128, 128, RgbaStatus::OversizedLzmaStream,
       2 * 64 * 1024},
      // The largest image the library accepts, 1 GiB of RGBA, from a stream
      // of 64 KiB that ends (with its end marker) long before.
      {"a small stream claiming a huge image", 64 * 1024, datfile::kMaxDimension,
       static_cast<std::int32_t>(datfile::kMaxPixels / datfile::kMaxDimension),
       RgbaStatus::CorruptLzmaStream, 2 * kMiB},
      {"a stream that fills its image", 4 * kMiB, 1024, 1024, RgbaStatus::Ok, 2 * 4 * kMiB},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    datfile::DatImage image;
    image.ImageFormat = datfile::kFormat25;
    image.width = c.width;
    image.height = c.height;
    image.ColourCount = 1;  // the LZMA variant: no palette
    image.pixels = dattool::DeflateLzmaPixels(std::vector<std::uint8_t>(c.stream_bytes, 0));
    ASSERT_FALSE(image.pixels.empty());

    const AllocationMeter meter;
    const dattool::RgbaResult result = dattool::RenderRgba(image);
    EXPECT_EQ(result.status, c.expected);
    EXPECT_LE(meter.peak_bytes(), c.peak_bytes);
    if (c.expected == RgbaStatus::Ok) {
      EXPECT_EQ(result.image.pixels.size(), c.stream_bytes);
    }
  }
}

}  // namespace
