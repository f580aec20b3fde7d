// velmora-dat on a real game file that nobody here wrote. Skips when the
// folder of real samples is not beside the project.
#include <gtest/gtest.h>

#include <sstream>

#include "datfile/bmp.h"
#include "datfile/decode.h"
#include "fixtures.h"
#include "tool_fixtures.h"

namespace velmora_test {
namespace {

TEST(VelmoraDatRealFile, ListsAndExportsAllRecordsOfAnimations) {
  // The folder comes from a macro set by the build, so the test holds no path of its own.
  const std::filesystem::path dat = std::filesystem::path(VELMORA_REAL_SAMPLES) / "ANIMATIONS.DAT";
  if (!std::filesystem::exists(dat)) GTEST_SKIP() << "no real sample at " << dat;

  const ToolRun list = RunTool({"list", QPath(dat)});
  EXPECT_EQ(list.exit_code, 0);
  const std::vector<std::string> lines = Lines(list.out);
  // This number ties the parts together: the file lists 152 records, and both exports below must
  // write that many and skip none.
  ASSERT_EQ(lines.size(), 152u);

  TempDir dir;
  // The target folders are not created here, so export-all has to make them itself.
  const ToolRun bmp = RunTool({"export-all", QPath(dat), QPath(dir / "bmp")});
  EXPECT_EQ(bmp.exit_code, 0);
  EXPECT_EQ(bmp.out, "152 written, 0 skipped\n");
  const ToolRun png = RunTool({"export-all", QPath(dat), QPath(dir / "png"), "--png"});
  EXPECT_EQ(png.exit_code, 0);
  EXPECT_EQ(png.out, "152 written, 0 skipped\n");

  for (const std::string& line : lines) {
    // Only the first five fields of the line are needed; the format number after them stays
    // unread.
    std::istringstream fields(line);
    int ordinal = 0, width = 0, height = 0;
    unsigned group = 0, image_id = 0;
    fields >> ordinal >> group >> image_id >> width >> height;
    SCOPED_TRACE(line);
    const std::string name = std::to_string(group) + "-" + std::to_string(image_id);
    const auto image = datfile::ReadDatImage(dat, static_cast<std::uint16_t>(group),
                                             static_cast<std::uint16_t>(image_id));
    ASSERT_TRUE(image.ok());
    // The export ran without a mode, and the matching mode here is Both.
    const auto bitmap = datfile::DecodeDatImage(image.value, datfile::DisplayMode::Both);
    ASSERT_TRUE(bitmap.ok());
    EXPECT_EQ(ReadBytes(dir / "bmp" / (name + ".bmp")), datfile::EncodeBmp(bitmap.value));
    const Png picture = ReadPng(dir / "png" / (name + ".png"));
    // For the PNG only the form and the size are checked, the latter against the listing; the
    // exact pixels are compared through the BMP.
    EXPECT_TRUE(picture.rgba8);
    EXPECT_EQ(picture.width, width);
    EXPECT_EQ(picture.height, height);
  }
}

}  // namespace
}  // namespace velmora_test
