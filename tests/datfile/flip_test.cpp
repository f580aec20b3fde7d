// Flipping records: each flipped record decodes to the mirror of what the
// old one decoded to, worked out from the decoded pixels alone. BC3 and BC5
// exactly, block by block for every index at every pixel and for random
// blocks; whole records of every encoding the library writes, both ways.
#include "datfile/flip.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "datfile/block_decode.h"
#include "datfile/dat_archive.h"
#include "datfile/dat_writer.h"
#include "datfile/rgba.h"
#include "datfile/run_length_encode.h"
#include "records.h"

namespace datfile {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr FlipDirection kDirections[] = {FlipDirection::Horizontal, FlipDirection::Vertical};

const char* Name(FlipDirection direction) {
  return direction == FlipDirection::Horizontal ? "horizontal" : "vertical";
}

// The picture mirrored, pixel by pixel.
RgbaImage Mirrored(const RgbaImage& picture, FlipDirection direction) {
  RgbaImage out = picture;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const int from_x = direction == FlipDirection::Horizontal ? picture.width - 1 - x : x;
      const int from_y = direction == FlipDirection::Vertical ? picture.height - 1 - y : y;
      for (int c = 0; c < 4; ++c) {
        out.pixels[static_cast<std::size_t>(((y * picture.width) + x) * 4 + c)] =
            picture.pixels[static_cast<std::size_t>(((from_y * picture.width) + from_x) * 4 + c)];
      }
    }
  }
  return out;
}

RgbaImage Decoded(const Bytes& record) {
  const DatFullRecordHead head = ParseFullRecordHead(std::span(record).first<kRecordHeadSize>());
  DatImage image{head.ImageFormat, head.width, head.height, head.ColourCount, {}, {}};
  const std::size_t colours = static_cast<std::size_t>(StoredColours(head.ImageFormat, head.ColourCount));
  for (std::size_t k = 0; k < colours; ++k) {
    const std::uint8_t* rgb = record.data() + kRecordHeadSize + 3 * k;
    image.palette.push_back(Colour{rgb[0]} | (Colour{rgb[1]} << 8) | (Colour{rgb[2]} << 16));
  }
  image.pixels.assign(record.begin() + static_cast<std::ptrdiff_t>(kRecordHeadSize + 3 * colours), record.end());
  auto decoded = DecodeRgba(image);
  EXPECT_TRUE(decoded.ok()) << DatStatusText(decoded.status);
  return decoded.value;
}

// Blocks that put every index at every pixel (the others 0), under
// endpoints of both BC4 modes and both BC1 orders, then random ones.
std::vector<std::array<std::uint8_t, 16>> TestBlocks() {
  std::vector<std::array<std::uint8_t, 16>> blocks;
  for (int pixel = 0; pixel < 16; ++pixel) {
    for (int index = 0; index < 8; ++index) {
      for (const bool swapped : {false, true}) {
        std::array<std::uint8_t, 16> block{};
        block[0] = swapped ? 30 : 220;
        block[1] = swapped ? 220 : 30;
        const std::uint64_t alpha_bits = std::uint64_t(index) << (3 * pixel);
        for (int b = 0; b < 6; ++b) block[static_cast<std::size_t>(2 + b)] = static_cast<std::uint8_t>(alpha_bits >> (8 * b));
        // The second half: a BC1 colour block for BC3 (index & 3), a BC4
        // block for BC5 (both read the same bytes).
        block[8] = swapped ? 0x1F : 0xE0;
        block[9] = swapped ? 0x00 : 0x07;
        block[10] = swapped ? 0xE0 : 0x1F;
        block[11] = swapped ? 0x07 : 0x00;
        const std::uint32_t colour_bits = std::uint32_t(index & 3) << (2 * pixel);
        for (int b = 0; b < 4; ++b) block[static_cast<std::size_t>(12 + b)] = static_cast<std::uint8_t>(colour_bits >> (8 * b));
        blocks.push_back(block);
      }
    }
  }
  std::mt19937 random(32);
  for (int k = 0; k < 2000; ++k) {
    std::array<std::uint8_t, 16> block;
    for (std::uint8_t& byte : block) byte = static_cast<std::uint8_t>(random());
    blocks.push_back(block);
  }
  return blocks;
}

TEST(Flip, EachBc3AndBc5BlockDecodesToItsMirror) {
  struct Codec {
    const char* name;
    void (*decode)(const std::uint8_t*, std::uint8_t*);
    void (*flip)(const std::uint8_t*, FlipDirection, std::uint8_t*);
  };
  const Codec codecs[] = {{"BC3", DecodeBc3Block, FlipBc3Block}, {"BC5", DecodeBc5Block, FlipBc5Block}};
  for (const Codec& codec : codecs) {
    for (const FlipDirection direction : kDirections) {
      SCOPED_TRACE(std::string(codec.name) + " " + Name(direction));
      int wrong = 0;
      for (const auto& block : TestBlocks()) {
        RgbaImage before{4, 4, Bytes(64)};
        RgbaImage after{4, 4, Bytes(64)};
        std::array<std::uint8_t, 16> flipped;
        codec.decode(block.data(), before.pixels.data());
        codec.flip(block.data(), direction, flipped.data());
        codec.decode(flipped.data(), after.pixels.data());
        if (after.pixels != Mirrored(before, direction).pixels) ++wrong;
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// A picture with a colour per pixel and alpha running through its levels,
// smooth enough that a block encoder keeps it close.
RgbaImage Gradient(int width, int height) {
  RgbaImage picture{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.pixels.insert(picture.pixels.end(),
                            {static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                             static_cast<std::uint8_t>((x + y) * 8), static_cast<std::uint8_t>(255 - y * 4)});
    }
  }
  return picture;
}

// A format 25 record of `encoding` whose blocks are random: every index
// and endpoint pattern the tiles can hold.
Bytes RandomBlockRecord(ImageEncoding encoding, int width, int height) {
  DatRecord record;
  record.ImageFormat = kFormat25;
  record.GroupId = 4;
  record.ImageId = 2;
  record.width = width;
  record.height = height;
  record.OffsetX = -3;
  record.OffsetY = 9;
  record.ColourCount = BlockSelector(encoding);
  std::mt19937 random(static_cast<unsigned>(width * 100 + height));
  const std::size_t tiles = static_cast<std::size_t>((width + 3) / 4) * static_cast<std::size_t>((height + 3) / 4);
  for (std::size_t k = 0; k < tiles * kBlockBytes; ++k) record.pixels.push_back(static_cast<std::uint8_t>(random()));
  return DatWriter::RecordBytes(record);
}

Bytes PictureRecord(ImageEncoding encoding, int width, int height) {
  DatRecord record = Format25Record(4, 2, encoding, Gradient(width, height));
  record.OffsetX = -3;
  record.OffsetY = 9;
  return DatWriter::RecordBytes(record);
}

// A format 7 or 23 picture of 9 x 5 in a palette of 6: unpainted stretches
// at both ends of rows and between runs, a row with nothing painted, and for
// 23 pixels of alpha 255 beside pixels of others.
Bytes RunLengthRecord(std::uint16_t format) {
  PaintedPicture picture{9, 5, {}};
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const bool painted = y != 3 && (x + 2 * y) % 4 != 0 && x != 8;
      const auto alpha = static_cast<std::uint8_t>(format == kFormat23 && x % 3 == 1 ? 40 * y : 255);
      picture.pixels.push_back({static_cast<std::uint8_t>((x * 7 + y) % 6), alpha, painted});
    }
  }
  tPAL palette;
  for (Colour k = 0; k < 6; ++k) palette.push_back(0x102030 * (k + 1));
  auto bytes = RunLengthRecordBytes(format, picture, palette, 4, 2, -3, 9);
  EXPECT_TRUE(bytes.ok()) << DatStatusText(bytes.status);
  return bytes.value;
}

// A file of the record alone passes every check.
bool CheckedClean(const Bytes& record) {
  const DatFullRecordHead head = ParseFullRecordHead(std::span(record).first<kRecordHeadSize>());
  const DatArchiveEntry entry{head.GroupId, head.ImageId, StoredColours(head.ImageFormat, head.ColourCount), record};
  const DatArchiveBuild build = BuildDatArchive(std::span(&entry, 1));
  return build.status == ArchiveWriteStatus::Ok && CheckDatArchive(build.bytes).empty();
}

double Psnr(const RgbaImage& a, const RgbaImage& b) {
  double sum = 0;
  for (std::size_t k = 0; k < a.pixels.size(); ++k) {
    const double d = double(a.pixels[k]) - double(b.pixels[k]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.pixels.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(Flip, EveryWrittenEncodingFlipsToTheMirroredPicture) {
  struct Case {
    const char* name;
    Bytes record;
    FlipMethod method;
    double min_psnr;  // for a record encoded again
  };
  const Case cases[] = {
      {"24", DatWriter::RecordBytes(velmora_test::Format24Record(4, 2, 7, 5)), FlipMethod::Exact, 0},
      {"25", PictureRecord(ImageEncoding::Raw32, 7, 3), FlipMethod::Exact, 0},
      {"25C", PictureRecord(ImageEncoding::Lzma32, 6, 5), FlipMethod::Exact, 0},
      {"BC3 12 x 8", RandomBlockRecord(ImageEncoding::Bc3, 12, 8), FlipMethod::Blocks, 0},
      {"BC5 8 x 16", RandomBlockRecord(ImageEncoding::Bc5, 8, 16), FlipMethod::Blocks, 0},
      {"BC3 4 x 4", RandomBlockRecord(ImageEncoding::Bc3, 4, 4), FlipMethod::Blocks, 0},
      {"BC7 16 x 8", PictureRecord(ImageEncoding::Bc7, 16, 8), FlipMethod::Reencoded, 30},
      {"7", RunLengthRecord(kFormat7), FlipMethod::Exact, 0},
      {"23", RunLengthRecord(kFormat23), FlipMethod::Exact, 0},
  };
  ThreadPool pool(2);
  for (const Case& c : cases) {
    for (const FlipDirection direction : kDirections) {
      SCOPED_TRACE(std::string(c.name) + " " + Name(direction));
      const FlippedRecord flipped = FlipRecord(c.record, direction, EncodeQuality::Fast, pool);
      ASSERT_EQ(flipped.status, FlipStatus::Ok) << FlipStatusText(flipped.status);
      EXPECT_EQ(flipped.method, c.method);
      const RgbaImage expected = Mirrored(Decoded(c.record), direction);
      const RgbaImage got = Decoded(flipped.bytes);
      ASSERT_EQ(got.pixels.size(), expected.pixels.size());
      if (c.method == FlipMethod::Reencoded) {
        EXPECT_GT(Psnr(got, expected), c.min_psnr);
      } else {
        EXPECT_TRUE(got.pixels == expected.pixels);
      }
      // The head is the old one but for the lengths of new 25C, 7 or 23 data.
      DatFullRecordHead old_head = ParseFullRecordHead(std::span(c.record).first<kRecordHeadSize>());
      const DatFullRecordHead new_head = ParseFullRecordHead(std::span(flipped.bytes).first<kRecordHeadSize>());
      EXPECT_EQ(new_head.PayloadLength + kRecordLeadIn, static_cast<std::int64_t>(flipped.bytes.size()));
      old_head.PayloadLength = old_head.PayloadLength2 = old_head.PayloadLength3 = new_head.PayloadLength;
      EXPECT_TRUE(new_head == old_head);
      EXPECT_TRUE(CheckedClean(flipped.bytes));
      // Twice is the old record itself where nothing was encoded again.
      if (c.method != FlipMethod::Reencoded && c.name != std::string("25C")) {
        EXPECT_TRUE(FlipRecord(flipped.bytes, direction, EncodeQuality::Fast, pool).bytes == c.record);
      }
    }
  }
}

// BC3 and BC5 move their blocks along the side they flip when it is a
// multiple of 4; across a padded side they are encoded again.
TEST(Flip, BlocksMoveOnlyAlongASideOfWholeTiles) {
  ThreadPool pool(1);
  const Bytes record = PictureRecord(ImageEncoding::Bc3, 6, 8);
  EXPECT_EQ(FlipRecord(record, FlipDirection::Vertical, EncodeQuality::Fast, pool).method, FlipMethod::Blocks);
  const FlippedRecord across = FlipRecord(record, FlipDirection::Horizontal, EncodeQuality::Fast, pool);
  ASSERT_EQ(across.status, FlipStatus::Ok);
  EXPECT_EQ(across.method, FlipMethod::Reencoded);
  EXPECT_EQ(across.bytes.size(), record.size());
  // A second encoding of an encoded gradient: looser than one encoding.
  EXPECT_GT(Psnr(Decoded(across.bytes), Mirrored(Decoded(record), FlipDirection::Horizontal)), 25);
}

TEST(Flip, WhatCannotBeFlippedSaysWhy) {
  ThreadPool pool(1);
  DatRecord unknown = velmora_test::Format24Record(1, 1, 3, 4);
  unknown.ImageFormat = 99;
  // 128 painted pixels with one unpainted between each two, then one more
  // unpainted: 255 operations, the last pixel needing none. Flipped
  // horizontally it starts with a skip.
  PaintedPicture row{256, 1, std::vector<PaintedPixel>(256)};
  for (std::size_t x = 0; x < 255; x += 2) row.pixels[x] = {1, 255, true};
  const Bytes long_row = RunLengthRecordBytes(kFormat7, row, tPAL(2, 0xFFFFFF), 1, 1, 0, 0).value;
  Bytes cut = DatWriter::RecordBytes(velmora_test::Format24Record(1, 1, 3, 4));
  cut.resize(70);  // inside the palette
  Bytes short_pixels = DatWriter::RecordBytes(velmora_test::Format24Record(1, 1, 3, 4));
  short_pixels.pop_back();
  const struct {
    const char* name;
    Bytes record;
    FlipStatus status;
  } cases[] = {
      {"a format 7 row of 255 operations that a flip starts with a skip", long_row, FlipStatus::RowTooLong},
      {"format 99", DatWriter::RecordBytes(unknown), FlipStatus::NoDecoder},
      {"a head cut short", Bytes(40, 0), FlipStatus::BadRecord},
      {"a palette cut short", cut, FlipStatus::BadRecord},
      {"pixels cut short", short_pixels, FlipStatus::DecodeFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FlippedRecord flipped = FlipRecord(c.record, FlipDirection::Horizontal, EncodeQuality::Fast, pool);
    EXPECT_EQ(flipped.status, c.status);
    EXPECT_TRUE(flipped.bytes.empty());
  }
}

}  // namespace
}  // namespace datfile
