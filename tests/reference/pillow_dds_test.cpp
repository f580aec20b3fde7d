// Our DDS files read by an independent reader: Debian's Pillow (python3-pil)
// opens each file the writer makes (BC7, BC3, BC5, uncompressed 32-bit) and
// its pixels must equal the library's own decoding. Skips when python3 or
// Pillow is missing.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QProcess>

#include "block_reference.h"
#include "datfile/block_encode.h"
#include "datfile/dds.h"
#include "datfile/thread_pool.h"
#include "fixtures.h"

namespace velmora_reference {
namespace {

// Opens argv[1], prints its mode and writes its pixels as RGBA to argv[2].
constexpr char kPillowScript[] =
    "import sys\n"
    "from PIL import Image\n"
    "image = Image.open(sys.argv[1])\n"
    "image.load()\n"
    "print(image.format, image.mode, image.size)\n"
    "open(sys.argv[2], 'wb').write(image.convert('RGBA').tobytes())\n";

bool RunPython(const QString& python, const QStringList& arguments, std::string* output) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(python, arguments);
  const bool finished = process.waitForFinished(60 * 1000);
  if (!finished) process.kill();
  *output = process.readAll().toStdString();
  return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A 37 x 19 picture (edge tiles cropped) of gradients, noise and alpha.
datfile::RgbaImage TestPicture() {
  datfile::RgbaImage picture{37, 19, {}};
  std::uint32_t state = 12345;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      state = state * 1664525u + 1013904223u;
      picture.pixels.push_back(static_cast<std::uint8_t>(x * 7));
      picture.pixels.push_back(static_cast<std::uint8_t>(y * 13));
      picture.pixels.push_back(static_cast<std::uint8_t>(state >> 24));
      picture.pixels.push_back(static_cast<std::uint8_t>(x < 10 ? 0 : x * 255 / 36));
    }
  }
  return picture;
}

TEST(PillowReadsOurDds, PixelsEqualOurDecoding) {
  // The python3 on the PATH may be another installation (pyenv, a virtual
  // environment) than the one Debian's python3-pil belongs to.
  std::string output;
  QString python;
  for (const QString& candidate : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
    if (RunPython(candidate, {"-c", "import PIL"}, &output)) {
      python = candidate;
      break;
    }
  }
  if (python.isEmpty()) {
    GTEST_SKIP() << "python3 with Pillow (Debian's python3-pil) is not installed: " << output;
  }
  const datfile::RgbaImage picture = TestPicture();
  std::vector<std::uint8_t> random_blocks(10 * 5 * 16);  // every BC7 mode, both BC4 kinds
  std::uint32_t state = 99;
  for (std::uint8_t& byte : random_blocks) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  struct Case {
    std::string name;
    std::vector<std::uint8_t> file;
  };
  std::vector<Case> cases = {{"uncompressed", datfile::EncodeDds32(picture)}};
  datfile::ThreadPool pool(1);
  for (const datfile::ImageEncoding encoding :
       {datfile::ImageEncoding::Bc7, datfile::ImageEncoding::Bc3, datfile::ImageEncoding::Bc5}) {
    const std::string name(datfile::EncodingName(encoding));
    cases.push_back({name + " encoded", {}});
    cases.back().file = datfile::EncodeDdsBlocks(encoding, picture.width, picture.height,
                                                 datfile::EncodeBlocks(encoding, picture, datfile::EncodeQuality::Fast, pool));
    cases.push_back({name + " random blocks", {}});
    cases.back().file = datfile::EncodeDdsBlocks(encoding, picture.width, picture.height, random_blocks);
  }
  velmora_test::TempDir dir;
  int compared = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    const auto dds = dir / "picture.dds";
    const auto rgba = dir / "picture.rgba";
    std::ofstream(dds, std::ios::binary).write(reinterpret_cast<const char*>(c.file.data()),
                                               static_cast<std::streamsize>(c.file.size()));
    ASSERT_TRUE(RunPython(python, {"-c", kPillowScript, QString::fromStdString(dds.string()),
                           QString::fromStdString(rgba.string())},
                          &output))
        << output;
    std::ifstream file(rgba, std::ios::binary);
    const std::vector<std::uint8_t> pillow{std::istreambuf_iterator<char>(file),
                                           std::istreambuf_iterator<char>()};
    const auto ours = datfile::ReadDds(c.file);
    ASSERT_TRUE(ours.ok()) << datfile::DdsStatusText(ours.status);
    EXPECT_EQ(CompareRgba(datfile::DdsPixels(ours.value).pixels, pillow, picture.width, picture.height), "")
        << "Pillow: " << output;
    ++compared;
  }
  EXPECT_EQ(compared, 7);
}

}  // namespace
}  // namespace velmora_reference
