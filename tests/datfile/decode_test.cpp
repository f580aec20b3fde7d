/*
 * Checks the decoders that turn stored picture bytes into a Bitmap of palette indices, and the
 * Bitmap's own colour matching. The tests are mostly tables: each case is decoded, its status
 * asserted, and only then are the pixels read back and compared as indices. Later tests replace
 * hand-written expectations with a reference, either a plain palette search or the picture given
 * to the writer's encoders. Index 0 is both the first colour and what an unpainted pixel reads as,
 * so an expected 0 does not tell the two apart.
 */
#include "datfile/decode.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "datfile/dat_writer.h"

namespace datfile {
namespace {

// Red goes in the lowest byte and the top byte stays 0, so Rgb(200, 100, 50) is 0x003264C8.
// Nothing is clamped: each channel has to be 0 to 255 or it spills into the next one.
constexpr Colour Rgb(int r, int g, int b) {
  return static_cast<Colour>(r | (g << 8) | (b << 16));
}

// Ten distinct colours: index k is (k * 20, 0, 0), so index k paints as k.
tPAL RampPalette(int count = 10) {
  // The red step of 20 limits count to 13, since entry 12 has red 240 and entry 13 would need 260,
  // which carries into green.
  tPAL palette;
  for (int k = 0; k < count; ++k) palette.push_back(Rgb(k * 20, 0, 0));
  return palette;
}

std::vector<std::uint8_t> Row(const Bitmap& bitmap, int y) {
  std::vector<std::uint8_t> row;
  for (int x = 0; x < bitmap.width(); ++x) row.push_back(bitmap.index_at(x, y));
  return row;
}

struct RunLengthCase {
  const char* name;
  bool format23;
  tPIX data;
  std::vector<std::vector<std::uint8_t>> rows;  // expected indices, 6 x 3 bitmap
};

// A row starts with its number of operations. In format 7 a byte with 0x80 set skips that many
// pixels, and a smaller one is followed by that many indices: 0x02, 0x84, 0x01, 0x09 is two
// operations, skip four and then paint one 9. Format 23 uses the top two bits, so 0x82 precedes
// two byte pairs and 0xC3 skips three. Clipped pixels still use up their bytes: after a skip of 5,
// a literal of 3 paints one pixel in column 5, and the next row starts after all three.
TEST(DecodeRunLength, PaintsRowsAsTheDataSays) {
  using R = std::vector<std::uint8_t>;
  // Parentheses matter here: this is six zeros, while braces would make a row of the two values 6
  // and 0.
  const R empty(6, 0);
  const std::vector<RunLengthCase> cases = {
      {"7: three literal pixels", false, {0x01, 0x03, 0x05, 0x06, 0x07}, {{5, 6, 7, 0, 0, 0}, empty, empty}},
      {"7: skip four, paint one", false, {0x02, 0x84, 0x01, 0x09}, {{0, 0, 0, 0, 9, 0}, empty, empty}},
      {"23: two-byte pixels use the second byte", true, {0x01, 0x82, 0x40, 0x05, 0x80, 0x06},
       {{5, 6, 0, 0, 0, 0}, empty, empty}},
      {"23: a lone skip paints nothing", true, {0x01, 0xC3}, {empty, empty, empty}},
      {"23: one-byte and skip operations", true, {0x03, 0x01, 0x02, 0xC2, 0x02, 0x03, 0x04},
       {{2, 0, 0, 3, 4, 0}, empty, empty}},
      {"a count of 0 is an empty row", false, {0x00, 0x01, 0x01, 0x08}, {empty, {8, 0, 0, 0, 0, 0}, empty}},
      {"zero-length operations paint nothing", true, {0x04, 0x00, 0x80, 0xC0, 0x01, 0x07},
       {{7, 0, 0, 0, 0, 0}, empty, empty}},
      {"pixels beyond the width are clipped", false, {0x02, 0x85, 0x03, 0x01, 0x02, 0x03, 0x01, 0x01, 0x04},
       {{0, 0, 0, 0, 0, 1}, {4, 0, 0, 0, 0, 0}, empty}},
      {"rows beyond the height are dropped", false,
       {0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x03, 0x01, 0x01, 0x04},
       {{1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0}}},
      {"a short literal paints what is present", false, {0x01, 0x05, 0x01, 0x02}, {{1, 2, 0, 0, 0, 0}, empty, empty}},
      {"a short two-byte run paints complete pairs", true, {0x01, 0x83, 0x10, 0x03, 0x10},
       {{3, 0, 0, 0, 0, 0}, empty, empty}},
      {"operations past the data end the decode", false, {0x05, 0x01, 0x04}, {{4, 0, 0, 0, 0, 0}, empty, empty}},
      {"one trailing byte starts no row", false, {0x01, 0x01, 0x02, 0x01}, {{2, 0, 0, 0, 0, 0}, empty, empty}},
      {"indices at or above the colour count stay 0", false, {0x01, 0x03, 0x0A, 0xFF, 0x09},
       {{0, 0, 9, 0, 0, 0}, empty, empty}},
  };
  for (const RunLengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The ramp has ten colours, so 9 is the highest index that paints. In the last case 0x0A and
    // 0xFF leave 0 behind but still advance the column, which puts the 9 in column 2.
    const Result<Bitmap> result = c.format23 ? DecodeFormat23(6, 3, RampPalette(), c.data)
                                             : DecodeFormat7(6, 3, RampPalette(), c.data);
    ASSERT_TRUE(result.ok());
    for (int y = 0; y < 3; ++y) EXPECT_EQ(Row(result.value, y), c.rows[y]) << "row " << y;
  }
}

// Each channel becomes channel * alpha / 255 rounded to nearest, so 200 at alpha 128 is 100.4 and
// gives 100. The grey takes the largest of the three channels. Both functions carry the top byte
// of the colour through, which the cases with 0xFF and 0x7F there pin down.
TEST(ColourFunctions, ScaleByAlphaAndMaxChannelGrey) {
  struct Case {
    Colour colour;
    std::uint8_t alpha;
    Colour scaled;
  };
  for (const Case& c : std::vector<Case>{
           {Rgb(200, 100, 50), 128, Rgb(100, 50, 25)},
           {Rgb(200, 100, 50), 255, Rgb(200, 100, 50)},
           {Rgb(200, 100, 50), 0, 0},
           {Rgb(255, 1, 2), 127, Rgb(127, 0, 1)},  // 254/255 rounds up, 127/255 down
           {0xFF000000u | Rgb(10, 20, 30), 255, 0xFF000000u | Rgb(10, 20, 30)},
       }) {
    EXPECT_EQ(ScaleByAlpha(c.colour, c.alpha), c.scaled) << std::hex << c.colour;
  }
  EXPECT_EQ(MaxChannelGrey(Rgb(10, 200, 30)), Rgb(200, 200, 200));
  // A bare 128 is pure red, as red is the low byte, so the largest channel is 128.
  EXPECT_EQ(MaxChannelGrey(128), Rgb(128, 128, 128));
  EXPECT_EQ(MaxChannelGrey(0x7F000000u | Rgb(1, 2, 3)), 0x7F000000u | Rgb(3, 3, 3));
}

// Mode 0 ignores alpha, mode 1 shows alpha as a grey and mode 2 scales the colour by alpha. The
// result is stored as a palette index, so the palette holds an exact entry for every colour these
// modes produce. Index 7 is past the five entries: it gives 0 in modes 0 and 2, but in mode 1 only
// its alpha counts.
TEST(DecodeFormat24, ModesChooseTheColour) {
  // Palette: black, white, mid grey (128), a red and a darker copy of it.
  const tPAL palette = {Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(128, 128, 128), Rgb(200, 100, 50),
                        Rgb(100, 50, 25)};
  // Pixels (index, alpha): red at 128, white at 255, red at 0, index 7 at 255.
  const tPIX data = {3, 128, 1, 255, 3, 0, 7, 255};
  struct Case {
    int mode;  // AlphaBox's item index
    std::vector<std::uint8_t> row;
  };
  for (const Case& c : std::vector<Case>{
           {0, {3, 1, 3, 0}},
           {1, {2, 1, 0, 1}},  // greys 128, 255, 0, 255; index 7 does not matter
           {2, {4, 1, 0, 0}},  // (100, 50, 25) is entry 4 exactly
           {7, {3, 1, 3, 0}},          // unknown modes act as Bitmap
           {-1, {3, 1, 3, 0}},
       }) {
    SCOPED_TRACE(c.mode);
    const auto result = DecodeFormat24(4, 1, palette, data, DisplayModeFromItemIndex(c.mode));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(Row(result.value, 0), c.row);
  }
}

// Seven bytes make three (index, alpha) pairs and a lone 4. Pixels fill row by row, so the missing
// fourth is the end of row 1 and stays 0 while the decode still reports success.
TEST(DecodeFormat24, ShortDataPaintsCompletePixelsOnly) {
  const auto result = DecodeFormat24(2, 2, RampPalette(), {1, 255, 2, 255, 3, 255, 4}, DisplayMode::Bitmap);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(Row(result.value, 0), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(Row(result.value, 1), (std::vector<std::uint8_t>{3, 0}));
}

TEST(Bitmap, NearestColourRules) {
  // Entries 1 and 3 hold the same colour; 2 and 4 are equally far from
  // (100, 0, 0)'s neighbour (110, 0, 0).
  const tPAL palette = {Rgb(0, 0, 0), Rgb(50, 50, 50), Rgb(100, 0, 0), Rgb(50, 50, 50),
                        Rgb(120, 0, 0)};
  Bitmap bitmap(5, 1, palette);
  bitmap.SetPixel(0, 0, Rgb(50, 50, 50));   // duplicate colour: the first entry
  bitmap.SetPixel(1, 0, Rgb(110, 0, 0));    // tie between 2 and 4: the lower
  // Squared distance to entry 4 is 2 * 2 + 2 * 2 = 8, against 18 * 18 + 2 * 2 = 328 to entry 2.
  bitmap.SetPixel(2, 0, Rgb(118, 2, 0));    // nearest is 4
  bitmap.SetPixel(3, 0, Rgb(60, 40, 45));   // nearest is 1
  bitmap.SetPixel(4, 0, 0xFF000000u | Rgb(120, 0, 0));  // the top byte takes no part
  bitmap.SetPixel(5, 0, Rgb(120, 0, 0));    // outside: no effect
  // These colours match entry 4, so a write at -1 that was clamped to column 0 would show up there
  // in place of the 1.
  bitmap.SetPixel(-1, 0, Rgb(120, 0, 0));
  bitmap.SetPixel(0, 1, Rgb(120, 0, 0));
  EXPECT_EQ(Row(bitmap, 0), (std::vector<std::uint8_t>{1, 2, 4, 1, 4}));
  // The memo returns the same answers when asked again.
  bitmap.SetPixel(3, 0, Rgb(110, 0, 0));
  // Both colours were already looked up above, now in other pixels and the other order. The tie
  // must still go to entry 2 and the duplicate to entry 1.
  bitmap.SetPixel(1, 0, Rgb(50, 50, 50));
  EXPECT_EQ(Row(bitmap, 0), (std::vector<std::uint8_t>{1, 1, 4, 2, 4}));
}

// The memoised search against a plain search of every entry, on palettes
// with clustered, duplicate and spread colours and on every kind of query.
TEST(Bitmap, NearestColourMatchesAFullSearch) {
  // The seed is fixed so a failure repeats. The order in which the arguments of Rgb draw their
  // numbers is up to the compiler, so palettes may differ between builds; the reference search
  // runs on the same palette, so the check holds either way.
  std::mt19937 random(99);
  const auto channel = [&](int spread) { return static_cast<int>(random() % spread); };
  for (int round = 0; round < 30; ++round) {
    const int count = 1 + static_cast<int>(random() % 256);
    // With a spread of 8 each channel is 0 to 7, which leaves 512 possible colours for up to 256
    // entries, so duplicates and equal distances are common.
    const int spread = round % 3 == 0 ? 8 : 256;  // clustered palettes make many ties
    tPAL palette;
    for (int k = 0; k < count; ++k) palette.push_back(Rgb(channel(spread), channel(spread), channel(spread)));
    Bitmap bitmap(64, 64, palette);
    for (int p = 0; p < 64 * 64; ++p) {
      // Every fourth query is an exact palette colour. That is 1024 queries over at most 256
      // entries, so some colours are certain to be asked for again in the same bitmap.
      const Colour query = p % 4 == 0 ? palette[random() % count]
                                      : Rgb(channel(256), channel(256), channel(256));
      // The starting distance is above any real one, the largest being 3 * 255 * 255 = 195075, so
      // entry 0 is always accepted first.
      int best = 0, best_distance = 1 << 30;
      for (int k = 0; k < count; ++k) {
        const int dr = static_cast<int>(palette[k] & 0xFF) - static_cast<int>(query & 0xFF);
        const int dg = static_cast<int>((palette[k] >> 8) & 0xFF) - static_cast<int>((query >> 8) & 0xFF);
        const int db = static_cast<int>((palette[k] >> 16) & 0xFF) - static_cast<int>((query >> 16) & 0xFF);
        const int distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index among equal distances, the same tie rule
        // the bitmap has to follow.
        if (distance < best_distance) best = k, best_distance = distance;
      }
      bitmap.SetPixel(p % 64, p / 64, query);
      ASSERT_EQ(bitmap.index_at(p % 64, p / 64), best) << "round " << round << " colour " << std::hex << query;
    }
  }
}

TEST(Bitmap, ColourTableAndPaletteSizes) {
  tPAL big;
  // Entries past 255 get green 1, so entry 256 is (0, 1, 7) and all 300 colours differ.
  for (int k = 0; k < 300; ++k) big.push_back(Rgb(k % 256, k / 256, 7));
  struct Case {
    const char* name;
    tPAL palette;
    int palette_size;
  };
  for (const Case& c : std::vector<Case>{{"none", {}, 0}, {"three", RampPalette(3), 3}, {"300", big, 256}}) {
    SCOPED_TRACE(c.name);
    // One row with one literal of the indices 2, 255 and 1; how many of them paint depends on the
    // palette size.
    const auto result = DecodeFormat7(3, 1, c.palette, {0x01, 0x03, 0x02, 0xFF, 0x01});
    ASSERT_TRUE(result.ok());
    const Bitmap& bitmap = result.value;
    EXPECT_EQ(bitmap.palette_size(), c.palette_size);
    for (int k = 0; k < 256; ++k) {
      // The table has 256 slots whatever the palette, with unused ones 0. The condition also keeps
      // the test from reading past the end of a shorter palette.
      EXPECT_EQ(bitmap.colour_table()[k], k < c.palette_size ? c.palette[k] : 0u) << k;
    }
    // With no colours nothing is paintable; with 300, index 255 is a colour.
    const std::vector<std::uint8_t> expected =
        c.palette_size == 0 ? std::vector<std::uint8_t>{0, 0, 0}
        : c.palette_size == 3 ? std::vector<std::uint8_t>{2, 0, 1}
                              : std::vector<std::uint8_t>{2, 255, 1};
    EXPECT_EQ(Row(bitmap, 0), expected);
  }
}

// An empty or negative side is a success without pixels, not an error. Two sides of INT32_MIN have
// a positive product, so the sign has to be judged per side. 20000 x 20000 passes the limit on
// each side but makes 400,000,000 pixels, above 2^28 = 268,435,456.
TEST(Decoders, SizeLimits) {
  struct Case {
    std::int32_t width, height;
    DatStatus status;
    bool has_pixels;
  };
  for (const Case& c : std::vector<Case>{
           {0, 5, DatStatus::Ok, false},
           {5, 0, DatStatus::Ok, false},
           {-3, 5, DatStatus::Ok, false},
           {INT32_MIN, INT32_MIN, DatStatus::Ok, false},
           {32767, 1, DatStatus::Ok, true},
           {32768, 1, DatStatus::ImageTooLarge, false},
           {1, INT32_MAX, DatStatus::ImageTooLarge, false},
           {20000, 20000, DatStatus::ImageTooLarge, false},  // over 2^28 pixels
       }) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    // Far too short for the 32767-wide case, which must still succeed because missing data leaves
    // pixels at 0.
    const tPIX data = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    for (const auto& result : {DecodeFormat7(c.width, c.height, RampPalette(), data),
                               DecodeFormat23(c.width, c.height, RampPalette(), data),
                               DecodeFormat24(c.width, c.height, RampPalette(), data, DisplayMode::Both)}) {
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.value.has_pixels(), c.has_pixels);
    }
  }
}

// The bytes tell the formats apart: 0x81 begins a two-byte pixel in format 23 but would be a skip
// in format 7, leaving the first pixel 0 instead of 5. Alpha 255 keeps colour 6 unchanged under
// DisplayMode::Both.
TEST(DecodeDatImage, DispatchesByFormat) {
  DatImage image;
  image.width = 2;
  image.height = 1;
  image.palette = RampPalette();
  struct Case {
    std::uint16_t format;
    tPIX pixels;
    DatStatus status;
    std::uint8_t first;
  };
  for (const Case& c : std::vector<Case>{{kFormat7, {0x01, 0x01, 0x04}, DatStatus::Ok, 4},
                                         {kFormat23, {0x01, 0x81, 0x00, 0x05}, DatStatus::Ok, 5},
                                         {kFormat24, {6, 255, 6, 255}, DatStatus::Ok, 6},
                                         {kFormat25, {0, 0, 0, 255}, DatStatus::NoDecoder, 0},
                                         {0, {}, DatStatus::NoDecoder, 0}}) {
    SCOPED_TRACE(c.format);
    image.ImageFormat = c.format;
    image.pixels = c.pixels;
    const auto result = DecodeDatImage(image, DisplayMode::Both);
    EXPECT_EQ(result.status, c.status);
    // Where no decoder exists only the status is checked, so the 0 in those cases is just a
    // filler.
    if (result.ok()) {
      EXPECT_EQ(result.value.index_at(0, 0), c.first);
    }
  }
}

// The writer's encoders and the decoders agree on random pictures with
// transparent runs, long runs and every alpha.
TEST(Decoders, RoundTripThroughTheWriter) {
  std::mt19937 random(1234);
  // Red equals k, so all 256 colours are distinct and a nearest-colour match can return only the
  // index that was encoded.
  const tPAL palette = [] {
    tPAL p;
    for (int k = 0; k < 256; ++k) p.push_back(Rgb(k, 255 - k, (k * 7) % 256));
    return p;
  }();
  for (int round = 0; round < 20; ++round) {
    IndexImage image;
    // Widths go up to 300, more than the 127 a format 7 length byte can hold, so a long stretch
    // may need several operations.
    image.width = 1 + static_cast<int>(random() % 300);
    image.height = 1 + static_cast<int>(random() % 20);
    int run_value = 0;
    for (int p = 0; p < image.width * image.height; ++p) {
      // The value is redrawn about once in 40 pixels and about half the pixels take it, so it
      // recurs in stretches broken by random indices. A third of the redraws make it transparent.
      if (random() % 40 == 0) run_value = random() % 3 == 0 ? kTransparent : static_cast<int>(random() % 256);
      image.index.push_back(random() % 2 ? run_value : static_cast<int>(random() % 256));
      image.alpha.push_back(static_cast<std::uint8_t>(random() % 3 == 0 ? 255 : random() % 256));
    }
    for (const bool format23 : {false, true}) {
      const tPIX data = format23 ? EncodeFormat23(image) : EncodeFormat7(image);
      const auto result = format23 ? DecodeFormat23(image.width, image.height, palette, data)
                                   : DecodeFormat7(image.width, image.height, palette, data);
      ASSERT_TRUE(result.ok());
      for (int p = 0; p < image.width * image.height; ++p) {
        // Transparent pixels are never painted, so they come back as 0.
        const int want = image.index[p] == kTransparent ? 0 : image.index[p];
        ASSERT_EQ(result.value.pixels()[p], want) << "round " << round << " pixel " << p;
      }
    }
    // Bitmap mode leaves alpha out of the colour, so the random alphas must not disturb the
    // indices.
    const auto bitmap = DecodeFormat24(image.width, image.height, palette, EncodeFormat24(image), DisplayMode::Bitmap);
    ASSERT_TRUE(bitmap.ok());
    for (int p = 0; p < image.width * image.height; ++p) {
      ASSERT_EQ(bitmap.value.pixels()[p], image.index[p] == kTransparent ? 0 : image.index[p]);
    }
  }
}

}  // namespace
}  // namespace datfile
