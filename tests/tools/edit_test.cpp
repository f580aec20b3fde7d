// velmora-dat info, check, replace, add, remove, pack and export-all
// --manifest: on the real file and on files built from DatWriter records,
// every untouched record compared byte for byte by its place in the file, the
// new record decoded back, and failures that leave FILE as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <tuple>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "datfile/dat_archive.h"
#include "datfile/dat_file.h"
#include "datfile/dds.h"
#include "datfile/rgba.h"
#include "fixtures.h"
#include "tool_fixtures.h"

namespace velmora_test {
namespace {

using datfile::RgbaImage;
using Bytes = std::vector<std::uint8_t>;
using Pair = std::pair<std::uint16_t, std::uint16_t>;

// Every encoding the fixtures have, in two groups.
std::vector<datfile::DatRecord> FixtureRecords() {
  // The pairs leave gaps on purpose for the add cases: image 3 of group 10 is free, and so are the
  // groups before 10, between 10 and 20 and after 20. Tests also count on this order and on there
  // being five records, so a change here shifts the indexes and totals they expect.
  return {SampleRecord(Encoding::Format7, 10, 1), SampleRecord(Encoding::Format24, 10, 2),
          SampleRecord(Encoding::Format25C, 10, 4), SampleRecord(Encoding::Format25, 20, 0),
          SampleRecord(Encoding::Format23, 20, 3)};
}

// width x height with many colours (for the quantizer) or few, alpha
// running through every level.
RgbaImage Gradient(int width, int height, bool many_colours) {
  // Pixels go in row by row as R, G, B, A, four bytes each, which is the layout WritePng and Psnr
  // rely on. Width and height must be above zero, since both are divided by.
  RgbaImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Steps of 64 leave each colour channel 0, 64, 128 or 192, so at most 4 x 4 x 4 = 64
      // colours, which fits a 256-colour palette. With a step of 1, the 37 x 23 picture has 851
      // pixels with 851 different colours, because red differs in each column and green in each
      // row.
      const int level = many_colours ? 1 : 64;
      // Integer arithmetic from left to right: x = 36 in a width of 37 gives 9180 / 37 = 248, and
      // with a level of 64 that becomes 248 / 64 = 3, then 192. Regrouping the terms would change
      // the values.
      image.pixels.push_back(static_cast<std::uint8_t>(x * 255 / width / level * level));
      image.pixels.push_back(static_cast<std::uint8_t>(y * 255 / height / level * level));
      image.pixels.push_back(static_cast<std::uint8_t>((x * y) % 256 / level * level));
      // Alpha is left out of the level rounding. In a 37 x 23 picture it goes from 0 to 36 + 3 *
      // 22 = 102, so the pixels are translucent and only the top left one is fully transparent.
      image.pixels.push_back(static_cast<std::uint8_t>((x + 3 * y) % 256));
    }
  }
  return image;
}

// Goes through scanLine for each row, so nothing depends on how QImage lays its rows out in
// memory. RGBA8888 is not premultiplied, which keeps the colours of translucent pixels exact. A
// failed save ends only this helper: the calling test goes on after the failure is recorded.
void WritePng(const std::filesystem::path& path, const RgbaImage& picture) {
  QImage image(picture.width, picture.height, QImage::Format_RGBA8888);
  for (int y = 0; y < picture.height; ++y) {
    std::copy_n(picture.pixels.data() + static_cast<std::ptrdiff_t>(y) * picture.width * 4,
                picture.width * 4, image.scanLine(y));
  }
  ASSERT_TRUE(image.save(QPath(path), "PNG"));
}

// Reads and decodes with the library, not with the tool, so what the tool wrote is judged from
// outside it. The checks are EXPECT because gtest's ASSERT cannot be used in a function that
// returns a value.
RgbaImage Decoded(const std::filesystem::path& dat, Pair pair) {
  const auto image = datfile::ReadDatImage(dat, pair.first, pair.second);
  EXPECT_TRUE(image.ok());
  const auto rgba = datfile::DecodeRgba(image.value);
  EXPECT_TRUE(rgba.ok());
  return rgba.value;
}

// Over the first `channels` of R, G, B, A.
double Psnr(const RgbaImage& a, const RgbaImage& b, int channels) {
  // The loop runs over the size of a and reads b at the same places, so both pictures must have
  // the same dimensions.
  double sum = 0;
  for (std::size_t k = 0; k < a.pixels.size(); k += 4) {
    for (int c = 0; c < channels; ++c) {
      // Both bytes are promoted to int before the subtraction, so a negative difference does not
      // wrap.
      const double d = a.pixels[k + static_cast<std::size_t>(c)] - b.pixels[k + static_cast<std::size_t>(c)];
      sum += d * d;
    }
  }
  // Equal pictures would divide by zero, so they get 100, a value CheckConvert also takes to mean
  // exact. Otherwise the mean is over pixels times channels: a mean squared error of 100 gives 10
  // * log10(65025 / 100), about 28.1 dB.
  return sum == 0 ? 100 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.pixels.size() / 4 * channels) / sum);
}

// The name doubles as the stem of the case's PNG and output file, so it has to be usable as a file
// name. The first argument must be the command itself: CheckEdits puts FILE after it and works out
// the expected record order from it.
struct EditCase {
  const char* name;
  QStringList arguments;     // after FILE (PICTURE as {picture}), before -o OUT
  Pair pair;                 // the record written or removed
  const char* encoding;      // of the new record; nullptr for remove
  // Tells CheckEdits whether a palette format may report a colour error. When this is false, a
  // reported error fails the case.
  bool many_colours = false;
};

// Runs each edit on source and checks the new file: clean, the other records
// unchanged in content and order, the new one where it belongs and decoding
// to the picture given.
void CheckEdits(const TempDir& dir, const std::filesystem::path& source, const std::vector<EditCase>& cases) {
  // Read once for all cases: each edit starts from source and writes to a file of its own, so the
  // cases don't build on each other. A failed ASSERT further down returns from the function and
  // skips the remaining cases.
  const std::vector<StoredRecord> before = RecordsOf(source);
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither side is a multiple of 4, so the block encodings have to deal with partial tiles at
    // the right and bottom edges: 37 x 23 takes 10 x 6 tiles of 4 x 4.
    const RgbaImage picture = Gradient(37, 23, c.many_colours);
    const std::filesystem::path png = dir / (std::string(c.name) + ".png");
    const std::filesystem::path out = dir / (std::string(c.name) + ".dat");
    WritePng(png, picture);
    // Puts the command line together as command, FILE, the rest of the case's arguments, then -o
    // OUT. The placeholder is swapped for the PNG path here because the temporary folder is not
    // known when the case tables are written.
    QStringList arguments{c.arguments.first(), QPath(source)};
    for (const QString& argument : c.arguments.mid(1)) {
      arguments << (argument == u"{picture}" ? QPath(png) : argument);
    }
    const ToolRun run = RunTool(arguments + QStringList{"-o", QPath(out)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The tool's own check has to accept the result, which covers the totals in the header and
    // group table that the record comparisons below do not look at. Its findings go to standard
    // output, hence the message.
    const ToolRun check = RunTool({"check", QPath(out)});
    EXPECT_EQ(check.exit_code, 0) << check.out;

    const std::vector<StoredRecord> after = RecordsOf(out);
    const std::string command = c.arguments.first().toStdString();
    // The expected order: the same records, the pair taken out, put in or
    // left in place.
    std::vector<Pair> expected = PairsOf(before);
    // The pair must be in source, since erasing end() is undefined. For replace, neither branch
    // applies and the order must stay exactly as it was.
    if (command == "remove") expected.erase(std::find(expected.begin(), expected.end(), c.pair));
    if (command == "add") {
      // InsertionIndex is the library's own rule for where a pair belongs, so this holds the tool
      // to that rule and does not restate it. Only group and image are filled in; the other fields
      // stay zero or empty.
      std::vector<datfile::DatArchiveEntry> entries;
      for (const Pair& pair : expected) entries.push_back({pair.first, pair.second, 0, {}});
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(
                                             datfile::InsertionIndex(entries, c.pair.first, c.pair.second)),
                      c.pair);
    }
    EXPECT_EQ(PairsOf(after), expected);
    // The pointers go into before, which outlives the map and is not changed. The key is the pair,
    // so if a source held a pair twice, only its last record would be remembered.
    std::map<Pair, const Bytes*> old_bytes;
    for (const StoredRecord& record : before) old_bytes[record.pair] = &record.bytes;
    for (const StoredRecord& record : after) {
      // The new or replaced record is meant to differ; it is decoded and compared further down.
      if (record.pair == c.pair) continue;
      // Compared inside EXPECT_TRUE so that a failure prints the pair instead of two long byte
      // vectors.
      EXPECT_TRUE(record.bytes == *old_bytes[record.pair]) << record.pair.first << "-" << record.pair.second;
    }
    // A removed record leaves nothing to decode, so those cases end here.
    if (c.encoding == nullptr) continue;

    const auto listing = datfile::ReadDatDirectory(out);
    // The encoding is worked out from the fields stored in the new file, not taken from what the
    // tool printed. The format number alone is not enough: colour count, size and data length
    // decide too.
    const auto entry = std::find_if(listing.value.begin(), listing.value.end(), [&](const auto& e) {
      return e.GroupId == c.pair.first && e.ImageId == c.pair.second;
    });
    ASSERT_NE(entry, listing.value.end());
    EXPECT_EQ(datfile::EncodingName(datfile::EncodingOf(entry->ImageFormat, entry->ColourCount, entry->width,
                                                        entry->height, entry->PixelDataLength)),
              c.encoding);
    const RgbaImage back = Decoded(out, c.pair);
    ASSERT_EQ(back.width, picture.width);
    ASSERT_EQ(back.height, picture.height);
    const std::string_view encoding = c.encoding;
    // The limit of 28 dB allows a mean squared error of about 103, or roughly 10 levels per
    // channel. BC5 is measured on red and green alone, because its blue and alpha would swamp the
    // figure.
    if (encoding == "BC7" || encoding == "BC3" || encoding == "BC5") {
      // Lossy: close to the picture on the channels the encoding keeps.
      EXPECT_GE(Psnr(picture, back, encoding == "BC5" ? 2 : 4), 28.0);
      continue;
    }
    // What is left here is 25 and 25C, which have to give back each byte, even the colour under a
    // fully transparent pixel.
    if (encoding != "24" && encoding != "23") {
      EXPECT_TRUE(back.pixels == picture.pixels);
      continue;
    }
    // Formats 24 and 23: alpha exact, colours within the error the tool reports
    // (none for a picture of 256 colours or fewer).
    std::smatch match;
    // Stays 0 when the tool calls the result exact, so the comparison at the end then demands no
    // colour error at all.
    int reported = 0;
    if (std::regex_search(run.out, match, std::regex("largest channel error (\\d+)"))) {
      reported = std::stoi(match[1]);
      EXPECT_TRUE(c.many_colours);
    } else {
      EXPECT_NE(run.out.find("exact"), std::string::npos) << run.out;
    }
    int largest = 0;
    for (std::size_t k = 0; k < picture.pixels.size(); k += 4) {
      EXPECT_EQ(back.pixels[k + 3], picture.pixels[k + 3]);
      // The colour of a fully transparent pixel does not show, so a palette format is free to
      // change it and it does not count towards the largest error.
      if (picture.pixels[k + 3] == 0) continue;
      for (std::size_t channel = 0; channel < 3; ++channel) {
        largest = std::max(largest, std::abs(back.pixels[k + channel] - picture.pixels[k + channel]));
      }
    }
    // Equality, not an upper bound: the tool must report the true largest error, neither rounded
    // up nor understated.
    EXPECT_EQ(largest, reported);
    EXPECT_LE(reported, 48) << "the quantizer should do better on a smooth gradient";
  }
}

// Replace and remove cases name pairs the sample must hold, add cases name pairs it must not.
// Without the sample the test is skipped, not failed, so it can run on a machine that lacks the
// file.
TEST(VelmoraDatEdit, ReplaceAddRemoveOnTheRealFile) {
  const std::filesystem::path real = std::filesystem::path(VELMORA_REAL_SAMPLES) / "ANIMATIONS.DAT";
  if (!std::filesystem::exists(real)) GTEST_SKIP() << "no real sample at " << real;
  TempDir dir;
  CheckEdits(dir, real,
             {{"replace_24_default", {"replace", "3055", "4", "{picture}"}, {3055, 4}, "24", true},
              {"replace_25c", {"replace", "2007", "0", "{picture}", "--encoding", "25c"}, {2007, 0}, "25C"},
              {"replace_format7_as_25", {"replace", "3051", "2", "{picture}", "--encoding", "25"}, {3051, 2}, "25"},
              {"add_new_group", {"add", "3052", "0", "{picture}"}, {3052, 0}, "25C"},
              {"add_into_group", {"add", "3100", "99", "{picture}", "--encoding", "24"}, {3100, 99}, "24"},
              {"remove", {"remove", "3400", "7"}, {3400, 7}, nullptr},
              {"remove_last_of_group", {"remove", "3006", "0"}, {3006, 0}, nullptr}});
}

// Replace without --encoding keeps the encoding of the record it replaces, while add without it
// gives 25C. The add cases reach each kind of place: before group 10, between groups 10 and 20,
// between images 2 and 4, and at the end with 65535, the largest 16-bit number. The offset -4,9
// also shows that a value starting with a dash is not read as an option.
TEST(VelmoraDatEdit, ReplaceAddRemoveOnWriterBuiltFiles) {
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  WriteConsistentFile(dat, FixtureRecords());
  CheckEdits(dir, dat,
             {{"replace_25c_default", {"replace", "10", "4", "{picture}"}, {10, 4}, "25C"},
              {"replace_25_default", {"replace", "20", "0", "{picture}"}, {20, 0}, "25"},
              {"replace_24_exact", {"replace", "10", "2", "{picture}"}, {10, 2}, "24"},
              {"replace_7_as_23", {"replace", "10", "1", "{picture}", "--encoding", "23"}, {10, 1}, "23"},
              {"add_first_group", {"add", "5", "5", "{picture}", "--offset", "-4,9"}, {5, 5}, "25C"},
              {"add_middle_group", {"add", "15", "0", "{picture}"}, {15, 0}, "25C"},
              {"add_between_images", {"add", "10", "3", "{picture}", "--encoding", "25"}, {10, 3}, "25"},
              {"add_last", {"add", "65535", "65535", "{picture}"}, {65535, 65535}, "25C"},
              {"remove_first", {"remove", "10", "1"}, {10, 1}, nullptr}});
}

// A format 7 picture exported and added back in format 7 shows the same
// pixels: the run-length encoder is held to the decoder through the tool.
TEST(VelmoraDatEdit, Format7RoundTripsThroughAPicture) {
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  WriteConsistentFile(dat, FixtureRecords());
  // The picture comes from an exported format 7 record and not from Gradient, whose translucent
  // pixels format 7 refuses.
  const std::filesystem::path png = dir / "10-1.png";
  const ToolRun exported = RunTool({"export", QPath(dat), "10", "1", QPath(png)});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const std::filesystem::path out = dir / "out.dat";
  const ToolRun added = RunTool({"add", QPath(dat), "10", "9", QPath(png), "--encoding", "7", "-o", QPath(out)});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  // The message has to name the format, and below the stored format number has to agree with it.
  EXPECT_NE(added.out.find("as 7,"), std::string::npos) << added.out;
  EXPECT_EQ(RunTool({"check", QPath(out)}).exit_code, 0);
  const auto listing = datfile::ReadDatDirectory(out);
  const auto entry = std::find_if(listing.value.begin(), listing.value.end(),
                                  [](const auto& e) { return e.GroupId == 10 && e.ImageId == 9; });
  ASSERT_NE(entry, listing.value.end());
  EXPECT_EQ(entry->ImageFormat, datfile::kFormat7);
  // Pixels are compared, not stored bytes, so the encoder may divide its runs differently from the
  // fixture as long as the decoder shows the same picture.
  EXPECT_TRUE(Decoded(out, {10, 9}).pixels == Decoded(dat, {10, 1}).pixels);
}

// Pair 15-2 goes between the three images of group 10 and the two of group 20. That makes it the
// fourth of six records, index 3 in the JSON array and number 4 in the text listing.
TEST(VelmoraDatEdit, InfoShowsHeaderGroupsAndDrawingOffsets) {
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  WriteConsistentFile(dat, FixtureRecords());
  WritePng(dir / "p.png", Gradient(4, 4, false));
  const std::filesystem::path out = dir / "out.dat";
  // Passes the offset in the form with an equals sign, where another test gives it as a separate
  // argument; both have to work with a negative X.
  ASSERT_EQ(RunTool({"add", QPath(dat), "15", "2", QPath(dir / "p.png"), "--offset=-4,9", "-o", QPath(out)}).exit_code, 0);

  const ToolRun run = RunTool({"info", QPath(out), "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const QJsonObject info = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
  EXPECT_EQ(info["magic"].toString(), "0x5602235657062357");
  EXPECT_EQ(info["groupCount"].toInt(), 3);
  EXPECT_EQ(info["imageCount"].toInt(), 6);
  EXPECT_EQ(info["dataOffset"].toInt(), 72);
  const QJsonArray groups = info["groups"].toArray();
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[1].toObject()["group"].toInt(), 15);
  // Record offsets count from the start of the data, with no space between groups, so the second
  // group begins where the size of the first one ends.
  EXPECT_EQ(groups[1].toObject()["firstRecordOffset"].toInt(),
            groups[0].toObject()["dataSize"].toInt());
  const QJsonArray records = info["records"].toArray();
  ASSERT_EQ(records.size(), 6);
  const QJsonObject added = records[3].toObject();
  EXPECT_EQ(added["group"].toInt(), 15);
  EXPECT_EQ(added["encoding"].toString(), "25C");
  EXPECT_EQ(added["offsetX"].toInt(), -4);
  EXPECT_EQ(added["offsetY"].toInt(), 9);
  EXPECT_EQ(records[0].toObject()["encoding"].toString(), "7");

  const ToolRun text = RunTool({"info", QPath(out)});
  const std::vector<std::string> lines = Lines(text.out);
  // One header line, three group lines and six record lines. The records start at index 4, so
  // index 7 is the fourth record, the one just added. Its tab-separated fields are number, group,
  // image, width, height, encoding and the two drawing offsets.
  ASSERT_EQ(lines.size(), 1u + 3u + 6u);
  // With a start position of 0, rfind can match only at the beginning, so this is a starts-with
  // test that lets the rest of the line vary.
  EXPECT_EQ(lines[0].rfind("magic 0x5602235657062357, version 1, 3 groups, 6 images", 0), 0u) << lines[0];
  EXPECT_EQ(lines[7], "record\t4\t15\t2\t4\t4\t25C\t-4\t9");
}

// Exit status 0 means no errors, even with warnings; 1 means errors were found in the file; 2
// means the file could not be examined at all.
TEST(VelmoraDatCheck, ExitStatusFollowsTheFindings) {
  TempDir dir;
  const std::filesystem::path clean = dir / "clean.dat";
  WriteConsistentFile(clean, FixtureRecords());
  Bytes bytes = ReadBytes(clean);
  // Flipping a bit is certain to change the value, whatever the fixture's size happens to be, so
  // the total can no longer agree with the records.
  bytes[14] ^= 1;  // the header's data size
  WriteBytes(dir / "broken.dat", bytes);
  // Too short to examine at all, hence status 2. A file cut later, inside its group table, is
  // reported as a finding with status 1 instead.
  WriteBytes(dir / "short.dat", Bytes(20, 0));
  // 257 groups: past the game's limit, but well formed.
  std::vector<datfile::DatRecord> many;
  // Group ids 0 to 256 with one record each, one group more than the limit of 256, so exactly one
  // warning is due.
  for (int k = 0; k < 257; ++k) many.push_back(SampleRecord(Encoding::Format7, static_cast<std::uint16_t>(k), 0));
  WriteConsistentFile(dir / "many.dat", many);
  // The fixtures of the other tests, whose header and table are left empty.
  ASSERT_TRUE(datfile::DatWriter().AddGroupRecords(1).AddRecord(SampleRecord(Encoding::Format7, 1, 1)).WriteFile(dir / "fixture.dat"));

  const struct {
    const char* file;
    int exit_code;
    std::vector<std::string> out;  // pieces of each line, in order
  } cases[] = {
      {"clean.dat", 0, {"clean.dat: 0 errors, 0 warnings"}},
      {"broken.dat", 1, {"broken.dat: error: header: data size is", "broken.dat: 1 errors, 0 warnings"}},
      {"many.dat", 0, {"warning: header: 257 groups, more than the game's 256", "0 errors, 1 warnings"}},
      {"fixture.dat", 1, {"magic is 0x5602235657062357"}},
      {"short.dat", 2, {}},
      {"missing.dat", 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ToolRun run = RunTool({"check", QPath(dir / c.file)});
    EXPECT_EQ(run.exit_code, c.exit_code);
    const std::vector<std::string> lines = Lines(run.out);
    // When the file cannot be examined, standard output stays empty for scripts that read it, and
    // a single line on standard error names the file.
    if (c.exit_code == 2) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(Lines(run.err).size(), 1u);
      EXPECT_NE(run.err.find(c.file), std::string::npos);
      continue;
    }
    if (std::string_view(c.file) == "fixture.dat") {
      EXPECT_GT(lines.size(), 2u);  // magic, version, sizes, the group
      EXPECT_EQ(run.out.find("magic"), run.out.find("error: header: magic"));
      continue;
    }
    // The count is an ASSERT because the loop below uses the same index for both lists. It also
    // catches a finding too many, which matching the pieces alone would let through.
    ASSERT_EQ(lines.size(), c.out.size()) << run.out;
    for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_NE(lines[k].find(c.out[k]), std::string::npos) << lines[k];
  }
}

// Status 1 is for a sound request that the file or the picture does not allow: a pair that is
// there already, a pair that is missing, or translucent pixels for format 7. Status 2 is for wrong
// arguments and for files that cannot be read or written.
TEST(VelmoraDatEdit, FailuresLeaveFileAndOutAsTheyWere) {
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  WriteConsistentFile(dat, FixtureRecords());
  const Bytes original = ReadBytes(dat);
  // Alpha in this 6 x 5 picture goes from 0 to 5 + 3 * 4 = 17, so it is translucent. The format 7
  // case needs that to be refused.
  WritePng(dir / "p.png", Gradient(6, 5, false));
  WriteBytes(dir / "text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  // Only the last byte is missing, and it belongs to the last record. Removing 10-1, the first
  // record, must still be refused, since the tool would otherwise copy a damaged record into the
  // new file.
  WriteBytes(dir / "short.dat", Bytes(original.begin(), original.end() - 1));
  const QString file = QPath(dat);
  const QString picture = QPath(dir / "p.png");
  const QString out = QPath(dir / "out.dat");
  const struct {
    const char* name;
    QStringList arguments;
    int exit_code;
    const char* message;
  } cases[] = {
      {"add an existing pair", {"add", file, "10", "2", picture, "-o", out}, 1, "group 10 image 2: already there"},
      {"replace a missing pair", {"replace", file, "10", "9", picture, "-o", out}, 1, "no such record"},
      {"remove a missing pair", {"remove", file, "11", "1", "-o", out}, 1, "no such record"},
      {"unknown quality", {"add", file, "1", "1", picture, "--encoding", "BC3", "--quality", "great", "-o", out}, 2,
       "unknown quality 'great': fast, default or best"},
      {"no jobs", {"add", file, "1", "1", picture, "--jobs", "0", "-o", out}, 2, "--jobs takes a whole number from 1 to 256"},
      {"quality of remove", {"remove", file, "10", "1", "--quality", "best", "-o", out}, 2, "--quality does not apply to remove"},
      {"translucent in format 7", {"replace", file, "10", "1", picture, "-o", out}, 1,
       "format 7 paints a pixel whole or not at all"},
      {"unknown encoding", {"add", file, "1", "1", picture, "--encoding", "26", "-o", out}, 2, "unknown encoding '26'"},
      {"no output", {"remove", file, "10", "1"}, 2, "remove needs -o OUT"},
      {"bad offset", {"add", file, "1", "1", picture, "--offset", "3", "-o", out}, 2, "--offset takes X,Y"},
      {"not a picture", {"add", file, "1", "1", QPath(dir / "text.png"), "-o", out}, 2, "text.png"},
      {"missing picture", {"add", file, "1", "1", QPath(dir / "none.png"), "-o", out}, 2, "none.png"},
      {"missing file", {"remove", QPath(dir / "none.dat"), "1", "1", "-o", out}, 2, "none.dat: cannot open"},
      {"truncated file", {"remove", QPath(dir / "short.dat"), "10", "1", "-o", out}, 2, "cannot be read as a .dat file"},
      {"output is a folder", {"remove", file, "10", "1", "-o", QPath(dir.path())}, 2, "cannot write"},
      {"convert without encoding", {"convert", file, "-o", out}, 2, "convert needs --encoding E"},
      {"convert without output", {"convert", file, "--encoding", "BC3"}, 2, "convert needs -o OUT"},
      {"convert a bad group", {"convert", file, "-o", out, "--encoding", "BC3", "--group", "x"}, 2, "--group takes a number"},
      {"convert from a bad list", {"convert", file, "-o", out, "--encoding", "BC3", "--from", "24,26"}, 2, "--from takes encodings"},
      {"convert with an offset", {"convert", file, "-o", out, "--encoding", "BC3", "--offset", "1,1"}, 2, "--offset does not apply to convert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // One line per failure: the message alone, with no usage text or second error behind it.
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The cases share one output path and none may create it, so a file left behind by one case
    // would also fail those after it.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.dat"));
    EXPECT_TRUE(ReadBytes(dat) == original);
  }
}

// OUT is FILE itself here, the case where a write that stops half way could destroy the only copy.
TEST(VelmoraDatEdit, WriteOverFileThatFailsLeavesItUntouched) {
  VELMORA_SKIP_WITHOUT_FILE_SIZE_LIMIT();
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  WriteConsistentFile(dat, FixtureRecords());
  const Bytes original = ReadBytes(dat);
  // The replaced record keeps its encoding, 25, at four bytes a pixel. The new one needs 40 * 40 *
  // 4 = 6400 bytes, while all five fixture records together take 556, so the limit of 100 bytes
  // above the old size is sure to be hit.
  WritePng(dir / "p.png", Gradient(40, 40, true));
  // The new file is larger than the limit: the write fails part way.
  const ToolRun run = RunToolWithFileSizeLimit(
      {"replace", QPath(dat), "20", "0", QPath(dir / "p.png"), "-o", QPath(dat)}, original.size() + 100);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("fixture.dat: cannot write"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadBytes(dat) == original);
  std::vector<std::string> names;
  // Lists the folder to show that no partly written file stays behind. Directory order is
  // unspecified, hence the sort before comparing.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fixture.dat", "p.png"}));
}

TEST(VelmoraDatPack, ManifestThenPackGivesTheSameExports) {
  TempDir dir;
  const std::filesystem::path dat = dir / "source.dat";
  // Group 3 comes before group 1, so a pack that sorted its records instead of following the
  // manifest would fail the byte comparison. The reshaped image gives one record a different size
  // from the others.
  std::vector<datfile::DatRecord> records = {
      SampleRecord(Encoding::Format25C, 3, 1), SampleRecord(Encoding::Format25, 3, 2, ReshapedSampleImage()),
      SampleRecord(Encoding::Format25C, 1, 7)};
  // One negative X and one positive Y on different records, so a swapped or dropped offset shows
  // both in the manifest and in the packed file.
  records[0].OffsetX = -12;
  records[2].OffsetY = 40;
  WriteConsistentFile(dat, records);

  const ToolRun exported = RunTool({"export-all", QPath(dat), QPath(dir / "pictures"), "--png", "--manifest"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const QJsonArray manifest =
      QJsonDocument::fromJson(QByteArray::fromStdString(
                                  [&] { const Bytes b = ReadBytes(dir / "pictures" / "manifest.json"); return std::string(b.begin(), b.end()); }()))
          .array();
  ASSERT_EQ(manifest.size(), 3);
  // Compares the whole object, so a key too many fails as well as one missing. Zero offsets are
  // written out too.
  EXPECT_EQ(manifest[0].toObject(), (QJsonObject{{"group", 3}, {"image", 1}, {"encoding", "25C"}, {"offsetX", -12},
                                                 {"offsetY", 0}, {"file", "3-1.png"}}));
  EXPECT_EQ(manifest[1].toObject()["encoding"].toString(), "25");
  EXPECT_EQ(manifest[2].toObject()["offsetY"].toInt(), 40);

  const std::filesystem::path packed = dir / "packed.dat";
  const ToolRun pack = RunTool({"pack", QPath(dir / "pictures"), "-o", QPath(packed)});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(RunTool({"check", QPath(packed)}).exit_code, 0);
  // The same records in the same order, byte for byte: 25 and 25C records
  // of the same pixels are written the same way.
  EXPECT_TRUE(ReadBytes(packed) == ReadBytes(dat));
  // Exports the packed file as well, to compare what a user would see: the pictures themselves,
  // not only the stored bytes.
  ASSERT_EQ(RunTool({"export-all", QPath(packed), QPath(dir / "again"), "--png"}).exit_code, 0);
  for (const char* name : {"3-1.png", "3-2.png", "1-7.png"}) {
    EXPECT_TRUE(ReadPng(dir / "pictures" / name).rgba == ReadPng(dir / "again" / name).rgba) << name;
  }

  // A manifest that names an encoding without an encoder, or leaves the
  // folder, is refused before anything is written.
  const struct {
    // In the second case ../source.dat names a file that does exist, so the refusal cannot come
    // from the file being absent.
    const char* name;
    const char* json;
    int exit_code;
  } broken[] = {
      {"format 7", R"([{"group":1,"image":1,"encoding":"7","offsetX":0,"offsetY":0,"file":"3-1.png"}])", 1},
      {"outside", R"([{"group":1,"image":1,"encoding":"25","file":"../source.dat"}])", 2},
      {"not json", "[{", 2},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    const std::string json = c.json;
    // Only the manifest is overwritten. The pictures of the good run stay in place, so the
    // manifest is the one thing that differs from a folder that packs.
    WriteBytes(dir / "pictures" / "manifest.json", Bytes(json.begin(), json.end()));
    const ToolRun run = RunTool({"pack", QPath(dir / "pictures"), "-o", QPath(dir / "bad.dat")});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.dat"));
  }
}

// Every record of a file in file order: its pair, size and pixels.
using Picture = std::tuple<Pair, std::int32_t, std::int32_t, Bytes>;
std::vector<Picture> PicturesOf(const std::filesystem::path& dat) {
  std::vector<Picture> pictures;
  const auto listing = datfile::ReadDatDirectory(dat);
  EXPECT_TRUE(listing.ok()) << dat;
  for (const datfile::DatImageEntry& entry : listing.value) {
    // Reads by directory entry and not by pair. With a repeated pair, a lookup by group and image
    // could not tell the records apart, and a lost record might go unnoticed.
    const auto image = datfile::ReadDatImageAt(dat, entry);
    EXPECT_TRUE(image.ok());
    const auto rgba = datfile::DecodeRgba(image.value);
    EXPECT_TRUE(rgba.ok());
    pictures.emplace_back(Pair{entry.GroupId, entry.ImageId}, rgba.value.width, rgba.value.height, rgba.value.pixels);
  }
  return pictures;
}

// check's lines without the file name they start with.
std::vector<std::string> CheckFindings(const std::filesystem::path& dat) {
  // Warnings are allowed, as they leave the status at 0, but a file with errors fails here.
  const ToolRun run = RunTool({"check", QPath(dat)});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  std::vector<std::string> findings;
  // Each line starts with the path as it was passed to the tool. Cutting off that many characters
  // lets the findings on two files with different names be compared directly.
  for (const std::string& line : Lines(run.out)) findings.push_back(line.substr(dat.string().size()));
  return findings;
}

// The first record of a pair is named group-image.png. A later one gets -r and its number in the
// whole file, counted from 1, not a count of repeats: in the last case pair 3-1 sits at records 1,
// 3 and 4, giving 3-1.png, 3-1-r3.png and 3-1-r4.png.
TEST(VelmoraDatPack, EveryRecordOfARepeatedPairSurvivesExportAllAndPack) {
  // A second, different picture for the repeats, so records that overwrote each other or changed
  // places would not compare equal.
  const datfile::IndexImage reshaped = ReshapedSampleImage();
  struct Case {
    const char* name;
    std::vector<datfile::DatRecord> records;
    std::vector<std::string> files;  // the manifest's, in file order
    std::string out;                 // export-all's stdout
  };
  const std::vector<Case> cases = {
      {"no repeat",
       {SampleRecord(Encoding::Format24, 3, 1), SampleRecord(Encoding::Format25, 3, 2),
        SampleRecord(Encoding::Format25C, 1, 7)},
       {"3-1.png", "3-2.png", "1-7.png"},
       "3 written, 0 skipped\n"},
      {"one repeated pair, format 24 as first reported",
       {SampleRecord(Encoding::Format24, 3, 1), SampleRecord(Encoding::Format24, 3, 1, reshaped),
        SampleRecord(Encoding::Format25C, 1, 7)},
       {"3-1.png", "3-1-r2.png", "1-7.png"},
       "group 3 image 1 repeated: record 1 in 3-1.png, record 2 in 3-1-r2.png\n"
       "3 written, 0 skipped\n"},
      {"a pair three times, and a repeat in another group",
       {SampleRecord(Encoding::Format25C, 3, 1), SampleRecord(Encoding::Format25, 3, 2),
        SampleRecord(Encoding::Format24, 3, 1, reshaped), SampleRecord(Encoding::Format25, 3, 1, reshaped),
        SampleRecord(Encoding::Format25, 1, 7), SampleRecord(Encoding::Format24, 1, 7, reshaped)},
       {"3-1.png", "3-2.png", "3-1-r3.png", "3-1-r4.png", "1-7.png", "1-7-r6.png"},
       "group 3 image 1 repeated: record 1 in 3-1.png, record 3 in 3-1-r3.png, record 4 in 3-1-r4.png\n"
       "group 1 image 7 repeated: record 5 in 1-7.png, record 6 in 1-7-r6.png\n"
       "6 written, 0 skipped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, because the listing below must show this case's files and no
    // others.
    TempDir dir;
    const std::filesystem::path dat = dir / "source.dat";
    WriteConsistentFile(dat, c.records);
    const ToolRun exported = RunTool({"export-all", QPath(dat), QPath(dir / "pictures"), "--png", "--manifest"});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_EQ(exported.out, c.out);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "pictures")) {
      names.push_back(entry.path().filename().string());
    }
    // The exact set of files counts: one picture per record and the manifest, with nothing extra
    // and nothing overwritten.
    std::vector<std::string> expected_names = c.files;
    expected_names.push_back("manifest.json");
    std::sort(names.begin(), names.end());
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names, expected_names);

    const Bytes json = ReadBytes(dir / "pictures" / "manifest.json");
    const QJsonArray manifest = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(json.data()),
                                                                   static_cast<qsizetype>(json.size())))
                                    .array();
    // An ASSERT, as the loop below indexes the manifest, the records and the file names with one
    // counter.
    ASSERT_EQ(manifest.size(), static_cast<qsizetype>(c.records.size()));
    for (std::size_t k = 0; k < c.records.size(); ++k) {
      const QJsonObject entry = manifest[static_cast<qsizetype>(k)].toObject();
      EXPECT_EQ(entry["group"].toInt(), c.records[k].GroupId) << k;
      EXPECT_EQ(entry["image"].toInt(), c.records[k].ImageId) << k;
      EXPECT_EQ(entry["file"].toString().toStdString(), c.files[k]) << k;
    }

    const std::filesystem::path packed = dir / "packed.dat";
    const ToolRun pack = RunTool({"pack", QPath(dir / "pictures"), "-o", QPath(packed)});
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    EXPECT_EQ(pack.out, std::to_string(c.records.size()) + " records packed\n");
    // Pixels, sizes and order are compared instead of bytes, because a format 24 record packed
    // from a picture may get another palette.
    EXPECT_TRUE(PicturesOf(packed) == PicturesOf(dat));
    // A repeated pair has to draw the same findings before and after, so packing neither hides a
    // warning nor adds one.
    EXPECT_EQ(CheckFindings(packed), CheckFindings(dat));
  }
}

// --- DDS in and out --------------------------------------------------------

Bytes CountingBytes(std::size_t size, std::uint32_t seed) {
  // A linear congruential generator, so the same seed gives the same bytes on each run. Unsigned
  // arithmetic wraps by definition, and the top byte is used because the low bits of such a
  // generator repeat quickly. Seed 1 becomes 1015568748, whose top byte, the first one returned,
  // is 60.
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// The pixel data of a record as the archive reader cuts it.
Bytes PixelBytesOf(const std::filesystem::path& dat, Pair pair) {
  // Returns the bytes as stored, without decoding them, so tests can tell blocks that were copied
  // from blocks that were encoded again.
  const auto image = datfile::ReadDatImage(dat, pair.first, pair.second);
  EXPECT_TRUE(image.ok());
  return image.value.pixels;
}

datfile::Result<datfile::DdsPicture, datfile::DdsStatus> ReadDdsFile(const std::filesystem::path& path) {
  return datfile::ReadDds(ReadBytes(path));
}

// Every encoding, the block ones at 13 x 9 (edge tiles cropped).
std::vector<datfile::DatRecord> DdsFixtureRecords() {
  // The block records come last, at indexes 5, 6 and 7, and the export test picks out the BC7 one
  // by index 5. Their image numbers 7, 3, 5 are out of order, so a tool that sorts would be
  // caught. At 13 x 9 each has 4 x 3 blocks, 192 bytes against 468 for raw pixels, far from the
  // size where BC7 reads as 25.
  std::vector<datfile::DatRecord> records = FixtureRecords();
  const RgbaImage picture = Gradient(13, 9, true);
  records.push_back(datfile::Format25Record(30, 7, datfile::ImageEncoding::Bc7, picture));
  records.push_back(datfile::Format25Record(30, 3, datfile::ImageEncoding::Bc3, picture));
  records.push_back(datfile::Format25Record(30, 5, datfile::ImageEncoding::Bc5, picture));
  return records;
}

TEST(VelmoraDatDds, ExportKeepsBlocksAndWritesOtherEncodingsUncompressed) {
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  const std::vector<datfile::DatRecord> records = DdsFixtureRecords();
  WriteConsistentFile(dat, records);
  for (const datfile::DatRecord& record : records) {
    const Pair pair{record.GroupId, record.ImageId};
    SCOPED_TRACE(std::to_string(pair.first) + "-" + std::to_string(pair.second));
    // The extension is in capitals, so choosing DDS output must not depend on its case. The same
    // file is overwritten for each record.
    const auto out = dir / "out.DDS";
    const ToolRun run = RunTool({"export", QPath(dat), QString::number(pair.first), QString::number(pair.second), QPath(out)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto dds = ReadDdsFile(out);
    ASSERT_TRUE(dds.ok()) << datfile::DdsStatusText(dds.status);
    // Taken from the archive itself, so the expected kind of DDS follows from what is stored there
    // and not from the fixture list.
    const datfile::ImageEncoding encoding = datfile::EncodingOf(datfile::ReadDatImage(dat, pair.first, pair.second).value);
    if (encoding == datfile::ImageEncoding::Bc7 || encoding == datfile::ImageEncoding::Bc3 ||
        encoding == datfile::ImageEncoding::Bc5) {
      EXPECT_EQ(dds.value.encoding, encoding);
      // Byte equality with the record's own data shows that the blocks were copied: decoding and
      // encoding them again would lose detail.
      EXPECT_TRUE(dds.value.blocks == record.pixels);
    } else {
      EXPECT_EQ(dds.value.format, datfile::DdsFormat::Uncompressed);
      EXPECT_TRUE(dds.value.rgba.pixels == Decoded(dat, pair).pixels);
    }
  }

  const ToolRun all = RunTool({"export-all", QPath(dat), QPath(dir / "all"), "--dds"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  // Five records of the common fixtures plus the three block ones.
  EXPECT_NE(all.out.find("8 written, 0 skipped"), std::string::npos) << all.out;
  EXPECT_TRUE(ReadDdsFile(dir / "all" / "30-7.dds").value.blocks == records[5].pixels);
  // The two picture formats exclude each other, and asking for both is a usage error.
  EXPECT_EQ(RunTool({"export-all", QPath(dat), QPath(dir / "both"), "--dds", "--png"}).exit_code, 2);
}

TEST(VelmoraDatDds, ReplaceAndAddStoreTheBlocksAsTheyAre) {
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  WriteConsistentFile(dat, DdsFixtureRecords());
  const std::vector<StoredRecord> before = RecordsOf(dat);
  // Blocks no encoder made: any change on the way would show.
  const Bytes bc7 = CountingBytes(4 * 3 * 16, 1), bc3 = CountingBytes(2 * 2 * 16, 2);
  // Each block is 16 bytes and covers 4 x 4 pixels. 16 x 12 takes 4 x 3 blocks, 192 bytes; 7 x 5
  // is rounded up to 2 x 2 blocks, 64 bytes, which covers a picture whose sides are not multiples
  // of 4.
  WriteBytes(dir / "bc7.dds", datfile::EncodeDdsBlocks(datfile::ImageEncoding::Bc7, 16, 12, bc7));
  WriteBytes(dir / "bc3.dds", datfile::EncodeDdsBlocks(datfile::ImageEncoding::Bc3, 7, 5, bc3));
  const auto out = dir / "out.dat";

  // Over a BC7 record, and over a 25C record (a DDS of blocks brings its own encoding).
  for (const Pair& pair : {Pair{30, 7}, Pair{10, 4}}) {
    const ToolRun run = RunTool({"replace", QPath(dat), QString::number(pair.first), QString::number(pair.second),
                                 QPath(dir / "bc7.dds"), "-o", QPath(out)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("as BC7, the DDS's blocks as they are"), std::string::npos) << run.out;
    EXPECT_TRUE(PixelBytesOf(out, pair) == bc7);
    const std::vector<StoredRecord> after = RecordsOf(out);
    ASSERT_EQ(after.size(), before.size());
    // Replace keeps the record's place, so old and new records can be matched by index.
    for (std::size_t k = 0; k < after.size(); ++k) {
      if (after[k].pair != pair) {
        EXPECT_TRUE(after[k].bytes == before[k].bytes) << k;
      }
    }
    EXPECT_EQ(RunTool({"check", QPath(out)}).exit_code, 0);
  }

  // Asked another encoding: decoded, then encoded as asked.
  ToolRun run = RunTool({"replace", QPath(dat), "30", "7", QPath(dir / "bc7.dds"), "--encoding", "25", "-o", QPath(out)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The expected pixels come from decoding the DDS with the library. Encoding 25 is exact, so
  // whatever the blocks decode to must come back unchanged.
  EXPECT_TRUE(Decoded(out, {30, 7}).pixels == datfile::DdsPixels(ReadDdsFile(dir / "bc7.dds").value).pixels);

  run = RunTool({"add", QPath(dat), "30", "9", QPath(dir / "bc3.dds"), "--offset", "2,3", "-o", QPath(out)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(PixelBytesOf(out, {30, 9}) == bc3);
  const auto added = datfile::ReadDatImage(out, 30, 9);
  EXPECT_EQ(datfile::EncodingOf(added.value), datfile::ImageEncoding::Bc3);
  // The width has to be the 7 from the DDS header, not the 8 that its two columns of blocks would
  // cover.
  EXPECT_EQ(added.value.width, 7);

  // An uncompressed DDS (as BC1 and BC2) is pixels: the usual default, 25C for add.
  WriteBytes(dir / "rgba.dds", datfile::EncodeDds32(Gradient(5, 4, true)));
  run = RunTool({"add", QPath(dat), "30", "10", QPath(dir / "rgba.dds"), "-o", QPath(out)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The library calls encoding 25C Lzma32.
  EXPECT_EQ(datfile::EncodingOf(datfile::ReadDatImage(out, 30, 10).value), datfile::ImageEncoding::Lzma32);
  EXPECT_TRUE(Decoded(out, {30, 10}).pixels == Gradient(5, 4, true).pixels);
}

TEST(VelmoraDatDds, ExportAllThenPackKeepsEveryRecord) {
  TempDir dir;
  const std::filesystem::path dat = dir / "source.dat";
  std::vector<datfile::DatRecord> records = DdsFixtureRecords();
  // Palette formats come back as pixels, whose encoder picks another palette.
  std::erase_if(records, [](const datfile::DatRecord& record) { return record.ImageFormat != datfile::kFormat25; });
  // Five records remain: 25C, 25, BC7, BC3 and BC5. They can come back byte for byte because each
  // is either exact or copied as blocks.
  WriteConsistentFile(dat, records);
  ASSERT_EQ(RunTool({"export-all", QPath(dat), QPath(dir / "pictures"), "--dds", "--manifest"}).exit_code, 0);
  const std::filesystem::path packed = dir / "packed.dat";
  const ToolRun pack = RunTool({"pack", QPath(dir / "pictures"), "-o", QPath(packed)});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  // 25 and 25C from uncompressed DDS, BC7, BC3 and BC5 from their blocks.
  EXPECT_TRUE(ReadBytes(packed) == ReadBytes(dat));
}

TEST(VelmoraDatDds, RefusedDdsFilesLeaveOutAsItWas) {
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  WriteConsistentFile(dat, DdsFixtureRecords());
  // 8 x 8 pixels make 2 x 2 blocks of 16 bytes, 64 in all. Each patched case changes one field of
  // this good file, so the refusal can only be due to that field.
  const Bytes good = datfile::EncodeDdsBlocks(datfile::ImageEncoding::Bc7, 8, 8, CountingBytes(64, 3));
  const auto patched = [&](std::size_t at, std::uint32_t value) {
    Bytes bytes = good;
    // Writes the value low byte first, as DDS fields are stored: patched(128, 84) puts 84, 0, 0, 0
    // at bytes 128 to 131. The position must leave four bytes before the end of the file.
    for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
    return bytes;
  };
  // The linear size of 63 is one less than the 64 bytes of blocks, so a header that is only
  // slightly off is refused too. The file cut short lacks just its last byte.
  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"cube map", patched(112, 0xFE00), "cannot use the DDS: a cube map"},
      {"signed BC5", patched(128, 84), "signed BC5"},
      {"array", patched(140, 6), "a texture array"},
      {"cut short", Bytes(good.begin(), good.end() - 1), "shorter than the picture needs"},
      {"linear size", patched(20, 63), "pitch or linear size"},
      {"not a DDS", Bytes{'P', 'N', 'G'}, "not a DDS file"},
  };
  const auto out = dir / "out.dat";
  // OUT exists beforehand with known content, so the test would notice if the tool emptied or
  // deleted it before finding out that the DDS cannot be used.
  WriteBytes(out, {'o', 'l', 'd'});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / "bad.dds", c.file);
    // Both commands read the picture, and 30-7 exists while 30-8 does not, so neither is turned
    // down because of its pair.
    for (const QStringList& arguments :
         {QStringList{"replace", QPath(dat), "30", "7", QPath(dir / "bad.dds"), "-o", QPath(out)},
          QStringList{"add", QPath(dat), "30", "8", QPath(dir / "bad.dds"), "-o", QPath(out)}}) {
      const ToolRun run = RunTool(arguments);
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
      EXPECT_NE(run.err.find("bad.dds: "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      EXPECT_TRUE(ReadBytes(out) == (Bytes{'o', 'l', 'd'}));
    }
  }
}

// Block-encoded records written by replace, add and convert: the writer's
// fixtures plus a BC3 and a BC5 record of their own group.
std::vector<datfile::DatRecord> BlockFixtureRecords() {
  std::vector<datfile::DatRecord> records = FixtureRecords();
  // Both pictures take 3 x 2 blocks, 96 bytes, though their sizes differ. With these two the file
  // has seven records, a total the convert tests count on.
  records.push_back(datfile::Format25Record(30, 1, datfile::ImageEncoding::Bc3, Gradient(9, 7, true)));
  records.push_back(datfile::Format25Record(30, 2, datfile::ImageEncoding::Bc5, Gradient(12, 5, true)));
  return records;
}

TEST(VelmoraDatEdit, BlockEncodingsOnReplaceAndAdd) {
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  WriteConsistentFile(dat, BlockFixtureRecords());
  // Without --encoding a replaced block record keeps its block encoding. Names are accepted in
  // either case, as bc7 shows, and --jobs and --quality must not stop the result from decoding
  // close to the picture.
  CheckEdits(dir, dat,
             {{"replace_bc3_default", {"replace", "30", "1", "{picture}"}, {30, 1}, "BC3"},
              {"replace_bc5_best", {"replace", "30", "2", "{picture}", "--quality", "best"}, {30, 2}, "BC5"},
              {"add_bc7", {"add", "30", "3", "{picture}", "--encoding", "bc7", "--jobs", "2"}, {30, 3}, "BC7"},
              {"replace_25c_as_bc3", {"replace", "10", "4", "{picture}", "--encoding", "BC3", "--quality", "fast"}, {10, 4}, "BC3"},
              {"add_bc5", {"add", "40", "0", "{picture}", "--encoding", "BC5", "--jobs", "1"}, {40, 0}, "BC5"}});
}

// A BC7 picture whose blocks hold width x height x 4 bytes or more reads
// back as 25, so the tool writes such a picture as 25: exact, and no larger.
TEST(VelmoraDatEdit, TinyBc7PicturesAreWrittenAs25) {
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  WriteConsistentFile(dat, FixtureRecords());
  // A block is 16 bytes and covers up to 4 x 4 pixels. 1 x 1 needs 16 bytes against 4 raw, 2 x 2
  // needs 16 against 16, and 7 x 1 needs two blocks, 32 against 28, so all three become 25. 3 x 2
  // needs 16 against 24 and stays BC7. The 2 x 2 case sits right on the boundary.
  for (const auto& [width, height, encoding] : {std::tuple{1, 1, "25"}, std::tuple{2, 2, "25"},
                                                std::tuple{7, 1, "25"}, std::tuple{3, 2, "BC7"}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const RgbaImage picture = Gradient(width, height, true);
    WritePng(dir / "tiny.png", picture);
    const std::filesystem::path out = dir / "out.dat";
    const ToolRun run = RunTool({"add", QPath(dat), "50", "1", QPath(dir / "tiny.png"), "--encoding", "BC7", "-o", QPath(out)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const RgbaImage back = Decoded(out, {50, 1});
    if (std::string_view(encoding) == "25") {
      // The message has to say that the encoding is not the one asked for, and why.
      EXPECT_EQ(run.out, "added group 50 image 1 as 25 (a BC7 picture this small reads as 25)\n");
      EXPECT_TRUE(back.pixels == picture.pixels);
    } else {
      // No pixel comparison here, because BC7 is lossy; the message and the check of the file are
      // what this case rests on.
      EXPECT_EQ(run.out, "added group 50 image 1 as BC7\n");
    }
    EXPECT_EQ(RunTool({"check", QPath(out)}).exit_code, 0);
  }
}

// Runs convert on source and checks the new file: clean, the records not
// chosen byte for byte as they were, the chosen ones in the new encoding and
// close to what they showed, and the summary line.
void CheckConvert(const TempDir& dir, const std::filesystem::path& source, const QStringList& options,
                  const std::vector<Pair>& chosen, const char* encoding, const std::string& first_err_line = {}) {
  const std::filesystem::path out = dir / "converted.dat";
  // The path is shared by several calls in one test, so a file left from an earlier call must not
  // pass for the result of this one.
  std::filesystem::remove(out);
  const ToolRun run = RunTool(QStringList{"convert", QPath(source), "-o", QPath(out), "--encoding", encoding} + options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // With no message expected, standard error must be empty, so an unexpected warning fails the
  // call.
  if (first_err_line.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(first_err_line), std::string::npos) << run.err;
  }
  EXPECT_EQ(RunTool({"check", QPath(out)}).exit_code, 0);
  const std::vector<StoredRecord> before = RecordsOf(source);
  const std::vector<StoredRecord> after = RecordsOf(out);
  // An ASSERT, because the loop below pairs up old and new records by index.
  ASSERT_EQ(PairsOf(after), PairsOf(before));
  // Starts at 100, the value Psnr gives for equal pictures, so it stays there when nothing is
  // chosen or each conversion is exact.
  double worst = 100;
  for (std::size_t k = 0; k < before.size(); ++k) {
    const Pair pair = before[k].pair;
    if (std::find(chosen.begin(), chosen.end(), pair) == chosen.end()) {
      EXPECT_TRUE(after[k].bytes == before[k].bytes) << pair.first << "-" << pair.second;
      continue;
    }
    const auto image = datfile::ReadDatImage(out, pair.first, pair.second);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(datfile::EncodingName(datfile::EncodingOf(image.value)), encoding);
    // All four channels count even for BC5, so the blue and alpha it drops pull the figure down.
    worst = std::min(worst, Psnr(Decoded(source, pair), Decoded(out, pair), 4));
  }
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  // The worst PSNR reported is the worst record's, over R, G, B and A.
  std::smatch match;
  // A dB figure has to match the one worked out here to within 0.01. Without one, the line is
  // right only if nothing was converted or nothing was lost.
  if (std::regex_search(lines[0], match, std::regex("worst ([0-9.]+) dB"))) {
    EXPECT_NEAR(std::stod(match[1]), worst, 0.01);
  } else {
    EXPECT_TRUE(chosen.empty() || worst == 100) << lines[0];
  }
  // The whole line must match. The optional bracketed part holds notes such as (1 already BC3),
  // and the optional PSNR part may be absent when there is nothing to measure. Both sizes are
  // those of the real files, and the count covers only records that were converted, not those that
  // had the encoding already.
  const std::regex summary(std::to_string(chosen.size()) + " records converted to " + encoding +
                           "( \\(.*\\))?, " + std::to_string(ReadBytes(source).size()) + " bytes before, " +
                           std::to_string(ReadBytes(out).size()) +
                           " after(, PSNR worst (exact|[0-9.]+ dB \\(group [0-9]+ image [0-9]+\\)), mean (exact|[0-9.]+ dB))?");
  EXPECT_TRUE(std::regex_match(lines[0], summary)) << lines[0];
}

TEST(VelmoraDatConvert, ReencodesTheChosenRecordsOnly) {
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  // With no filter, six of the seven records are converted to BC3: 30-1 has that encoding already
  // and must be copied byte for byte.
  WriteConsistentFile(dat, BlockFixtureRecords());
  // Groups 10 (7, 24, 25C), 20 (25, 23) and 30 (BC3, BC5).
  CheckConvert(dir, dat, {}, {{10, 1}, {10, 2}, {10, 4}, {20, 0}, {20, 3}, {30, 2}}, "BC3");
  CheckConvert(dir, dat, {"--group", "20", "--quality", "best", "--jobs", "2"}, {{20, 0}, {20, 3}}, "BC7");
  // --from takes a comma-separated list in either case and selects by the present encoding across
  // all groups: 24 finds 10-2 and bc3 finds 30-1.
  CheckConvert(dir, dat, {"--from", "24,bc3", "--quality", "fast"}, {{10, 2}, {30, 1}}, "25");
  // --group can be repeated, and a record must satisfy both filters. Of groups 10 and 30, only
  // 10-1 is a 7 and only 30-1 is BC3, so 10-2, 10-4 and 30-2 stay as they are.
  CheckConvert(dir, dat, {"--group", "10", "--group", "30", "--from", "7,BC3"}, {{10, 1}, {30, 1}}, "BC5",
               "group 10 image 1: BC5 keeps red and green only; its blue and alpha are lost");
  // A group that does not exist selects nothing. That is still a success: the file is written with
  // all its records unchanged and a count of 0.
  CheckConvert(dir, dat, {"--group", "99"}, {}, "25C");
}

TEST(VelmoraDatConvert, TheRealFileStaysCleanAndUntouchedRecordsStayAsTheyWere) {
  const std::filesystem::path real = std::filesystem::path(VELMORA_REAL_SAMPLES) / "ANIMATIONS.DAT";
  if (!std::filesystem::exists(real)) GTEST_SKIP() << "no real sample at " << real;
  TempDir dir;
  std::vector<Pair> group_3100;
  for (const StoredRecord& record : RecordsOf(real)) {
    // The whole group is expected to be converted, so none of its records may be BC3 in the
    // sample, or the count in the summary line would be lower.
    if (record.pair.first == 3100) group_3100.push_back(record.pair);
  }
  // With no pairs found, the conversion would have nothing to do and the test would prove nothing.
  ASSERT_FALSE(group_3100.empty());
  CheckConvert(dir, real, {"--group", "3100", "--jobs", "2"}, group_3100, "BC3");
}

// The progress bar of export-all, on a terminal only, cleared at the end.
TEST(VelmoraDatConvert, DrawsAProgressBarOnATerminal) {
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  WriteConsistentFile(dat, BlockFixtureRecords());
  ToolRun run;
  std::string screen;
  if (!RunToolOnTerminal({"convert", QPath(dat), "-o", QPath(dir / "out.dat"), "--encoding", "BC3"}, &run, &screen)) {
    GTEST_SKIP() << "no pseudo-terminal to hand the tool on Windows";
  }
  EXPECT_EQ(run.exit_code, 0);
  // Seven records, one of them BC3 already, leave six to convert. The progress counter below must
  // use the same total and not count the skipped record.
  EXPECT_EQ(run.out.rfind("6 records converted to BC3 (1 already BC3)", 0), 0u) << run.out;
  // Looks for a step before the last, to show that the bar moves during the work and is not drawn
  // only at the end.
  EXPECT_NE(screen.find("] 5/6"), std::string::npos) << screen;
  // The last four characters are a carriage return and the three of the escape sequence that
  // erases to the end of the line, so the shell prompt does not land on remains of the bar.
  EXPECT_EQ(screen.substr(screen.size() - 4), "\r\033[K") << "the bar is cleared at the end";
}

// As in the replace test, OUT is FILE itself, but here many records change in one write.
TEST(VelmoraDatConvert, FailedWriteLeavesFileAsItWas) {
  VELMORA_SKIP_WITHOUT_FILE_SIZE_LIMIT();
  TempDir dir;
  const std::filesystem::path dat = dir / "fixture.dat";
  WriteConsistentFile(dat, BlockFixtureRecords());
  // A limit of 10 bytes above this size is enough to stop the write. The two block records alone
  // grow by 300 bytes as raw pixels: 9 x 7 from 96 to 252 and 12 x 5 from 96 to 240.
  const Bytes original = ReadBytes(dat);
  const QString file = QPath(dat);
  // Converting to raw 25 makes the file larger than the limit: the write
  // fails part way and FILE stays as it was.
  const ToolRun run = RunToolWithFileSizeLimit({"convert", file, "-o", file, "--encoding", "25"}, original.size() + 10);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("fixture.dat: cannot write"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadBytes(dat) == original);
}

// A file cut inside its last record, and one cut inside its group table:
// check reads the heads alone and reports the cut with the findings on the
// records before it, line for line as when it read the whole file.
TEST(VelmoraDatCheck, ATruncatedFileReportsTheCutAndTheRecordsBeforeIt) {
  TempDir dir;
  const std::filesystem::path clean = dir / "clean.dat";
  WriteConsistentFile(clean, FixtureRecords());
  const Bytes bytes = ReadBytes(clean);
  // Three bytes less cut into the pixel data of the fifth record but leave its head whole, so
  // check can still count it.
  WriteBytes(dir / "cut.dat", Bytes(bytes.begin(), bytes.end() - 3));
  WriteBytes(dir / "table.dat", Bytes(bytes.begin(), bytes.begin() + 50));
  // The differences in the first case all come from the fifth record, which is left out of the
  // sums: 556 - 446 and 232 - 122 are both 110 bytes, and both palette totals drop by 6. Group 1
  // draws no finding, as its records lie before the cut. In the second case nothing after the
  // table can be checked, so there is one error.
  const struct {
    const char* file;
    std::vector<std::string> out;
  } cases[] = {
      {"cut.dat",
       {"cut.dat: error: record 5 at offset 528: the record's pixel data is truncated; 5 records "
        "counted, the checks below cover the 4 before it",
        "cut.dat: error: header: data size is 556, the records make it 446",
        "cut.dat: error: header: palette total is 18, the records make it 12",
        "cut.dat: error: group 2 (id 20): image count is 2, the records make it 1",
        "cut.dat: error: group 2 (id 20): data size is 232, the records make it 122",
        "cut.dat: error: group 2 (id 20): palette total is 6, the records make it 0",
        "cut.dat: 6 errors, 0 warnings"}},
      {"table.dat",
       {"table.dat: error: the file ends inside the group table (2 groups)",
        "table.dat: 1 errors, 0 warnings"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ToolRun run = RunTool({"check", QPath(dir / c.file)});
    // A cut file counts as a finding, status 1 on standard output, whereas the commands that edit
    // refuse such a file with status 2.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines = Lines(run.out);
    // Drops the temporary folder in front of the file name, which differs from run to run. Each
    // line has to contain the name, since substr throws when find comes back empty-handed.
    for (std::string& line : lines) line = line.substr(line.find(c.file));
    EXPECT_EQ(lines, c.out) << run.out;
  }
}

}  // namespace
}  // namespace velmora_test

