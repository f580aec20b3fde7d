// velmora-dat set, flip, sort and move: each written file is the file a model
// of the layout predicts (its records as DatWriter lays them out, in the
// order the edit gives, header and table as every edit fills them), which
// also holds every untouched record byte for byte; check finds no error in
// it. Refusals exit with their status and write nothing. On the real file
// where it is beside the project.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "datfile/dat_archive.h"
#include "datfile/decode.h"
#include "datfile/rgba.h"
#include "fixtures.h"
#include "tool_fixtures.h"

namespace velmora_test {
namespace {

using datfile::DatRecord;
using Bytes = std::vector<std::uint8_t>;

// Two groups, every encoding the fixtures have: 10-1 (7), 10-2 (24),
// 10-4 (25C), 20-0 (25), 20-3 (23).
std::vector<DatRecord> Fixture() {
  // The records stand in ascending group and image order, and the cases rely on their positions:
  // f[0] to f[2] are group 10, f[3] and f[4] are group 20. Since the list is already sorted, it is
  // itself the expected result of the sort case. A new record added here shifts those indexes and
  // the counts in the expected messages.
  return {SampleRecord(Encoding::Format7, 10, 1), SampleRecord(Encoding::Format24, 10, 2),
          SampleRecord(Encoding::Format25C, 10, 4), SampleRecord(Encoding::Format25, 20, 0),
          SampleRecord(Encoding::Format23, 20, 3)};
}

// Takes the record by value, so f keeps its own copy unchanged and one fixture can serve both as
// source and as expectation. All four head fields are set at once: a case that changes only the
// offsets has to pass the old pair again, and one that only renumbers passes offsets 0,0.
DatRecord WithHead(DatRecord record, std::uint16_t group, std::uint16_t image, std::int32_t x, std::int32_t y) {
  record.GroupId = group;
  record.ImageId = image;
  record.OffsetX = x;
  record.OffsetY = y;
  return record;
}

// Index and alpha are moved together, so a painted pixel keeps its own alpha at its new place.
// Applying it twice with the same direction gives the first picture back.
datfile::IndexImage Mirrored(const datfile::IndexImage& image, bool horizontal) {
  // The copy gives out the same width, height and buffer sizes; each cell of both buffers is then
  // overwritten from image, never from out, so no pixel is read after it was replaced.
  datfile::IndexImage out = image;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // With the 5 x 3 sample, the pixel at x 0, y 0 comes from entry 4 when horizontal (0 * 5 + 5
      // - 1 - 0) and from entry 10 when vertical ((3 - 1 - 0) * 5 + 0).
      const int from = horizontal ? y * image.width + (image.width - 1 - x) : (image.height - 1 - y) * image.width + x;
      out.index[static_cast<std::size_t>(y * image.width + x)] = image.index[static_cast<std::size_t>(from)];
      out.alpha[static_cast<std::size_t>(y * image.width + x)] = image.alpha[static_cast<std::size_t>(from)];
    }
  }
  return out;
}

// `check` exits 0: no error, whatever it warns of.
void ExpectCheckClean(const std::filesystem::path& dat) {
  const ToolRun check = RunTool({"check", QPath(dat)});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // The report is searched as well as the status, so an error line printed beside an exit status
  // of 0 still fails the test.
  EXPECT_EQ(check.out.find(": error:"), std::string::npos) << check.out;
}

// FILE goes in at position 1, straight after the command, so the tables can leave it out: "set 10
// 2" becomes "set FILE 10 2 -o OUT". The list must hold at least the command; for a bare "sort"
// position 1 is the end of the list.
QStringList With(QStringList arguments, const std::filesystem::path& file, const std::filesystem::path& out) {
  arguments.insert(1, QPath(file));
  return arguments << "-o" << QPath(out);
}

// Each case states the whole result as a list of records, and WriteConsistentFile turns source and
// expected into files in the same way. Comparing the tool's output with the second file covers
// header, table, record order and record bytes in one step.
TEST(RecordCommands, EachEditWritesTheFileTheModelPredicts) {
  const std::vector<DatRecord> f = Fixture();
  struct Case {
    const char* name;
    QStringList arguments;  // the command and its arguments after FILE; -o OUT is added
    std::vector<DatRecord> source;
    std::vector<DatRecord> expected;
    std::string out;  // the tool's line
  };
  // Order is part of each expectation. 20-3 renumbered to 10-9 lands after 10-4 and before 20-0.
  // The repeat made from 20-0 keeps its place ahead of the 20-3 already there. In the sort case
  // the source is 20-0, 20-3, 10-4, 10-1, 10-2: only 10-4 is already where it belongs, in the
  // middle, hence 4 records in new places. Group 30 may cross group 10 because it has a single
  // record and so cannot be split.
  const Case cases[] = {
      {"offsets of one", {"set", "10", "2", "--offset", "5,-6"}, f,
       {f[0], WithHead(f[1], 10, 2, 5, -6), f[2], f[3], f[4]}, "set 1 record of group 10 image 2\n"},
      {"offsets of a group shifted", {"set", "10", "all", "--shift=3,4"}, f,
       {WithHead(f[0], 10, 1, 3, 4), WithHead(f[1], 10, 2, 3, 4), WithHead(f[2], 10, 4, 3, 4), f[3], f[4]},
       "set 3 records of group 10\n"},
      {"renumbered into another group", {"set", "20", "3", "--group", "10", "--image", "9"}, f,
       {f[0], f[1], f[2], WithHead(f[4], 10, 9, 0, 0), f[3]}, "set 1 record of group 20 image 3\n"},
      {"a repeat wanted", {"set", "20", "0", "--image", "3", "--allow-repeat"}, f,
       {f[0], f[1], f[2], WithHead(f[3], 20, 3, 0, 0), f[4]}, "set 1 record of group 20 image 0\n"},
      {"sorted", {"sort"}, {f[3], f[4], f[2], f[0], f[1]}, f, "sorted: 4 records in new places\n"},
      {"moved before another", {"move", "10", "4", "--before", "10", "1"}, f, {f[2], f[0], f[1], f[3], f[4]},
       "moved group 10 image 4 before group 10 image 1\n"},
      {"moved to the end", {"move", "20", "0", "--to-end"}, f, {f[0], f[1], f[2], f[4], f[3]},
       "moved group 20 image 0 to the end\n"},
      {"a group of one before another group", {"move", "30", "0", "--before", "10", "1"},
       {f[0], f[1], f[2], WithHead(f[3], 30, 0, 0, 0)}, {WithHead(f[3], 30, 0, 0, 0), f[0], f[1], f[2]},
       "moved group 30 image 0 before group 10 image 1\n"},
      {"24 flipped left to right", {"flip", "10", "2", "--horizontal"}, f,
       {f[0], SampleRecord(Encoding::Format24, 10, 2, Mirrored(SampleImage(), true)), f[2], f[3], f[4]},
       "flipped 1 record of group 10 image 2 horizontally (exact)\n"},
      {"25 flipped top to bottom", {"flip", "20", "0", "--vertical"}, f,
       {f[0], f[1], f[2], SampleRecord(Encoding::Format25, 20, 0, Mirrored(SampleImage(), false)), f[4]},
       "flipped 1 record of group 20 image 0 vertically (exact)\n"},
      {"7 flipped left to right", {"flip", "10", "1", "--horizontal"}, f,
       {SampleRecord(Encoding::Format7, 10, 1, Mirrored(SampleImage(), true)), f[1], f[2], f[3], f[4]},
       "flipped 1 record of group 10 image 1 horizontally (exact)\n"},
      {"23 flipped top to bottom", {"flip", "20", "3", "--vertical"}, f,
       {f[0], f[1], f[2], f[3], SampleRecord(Encoding::Format23, 20, 3, Mirrored(SampleImage(), false))},
       "flipped 1 record of group 20 image 3 vertically (exact)\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three file names are reused by every case, so source.dat and expected.dat are written
    // again each time round.
    WriteConsistentFile(dir / "source.dat", c.source);
    WriteConsistentFile(dir / "expected.dat", c.expected);
    const ToolRun run = RunTool(With(c.arguments, dir / "source.dat", dir / "out.dat"));
    // Has to stop the test: after a failed run, out.dat could still be the previous case's output
    // and the comparison below would say nothing about this one.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    // Wrapped in EXPECT_TRUE rather than EXPECT_EQ so that a mismatch does not print two whole
    // files.
    EXPECT_TRUE(ReadBytes(dir / "out.dat") == ReadBytes(dir / "expected.dat"));
    ExpectCheckClean(dir / "out.dat");
  }
}

// 25C: a new stream of the mirrored pixels.
TEST(RecordCommands, A25CRecordFlipsToTheMirroredPixels) {
  // Compares decoded pixels instead of the whole file, because what matters for a compressed
  // record is the picture it unpacks to and not the exact stream. The other four records must
  // still match byte for byte.
  TempDir dir;
  WriteConsistentFile(dir / "source.dat", Fixture());
  const ToolRun run = RunTool({"flip", QPath(dir / "source.dat"), "10", "4", "--vertical", "-o", QPath(dir / "out.dat")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto image = datfile::ReadDatImage(dir / "out.dat", 10, 4);
  ASSERT_TRUE(image.ok());
  // The vertical flip brings the sample's last row to the top, so the first pixel expected is
  // colour 1 with alpha 64: bytes 0, 255, 0, 64.
  EXPECT_EQ(datfile::DecodeRgba(image.value).value.pixels,
            ExpectedRgba(Encoding::Format25C, Mirrored(SampleImage(), false)));
  const std::vector<StoredRecord> before = RecordsOf(dir / "source.dat");
  const std::vector<StoredRecord> after = RecordsOf(dir / "out.dat");
  // Position 2 is left out: it is 10-4, the record that was flipped. The flip does not change the
  // order, so equal positions hold the same record before and after.
  for (const std::size_t k : {0u, 1u, 3u, 4u}) {
    EXPECT_TRUE(after[k].bytes == before[k].bytes) << k;
  }
  ExpectCheckClean(dir / "out.dat");
}

// Status 2 goes with requests that are wrong by their arguments alone, such as a missing option or
// two that exclude each other. Status 1 goes with requests that are well formed but do not fit the
// records in the file: a pair already taken, a record that is not there, a group that would be
// split.
TEST(RecordCommands, RefusalsWriteNothing) {
  const struct {
    QStringList arguments;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"set", "20", "0", "--image", "3"}, 1, "20-3 would repeat the pair of another record (--allow-repeat"},
      {{"set", "20", "3", "--group", "10", "--image", "1"}, 1, "10-1 would repeat"},
      {{"set", "10", "all", "--image", "3"}, 2, "--image renumbers one image"},
      {{"set", "10", "2"}, 2, "set needs --group, --image, --offset or --shift"},
      {{"set", "10", "2", "--offset", "1,1", "--shift", "1,1"}, 2, "not both"},
      {{"set", "10", "2", "--shift", "1"}, 2, "--shift takes X,Y"},
      {{"set", "30", "1", "--offset", "1,1"}, 1, "group 30 image 1: no such record"},
      {{"move", "10", "1", "--to-end"}, 1, "split group 10"},
      {{"move", "10", "1", "--before", "20", "3"}, 1, "split group 10"},
      {{"move", "10", "1"}, 2, "--before GROUP IMAGE or --to-end"},
      {{"flip", "10", "2"}, 2, "--horizontal or --vertical"},
      {{"sort", "--allow-repeat"}, 2, "--allow-repeat does not apply to sort"},
  };
  TempDir dir;
  WriteConsistentFile(dir / "source.dat", Fixture());
  // Kept from before the first run, so each case is held against the same untouched bytes.
  const Bytes source = ReadBytes(dir / "source.dat");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    // A split arises when a record leaves its neighbours: moving 10-1 to the end would leave 10-2
    // and 10-4 in front of group 20 and 10-1 behind it. Moving it before 20-3 would put it in the
    // middle of group 20.
    const ToolRun run = RunTool(With(c.arguments, dir / "source.dat", dir / "out.dat"));
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    // No case may create out.dat, and nothing removes it between cases, so a single wrong write
    // also shows up in the cases that follow.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.dat"));
    EXPECT_TRUE(ReadBytes(dir / "source.dat") == source);
  }
}

// OUT may be FILE: the edit replaces it whole.
TEST(RecordCommands, AnEditInPlaceReplacesTheFile) {
  TempDir dir;
  WriteConsistentFile(dir / "file.dat", Fixture());
  // The offsets start with a minus sign, which also shows that "-1,-2" is taken as the value of
  // --offset and not as another option.
  const ToolRun run = RunTool({"set", QPath(dir / "file.dat"), "20", "all", "--offset", "-1,-2", "-o", QPath(dir / "file.dat")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<DatRecord> f = Fixture();
  // Written only after the run, from a fresh fixture, so the expectation does not depend on what
  // the tool left in file.dat.
  WriteConsistentFile(dir / "expected.dat", {f[0], f[1], f[2], WithHead(f[3], 20, 0, -1, -2), WithHead(f[4], 20, 3, -1, -2)});
  EXPECT_TRUE(ReadBytes(dir / "file.dat") == ReadBytes(dir / "expected.dat"));
  // The folder may hold these two names and nothing else: an edit in place must not leave a
  // working file behind.
  EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"expected.dat", "file.dat"}));
}

// The real file: a group's offsets shifted, a picture flipped, a record
// moved, the file sorted, a repeat refused; check clean after each, every
// untouched record byte for byte.
TEST(RecordCommands, OnTheRealFile) {
  // Each edit below reads the real file and writes to out, so the steps do not build on one
  // another and the sample itself is never an output.
  const std::filesystem::path real = std::filesystem::path(VELMORA_REAL_SAMPLES) / "ANIMATIONS.DAT";
  if (!std::filesystem::exists(real)) GTEST_SKIP() << "no real sample at " << real;
  const std::vector<StoredRecord> source = RecordsOf(real);
  // Ties the test to one particular sample. Group 3100, the pair 2007-3 and its position 3 are
  // written into the steps below and would mean nothing for another file.
  ASSERT_EQ(source.size(), 152u);
  // Groups come out in ascending order because the map sorts them; the images within a group stay
  // in file order because they are appended as the records are read.
  std::map<std::uint16_t, std::vector<std::uint16_t>> images;
  for (const StoredRecord& record : source) images[record.pair.first].push_back(record.pair.second);
  // The highest group is the last one in a sorted file, so its first record can go to the end
  // without splitting the group.
  const std::uint16_t last_group = images.rbegin()->first;
  const std::uint16_t last_first = images.rbegin()->second.front();
  TempDir dir;
  const std::filesystem::path out = dir / "out.dat";

  // Every record but those named is the source's, byte for byte, in order.
  const auto untouched_but = [&](const std::vector<StoredRecord>& after, std::set<std::size_t> changed) {
    // ASSERT leaves only this lambda, not the test, so the steps after a call still run. Records
    // are compared position by position, which suits edits that keep the order; the move below
    // needs its own comparison.
    ASSERT_EQ(after.size(), source.size());
    for (std::size_t k = 0; k < source.size(); ++k) {
      if (!changed.contains(k)) {
        EXPECT_TRUE(after[k].bytes == source[k].bytes) << k;
      }
    }
  };

  ToolRun run = RunTool({"set", QPath(real), "3100", "all", "--shift", "2,-2", "-o", QPath(out)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectCheckClean(out);
  std::set<std::size_t> group;
  const auto layout = datfile::ReadDatArchive(ReadBytes(out));
  ASSERT_TRUE(layout.ok());
  const std::vector<StoredRecord> shifted = RecordsOf(out);
  for (std::size_t k = 0; k < source.size(); ++k) {
    if (source[k].pair.first != 3100) continue;
    group.insert(k);
    // The old head is parsed from the source record's leading bytes, so the shift is checked as a
    // difference: an OffsetX of 10 must become 12, an OffsetY of 10 must become 8.
    const auto old_head = datfile::ParseFullRecordHead(std::span(source[k].bytes).first<datfile::kRecordHeadSize>());
    EXPECT_EQ(layout.value.records[k].head.OffsetX, old_head.OffsetX + 2);
    EXPECT_EQ(layout.value.records[k].head.OffsetY, old_head.OffsetY - 2);
    // Nothing but the head changed.
    EXPECT_TRUE(std::equal(shifted[k].bytes.begin() + datfile::kRecordHeadSize, shifted[k].bytes.end(),
                           source[k].bytes.begin() + datfile::kRecordHeadSize, source[k].bytes.end()));
  }
  // Without this, a sample lacking group 3100 would pass the loop with nothing checked.
  ASSERT_FALSE(group.empty());
  untouched_but(RecordsOf(out), group);

  run = RunTool({"flip", QPath(real), "2007", "3", "--horizontal", "-o", QPath(out)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectCheckClean(out);
  untouched_but(RecordsOf(out), {3});
  const auto old_image = datfile::ReadDatImage(real, 2007, 3);
  const auto new_image = datfile::ReadDatImage(out, 2007, 3);
  // Both values are decoded next, so neither may be missing.
  ASSERT_TRUE(old_image.ok() && new_image.ok());
  const datfile::RgbaImage before = datfile::DecodeRgba(old_image.value).value;
  const datfile::RgbaImage after = datfile::DecodeRgba(new_image.value).value;
  // Takes every 17th row, but each of its pixels, to keep the check short on a large picture. A
  // left-to-right flip treats all rows alike.
  for (int y = 0; y < before.height; y += 17) {
    for (int x = 0; x < before.width; ++x) {
      // Byte position of a pixel in the current row, at 4 bytes each. For a width of 100, the new
      // pixel 0 is held against the old pixel 99.
      const auto at = [&](int px) { return static_cast<std::size_t>((y * before.width + px) * 4); };
      EXPECT_TRUE(std::equal(after.pixels.begin() + static_cast<std::ptrdiff_t>(at(x)),
                             after.pixels.begin() + static_cast<std::ptrdiff_t>(at(x) + 4),
                             before.pixels.begin() + static_cast<std::ptrdiff_t>(at(before.width - 1 - x))));
    }
  }

  run = RunTool({"move", QPath(real), QString::number(last_group), QString::number(last_first), "--to-end", "-o", QPath(out)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectCheckClean(out);
  std::vector<StoredRecord> moved = source;
  const auto first_of_last = std::find_if(moved.begin(), moved.end(), [&](const StoredRecord& r) {
    return r.pair == std::pair{last_group, last_first};
  });
  // Lifts one record out and closes the gap: a, b, c becomes b, c, a, with everything before it
  // left alone. If the last group has only one record, nothing moves.
  std::rotate(first_of_last, first_of_last + 1, moved.end());
  const std::vector<StoredRecord> after_move = RecordsOf(out);
  ASSERT_EQ(after_move.size(), moved.size());
  for (std::size_t k = 0; k < moved.size(); ++k) {
    EXPECT_TRUE(after_move[k].bytes == moved[k].bytes) << k;
  }

  // Sorted already: the very same file.
  run = RunTool({"sort", QPath(real), "-o", QPath(out)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "sorted: the records were in order\n");
  EXPECT_TRUE(ReadBytes(out) == ReadBytes(real));

  // A pair the group already has.
  std::filesystem::remove(out);
  const auto& [first_group, first_images] = *images.begin();
  // The second image is about to take the number of the first, so the lowest group needs at least
  // two.
  ASSERT_GE(first_images.size(), 2u);
  run = RunTool({"set", QPath(real), QString::number(first_group), QString::number(first_images[1]), "--image",
                 QString::number(first_images[0]), "-o", QPath(out)});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("would repeat"), std::string::npos) << run.err;
  // Means something only because the sorted output was removed before this run.
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace velmora_test
