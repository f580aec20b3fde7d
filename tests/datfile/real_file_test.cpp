// Checks against a real game file that nobody here wrote. Skips when the
// folder of real samples is not beside the project.
#include <gtest/gtest.h>

#include <filesystem>

#include "datfile/bmp.h"
#include "datfile/dat_file.h"
#include "datfile/decode.h"

namespace datfile {
namespace {

TEST(RealFile, AnimationsListsAndDecodesEveryRecord) {
  const std::filesystem::path path = std::filesystem::path(VELMORA_REAL_SAMPLES) / "ANIMATIONS.DAT";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real sample at " << path;

  const auto listing = ReadDatDirectory(path);
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(listing.value.size(), 152u);
  int format7 = 0, format24 = 0;
  for (const DatImageEntry& entry : listing.value) {
    SCOPED_TRACE(testing::Message() << "record " << entry.ordinal);
    format7 += entry.ImageFormat == kFormat7;
    format24 += entry.ImageFormat == kFormat24;
    const auto image = ReadDatImage(path, entry.GroupId, entry.ImageId);
    ASSERT_TRUE(image.ok());
    EXPECT_LE(image.value.palette.size(), 256u);
    // Every record is consistent: format 24 holds exactly two bytes a pixel.
    if (entry.ImageFormat == kFormat24) {
      EXPECT_EQ(image.value.pixels.size(), 2u * entry.width * entry.height);
    }
    for (const DisplayMode mode : {DisplayMode::Bitmap, DisplayMode::Mask, DisplayMode::Both}) {
      const auto bitmap = DecodeDatImage(image.value, mode);
      ASSERT_TRUE(bitmap.ok()) << "mode " << static_cast<int>(mode);
      EXPECT_EQ(EncodeBmp(bitmap.value).size(),
                1078u + static_cast<std::size_t>((entry.width + 3) / 4 * 4) * entry.height);
    }
  }
  EXPECT_EQ(format7, 8);
  EXPECT_EQ(format24, 144);
}

}  // namespace
}  // namespace datfile
