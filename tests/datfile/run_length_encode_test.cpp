// The format 7 and 23 encoders held to the decoders: pictures at the control
// bytes' limits encoded and decoded again show the pixels they were given in
// every display mode and in RGBA, and read back as themselves; the real
// file's records survive a decode, a flip and a re-encode; what cannot be
// written is refused by name.
#include "datfile/run_length_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "datfile/dat_archive.h"
#include "datfile/decode.h"
#include "datfile/rgba.h"
#include "fixtures.h"
#include "datfile/kernel_level.h"

namespace datfile {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Eight colours, entry 5 repeating entry 2: the 8-bit decoders show index 5
// as 2, which the expected pictures must follow.
const tPAL& TestPalette() {
  // The lowest byte is red, as ExpectedRgba unpacks it, so 0x0000FF is red. Entry 6 has three
  // different channels (0x56, 0x34, 0x12), which makes a swapped channel visible.
  static const tPAL palette = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000,
                               0x808080, 0x00FF00, 0x123456, 0xFFFFFF};
  return palette;
}

// A row as stretches of pixels: count pixels unpainted (alpha -1) or painted with
// that alpha; indices cycle through the palette by position.
struct Stretch {
  int count;
  int alpha;
};
// The value lies outside 0-255 because alpha 0 is a painted pixel too, and must stay distinct from
// an unpainted one.
constexpr int kUnpainted = -1;

// The stretches of each row must add up to the same width. The width is taken from the last row,
// so uneven rows would give a pixel list that does not match width times height.
PaintedPicture PictureOf(const std::vector<std::vector<Stretch>>& rows, std::size_t colours) {
  PaintedPicture picture;
  picture.height = static_cast<std::int32_t>(rows.size());
  for (const std::vector<Stretch>& row : rows) {
    std::int32_t width = 0;
    for (const Stretch& stretch : row) {
      for (int k = 0; k < stretch.count; ++k, ++width) {
        PaintedPixel pixel;
        if (stretch.alpha != kUnpainted) {
          // The position counts unpainted pixels as well. With 8 colours the indices run 1, 4, 7,
          // 2, 5, 0, 3, 6 and repeat: neighbours differ, and eight painted pixels in a row use the
          // whole palette, the repeated entry 5 included.
          pixel = {static_cast<std::uint8_t>((picture.pixels.size() * 3 + 1) % colours),
                   static_cast<std::uint8_t>(stretch.alpha), true};
        }
        picture.pixels.push_back(pixel);
      }
    }
    picture.width = width;
  }
  return picture;
}

// The palette is always TestPalette(), so pixels must have been encoded for that many colours.
DatImage ImageOf(std::uint16_t format, const PaintedPicture& picture, tPIX pixels) {
  DatImage image;
  image.ImageFormat = format;
  image.width = picture.width;
  image.height = picture.height;
  image.palette = TestPalette();
  image.ColourCount = static_cast<std::int32_t>(image.palette.size());
  image.pixels = std::move(pixels);
  return image;
}

// What the decoders must show of picture, by the per-pixel rule rather than
// by their maps: a painted pixel is its palette colour (8-bit: the nearest
// entry, SetPixel; RGBA: the colour with its alpha), anything else index 0
// and (0, 0, 0, 0).
Bitmap ExpectedBitmap(const PaintedPicture& picture, const tPAL& palette) {
  Bitmap bitmap(picture.width, picture.height, palette);
  // The rule searches the palette: once per index met.
  std::array<int, 256> nearest;
  // -1 marks an index not looked up yet. The entries are int because each value of a byte is a
  // possible palette index.
  nearest.fill(-1);
  for (std::int32_t y = 0; y < picture.height; ++y) {
    for (std::int32_t x = 0; x < picture.width; ++x) {
      // Both factors are widened before the multiplication so that a large picture cannot overflow
      // 32 bits.
      const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                            static_cast<std::size_t>(x);
      const PaintedPixel& pixel = picture.pixels[p];
      // A skipped pixel keeps the value the new bitmap gave it, which the tests take to be index
      // 0.
      if (!pixel.painted) continue;
      if (nearest[pixel.index] < 0) {
        // SetPixel does the palette search and index_at reads back what it chose. For index 5 that
        // is 2, and later pixels of index 5 take the 2 from the table.
        bitmap.SetPixel(x, y, palette[pixel.index]);
        nearest[pixel.index] = bitmap.index_at(x, y);
      }
      bitmap.mutable_pixels()[p] = static_cast<std::uint8_t>(nearest[pixel.index]);
    }
  }
  return bitmap;
}

// A painted pixel keeps its colour even at alpha 0; only an unpainted one is four zeros. Index 6
// at alpha 60 gives 0x56, 0x34, 0x12, 60.
Bytes ExpectedRgba(const PaintedPicture& picture, const tPAL& palette) {
  Bytes rgba;
  for (const PaintedPixel& pixel : picture.pixels) {
    const Colour colour = pixel.painted ? palette[pixel.index] : 0;
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                             static_cast<std::uint8_t>(colour >> 16),
                             pixel.painted ? pixel.alpha : std::uint8_t{0}});
  }
  return rgba;
}

// image decodes, at every kernel level the processor has, in every display
// mode and in RGBA, to what `expected` shows.
void ExpectDecodesAs(const DatImage& image, const PaintedPicture& expected) {
  // One bitmap serves all three display modes, since these formats are expected to look the same
  // in each.
  const Bitmap bitmap = ExpectedBitmap(expected, image.palette);
  const Bytes rgba = ExpectedRgba(expected, image.palette);
  for (const KernelLevel level : SupportedKernelLevels()) {
    // The pin lasts for one pass of the loop, so each level is released before the next is pinned.
    const PinnedKernelLevel pinned(level);
    for (const DisplayMode mode : {DisplayMode::Bitmap, DisplayMode::Mask, DisplayMode::Both}) {
      const auto decoded = DecodeDatImage(image, mode);
      // ASSERT_TRUE leaves this function only. The calling test goes on with its next step, with
      // the failure recorded.
      ASSERT_TRUE(decoded.ok());
      EXPECT_EQ(decoded.value.pixels(), bitmap.pixels())
          << "mode " << static_cast<int>(mode) << " at " << KernelLevelName(level);
    }
  }
  const auto decoded = DecodeRgba(image);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value.pixels, rgba);
}

// Each case is encoded, measured, decoded for display and read back. The rows are written as
// stretches so that the lengths at the limits can be read from the table.
struct EncodeCase {
  const char* name;
  std::uint16_t format;
  std::vector<std::vector<Stretch>> rows;
  std::size_t size;  // of the pixel data: the shortest the forms allow
};

TEST(RunLengthEncode, PicturesDecodeAsGivenAndReadBackAsThemselves) {
  constexpr int kOpaque = 255;
  constexpr std::uint16_t k7 = kFormat7, k23 = kFormat23;
  // 128 painted and 127 unpainted pixels in turn: 255 operations.
  std::vector<Stretch> alternating;
  // Even positions are painted, so the row begins and ends with a painted pixel and no skip can be
  // dropped from its end. 255 is the most operations that a row's one-byte count can hold.
  for (int k = 0; k < 255; ++k) alternating.push_back({1, k % 2 == 0 ? kOpaque : kUnpainted});
  // The sizes add up from the forms: each row has a count byte, and each run or skip a control
  // byte, followed by one byte a pixel or two with alpha. The first case is 1 + (1 + 1 + 5) + 1 =
  // 9; with alpha 9 the middle row's pixels double, giving 14. Just past a limit a second control
  // byte appears: 128 opaque pixels take 1 + 2 + 128 = 131. Unpainted pixels at a row's end cost
  // nothing.
  const std::vector<EncodeCase> cases = {
      {"empty rows around a painted one", k7, {{{5, kUnpainted}}, {{5, kOpaque}}, {{5, kUnpainted}}}, 9},
      {"empty rows, format 23", k23, {{{5, kUnpainted}}, {{5, 9}}, {{5, kUnpainted}}}, 14},
      {"fully transparent", k7, {{{300, kUnpainted}}, {{300, kUnpainted}}}, 2},
      {"fully transparent, format 23", k23, {{{300, kUnpainted}}}, 1},
      {"no skip after the last painted pixel", k7, {{{2, kOpaque}, {10, kUnpainted}}}, 4},
      {"skip of 127", k7, {{{127, kUnpainted}, {1, kOpaque}}}, 4},
      {"skip of 128", k7, {{{128, kUnpainted}, {1, kOpaque}}}, 5},
      {"skip of 63", k23, {{{63, kUnpainted}, {1, kOpaque}}}, 4},
      {"skip of 64", k23, {{{64, kUnpainted}, {1, kOpaque}}}, 5},
      {"one-byte run of 127", k7, {{{127, kOpaque}}}, 129},
      {"one-byte run of 128", k7, {{{128, kOpaque}}}, 131},
      {"one-byte run of 127, format 23", k23, {{{127, kOpaque}}}, 129},
      {"one-byte run of 128, format 23", k23, {{{128, kOpaque}}}, 131},
      {"two-byte run of 63", k23, {{{63, 7}}}, 128},
      {"two-byte run of 64", k23, {{{64, 7}}}, 131},
      {"255 operations, one pixel each", k7, {alternating}, 1 + 128 * 2 + 127},
      {"255 operations, format 23", k23, {alternating}, 1 + 128 * 2 + 127},
      {"255 operations of the longest runs", k7, {{{255 * 127, kOpaque}}}, 1 + 255 + 255 * 127},
      {"width 1", k23, {{{1, kOpaque}}, {{1, kUnpainted}}, {{1, 0}}, {{1, 200}}}, 3 + 1 + 4 + 4},
      // Alpha 255 one-byte, alpha 0 and 128 one two-byte run (both are
      // two-byte pixels), a skip, one-byte again.
      {"alpha forms", k23, {{{2, 255}, {1, 0}, {2, 128}, {2, kUnpainted}, {1, 255}}}, 1 + 3 + 7 + 1 + 2},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PaintedPicture picture = PictureOf(c.rows, TestPalette().size());
    const auto data = EncodeRunLength(c.format, picture, TestPalette().size());
    ASSERT_EQ(data.status, DatStatus::Ok);
    EXPECT_EQ(data.value.size(), c.size);
    const DatImage image = ImageOf(c.format, picture, data.value);
    ExpectDecodesAs(image, picture);
    // This reads the encoded data back as painted pixels rather than as a display bitmap, where
    // index 5 would already have become 2.
    const auto back = PaintedPictureOf(image);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back.value == picture);
  }
}

TEST(RunLengthEncode, WritesTheBytesOfEachForm) {
  // Index 1 opaque, index 2 at alpha 0x40 and index 3 at 0: one-byte run,
  // one two-byte run of two, a skip of 2, one-byte run; then an empty row.
  PaintedPicture picture{6, 2, std::vector<PaintedPixel>(12)};
  picture.pixels[0] = {1, 255, true};
  picture.pixels[1] = {2, 0x40, true};
  picture.pixels[2] = {3, 0, true};
  picture.pixels[5] = {4, 255, true};
  const auto format23 = EncodeRunLength(kFormat23, picture, 8);
  // 4 operations: 0x01 is a run of one index; 0x82 is two pixels of alpha then index, (0x40, 2)
  // and (0, 3); 0xC2 skips two; 0x01 is one index again. The last 0 is the empty second row.
  EXPECT_EQ(format23.value, (Bytes{4, 0x01, 1, 0x82, 0x40, 2, 0, 3, 0xC2, 0x01, 4, 0}));
  // Format 7 has no alpha and refuses a painted pixel below 255. The unpainted pixels get 255 as
  // well, but they stay unpainted and are still skipped.
  for (PaintedPixel& pixel : picture.pixels) pixel.alpha = 255;
  const auto format7 = EncodeRunLength(kFormat7, picture, 8);
  // With equal alpha the first three pixels join into one run, 0x03, so the row has 3 operations.
  // Here 0x82 is the skip of two: the same byte that starts a two-byte run in format 23.
  EXPECT_EQ(format7.value, (Bytes{3, 0x03, 1, 2, 3, 0x82, 0x01, 4, 0}));
}

TEST(RunLengthEncode, RefusesWhatItCannotWrite) {
  // With 8 colours the four indices are 1, 4, 7 and 2. The copies below each spoil one thing, so
  // the status can be put down to that change.
  const PaintedPicture opaque = PictureOf({{{4, 255}}}, 8);
  PaintedPicture translucent = opaque;
  translucent.pixels[2].alpha = 128;
  PaintedPicture clear = opaque;
  clear.pixels[3].alpha = 0;
  PaintedPicture past_palette = opaque;
  // The indices of 8 colours end at 7, so 8 is the first one past the palette.
  past_palette.pixels[1].index = 8;
  PaintedPicture short_list = opaque;
  short_list.pixels.pop_back();
  // 256 operations: a row starting with a skip, then alternating.
  std::vector<Stretch> alternating;
  // The row starts with the skip so that it ends painted. The other way round, the last skip would
  // be dropped and 255 operations would remain, which fit.
  for (int k = 0; k < 256; ++k) alternating.push_back({1, k % 2 == 0 ? kUnpainted : 255});
  // The oversized pictures carry no pixels, so the size has to be refused before the pixels are
  // counted, or the status would be PixelCountMismatch. In the last case 255 * 127 + 1 pixels need
  // a 256th run.
  const struct {
    const char* name;
    std::uint16_t format;
    PaintedPicture picture;
    std::size_t colours;
    DatStatus status;
  } cases[] = {
      {"format 24", kFormat24, opaque, 8, DatStatus::NoEncoder},
      {"format 25", kFormat25, opaque, 8, DatStatus::NoEncoder},
      {"257 colours", kFormat7, opaque, 257, DatStatus::TooManyColours},
      {"width 0", kFormat7, PaintedPicture{0, 3, {}}, 8, DatStatus::NoPixels},
      {"negative height", kFormat23, PaintedPicture{3, -1, {}}, 8, DatStatus::NoPixels},
      {"wider than the limit", kFormat7, PaintedPicture{kMaxDimension + 1, 1, {}}, 8, DatStatus::ImageTooLarge},
      {"more pixels than the limit", kFormat23, PaintedPicture{16385, 16384, {}}, 8, DatStatus::ImageTooLarge},
      {"a pixel short", kFormat7, short_list, 8, DatStatus::PixelCountMismatch},
      {"index past the palette", kFormat23, past_palette, 8, DatStatus::IndexPastPalette},
      {"index past an empty palette", kFormat7, opaque, 0, DatStatus::IndexPastPalette},
      {"alpha 128 in format 7", kFormat7, translucent, 8, DatStatus::AlphaInFormat7},
      {"alpha 0 in format 7", kFormat7, clear, 8, DatStatus::AlphaInFormat7},
      {"256 operations", kFormat7, PictureOf({alternating}, 8), 8, DatStatus::TooManyRowOperations},
      {"256 operations, format 23", kFormat23, PictureOf({alternating}, 8), 8,
       DatStatus::TooManyRowOperations},
      {"the longest runs, one pixel more", kFormat7, PictureOf({{{255 * 127 + 1, 255}}}, 8), 8,
       DatStatus::TooManyRowOperations},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = EncodeRunLength(c.format, c.picture, c.colours);
    EXPECT_EQ(data.status, c.status);
    EXPECT_TRUE(data.value.empty());
    // The palette has as many entries as the count given to EncodeRunLength, so the whole-record
    // writer meets the same condition and must give the same status, again with no bytes.
    const tPAL palette(c.colours, 0x112233);
    const auto record = RunLengthRecordBytes(c.format, c.picture, palette, 1, 2, 0, 0);
    EXPECT_EQ(record.status, c.status);
    EXPECT_TRUE(record.value.empty());
  }
  // The same pictures are fine where they fit the format.
  EXPECT_TRUE(EncodeRunLength(kFormat23, translucent, 8).ok());
  EXPECT_TRUE(EncodeRunLength(kFormat23, clear, 8).ok());

  // The data is a valid row for 4 x 1: one operation, a run of 4, indices 0 to 3. The refusals
  // below therefore come from the format or the size.
  DatImage image = ImageOf(kFormat7, opaque, {1, 4, 0, 1, 2, 3});
  for (const auto& [format, width, height, status] :
       {std::tuple{kFormat24, 4, 1, DatStatus::NoDecoder}, {kFormat7, 0, 1, DatStatus::NoPixels},
        {kFormat23, 4, -2, DatStatus::NoPixels}, {kFormat7, 40000, 1, DatStatus::ImageTooLarge}}) {
    // The image is shared by the rounds, so all three fields are set each time and nothing carries
    // over from the round before.
    image.ImageFormat = format;
    image.width = width;
    image.height = height;
    EXPECT_EQ(PaintedPictureOf(image).status, status) << format << " " << width << " x " << height;
  }
}

TEST(RunLengthEncode, RecordsReadBackAsThePictureGiven) {
  // Both rows are 9 wide: 3 opaque, 2 unpainted and 4 at alpha 60, then 9 painted at alpha 0,
  // which must not come back as unpainted.
  const PaintedPicture picture = PictureOf({{{3, 255}, {2, kUnpainted}, {4, 60}}, {{9, 0}}}, 8);
  const auto record = RunLengthRecordBytes(kFormat23, picture, TestPalette(), 4, 5, -3, 7);
  ASSERT_TRUE(record.ok());
  const DatFullRecordHead head = ParseFullRecordHead(std::span(record.value).first<kRecordHeadSize>());
  EXPECT_EQ(head.ImageFormat, kFormat23);
  EXPECT_EQ(head.width, 9);
  EXPECT_EQ(head.height, 2);
  EXPECT_EQ(head.OffsetX, -3);
  EXPECT_EQ(head.OffsetY, 7);
  EXPECT_EQ(head.ColourCount, 8);
  // The pixel data follows the 44-byte head and a palette of three bytes a colour: 44 + 24 = 68.
  EXPECT_EQ(head.PixelDataOffset, 44u + 3 * 8);

  const DatArchiveEntry entry{4, 5, 8, record.value};
  const DatArchiveBuild build = BuildDatArchive(std::span(&entry, 1));
  ASSERT_EQ(build.status, ArchiveWriteStatus::Ok);
  // Only findings of kind Error fail the test; other kinds are let through.
  for (const DatFinding& finding : CheckDatArchive(build.bytes)) {
    EXPECT_NE(finding.kind, DatFinding::Kind::Error) << finding.text;
  }
  const velmora_test::TempDir dir;
  velmora_test::WriteFileBytes(dir / "new.dat", build.bytes);
  // The ids 4 and 5 are those the record was written with, and they are how it is found again in
  // the file.
  const auto image = ReadDatImage(dir / "new.dat", 4, 5);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image.value.palette, TestPalette());
  ExpectDecodesAs(image.value, picture);
}

// Each row's pixels in the opposite order.
PaintedPicture Mirrored(PaintedPicture picture) {
  // The picture is taken by value, so the caller's stays as it was. Whole pixels move, each with
  // its index, alpha and painted flag. Unpainted pixels at a row's end, which the encoder drops,
  // come to the front and must now be written as a skip: 2 painted and 10 unpainted go from 4
  // bytes to 5.
  for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y) {
    const auto row = picture.pixels.begin() + static_cast<std::ptrdiff_t>(y * static_cast<std::size_t>(picture.width));
    std::reverse(row, row + picture.width);
  }
  return picture;
}

TEST(RunLengthEncode, RealFormat7RecordsSurviveAReencodeAndAFlip) {
  const std::filesystem::path path = std::filesystem::path(VELMORA_REAL_SAMPLES) / "ANIMATIONS.DAT";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real sample at " << path;
  // The whole file is kept in memory because the record heads are compared with its bytes further
  // down; the pictures are read separately through the path.
  const auto file = ReadWholeFile(path);
  ASSERT_TRUE(file.ok());
  const auto layout = ReadDatArchive(file.value);
  ASSERT_TRUE(layout.ok());
  int records = 0;
  for (const DatArchiveRecord& entry : layout.value.records) {
    if (entry.head.ImageFormat != kFormat7) continue;
    ++records;
    SCOPED_TRACE(testing::Message() << entry.head.GroupId << "-" << entry.head.ImageId);
    const auto image = ReadDatImage(path, entry.head.GroupId, entry.head.ImageId);
    ASSERT_TRUE(image.ok());
    const auto picture = PaintedPictureOf(image.value);
    ASSERT_TRUE(picture.ok());
    // The game's own data is checked first: the painted pixels read from it must predict what the
    // display decoders show, before they are used as the reference for the new encodings.
    ExpectDecodesAs(image.value, picture.value);

    // Written again as a whole record: the head the game's has, but for the
    // lengths of the (shorter) pixel data.
    const auto bytes = RunLengthRecordBytes(kFormat7, picture.value, image.value.palette,
                                            entry.head.GroupId, entry.head.ImageId,
                                            entry.head.OffsetX, entry.head.OffsetY);
    ASSERT_TRUE(bytes.ok());
    // The encoder's runs are meant to be the shortest, so its record may not be larger than the
    // game's.
    EXPECT_LE(bytes.value.size(), static_cast<std::size_t>(entry.size));
    const auto made = bytes.value.begin();
    const auto head = file.value.begin() + static_cast<std::ptrdiff_t>(entry.offset);
    Bytes real(head, head + kRecordHeadSize);
    // These three four-byte fields are copied from the new record into the copy of the game's
    // head, which takes them out of the comparison. All the other head bytes must match exactly.
    for (const int at : {14, 18, 30}) std::copy_n(made + at, 4, real.begin() + at);
    EXPECT_EQ(Bytes(made, made + kRecordHeadSize), real);
    DatImage again = image.value;
    // The pixel data is cut from the new record after the head and three bytes for each palette
    // entry. Size and palette stay those of the game's image, so only the encoding differs.
    again.pixels.assign(bytes.value.begin() + kRecordHeadSize + 3 * static_cast<std::ptrdiff_t>(again.palette.size()),
                        bytes.value.end());
    ExpectDecodesAs(again, picture.value);

    const PaintedPicture flipped = Mirrored(picture.value);
    const auto flipped_data = EncodeRunLength(kFormat7, flipped, image.value.palette.size());
    ASSERT_TRUE(flipped_data.ok());
    // The flipped data replaces the pixels only, which works because mirroring changes neither the
    // width nor the height.
    again.pixels = flipped_data.value;
    ExpectDecodesAs(again, flipped);
    EXPECT_TRUE(PaintedPictureOf(again).value == flipped);
  }
  // The count makes sure the loop met the records it is for; without it a listing with no format 7
  // record would pass untested.
  EXPECT_EQ(records, 8);
}

}  // namespace
}  // namespace datfile
