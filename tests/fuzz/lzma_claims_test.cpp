// Format 25C: the LZMA stream, not the image's claimed size, decides how much
// memory the inflation takes, and no stream inflates past the image's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "allocation_meter.h"
#include "datfile/lzma_pixels.h"
#include "datfile/rgba.h"

namespace {

using datfile::DatStatus;
using velmora_test::AllocationMeter;

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct StreamCase {
  const char* name;
  std::size_t stream_bytes;  // zeros compressed into the stream
  std::int32_t width;        // of the 25C image; 4 bytes per pixel
  std::int32_t height;
  DatStatus expected;
  std::size_t peak_bytes;    // what the inflation may allocate, besides liblzma's own state
};

TEST(LzmaClaims, InflationStopsAtTheImageAndGrowsWithTheStream) {
  const std::vector<StreamCase> cases = {
      // 16 MiB of zeros compress to a few kilobytes; the image holds 64 KiB.
      {"a stream far longer than its image", 16 * kMiB, 128, 128, DatStatus::OversizedLzmaStream,
       2 * 64 * 1024},
      // The largest image the library accepts, 1 GiB of RGBA, from a stream
      // of 64 KiB that ends (with its end marker) long before.
      {"a small stream claiming a huge image", 64 * 1024, datfile::kMaxDimension,
       static_cast<std::int32_t>(datfile::kMaxPixels / datfile::kMaxDimension),
       DatStatus::CorruptLzmaStream, 2 * kMiB},
      {"a stream that fills its image", 4 * kMiB, 1024, 1024, DatStatus::Ok, 2 * 4 * kMiB},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    datfile::DatImage image;
    image.ImageFormat = datfile::kFormat25;
    image.width = c.width;
    image.height = c.height;
    image.ColourCount = 1;  // the LZMA variant: no palette
    image.pixels = datfile::DeflateLzmaPixels(std::vector<std::uint8_t>(c.stream_bytes, 0));
    ASSERT_FALSE(image.pixels.empty());

    const AllocationMeter meter;
    const auto result = datfile::DecodeRgba(image);
    EXPECT_EQ(result.status, c.expected);
    EXPECT_LE(meter.peak_bytes(), c.peak_bytes);
    if (c.expected == DatStatus::Ok) {
      EXPECT_EQ(result.value.pixels.size(), c.stream_bytes);
    }
  }
}

}  // namespace
