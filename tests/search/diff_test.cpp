// Two files compared record by record: added, removed, changed (with what
// changed), repeated pairs matched by their order, equal files; the decoded
// difference when asked; the real file against itself with one record
// replaced.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QFile>

#include "datfile/dat_archive.h"
#include "datfile/dat_file.h"
#include "search_fixtures.h"
#include "workbench/diff.h"

namespace velmora_test {
namespace {

using datfile::DatRecord;
using datfile::DatWriter;
using velmora::DiffEntry;
using velmora::DiffFiles;
using velmora::DiffResult;

// A raw format 25 record of 2 x 2 pixels, each channel `base` + its index, so
// that a change of one byte is a change of one channel of one pixel.
DatRecord Raw(std::uint16_t group, std::uint16_t image, std::uint8_t base) {
  // Sixteen bytes are four pixels of four channels, so byte k belongs to pixel k / 4, channel k %
  // 4. Tests that alter a record index its pixels this way: byte 6 is pixel 1, channel 2. The
  // largest base used here is 40, giving values up to 55, so the cast back to one byte wraps
  // nothing.
  datfile::RgbaImage picture;
  picture.width = 2;
  picture.height = 2;
  for (std::uint8_t k = 0; k < 16; ++k) picture.pixels.push_back(static_cast<std::uint8_t>(base + k));
  return datfile::Format25Record(group, image, datfile::ImageEncoding::Raw32, picture);
}

// Takes the records by value because they are moved into the writer; tests can pass a braced list
// or copies of records they still need. A failed write is recorded with EXPECT, so the path is
// returned either way and the calling test goes on.
std::filesystem::path Write(const TempDir& dir, const char* name, std::vector<DatRecord> records) {
  DatWriter writer;
  writer.AddGroupRecords(1);
  for (DatRecord& r : records) writer.AddRecord(std::move(r));
  EXPECT_TRUE(writer.WriteFile(dir / name));
  return dir / name;
}

// Decoding of changed pictures stays off unless a test passes true; the tests rely on that default
// to see that an entry's pixels stay empty when nobody asked for them.
DiffResult Diff(const std::filesystem::path& a, const std::filesystem::path& b, bool pixels = false) {
  return DiffFiles(QPathOf(a), QPathOf(b), {pixels, {}});
}

// Renders entries as one string so a whole list is checked in one comparison, order included. The
// form is group/image, then ordinal in a, a colon, ordinal in b, with a dash for the side that
// lacks the record. "3/0 3:2 offsets;" is pair 3/0, third in a, second in b, differing in offsets
// alone.
std::string Summary(const std::vector<DiffEntry>& entries) {
  std::string text;
  for (const DiffEntry& e : entries) {
    text += std::to_string(e.group) + "/" + std::to_string(e.image) + " " +
            (e.a ? std::to_string(e.a->ordinal) : "-") + ":" + (e.b ? std::to_string(e.b->ordinal) : "-");
    if (!e.what.isEmpty()) text += " " + e.what.join(',').toStdString();
    text += ";";
  }
  return text;
}

// Pair 1/0 stands twice in both files, so this also shows that a repeated pair with equal bytes is
// no difference, even with the decoded comparison switched on.
TEST(Diff, EqualFilesHaveNothingToReport) {
  TempDir dir;
  const auto a = Write(dir, "a.dat", {Raw(1, 0, 10), Format24Record(2, 0, 4, 4), Raw(1, 0, 10)});
  const auto b = Write(dir, "b.dat", {Raw(1, 0, 10), Format24Record(2, 0, 4, 4), Raw(1, 0, 10)});
  const DiffResult result = Diff(a, b, true);
  ASSERT_EQ(result.status, datfile::DatStatus::Ok);
  EXPECT_TRUE(result.report.equal());
}

TEST(Diff, AddedRemovedAndChangedHeadsAreToldApart) {
  TempDir dir;
  // Only the offset differs from a's record 3/0, which is what lets the expected text say
  // "offsets" without "bytes".
  DatRecord moved = Raw(3, 0, 10);
  moved.OffsetX = 5;
  DatRecord bigger = Format24Record(4, 0, 4, 8);
  const auto a = Write(dir, "a.dat",
                       {Raw(1, 0, 10), Raw(2, 0, 10), Raw(3, 0, 10), Format24Record(4, 0, 4, 4),
                        Format24Record(5, 0, 4, 4)});
  // Leaving out 2/0 moves each later record one place up, so the changed entries pair ordinal 3
  // with 2, 4 with 3 and 5 with 4. The shifted place alone must not be reported as a change.
  const auto b = Write(dir, "b.dat",
                       {Raw(1, 0, 10), moved, bigger, Raw(5, 0, 10), Raw(6, 1, 10)});
  const DiffResult result = Diff(a, b);
  ASSERT_EQ(result.status, datfile::DatStatus::Ok);
  EXPECT_EQ(Summary(result.report.removed), "2/0 2:-;");
  EXPECT_EQ(Summary(result.report.added), "6/1 -:5;");
  // Offsets alone, a larger picture (its palette and pixels too), and a
  // format 24 record become format 25 (drawn at other offsets too).
  EXPECT_EQ(Summary(result.report.changed),
            "3/0 3:2 offsets;4/0 4:3 bytes,size;5/0 5:4 bytes,encoding,size,offsets;");
  // Entry 1 of the changed list is pair 4/0, as the summary compared just above fixes the order
  // 3/0, 4/0, 5/0.
  const DiffEntry& resized = result.report.changed[1];
  EXPECT_EQ(resized.a->head.width, 4);
  EXPECT_EQ(resized.b->head.width, 8);
  EXPECT_LT(resized.a->size, resized.b->size);
  // Where each file's listing finds the record.
  EXPECT_EQ(resized.a->offset, datfile::ReadDatDirectory(a).value[3].offset);
  // Ordinals count from 1 and the directory's vector from 0: ordinal 4 in a is element 3, ordinal
  // 3 in b is element 2.
  EXPECT_EQ(resized.b->offset, datfile::ReadDatDirectory(b).value[2].offset);
  EXPECT_EQ(result.report.changed[2].b->encoding, datfile::ImageEncoding::Raw32);
  // Diff ran without the pixel option, so the optional must be empty even for an entry whose
  // change is known.
  EXPECT_FALSE(result.report.changed[0].pixels.has_value());
}

TEST(Diff, ChangedPixelsGetTheirDecodedDifference) {
  TempDir dir;
  // With base 10, byte 6 goes from 16 to 25 and byte 15 from 25 to 22. The two edits fall in
  // different pixels and have opposite signs, so both the count of changed pixels and the use of
  // absolute differences are put to the test.
  DatRecord changed = Raw(1, 0, 10);
  changed.pixels[4 + 2] = static_cast<std::uint8_t>(changed.pixels[4 + 2] + 9);  // pixel 1, one channel
  changed.pixels[12 + 3] = static_cast<std::uint8_t>(changed.pixels[12 + 3] - 3);  // pixel 3, alpha
  const auto a = Write(dir, "a.dat", {Raw(1, 0, 10)});
  const auto b = Write(dir, "b.dat", {changed});
  // The first run has no decoding: size, encoding and offsets agree, so "bytes" is the sole word
  // reported.
  const DiffResult plain = Diff(a, b);
  ASSERT_EQ(plain.report.changed.size(), 1u);
  EXPECT_EQ(plain.report.changed[0].what, QStringList{"bytes"});
  EXPECT_FALSE(plain.report.changed[0].pixels.has_value());

  const DiffResult result = Diff(a, b, true);
  ASSERT_EQ(result.report.changed.size(), 1u);
  const auto& pixels = result.report.changed[0].pixels;
  ASSERT_TRUE(pixels.has_value());
  // An entry can carry a pixel result that was not compared, with the reason in why; the figures
  // below mean something only after this check.
  ASSERT_TRUE(pixels->compared) << pixels->why.toStdString();
  // The larger of |+9| and |-3|. With the squared errors, the PSNR expected below is 10 *
  // log10(65025 * 16 / 90) = 10 * log10(11560), about 40.63 dB.
  EXPECT_EQ(pixels->max_delta, 9);
  EXPECT_EQ(pixels->changed_pixels, 2u);
  // 16 channel values, squared error 81 + 9.
  EXPECT_NEAR(pixels->psnr, 10 * std::log10(255.0 * 255.0 * 16 / 90), 1e-9);
}

TEST(Diff, RepeatedPairsAreMatchedByTheirOrder) {
  TempDir dir;
  // Pair 1/0 stands at ordinals 1, 3 and 4 here and at 1 and 3 in b. First meets first and is
  // equal, second meets second (base 20 against 21) and is changed, and the third has no partner
  // left, so it counts as removed.
  const auto a = Write(dir, "a.dat", {Raw(1, 0, 10), Raw(2, 0, 10), Raw(1, 0, 20), Raw(1, 0, 30)});
  const auto b = Write(dir, "b.dat", {Raw(1, 0, 10), Raw(2, 0, 10), Raw(1, 0, 21)});
  const DiffResult result = Diff(a, b);
  EXPECT_EQ(Summary(result.report.changed), "1/0 3:3 bytes;");
  EXPECT_EQ(Summary(result.report.removed), "1/0 4:-;");
  EXPECT_TRUE(result.report.added.empty());
}

// The unreadable file is put once on the b side and once on the a side, so failed_file must name
// the right one of the two. The status also tells a file that could not be opened from one of
// three bytes, too short for its header.
TEST(Diff, AFileThatCannotBeReadIsNamed) {
  TempDir dir;
  const auto a = Write(dir, "a.dat", {Raw(1, 0, 10)});
  WriteFileBytes(dir / "cut.dat", {1, 2, 3});
  const DiffResult missing = Diff(a, dir / "none.dat");
  EXPECT_EQ(missing.status, datfile::DatStatus::OpenFailed);
  EXPECT_EQ(missing.failed_file, QPathOf(dir / "none.dat"));
  const DiffResult cut = Diff(dir / "cut.dat", a);
  EXPECT_EQ(cut.status, datfile::DatStatus::TruncatedHeader);
  EXPECT_EQ(cut.failed_file, QPathOf(dir / "cut.dat"));
}

TEST(Diff, RealFileWithOneRecordReplacedShowsThatRecordAlone) {
  const std::filesystem::path real = std::filesystem::path(VELMORA_REAL_SAMPLES) / "ANIMATIONS.DAT";
  if (!std::filesystem::exists(real)) GTEST_SKIP() << "no real sample at " << real;
  const auto bytes = datfile::ReadWholeFile(real);
  ASSERT_TRUE(bytes.ok());
  const auto layout = datfile::ReadDatArchive(bytes.value);
  ASSERT_TRUE(layout.ok());
  std::vector<datfile::DatArchiveEntry> entries = datfile::EntriesOf(layout.value, bytes.value);
  // A zero-based index, hence the + 1 when it is compared with the entry's ordinal below: index 4
  // of 9 records is ordinal 5. The sample needs at least one record.
  const std::size_t middle = entries.size() / 2;
  const auto& head = layout.value.records[middle].head;
  // Keeping the group and image numbers makes the two records a matched pair, reported as one
  // change; other numbers would give one removed and one added record instead.
  DatRecord replacement = Raw(head.GroupId, head.ImageId, 40);
  // One more than the old offset, so "offsets" is certain to be among the reported changes
  // whatever the sample holds.
  replacement.OffsetX = head.OffsetX + 1;
  const std::vector<std::uint8_t> record = DatWriter::RecordBytes(replacement);
  // The bytes are held in a named local that lives past the BuildDatArchive call, so they remain
  // valid while the archive is put together.
  entries[middle].bytes = record;
  // This count came with the entry from the old record, so it has to be replaced together with the
  // bytes it described.
  entries[middle].StoredColours = 0;
  const auto built = datfile::BuildDatArchive(entries);
  ASSERT_EQ(built.status, datfile::ArchiveWriteStatus::Ok);
  TempDir dir;
  WriteFileBytes(dir / "modded.dat", built.bytes);

  const DiffResult result = Diff(real, dir / "modded.dat", true);
  ASSERT_EQ(result.status, datfile::DatStatus::Ok);
  EXPECT_TRUE(result.report.added.empty());
  EXPECT_TRUE(result.report.removed.empty());
  ASSERT_EQ(result.report.changed.size(), 1u);
  const DiffEntry& entry = result.report.changed[0];
  EXPECT_EQ(entry.group, head.GroupId);
  EXPECT_EQ(entry.image, head.ImageId);
  EXPECT_EQ(entry.a->ordinal, static_cast<int>(middle) + 1);
  // This holds as long as the sample's middle record is neither 2 x 2 nor raw 32-bit; a sample
  // with such a record there would need other expectations.
  EXPECT_EQ(entry.what, (QStringList{"bytes", "encoding", "size", "offsets"}));
  // The result is present because decoding was asked for, yet marked as not compared: that differs
  // from the empty optional of a run without the option.
  ASSERT_TRUE(entry.pixels.has_value());
  EXPECT_FALSE(entry.pixels->compared);  // 2 x 2 against the original's size
  // And the real file against itself: equal.
  EXPECT_TRUE(Diff(real, real).report.equal());
}

}  // namespace
}  // namespace velmora_test
