// The block decoders against bc7enc: every picture below is encoded by bc7enc
// to BC7, BC3 and BC5, its blocks are decoded by datfile's decoders and the
// result must equal bc7enc's own decoding (its unpacked PNG) pixel for pixel.
// Skips when bc7enc cannot be fetched from the npm registry.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>

#include "block_reference.h"
#include "datfile/block_encode.h"
#include "datfile/dat_file.h"
#include "datfile/dat_writer.h"
#include "datfile/rgba.h"
#include "fixtures.h"

namespace velmora_reference {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// A deterministic hash of a position and a seed, for noise.
std::uint8_t Noise(int x, int y, std::uint32_t seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u ^
                    seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<std::uint8_t>(h >> 8);
}

std::uint8_t Byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

struct Picture {
  const char* name;
  int width;
  int height;
  std::function<Rgba(int x, int y)> pixel;
};

// Pictures chosen to reach every BC7 mode and both BC4 modes: flat colours,
// gradients, noise, sharp alpha edges, three-colour and two-colour tiles,
// alpha varying apart from colour, and sizes that are no multiple of 4.
const std::vector<Picture>& Pictures() {
  static const std::vector<Picture> pictures = {
      {"flat_opaque_8x8", 8, 8, [](int, int) { return Rgba{90, 160, 220, 255}; }},
      {"flat_translucent_5x3", 5, 3, [](int, int) { return Rgba{200, 40, 10, 128}; }},
      {"one_pixel", 1, 1, [](int, int) { return Rgba{12, 34, 56, 78}; }},
      {"gradients_64x64", 64, 64,
       [](int x, int y) { return Rgba{Byte(x * 4), Byte(y * 4), Byte(255 - (x + y) * 2), 255}; }},
      {"alpha_gradient_37x19", 37, 19,
       [](int x, int y) { return Rgba{Byte(x * 7), 128, Byte(y * 13), Byte(x * 255 / 36)}; }},
      {"noise_64x64", 64, 64,
       [](int x, int y) {
         return Rgba{Noise(x, y, 1), Noise(x, y, 2), Noise(x, y, 3), Noise(x, y, 4)};
       }},
      {"opaque_noise_32x32", 32, 32,
       [](int x, int y) { return Rgba{Noise(x, y, 5), Noise(x, y, 6), Noise(x, y, 7), 255}; }},
      {"sharp_alpha_edges_37x19", 37, 19,
       [](int x, int y) {
         const int dx = x - 18, dy = y - 9;
         const bool inside = dx * dx + 3 * dy * dy < 200;
         return inside ? Rgba{Byte(40 + x * 5), Byte(200 - y * 6), 90, 255} : Rgba{0, 0, 0, 0};
       }},
      {"three_colour_tiles_64x64", 64, 64,
       [](int x, int y) {
         // In each tile, three flat colours split by two diagonal lines.
         const int tile = (y / 4) * 16 + x / 4, u = x % 4, v = y % 4;
         const int region = u + v < 3 ? 0 : u + v < 5 ? 1 : 2;
         const auto seed = static_cast<std::uint32_t>(10 + region);
         return Rgba{Noise(tile, 0, seed), Noise(tile, 1, seed), Noise(tile, 2, seed), 255};
       }},
      {"two_colour_tiles_alpha_32x32", 32, 32,
       [](int x, int y) {
         // In each tile, two colours of different alpha, split at a column.
         const int tile = (y / 4) * 8 + x / 4;
         const int region = x % 4 < 1 + tile % 3 ? 0 : 1;
         const auto seed = static_cast<std::uint32_t>(20 + region);
         return Rgba{Noise(tile, 0, seed), Noise(tile, 1, seed), Noise(tile, 2, seed),
                     Byte(60 + 150 * region)};
       }},
      {"alpha_apart_from_colour_32x32", 32, 32,
       [](int x, int y) {
         return Rgba{Byte(100 + x * 2), Byte(60 + y * 3), Byte(90 + x + y), Noise(x, y, 8)};
       }},
  };
  return pictures;
}

struct Case {
  BlockEncoding encoding;
  std::size_t picture;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << EncodingName(c.encoding) << " " << Pictures()[c.picture].name;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(EncodingName(info.param.encoding)) + "_" + Pictures()[info.param.picture].name;
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const BlockEncoding encoding : {BlockEncoding::kBc7, BlockEncoding::kBc3, BlockEncoding::kBc5}) {
    for (std::size_t k = 0; k < Pictures().size(); ++k) cases.push_back({encoding, k});
  }
  return cases;
}

QImage MakeImage(const Picture& picture) {
  QImage image(picture.width, picture.height, QImage::Format_RGBA8888);
  for (int y = 0; y < picture.height; ++y) {
    uchar* line = image.scanLine(y);
    for (int x = 0; x < picture.width; ++x) {
      const Rgba rgba = picture.pixel(x, y);
      std::copy(rgba.begin(), rgba.end(), line + 4 * x);
    }
  }
  return image;
}

// One picture encoded by bc7enc: the blocks it wrote and its own decoding.
struct Encoded {
  datfile::DdsPicture dds;
  std::vector<std::uint8_t> unpacked;
};

class ReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    const auto program = FindBc7enc(&reason);
    if (!program) GTEST_SKIP() << reason;
    program_ = *program;
  }

  // Writes the picture as PNG, runs bc7enc and reads what it wrote; a failure
  // is reported and leaves *encoded unset.
  void Encode(const Picture& picture, BlockEncoding encoding, Encoded* encoded) {
    const std::string stem = std::string(picture.name) + "_" + EncodingName(encoding);
    const auto png = dir_ / (stem + ".png");
    const auto dds = dir_ / (stem + ".dds");
    const auto unpacked = dir_ / (stem + "_unpacked.png");
    ASSERT_TRUE(MakeImage(picture).save(QString::fromStdString(png.string()), "PNG"));
    std::string error;
    ASSERT_TRUE(RunBc7enc(program_, Bc7encOptions(encoding), png, dds, unpacked, &error)) << error;
    auto read = ReadDdsFile(dds, &error);
    ASSERT_TRUE(read) << dds << ": " << error;
    ASSERT_EQ(read->encoding, ImageEncodingOf(encoding));
    ASSERT_EQ(read->width, picture.width);
    ASSERT_EQ(read->height, picture.height);
    std::vector<std::uint8_t> decoded;
    ASSERT_TRUE(ReadUnpacked(unpacked, picture.width, picture.height, &decoded, &error)) << error;
    encoded->dds = std::move(*read);
    encoded->unpacked = std::move(decoded);
  }

  std::filesystem::path program_;
  velmora_test::TempDir dir_;
};

class DecodersMatchBc7enc : public ReferenceTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DecodersMatchBc7enc, PixelForPixel) {
  const Picture& picture = Pictures()[GetParam().picture];
  Encoded encoded;
  ASSERT_NO_FATAL_FAILURE(Encode(picture, GetParam().encoding, &encoded));
  const std::vector<std::uint8_t> decoded =
      DecodeBlocks(GetParam().encoding, encoded.dds.blocks, picture.width, picture.height);
  EXPECT_EQ(CompareRgba(encoded.unpacked, decoded, picture.width, picture.height), "");

  // The same blocks as the pixel data of a format-25 record written by the
  // project's writer, listed, read and decoded by the library as a whole.
  datfile::DatRecord record;
  record.ImageFormat = datfile::kFormat25;
  record.GroupId = 7;
  record.ImageId = 3;
  record.width = picture.width;
  record.height = picture.height;
  record.ColourCount = GetParam().encoding == BlockEncoding::kBc3   ? datfile::kSelectorBc3
                       : GetParam().encoding == BlockEncoding::kBc5 ? datfile::kSelectorBc5
                                                                    : datfile::kSelectorRawOrBc7;
  record.pixels.assign(encoded.dds.blocks.begin(), encoded.dds.blocks.end());
  // BC7 blocks that hold at least width x height x 4 bytes (a 1 x 1 or 2 x 2
  // picture) read as raw pixels: the files cannot tell them apart.
  if (GetParam().encoding == BlockEncoding::kBc7 &&
      record.pixels.size() >= std::size_t(picture.width) * std::size_t(picture.height) * 4) {
    return;
  }
  const std::filesystem::path dat = dir_ / "picture.dat";
  ASSERT_TRUE(datfile::DatWriter().AddGroupRecords(1).AddRecord(record).WriteFile(dat));
  const auto listing = datfile::ReadDatDirectory(dat);
  ASSERT_EQ(listing.value.size(), 1u);
  const auto image = datfile::ReadDatImageAt(dat, listing.value[0]);
  ASSERT_TRUE(image.ok());
  const auto whole = datfile::DecodeRgba(image.value);
  ASSERT_TRUE(whole.ok()) << datfile::DatStatusText(whole.status);
  EXPECT_EQ(CompareRgba(encoded.unpacked, whole.value.pixels, picture.width, picture.height), "");
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodersMatchBc7enc, ::testing::ValuesIn(AllCases()), CaseName);

// The DDS files bc7enc writes, in each header it can write them with (legacy
// FourCC, or DX10 with -f), read by datfile's DDS reader: BC7, BC3 and BC5
// keep the file's blocks byte for byte; BC1 (three-colour blocks with
// transparent pixels among them) is decoded; and the pixels of each equal
// bc7enc's own decoding.
struct DdsCase {
  const char* name;
  QStringList options;
  datfile::DdsFormat format;
};

void PrintTo(const DdsCase& c, std::ostream* out) { *out << c.name; }

class DdsReaderReadsBc7enc : public ReferenceTest, public ::testing::WithParamInterface<DdsCase> {};

TEST_P(DdsReaderReadsBc7enc, BlocksKeptAndPixelsEqual) {
  int three_colour_blocks = 0, transparent_pixels = 0;  // BC1
  for (const Picture& picture : Pictures()) {
    SCOPED_TRACE(picture.name);
    const std::string stem = std::string(picture.name) + "_" + GetParam().name;
    const auto png = dir_ / (stem + ".png");
    const auto dds = dir_ / (stem + ".dds");
    const auto unpacked = dir_ / (stem + "_unpacked.png");
    ASSERT_TRUE(MakeImage(picture).save(QString::fromStdString(png.string()), "PNG"));
    std::string error;
    ASSERT_TRUE(RunBc7enc(program_, GetParam().options, png, dds, unpacked, &error)) << error;
    const auto read = ReadDdsFile(dds, &error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->format, GetParam().format);
    ASSERT_EQ(read->width, picture.width);
    ASSERT_EQ(read->height, picture.height);
    std::ifstream file(dds, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
    if (read->format == datfile::DdsFormat::Bc1) {
      const std::size_t size = static_cast<std::size_t>((picture.width + 3) / 4) *
                               static_cast<std::size_t>((picture.height + 3) / 4) * 8;
      ASSERT_GE(bytes.size(), size);
      for (std::size_t at = bytes.size() - size; at < bytes.size(); at += 8) {
        if ((bytes[at] | bytes[at + 1] << 8) > (bytes[at + 2] | bytes[at + 3] << 8)) continue;
        ++three_colour_blocks;
        for (int k = 0; k < 16; ++k) transparent_pixels += (bytes[at + 4 + k / 4] >> (2 * (k % 4)) & 3) == 3;
      }
    }
    if (read->encoding != datfile::ImageEncoding::Raw32) {
      ASSERT_GE(bytes.size(), read->blocks.size());
      // The blocks are the file's last bytes: one level, nothing after it.
      EXPECT_TRUE(std::equal(read->blocks.begin(), read->blocks.end(),
                             bytes.end() - static_cast<std::ptrdiff_t>(read->blocks.size())));
    }
    std::vector<std::uint8_t> expected;
    ASSERT_TRUE(ReadUnpacked(unpacked, picture.width, picture.height, &expected, &error)) << error;
    EXPECT_EQ(CompareRgba(expected, datfile::DdsPixels(*read).pixels, picture.width, picture.height), "");
  }
  if (GetParam().format == datfile::DdsFormat::Bc1) {
    std::printf("BC1: %d three-colour blocks, %d transparent pixels\n", three_colour_blocks, transparent_pixels);
    EXPECT_GT(three_colour_blocks, 0);
    EXPECT_GT(transparent_pixels, 0);
  }
}

std::string DdsCaseName(const ::testing::TestParamInfo<DdsCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Headers, DdsReaderReadsBc7enc,
    ::testing::Values(DdsCase{"BC7_DX10", {"-U", "-u6"}, datfile::DdsFormat::Bc7},
                      DdsCase{"BC3_DXT5", {"-3"}, datfile::DdsFormat::Bc3},
                      DdsCase{"BC3_DX10", {"-3", "-f"}, datfile::DdsFormat::Bc3},
                      DdsCase{"BC5_ATI2", {"-5"}, datfile::DdsFormat::Bc5},
                      DdsCase{"BC5_DX10", {"-5", "-f"}, datfile::DdsFormat::Bc5},
                      DdsCase{"BC1_DXT1", {"-1"}, datfile::DdsFormat::Bc1},
                      DdsCase{"BC1_DX10", {"-1", "-f"}, datfile::DdsFormat::Bc1}),
    DdsCaseName);

// The pictures above, encoded to BC7, use all eight modes; the count of
// blocks per mode is printed.
TEST_F(ReferenceTest, Bc7PicturesUseEveryMode) {
  std::array<int, 9> blocks_per_mode{};
  for (const Picture& picture : Pictures()) {
    Encoded encoded;
    ASSERT_NO_FATAL_FAILURE(Encode(picture, BlockEncoding::kBc7, &encoded));
    for (std::size_t at = 0; at < encoded.dds.blocks.size(); at += 16) {
      ++blocks_per_mode[Bc7Mode(encoded.dds.blocks.data() + at)];
    }
  }
  std::printf("BC7 blocks per mode over %zu pictures:", Pictures().size());
  for (int mode = 0; mode < 8; ++mode) std::printf(" %d: %d,", mode, blocks_per_mode[mode]);
  std::printf(" no mode: %d\n", blocks_per_mode[8]);
  for (int mode = 0; mode < 8; ++mode) EXPECT_GT(blocks_per_mode[mode], 0) << "mode " << mode;
}

// The pictures above, encoded to BC3 and BC5, use both kinds of BC4 half-block:
// six values between the endpoints (a0 > a1) and four (a0 < a1, with 0 and
// 255 as the last two); a0 = a1 is left out, being one value.
TEST_F(ReferenceTest, Bc4HalvesOfBothKinds) {
  int six_between = 0, four_between = 0;
  for (const BlockEncoding encoding : {BlockEncoding::kBc3, BlockEncoding::kBc5}) {
    for (const Picture& picture : Pictures()) {
      Encoded encoded;
      ASSERT_NO_FATAL_FAILURE(Encode(picture, encoding, &encoded));
      const std::vector<std::uint8_t>& blocks = encoded.dds.blocks;
      for (std::size_t at = 0; at < blocks.size(); at += 16) {
        for (const std::size_t half : {std::size_t{0}, std::size_t{8}}) {
          if (encoding == BlockEncoding::kBc3 && half == 8) continue;  // the colour half
          const std::uint8_t a0 = blocks[at + half], a1 = blocks[at + half + 1];
          if (a0 > a1) ++six_between;
          if (a0 < a1) ++four_between;
        }
      }
    }
  }
  std::printf("BC4 halves in BC3 and BC5: %d with six values between, %d with four\n", six_between,
              four_between);
  EXPECT_GT(six_between, 0);
  EXPECT_GT(four_between, 0);
}

// Our BC3 and BC5 encoders at their default level against bc7enc at its
// own (-3, -5: linear RGBA error, the highest BC1 level, BC4 search radius
// 5): over the pictures above and two of scikit-image's photographs (when
// Debian's python3-skimage is installed), our PSNR, pooled over every
// picture, at least bc7enc's less 0.05 dB (each picture's pair is printed).
TEST_F(ReferenceTest, Bc3AndBc5EncodersReachBc7encPsnr) {
  std::vector<Picture> pictures = Pictures();
  std::vector<QImage> photographs;
  photographs.reserve(2);  // the pictures keep references to them
  for (const char* name : {"astronaut.png", "coffee.png"}) {
    QImage photograph(QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/") + QString::fromLatin1(name));
    if (photograph.isNull()) {
      std::printf("%s: not there (python3-skimage), left out\n", name);
      continue;
    }
    photographs.push_back(photograph.convertToFormat(QImage::Format_RGBA8888));
    const QImage& image = photographs.back();
    pictures.push_back({name, image.width(), image.height(), [&image](int x, int y) {
                          const uchar* px = image.constScanLine(y) + 4 * x;
                          return Rgba{px[0], px[1], px[2], px[3]};
                        }});
  }
  datfile::ThreadPool pool(0);
  for (const BlockEncoding encoding : {BlockEncoding::kBc3, BlockEncoding::kBc5}) {
    const int channels = encoding == BlockEncoding::kBc3 ? 4 : 2;
    double ours_error = 0, theirs_error = 0, samples = 0;
    for (const Picture& picture : pictures) {
      Encoded encoded;
      ASSERT_NO_FATAL_FAILURE(Encode(picture, encoding, &encoded));
      datfile::RgbaImage source{picture.width, picture.height, {}};
      for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
          const Rgba rgba = picture.pixel(x, y);
          source.pixels.insert(source.pixels.end(), rgba.begin(), rgba.end());
        }
      }
      const std::vector<std::uint8_t> ours = DecodeBlocks(
          encoding,
          datfile::EncodeBlocks(encoding == BlockEncoding::kBc3 ? datfile::ImageEncoding::Bc3 : datfile::ImageEncoding::Bc5,
                                source, datfile::EncodeQuality::Default, pool),
          picture.width, picture.height);
      const std::vector<std::uint8_t> theirs =
          DecodeBlocks(encoding, encoded.dds.blocks, picture.width, picture.height);
      const double ours_psnr = Psnr(source.pixels, ours, channels);
      const double theirs_psnr = Psnr(source.pixels, theirs, channels);
      std::printf("%s %s: ours %.2f dB, bc7enc %.2f dB\n", EncodingName(encoding), picture.name, ours_psnr,
                  theirs_psnr);
      const double count = static_cast<double>(source.pixels.size() / 4) * channels;
      ours_error += count * 255.0 * 255.0 / std::pow(10.0, ours_psnr / 10);
      theirs_error += count * 255.0 * 255.0 / std::pow(10.0, theirs_psnr / 10);
      samples += count;
    }
    const auto pooled = [&](double error) { return 10 * std::log10(255.0 * 255.0 * samples / error); };
    std::printf("%s pooled: ours %.3f dB, bc7enc %.3f dB\n", EncodingName(encoding), pooled(ours_error),
                pooled(theirs_error));
    EXPECT_GE(pooled(ours_error), pooled(theirs_error) - 0.05) << EncodingName(encoding);
  }
}

}  // namespace
}  // namespace velmora_reference
