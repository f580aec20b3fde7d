// EncodePng read back by independent readers: libpng, Pillow (Debian's
// python3-pil) and pngcheck, over pictures that make every row filter win
// somewhere, the edges of the format, and the real file's pictures. The
// readers that are not on the machine skip, saying so. And the same bytes
// with the vector kernels and without.
#include "datfile/png.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include <libdeflate.h>
#ifdef VELMORA_HAVE_LIBPNG
#include <png.h>
#endif

#include "datfile/dat_file.h"
#include "fixtures.h"
#include "kernel_levels.h"
#include "run_command.h"

namespace datfile {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The name goes into failure messages only. The image is both what the encoder is given and what
// each reader's pixels are compared with.
struct Case {
  std::string name;
  RgbaImage image;
};

// Smooth gradients, noise, flat areas and colours under alpha 0, in sizes
// down to one pixel (between them every filter wins some row), and the real
// file's pictures when it is there.
std::vector<Case> Pictures() {
  std::vector<Case> cases;
  // Pixels are appended row by row from the top, four bytes each in the order c = 0 to 3, with c =
  // 3 as alpha. The cast keeps the low eight bits, so a formula may run past 255: in the
  // gradients, x * 2 at x = 130 is 260 and is stored as 4.
  const auto make = [](int width, int height, auto pixel) {
    RgbaImage image{width, height, {}};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 4; ++c) image.pixels.push_back(static_cast<std::uint8_t>(pixel(x, y, c)));
      }
    }
    return image;
  };
  // The seed is fixed, so each call of Pictures() gives the same noise and a failure can be
  // repeated.
  std::mt19937 random(7);
  cases.push_back({"1 x 1", make(1, 1, [](int, int, int c) { return 40 * c + 1; })});
  cases.push_back({"one column", make(1, 37, [](int, int y, int c) { return y * 7 + c; })});
  cases.push_back({"one row", make(41, 1, [](int x, int, int c) { return x * 5 + c; })});
  cases.push_back({"gradients", make(131, 67, [](int x, int y, int c) {
                     return c == 0 ? x * 2 : c == 1 ? y * 3 : c == 2 ? (x + y) / 2 : 255 - x;
                   })});
  cases.push_back({"noise", make(64, 48, [&](int, int, int) { return static_cast<int>(random() & 0xFF); })});
  // The readers compare raw bytes, so an encoder that cleared the colour of invisible pixels would
  // fail on this picture.
  cases.push_back({"colour under alpha 0", make(17, 9, [](int x, int y, int c) {
                     return c == 3 ? 0 : (x * 31 + y * 17 + c * 50) & 0xFF;
                   })});
  // Bands of 8 rows alternate. Rows 8-15 are one flat colour (0, 10, 20, 255), while rows 0-7 hold
  // steps three pixels wide that shift with y.
  cases.push_back({"stripes and flats", make(96, 96, [](int x, int y, int c) {
                     return (y / 8) % 2 ? (c == 3 ? 255 : 10 * c) : ((x / 3 + y) * (c + 1)) & 0xFF;
                   })});
  // Game art: every eighth record of the real file, when it is there.
  const std::filesystem::path real = std::filesystem::path(VELMORA_REAL_SAMPLES) / "ANIMATIONS.DAT";
  const auto listing = ReadDatDirectory(real);
  // The loop tests the listing first, so without the file it adds nothing and the made pictures
  // still run.
  for (std::size_t k = 0; listing.ok() && k < listing.value.size(); k += 8) {
    const auto image = ReadDatImageAt(real, listing.value[k]);
    const auto rgba = image.ok() ? DecodeRgba(image.value) : Result<RgbaImage>{};
    if (rgba.ok()) cases.push_back({"real record " + std::to_string(listing.value[k].ordinal), rgba.value});
  }
  return cases;
}

// The chunks after the signature, as (type, data), checking each CRC.
std::vector<std::pair<std::string, Bytes>> Chunks(const Bytes& png) {
  std::vector<std::pair<std::string, Bytes>> chunks;
  // The 8-byte signature is skipped here; the layout test compares it itself.
  std::size_t at = 8;
  const auto be32 = [&](std::size_t k) {
    // The bytes are widened before the shift because a plain uint8_t promotes to int, where a byte
    // of 0x80 or more moved up by 24 would reach the sign bit.
    return std::uint32_t{png[k]} << 24 | std::uint32_t{png[k + 1]} << 16 | std::uint32_t{png[k + 2]} << 8 | png[k + 3];
  };
  // 12 bytes are the length, the type and the CRC, so this is the smallest chunk, and the test
  // also keeps be32(at) inside the file.
  while (at + 12 <= png.size()) {
    const std::size_t length = be32(at);
    EXPECT_LE(at + 12 + length, png.size());
    // EXPECT_LE records a failure but goes on, so the break is what keeps the CRC and data reads
    // below from passing the end of the file.
    if (at + 12 + length > png.size()) break;
    // The CRC covers the type and the data but not the length: it starts at at + 4 and takes 4 +
    // length bytes. For an empty IEND that is the four type bytes alone.
    EXPECT_EQ(be32(at + 8 + length), libdeflate_crc32(0, png.data() + at + 4, 4 + length));
    chunks.emplace_back(std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                        Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8), png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)));
    at += 12 + length;
  }
  // Bytes left after the last chunk, or a chunk cut short, leave at different from the size.
  EXPECT_EQ(at, png.size());
  return chunks;
}

// The filters are gathered over all the pictures and judged once after the loop, since a single
// picture need not use all five.
TEST(EncodePng, LayoutIsSignatureHeaderOneStreamAndEnd) {
  std::set<int> filters_used;
  for (const Case& c : Pictures()) {
    SCOPED_TRACE(c.name);
    const Bytes png = EncodePng(c.image);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    const auto chunks = Chunks(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].first, "IHDR");
    const Bytes& header = chunks[0].second;
    // Width and height are four bytes each, high byte first. The top two are expected to be 0, so
    // a picture here must stay under 65536 on each side. Then come 8 bits a channel, colour type 6
    // (RGBA), and 0 for compression, filter method and interlace.
    EXPECT_EQ(header, (Bytes{0, 0, static_cast<std::uint8_t>(c.image.width >> 8), static_cast<std::uint8_t>(c.image.width),
                             0, 0, static_cast<std::uint8_t>(c.image.height >> 8), static_cast<std::uint8_t>(c.image.height),
                             8, 6, 0, 0, 0}));
    EXPECT_EQ(chunks[1].first, "IDAT");
    EXPECT_EQ(chunks[2].first, "IEND");
    EXPECT_TRUE(chunks[2].second.empty());
    // The filter byte of each row, from the inflated stream.
    const std::size_t row = static_cast<std::size_t>(c.image.width) * 4 + 1;
    // Each row inflates to a filter byte and its pixels: 5 bytes for the 1 x 1 picture. With
    // nullptr for the size, libdeflate succeeds only if the stream fills this buffer exactly, so a
    // short stream fails too.
    Bytes rows(row * static_cast<std::size_t>(c.image.height));
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    ASSERT_EQ(libdeflate_zlib_decompress(inflater, chunks[1].second.data(), chunks[1].second.size(), rows.data(),
                                         rows.size(), nullptr),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(inflater);
    for (std::size_t y = 0; y < static_cast<std::size_t>(c.image.height); ++y) filters_used.insert(rows[y * row]);
  }
  // This holds the pictures to their purpose as well as the encoder: changing one may leave a
  // filter that no row chooses.
  EXPECT_EQ(filters_used, (std::set<int>{0, 1, 2, 3, 4}));
  // Nothing to write without pixels, or with pixels that do not fill the size.
  EXPECT_TRUE(EncodePng(RgbaImage{0, 5, {}}).empty());
  // 2 x 2 pixels need 16 bytes, so 15 is the nearest size that is too small.
  EXPECT_TRUE(EncodePng(RgbaImage{2, 2, Bytes(15)}).empty());
}

// The row filters at each vector level choose the same filters and write the
// same residuals as the plain code: the files are the same bytes.
class EncodePngAtLevel : public ::testing::TestWithParam<KernelLevel> {};

TEST_P(EncodePngAtLevel, WritesThePlainCodesBytes) {
  VELMORA_SKIP_WITHOUT_KERNEL_LEVEL(GetParam());
  for (const Case& c : Pictures()) {
    Bytes plain;
    {
      // The braces end this pin before the level under test is pinned below.
      const PinnedKernelLevel pinned(KernelLevel::Plain);
      plain = EncodePng(c.image);
    }
    const PinnedKernelLevel pinned(GetParam());
    EXPECT_TRUE(EncodePng(c.image) == plain) << c.name;
  }
}

// Plain is not in the list because it is the reference each of these levels is compared with.
INSTANTIATE_TEST_SUITE_P(VectorLevels, EncodePngAtLevel,
                         ::testing::Values(KernelLevel::Avx2, KernelLevel::Avx512),
                         velmora_test::LevelTestName);

#ifdef VELMORA_HAVE_LIBPNG
// A failed read returns a picture without pixels, which cannot equal any of the test pictures, so
// the caller needs no separate error check.
RgbaImage ReadWithLibpng(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  RgbaImage out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  // The format is set after the header is read, because that step fills in the file's own format,
  // and before PNG_IMAGE_SIZE, which computes the buffer size from it.
  image.format = PNG_FORMAT_RGBA;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows packed without padding, the layout RgbaImage is compared in.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return {};
  out.width = static_cast<std::int32_t>(image.width);
  out.height = static_cast<std::int32_t>(image.height);
  return out;
}
#endif

TEST(EncodePng, LibpngReadsTheSamePixels) {
#ifndef VELMORA_HAVE_LIBPNG
  GTEST_SKIP() << "built without libpng (libpng-dev)";
#else
  for (const Case& c : Pictures()) {
    SCOPED_TRACE(c.name);
    const RgbaImage read = ReadWithLibpng(EncodePng(c.image));
    EXPECT_EQ(read.width, c.image.width);
    EXPECT_EQ(read.height, c.image.height);
    EXPECT_TRUE(read.pixels == c.image.pixels);
  }
#endif
}

TEST(EncodePng, PillowReadsTheSamePixelsAndPngcheckPassesThem) {
#ifdef _WIN32
  GTEST_SKIP() << "Pillow and pngcheck run on the build machine only";
#else
  using velmora_test::CommandRun;
  using velmora_test::RunCommand;
  const std::string python = velmora_test::kDebianPython;
  const bool pillow = velmora_test::HavePillow();
  const bool pngcheck = velmora_test::HavePngcheck();
  if (!pillow && !pngcheck) GTEST_SKIP() << "neither python3-pil nor pngcheck is installed";
  // One file in this folder is overwritten for each picture, so each reader must finish before the
  // next round.
  const velmora_test::TempDir folder;
  for (const Case& c : Pictures()) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = folder / "picture.png";
    velmora_test::WriteFileBytes(path, EncodePng(c.image));
    if (pillow) {
      // The script prints the width, the height and the raw pixels through the binary stream, so
      // no byte is translated as text. For the 1 x 1 picture that is "1 1 " and the bytes 1, 41,
      // 81, 121. Another mode than RGBA trips the assert and gives a nonzero status. The shell
      // quotes the script with single quotes, so the Python code can use double quotes only.
      const CommandRun read = RunCommand(
          python + " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
          "assert im.mode == \"RGBA\", im.mode; sys.stdout.buffer.write(b\"%d %d \" % im.size + im.tobytes())' '" +
          path.string() + "'");
      ASSERT_EQ(read.status, 0);
      // Built from a range, the string keeps zero bytes, and the comparison covers its full
      // length.
      const std::string expected = std::to_string(c.image.width) + " " + std::to_string(c.image.height) + " " +
                                   std::string(c.image.pixels.begin(), c.image.pixels.end());
      EXPECT_TRUE(read.out == expected) << "Pillow read other pixels";
    }
    if (pngcheck) {
      // Standard error is joined to the output so that a failure shows pngcheck's own message.
      const CommandRun check = RunCommand("pngcheck '" + path.string() + "' 2>&1");
      EXPECT_EQ(check.status, 0) << check.out;
    }
  }
  // The skips come after the loop, so the reader that is installed has already judged every
  // picture.
  if (!pillow) GTEST_SKIP() << "pngcheck passed them; python3-pil is not installed";
  if (!pngcheck) GTEST_SKIP() << "Pillow read them back; pngcheck is not installed";
#endif
}

}  // namespace
}  // namespace datfile
