// velmora-dat export: BMP bytes as the viewer saves them, RGBA PNG pixels of
// every format, and the exit status of each way an export can fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include <QImage>

#include "datfile/bmp.h"
#include "datfile/dat_writer.h"
#include "datfile/decode.h"
#include "datfile/rgba.h"
#include "datfile/lzma_pixels.h"
#include "fixtures.h"
#include "tool_fixtures.h"

namespace velmora_test {
namespace {

using datfile::DatRecord;
using datfile::DatWriter;

// The wanted pair sits between a record of another pair and a later record of
// the same pair (of another size), which a lookup never reaches.
DatWriter FileAround(const DatRecord& wanted) {
  // Both neighbours are decoys. The first shares group 5 but has image 8, so matching on the group
  // alone would export the wrong picture. The last repeats 5/9 with a reshaped sample in format 7,
  // so taking the last match instead of the first would give other bytes.
  return DatWriter()
      .AddGroupRecords(1)
      .AddRecord(SampleRecord(Encoding::Format24, 5, 8))
      .AddRecord(wanted)
      .AddRecord(SampleRecord(Encoding::Format7, 5, 9, ReshapedSampleImage()));
}

// Changes the stated width only. The pixels stay as they were, so the record no longer agrees with
// its own data; the tests use this for width 0 and for the too wide 40000.
DatRecord Resized(DatRecord record, std::int32_t width) {
  record.width = width;
  return record;
}

// One export to BMP. The options go to the tool, while mode goes to the library call that computes
// the expected bytes, so the two have to be kept in step by hand.
struct BmpCase {
  const char* name;
  DatRecord record;
  QStringList options;
  datfile::DisplayMode mode;  // the mode that options select
  const char* out;
};

// The expected bytes are not stored anywhere: the same file is read, decoded and encoded again
// through the datfile library, and the tool's output must equal that result byte for byte. Format
// 7 with width 0 is a success here, although the same record exported as PNG fails with "no
// pixels".
TEST(VelmoraDatExport, BmpHoldsTheBytesOfTheViewersSaveAs) {
  const std::vector<BmpCase> cases = {
      {"format 7", SampleRecord(Encoding::Format7, 5, 9), {}, datfile::DisplayMode::Both, "a.bmp"},
      {"format 23, upper-case extension", SampleRecord(Encoding::Format23, 5, 9), {},
       datfile::DisplayMode::Both, "a.BMP"},
      {"format 24 defaults to both", SampleRecord(Encoding::Format24, 5, 9), {},
       datfile::DisplayMode::Both, "a.bmp"},
      {"format 24 bitmap", SampleRecord(Encoding::Format24, 5, 9), {"--mode", "bitmap"},
       datfile::DisplayMode::Bitmap, "a.bmp"},
      {"format 24 mask", SampleRecord(Encoding::Format24, 5, 9), {"--mode", "mask"},
       datfile::DisplayMode::Mask, "a.bmp"},
      {"format 24 both", SampleRecord(Encoding::Format24, 5, 9), {"--mode", "both"},
       datfile::DisplayMode::Both, "a.bmp"},
      {"no pixels: an empty file", Resized(SampleRecord(Encoding::Format7, 5, 9), 0), {},
       datfile::DisplayMode::Both, "a.bmp"},
  };
  // One folder serves all cases, and each case overwrites file.dat with its own record.
  TempDir dir;
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dat = dir / "file.dat";
    const std::filesystem::path out = dir / c.out;
    ASSERT_TRUE(FileAround(c.record).WriteFile(dat));
    // The fixed arguments come first and the options of the case last; an empty list leaves the
    // command without a mode.
    const ToolRun run = RunTool(QStringList{"export", QPath(dat), "5", "9", QPath(out)} + c.options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Joining the two streams checks with one comparison that a successful export is silent on
    // both.
    EXPECT_EQ(run.out + run.err, "");

    // The expectation starts from the file on disk, not from c.record, so it goes through the
    // library's own lookup of 5/9 among the three records.
    const auto image = datfile::ReadDatImage(dat, 5, 9);
    ASSERT_TRUE(image.ok());
    const auto bitmap = datfile::DecodeDatImage(image.value, c.mode);
    ASSERT_TRUE(bitmap.ok());
    // Existence is asserted apart from the content because one case expects an empty file, which
    // must not be confused with no file at all.
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(ReadBytes(out), datfile::EncodeBmp(bitmap.value));
    // Several cases write to a.bmp. Without the removal, a run that wrote nothing could pass on
    // the file left by the case before it.
    std::filesystem::remove(out);
  }
}

// One export to PNG, with the expected pixels as four bytes each in the order red, green, blue,
// alpha: a 2 x 1 picture needs 8 bytes.
struct PngCase {
  const char* name;
  DatRecord record;
  QStringList options;
  int width;
  int height;
  std::vector<std::uint8_t> rgba;
};

// Builds the plain case of one encoding from the shared sample image. The name is left empty, to
// be filled in by Named.
PngCase SampleCase(Encoding encoding) {
  const datfile::IndexImage image = SampleImage();
  return {"", SampleRecord(encoding, 5, 9), {}, image.width, image.height,
          ExpectedRgba(encoding, image)};
}

// Takes the case by value and hands back the changed copy, so a fresh SampleCase can be named
// inside an initializer list.
PngCase Named(const char* name, PngCase c) {
  c.name = name;
  return c;
}

// Builds a record from literal bytes, under the pair 5/9 that the tests ask for. Nothing checks
// the pixels against the stated size, which is what lets the cases describe short or oversized
// data.
DatRecord RawRecord(std::uint16_t format, std::int32_t width, std::int32_t height,
                    datfile::tPAL palette, datfile::tPIX pixels) {
  DatRecord record;
  record.ImageFormat = format;
  record.GroupId = 5;
  record.ImageId = 9;
  record.width = width;
  record.height = height;
  record.palette = std::move(palette);
  record.pixels = std::move(pixels);
  return record;
}

// Unlike the BMP test, this one compares decoded pixels and not file bytes, so how the PNG is
// compressed does not matter.
TEST(VelmoraDatExport, PngHoldsStraightRgbaForEveryFormat) {
  // The expected pixels stay those of the plain format 24 case although the mask is asked for: the
  // mode is accepted for a PNG but changes nothing.
  PngCase mask_ignored = Named("format 24 takes no mode", SampleCase(Encoding::Format24));
  mask_ignored.options = {"--mode", "mask"};
  // The three extra bytes go into the record only. The expected pixels stay the same, so the
  // decoder has to stop once the picture is full.
  PngCase padded25 = Named("format 25 with bytes after the image", SampleCase(Encoding::Format25));
  padded25.record.pixels.insert(padded25.record.pixels.end(), {1, 2, 3});
  // Here the extra bytes follow the compressed stream, not the pixels, so it is the end of the
  // stream that must be recognised.
  PngCase padded25c = Named("25C with bytes after the stream", SampleCase(Encoding::Format25C));
  padded25c.record.pixels.insert(padded25c.record.pixels.end(), {1, 2, 3});
  // The three literal cases can be followed by hand. A palette entry holds red in its low byte, so
  // 0x0000FF becomes 255, 0, 0. In format 7 the indices are 0 and 7; the palette has one entry, so
  // the second pixel becomes four zeros. In format 23 only the pixel with alpha 0x10 fits the 1 x
  // 1 picture. In format 24 index 0 and alpha 0x80 make the first pixel, and the single byte left
  // over makes none.
  const std::vector<PngCase> cases = {
      Named("format 7", SampleCase(Encoding::Format7)),
      Named("format 23", SampleCase(Encoding::Format23)),
      Named("format 24", SampleCase(Encoding::Format24)),
      Named("format 25", SampleCase(Encoding::Format25)),
      Named("format 25C", SampleCase(Encoding::Format25C)),
      mask_ignored,
      padded25,
      padded25c,
      {"format 7: an index past the palette stays transparent",
       RawRecord(7, 2, 1, {0x0000FF}, {0x01, 0x02, 0x00, 0x07}), {}, 2, 1,
       {255, 0, 0, 255, /**/ 0, 0, 0, 0}},
      {"format 23: pixels past the width and rows past the height are cut",
       RawRecord(23, 1, 1, {0x00FF00}, {0x01, 0x82, 0x10, 0x00, 0x20, 0x00, /**/ 0x01, 0x01, 0x00}),
       {}, 1, 1, {0, 255, 0, 0x10}},
      {"format 24: short data leaves the rest transparent",
       RawRecord(24, 2, 1, {0xFF0000}, {0x00, 0x80, 0x00}), {}, 2, 1,
       {0, 0, 255, 0x80, /**/ 0, 0, 0, 0}},
  };
  TempDir dir;
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dat = dir / "file.dat";
    const std::filesystem::path out = dir / "a.png";
    ASSERT_TRUE(FileAround(c.record).WriteFile(dat));
    const ToolRun run = RunTool(QStringList{"export", QPath(dat), "5", "9", QPath(out)} + c.options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");

    // The size and the pixel form are checked besides the bytes, since pictures of 2 x 1 and 1 x 2
    // would hold the same byte list.
    const Png png = ReadPng(out);
    EXPECT_TRUE(png.rgba8);
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    EXPECT_EQ(png.rgba, c.rgba);
    // All cases share a.png, so it must be gone before the next run for that run to prove it wrote
    // one.
    std::filesystem::remove(out);
  }
}

// Formats 25 and 25C carry alpha in their pixels. The test first looks at the header bytes, then
// lets Qt decode the file as an independent reader.
TEST(VelmoraDatExport, BmpOf32BitPicturesIsA32BitBmpWithAlpha) {
  TempDir dir;
  for (const Encoding encoding : {Encoding::Format25, Encoding::Format25C}) {
    const datfile::DatRecord record = SampleRecord(encoding, 5, 9);
    const std::filesystem::path dat = dir / "file.dat";
    const std::filesystem::path out = dir / "a.bmp";
    ASSERT_TRUE(FileAround(record).WriteFile(dat));
    const ToolRun run = RunTool({"export", QPath(dat), "5", "9", QPath(out)});
    EXPECT_EQ(run.exit_code, 0) << run.err;

    const std::vector<std::uint8_t> bytes = ReadBytes(out);
    // 138 is the 14-byte file header plus the 124-byte V5 header. Being larger means that pixel
    // data follows, and it keeps the indexing below within the vector.
    ASSERT_GT(bytes.size(), 138u);
    // The information header starts at offset 14 with its own size. These fields are
    // little-endian, so a small value shows in the first byte.
    EXPECT_EQ(bytes[14], 124) << "BITMAPV5HEADER";
    // The bit count lies 14 bytes into the information header, hence 14 + 14 = 28.
    EXPECT_EQ(bytes[28], 32) << "bits per pixel";
    // The compression field comes right after the two-byte bit count, at offset 30.
    EXPECT_EQ(bytes[30], 3) << "BI_BITFIELDS";
    // Qt reads it back with its transparency, pixel for pixel.
    const QImage image(QPath(out), "BMP");
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.hasAlphaChannel());
    // Converting fixes the byte order to red, green, blue, alpha, whatever layout Qt chose when it
    // loaded the file.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < rgba.height(); ++y) {
      // Copied row by row, width * 4 bytes each, so the result does not depend on how Qt pads its
      // scan lines.
      pixels.insert(pixels.end(), rgba.constScanLine(y), rgba.constScanLine(y) + rgba.width() * 4);
    }
    EXPECT_EQ(pixels, ExpectedRgba(encoding, SampleImage()));
  }
}

TEST(VelmoraDatExport, EveryEncodingOfFormat25ExportsTheLibrarysPixels) {
  // 6 x 5 with transparency: edge tiles cut for the block encodings.
  datfile::RgbaImage picture{6, 5, {}};
  // Red tells the pixels apart and stays within a byte, from 0 to 8 * 29 = 232. Each third pixel
  // is fully transparent: pixel 3 is 24, 200, 40, 0 and pixel 4 is 32, 200, 40, 255.
  for (int p = 0; p < 30; ++p) {
    picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(8 * p), 200, 40,
                                                 static_cast<std::uint8_t>(p % 3 == 0 ? 0 : 255)});
  }
  TempDir dir;
  for (const auto encoding : {datfile::ImageEncoding::Raw32, datfile::ImageEncoding::Lzma32,
                              datfile::ImageEncoding::Bc7, datfile::ImageEncoding::Bc3,
                              datfile::ImageEncoding::Bc5}) {
    SCOPED_TRACE(std::string(datfile::EncodingName(encoding)));
    const datfile::DatRecord record = datfile::Format25Record(5, 9, encoding, picture);
    const std::filesystem::path dat = dir / "file.dat";
    ASSERT_TRUE(FileAround(record).WriteFile(dat));
    // The image is filled from the record's fields and not read from the file, so the expected
    // pixels do not depend on the lookup that the export performs.
    datfile::DatImage image;
    image.ImageFormat = record.ImageFormat;
    image.width = record.width;
    image.height = record.height;
    // The count is dereferenced without a test, so Format25Record must have set it for each
    // encoding in the list.
    image.ColourCount = *record.ColourCount;
    image.pixels = record.pixels;
    // The block encodings are lossy. The reference is therefore what the library decodes, not the
    // picture that went in.
    const auto expected = datfile::DecodeRgba(image);
    ASSERT_TRUE(expected.ok());
    for (const char* name : {"a.png", "a.bmp"}) {
      const ToolRun run = RunTool({"export", QPath(dat), "5", "9", QPath(dir / name)});
      EXPECT_EQ(run.exit_code, 0) << run.err;
      const QImage read = QImage(QPath(dir / name)).convertToFormat(QImage::Format_RGBA8888);
      // A file Qt could not load gives a null image of size 0 x 0, so this assertion also catches
      // a failed read.
      ASSERT_EQ(read.size(), QSize(6, 5)) << name;
      std::vector<std::uint8_t> pixels;
      for (int y = 0; y < read.height(); ++y) {
        pixels.insert(pixels.end(), read.constScanLine(y), read.constScanLine(y) + read.width() * 4);
      }
      EXPECT_EQ(pixels, expected.value.pixels) << name;
    }
  }
}

// One export that must fail. The message needs to appear only somewhere after the prefix, so a
// case can quote just the telling part of it.
struct FailureCase {
  const char* name;
  DatRecord record;
  const char* out;
  const char* message;  // after "FILE: group 5 image 9: "
};

// A stream of the sample image's pixels with `extra` bytes more or fewer.
datfile::tPIX ResizedStream(std::ptrdiff_t extra) {
  datfile::tPIX bgra = datfile::EncodeFormat25(SampleImage(), SamplePalette());
  // The sum is done in signed arithmetic so that a negative extra shortens the data. One pixel is
  // 4 bytes, so 4 adds a pixel of 0x55 bytes and -4 drops the last one.
  bgra.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(bgra.size()) + extra), 0x55);
  // Compression comes after resizing, so the stream itself is well formed and only its inflated
  // length disagrees with the picture.
  return datfile::DeflateLzmaPixels(bgra);
}

// Replaces the compressed data but keeps the size and the other fields of the 25C sample, so a
// failure comes from the stream alone.
DatRecord With25CPixels(datfile::tPIX pixels) {
  DatRecord record = SampleRecord(Encoding::Format25C, 5, 9);
  record.pixels = std::move(pixels);
  return record;
}

DatRecord UnknownEncoding25() {
  DatRecord record = SampleRecord(Encoding::Format25, 5, 9);
  // The counts 0 to 3 select the known encodings of format 25; 4 is the first one past them.
  record.ColourCount = 4;
  return record;
}

TEST(VelmoraDatExport, ImageNotFoundOrNotDecodableExitsOneAndKeepsOut) {
  // The only record is 5/10, so a request for 5/9 shares its group but finds nothing.
  DatRecord other_pair = SampleRecord(Encoding::Format7, 5, 10);
  DatRecord unknown = SampleRecord(Encoding::Format7, 5, 9);
  unknown.ImageFormat = 99;
  DatRecord past_end = SampleRecord(Encoding::Format7, 5, 9);
  // The record claims 10000 bytes of pixel data, far more than the file holds after it.
  past_end.PayloadLength = 10000;
  // Shorter than raw pixels makes it BC7; shorter than BC7's two blocks too.
  DatRecord short25 = SampleRecord(Encoding::Format25, 5, 9);
  // A block takes 16 bytes, so two need 32 and 31 is one byte short.
  short25.pixels.resize(31);
  datfile::tPIX truncated = datfile::DeflateLzmaPixels(datfile::EncodeFormat25(SampleImage(), SamplePalette()));
  truncated.resize(truncated.size() - 8);
  datfile::tPIX bad_properties = ResizedStream(0);
  // The first LZMA property byte packs three parameters and must be below 9 * 5 * 5 = 225, so 0xFF
  // cannot be valid. The case with three bytes fails earlier, as the properties take five.
  bad_properties[0] = 0xFF;

  const std::vector<FailureCase> cases = {
      {"pair not in the file", other_pair, "a.png", "no image record with that group and image"},
      {"pixel data past the end of the file", past_end, "a.png", "pixel data is truncated"},
      {"BMP of an unknown format", unknown, "a.bmp", "format 99 (encoding unknown) has no decoder"},
      {"PNG of an unknown format", unknown, "a.png", "format 99 (encoding unknown) has no decoder"},
      {"PNG of an unknown format 25 encoding", UnknownEncoding25(), "a.png",
       "format 25 (encoding unknown) has no decoder"},
      {"BMP without pixels", Resized(SampleRecord(Encoding::Format25, 5, 9), 0), "a.bmp", "no pixels"},
      {"BMP too wide", Resized(SampleRecord(Encoding::Format7, 5, 9), 40000), "a.bmp", "too large"},
      {"PNG too wide", Resized(SampleRecord(Encoding::Format24, 5, 9), 40000), "a.png", "too large"},
      {"PNG without pixels", Resized(SampleRecord(Encoding::Format7, 5, 9), 0), "a.png", "no pixels"},
      {"format 25 short of the image", short25, "a.png", "shorter than the picture needs"},
      {"25C without its properties", With25CPixels({0x5D, 0, 0}), "a.png", "LZMA properties"},
      {"25C with invalid properties", With25CPixels(bad_properties), "a.png", "LZMA properties"},
      {"25C stream cut short", With25CPixels(truncated), "a.png", "LZMA stream is truncated"},
      {"25C stream inflating past the image", With25CPixels(ResizedStream(4)), "a.png",
       "inflates past the picture"},
      {"25C stream ending before the image", With25CPixels(ResizedStream(-4)), "a.png",
       "corrupt or ends early"},
  };
  TempDir dir;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dat = dir / "file.dat";
    const std::filesystem::path out = dir / c.out;
    // FileAround would not do here: its last record is also 5/9, so the case of a missing pair
    // would find a picture.
    ASSERT_TRUE(DatWriter().AddRecord(c.record).WriteFile(dat));
    // OUT exists beforehand with known content, so the last check can tell whether a failed export
    // touched it.
    WriteBytes(out, {'o', 'l', 'd'});
    const ToolRun run = RunTool({"export", QPath(dat), "5", "9", QPath(out)});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    const std::string prefix = "velmora-dat: " + dat.string() + ": group 5 image 9: ";
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with the prefix.
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(ReadBytes(out), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  }
}

// Status 2 stands for a file that cannot be opened or written, as against status 1 for a picture
// that is absent or cannot be decoded.
TEST(VelmoraDatExport, FileThatCannotBeOpenedOrWrittenExitsTwoNamingIt) {
  TempDir dir;
  const std::filesystem::path dat = dir / "file.dat";
  ASSERT_TRUE(FileAround(SampleRecord(Encoding::Format7, 5, 9)).WriteFile(dat));
  // A folder under the name of OUT makes the write fail although its parent exists.
  std::filesystem::create_directory(dir / "folder.png");
  struct Case {
    const char* name;
    std::filesystem::path dat;
    std::filesystem::path out;
    std::string message;
  };
  // The two write cases end at "cannot write: " because only the start of the message is compared;
  // the reason given by the system is left open.
  const std::vector<Case> cases = {
      {"missing .dat", dir / "missing.dat", dir / "a.png",
       (dir / "missing.dat").string() + ": cannot open: " + MissingFileReason()},
      {"OUT in a missing folder", dat, dir / "no" / "a.bmp", (dir / "no" / "a.bmp").string() + ": cannot write: "},
      {"OUT is a folder", dat, dir / "folder.png", (dir / "folder.png").string() + ": cannot write: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool({"export", QPath(c.dat), "5", "9", QPath(c.out)});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.rfind("velmora-dat: " + c.message, 0), 0u) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.png"));
  // The empty braces make the end iterator. The two entries are file.dat and folder.png, so
  // anything more would be a leftover of the failed writes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
      << "no temporary file is left behind";
}

// The write starts and then fails partway, unlike the cases above where OUT cannot be written at
// all. The old file must survive unchanged.
TEST(VelmoraDatExport, AWriteRefusedMidwayKeepsTheOldFile) {
  VELMORA_SKIP_WITHOUT_FILE_SIZE_LIMIT();
  TempDir dir;
  const std::filesystem::path dat = dir / "file.dat";
  ASSERT_TRUE(FileAround(SampleRecord(Encoding::Format24, 5, 9)).WriteFile(dat));
  const std::vector<std::uint8_t> old_bytes(30, 'o');
  for (const char* name : {"old.bmp", "old.png"}) {
    SCOPED_TRACE(name);
    WriteBytes(dir / name, old_bytes);
    // Both pictures are larger than 50 bytes: the write fails past them.
    const ToolRun run = RunToolWithFileSizeLimit({"export", QPath(dat), "5", "9", QPath(dir / name)}, 50);
    EXPECT_EQ(run.exit_code, 2);
    // The reason is taken from the platform's own text for EFBIG, so the whole line can be
    // compared without fixing its wording.
    EXPECT_EQ(run.err, "velmora-dat: " + (dir / name).string() + ": cannot write: write: " +
                           std::generic_category().message(EFBIG) + "\n");
    EXPECT_EQ(ReadBytes(dir / name), old_bytes);
  }
  // The three entries are file.dat, old.bmp and old.png.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3)
      << "no temporary file is left behind";
}

}  // namespace
}  // namespace velmora_test
