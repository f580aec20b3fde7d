// The whole-file reader, checker and writer: the real file rebuilt byte for
// byte, every rule of the checker broken once, and the group bookkeeping of
// files built from DatWriter records.
#include "datfile/dat_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "datfile/dat_writer.h"
#include "datfile/lzma_pixels.h"
#include "datfile/rgba.h"
#include "fixtures.h"
#include "kernel_levels.h"

namespace datfile {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Overwrites four bytes in place, low byte first, and checks no bounds: at + 4 must not exceed the
// size of bytes.
void Put32At(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
}
// The inverse of Put32At, with the same precondition. Each byte is widened before its shift so
// that a high top byte stays unsigned.
std::uint32_t U32At(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

using velmora_test::Format24Record;

// The 16 bytes compressed here are 2 x 2 pixels of 4 bytes. ColourCount is set by hand because the
// palette stays empty and its size would give 0.
DatRecord Format25CRecord(std::uint16_t group, std::uint16_t image) {
  DatRecord record;
  record.ImageFormat = kFormat25;
  record.GroupId = group;
  record.ImageId = image;
  record.width = 2;
  record.height = 2;
  record.pixels = DeflateLzmaPixels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  record.ColourCount = 1;
  return record;
}

// A file of records in this order through the archive writer.
Bytes Build(const std::vector<DatRecord>& records) {
  // The serialized records stay in storage until the archive has been built, so an entry can refer
  // to its bytes without owning them.
  std::vector<Bytes> storage;
  std::vector<DatArchiveEntry> entries;
  storage.reserve(records.size());
  for (const DatRecord& record : records) {
    storage.push_back(DatWriter::RecordBytes(record));
    // An explicit ColourCount wins over the palette's size. StoredColours then turns it into the
    // number of colours really stored, which for the 25C record is 0 although its count is 1.
    entries.push_back({record.GroupId, record.ImageId,
                       StoredColours(record.ImageFormat, record.ColourCount.value_or(
                                                             static_cast<std::int32_t>(record.palette.size()))),
                       storage.back()});
  }
  const DatArchiveBuild build = BuildDatArchive(entries);
  // EXPECT rather than ASSERT, since ASSERT needs a void function; after a failure the caller
  // still receives whatever bytes the build holds.
  EXPECT_EQ(build.status, ArchiveWriteStatus::Ok);
  return build.bytes;
}

// Three groups, out of GroupId order on purpose, with a 25C record whose
// ColourCount is no palette.
std::vector<DatRecord> SmallFile() {
  return {Format24Record(20, 1, 4, 3), Format24Record(20, 2, 9, 2), Format25CRecord(5, 0),
          Format24Record(300, 7, 2, 1)};
}

// One line per finding, and an empty string for none. Comparing the result with "" therefore
// demands that there are no findings, and a failure prints those that turned up.
std::string Joined(const std::vector<DatFinding>& findings) {
  std::string text;
  for (const DatFinding& finding : findings) {
    text += (finding.kind == DatFinding::Kind::Error ? "error: " : "warning: ") + finding.text + "\n";
  }
  return text;
}

TEST(DatArchive, RealFileRebuildsByteForByteAndChecksClean) {
  const std::filesystem::path path = std::filesystem::path(VELMORA_REAL_SAMPLES) / "ANIMATIONS.DAT";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real sample at " << path;
  const auto file = ReadWholeFile(path);
  ASSERT_TRUE(file.ok());
  const Bytes& bytes = file.value;

  EXPECT_EQ(Joined(CheckDatArchive(bytes)), "");
  const auto layout = ReadDatArchive(bytes);
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout.value.groups.size(), 11u);
  ASSERT_EQ(layout.value.records.size(), 152u);

  // The header and table from the records alone, then the records copied.
  const DatArchiveBuild build = BuildDatArchive(EntriesOf(layout.value, bytes));
  ASSERT_EQ(build.status, ArchiveWriteStatus::Ok);
  EXPECT_TRUE(build.bytes == bytes);

  // Each record's head written anew from the fields the reader keeps, with
  // its palette and pixels, gives the stored record: new records get real
  // heads.
  for (const DatArchiveRecord& record : layout.value.records) {
    SCOPED_TRACE(testing::Message() << "record at " << record.offset);
    const DatFullRecordHead& head = record.head;
    // ColourCount stays unset here, so the count in the rebuilt head has to come from the palette
    // filled in below.
    DatRecord rebuilt;
    rebuilt.ImageFormat = head.ImageFormat;
    rebuilt.GroupId = head.GroupId;
    rebuilt.ImageId = head.ImageId;
    rebuilt.width = head.width;
    rebuilt.height = head.height;
    rebuilt.OffsetX = head.OffsetX;
    rebuilt.OffsetY = head.OffsetY;
    const auto at = static_cast<std::size_t>(record.offset);
    // Takes ColourCount as the number of stored 3-byte entries. That holds only for records that
    // store a palette; a 25C record has a count of 1 and no palette, so its first pixel bytes
    // would be read as a colour.
    for (std::int32_t k = 0; k < head.ColourCount; ++k) {
      const std::size_t c = at + static_cast<std::size_t>(kRecordHeadSize + 3 * k);
      // The first byte becomes the low one: 0x33, 0x22, 0x11 gives 0x112233.
      rebuilt.palette.push_back(Colour{bytes[c]} | Colour{bytes[c + 1]} << 8 | Colour{bytes[c + 2]} << 16);
    }
    // Pixels run from the end of the palette to the end of the record, whose size includes the
    // head. With 4 colours they start 62 + 12 = 74 bytes into the record.
    rebuilt.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + kRecordHeadSize + 3 * static_cast<std::size_t>(head.ColourCount)),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(record.size)));
    const Bytes stored(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(record.size)));
    EXPECT_TRUE(DatWriter::RecordBytes(rebuilt) == stored);
  }
}

TEST(DatArchive, WriterFillsHeaderAndGroupTable) {
  const std::vector<DatRecord> records = SmallFile();
  const Bytes bytes = Build(records);
  EXPECT_EQ(Joined(CheckDatArchive(bytes)), "");

  const auto layout = ReadDatArchive(bytes);
  ASSERT_TRUE(layout.ok());
  // Each size is the 62-byte head (18 + 44), 3 bytes per colour and the pixel data, which for a
  // Format24Record is 2 bytes per pixel. This gives 62 + 12 + 18 = 92, then 62 + 27 + 8 = 97, and
  // 62 + 6 + 2 = 70 for the last. The 25C size has to be taken from the compressed data, whose
  // length is not fixed here.
  const std::int64_t size0 = 18 + 44 + 3 * 4 + 2 * 9;
  const std::int64_t size1 = 18 + 44 + 3 * 9 + 2 * 4;
  const std::int64_t size2 = 18 + 44 + static_cast<std::int64_t>(records[2].pixels.size());
  const std::int64_t size3 = 18 + 44 + 3 * 2 + 2;
  const DatFileHeader& header = layout.value.header;
  EXPECT_EQ(header.magic, kDatMagic);
  EXPECT_EQ(header.version, 1);
  EXPECT_EQ(header.GroupCount, 3);
  EXPECT_EQ(header.ImageCount, 4);
  EXPECT_EQ(header.DataSize, size0 + size1 + size2 + size3);
  EXPECT_EQ(header.PaletteTotal, 4 + 9 + 2);  // the 25C record stores no palette
  // Three table entries of 24 bytes, counted from the end of the 34-byte header, so the first
  // record starts at byte 106 of the file.
  EXPECT_EQ(header.DataOffset, 72);
  ASSERT_EQ(layout.value.groups.size(), 3u);
  // Groups are expected in the order of their records, not by id. Offsets count from the first
  // record: group 20 holds 92 + 97 bytes, so group 5 starts at 189. The palette total of group 20
  // is 4 + 9 = 13.
  const struct {
    std::int16_t id, images;
    std::int64_t size, palette, offset;
  } expected[] = {{20, 2, size0 + size1, 13, 0},
                  {5, 1, size2, 0, size0 + size1},
                  {300, 1, size3, 2, size0 + size1 + size2}};
  for (std::size_t k = 0; k < 3; ++k) {
    const DatGroupRecord& group = layout.value.groups[k];
    EXPECT_EQ(group.GroupId, expected[k].id);
    EXPECT_EQ(group.ImageCount, expected[k].images);
    EXPECT_EQ(group.DataSize, expected[k].size);
    EXPECT_EQ(group.PaletteTotal, expected[k].palette);
    EXPECT_EQ(group.FirstRecordOffset, expected[k].offset);
    EXPECT_EQ(group.reserved, 0u);
  }
  // Record offsets count from the start of the file, unlike the group offsets above, so the last
  // record must end exactly at the file's size.
  EXPECT_EQ(layout.value.records[3].offset + layout.value.records[3].size,
            static_cast<std::int64_t>(bytes.size()));
}

// One way to damage a good file, and the finding it must cause. The edit is applied to a fresh
// copy, so cases do not build on each other. The kind is compared only when the finding stands
// alone.
struct Breakage {
  const char* name;
  std::function<void(Bytes&)> edit;
  const char* finding;  // a piece of the expected line
  // Whether it is the only finding: a damaged count or length also throws
  // off the sums that depend on it, a field outside any sum stands alone.
  bool alone = true;
  DatFinding::Kind kind = DatFinding::Kind::Error;
};

TEST(DatArchive, CheckReportsEachBrokenRuleOnce) {
  const Bytes good = Build(SmallFile());
  // The first record follows the 34-byte header and three 24-byte group entries, at byte 106.
  // Despite its name, group1 is the entry of the first group, id 20; adding 24 or 48 reaches
  // groups 5 and 300.
  const std::size_t record0 = 34 + 3 * 24;
  const std::size_t group1 = 34;
  // Field positions in the edits are relative to the header, a group entry or the first record.
  // The pixel data offset of 56 counts from byte 18 of the record: 44 + 3 * 4 colours. Setting the
  // first group's image count to 3 makes the groups add up to 3 + 1 + 1 = 5 against the header's
  // 4. The short head keeps 61 of the 62 head bytes, and the short table ends inside its second
  // entry.
  const std::vector<Breakage> cases = {
      {"magic", [](Bytes& b) { b[0] ^= 1; }, "magic is 0x5602235657062356"},
      {"version", [](Bytes& b) { b[8] = 2; }, "version is 2"},
      {"header reserved", [](Bytes& b) { b[25] = 1; }, "bytes 22 to 29"},
      {"data size", [](Bytes& b) { Put32At(b, 14, U32At(b, 14) + 1); }, "header: data size"},
      {"palette total", [](Bytes& b) { Put32At(b, 18, 99); }, "header: palette total is 99"},
      {"data offset", [](Bytes& b) { Put32At(b, 30, 48); }, "data offset is 48, the records make it 72"},
      {"group image count", [&](Bytes& b) { b[group1 + 2] = 3; },
       "header: image count is 4, the groups count 5", false},
      {"group data size", [&](Bytes& b) { Put32At(b, group1 + 4, 7); }, "(id 20): data size is 7"},
      {"group palette", [&](Bytes& b) { Put32At(b, group1 + 24 + 8, 1); }, "(id 5): palette total is 1"},
      {"group offset", [&](Bytes& b) { Put32At(b, group1 + 48 + 20, 0); }, "(id 300): first record offset is 0"},
      {"group id", [&](Bytes& b) { b[group1 + 24] = 6; }, "belong to group 5"},
      {"group reserved", [&](Bytes& b) { b[group1 + 15] = 1; }, "bytes 12 to 19"},
      {"width16", [&](Bytes& b) { b[record0 + 2] = 9; }, "16-bit width (offset 2) is 9, not 3"},
      {"payload 18", [&](Bytes& b) { Put32At(b, record0 + 18, 1); }, "payload length at offset 18 is 1"},
      {"payload 30", [&](Bytes& b) { Put32At(b, record0 + 30, 1); }, "payload length at offset 30 is 1"},
      {"palette offset", [&](Bytes& b) { Put32At(b, record0 + 22, 45); }, "palette offset (offset 22) is 45"},
      {"pixel offset", [&](Bytes& b) { Put32At(b, record0 + 26, 50); }, "pixel data offset (offset 26) is 50, not 56"},
      {"format 50", [&](Bytes& b) { Put32At(b, record0 + 50, 25); }, "format at offset 50 is 25"},
      {"constant 24", [&](Bytes& b) { Put32At(b, record0 + 54, 0); }, "constant at offset 54 is 0"},
      {"offset 8", [&](Bytes& b) { b[record0 + 8] = 1; }, "offset 8 is not zero", true,
       DatFinding::Kind::Warning},
      {"trailing bytes", [](Bytes& b) { b.push_back(0); }, "1 bytes follow the last record"},
      {"truncated record", [](Bytes& b) { b.pop_back(); }, "pixel data is truncated", false},
      {"short head", [](Bytes& b) { b.resize(34 + 72 + 61); }, "image record head is truncated", false},
      {"short table", [](Bytes& b) { b.resize(34 + 30); }, "inside the group table"},
      {"short header", [](Bytes& b) { b.resize(33); }, "shorter than the 34-byte header"},
  };
  for (const Breakage& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes broken = good;
    c.edit(broken);
    const std::vector<DatFinding> findings = CheckDatArchive(broken);
    const std::string text = Joined(findings);
    EXPECT_NE(text.find(c.finding), std::string::npos) << text;
    if (c.alone) {
      // This must be an ASSERT: with no findings, the access to findings[0] below would be out of
      // range.
      ASSERT_EQ(findings.size(), 1u) << text;
      EXPECT_EQ(findings[0].kind, c.kind);
    }
  }
}

TEST(DatArchive, CheckReportsSplitGroupsRepeatedPairsAndTheGameLimits) {
  // Records of group 20 on both sides of group 5: written by DatWriter, then
  // given a header and table that are right in every other respect.
  std::vector<DatRecord> split = SmallFile();
  // The order becomes 20, 5, 20, 300, which the builder must refuse rather than sort.
  std::swap(split[1], split[2]);
  std::vector<Bytes> storage;
  for (const DatRecord& record : split) storage.push_back(DatWriter::RecordBytes(record));
  std::vector<DatArchiveEntry> entries;
  for (std::size_t k = 0; k < split.size(); ++k) {
    // The colour count is passed as 0; the status checked below comes from the order of the
    // groups.
    entries.push_back({split[k].GroupId, split[k].ImageId, 0, storage[k]});
  }
  EXPECT_EQ(BuildDatArchive(entries).status, ArchiveWriteStatus::GroupsNotContiguous);
  // A file that has them anyway: the first record moved into group 5.
  Bytes split_file = Build(SmallFile());
  // GroupId is the 16-bit field at byte 10 of a record, low byte first. The records now belong to
  // groups 5, 20, 5 and 300, while the group table still describes the old grouping. The test
  // therefore searches for this one line and does not count the findings.
  split_file[34 + 72 + 10] = 5;
  split_file[34 + 72 + 11] = 0;
  EXPECT_NE(Joined(CheckDatArchive(split_file)).find("error: the records of group 5 are not contiguous"),
            std::string::npos);

  std::vector<DatRecord> repeated = SmallFile();
  // The second record, (20, 2), now has the same pair as the first, (20, 1). The groups stay
  // contiguous.
  repeated[1].ImageId = 1;
  storage.clear();
  entries.clear();
  for (const DatRecord& record : repeated) storage.push_back(DatWriter::RecordBytes(record));
  for (std::size_t k = 0; k < repeated.size(); ++k) {
    entries.push_back({repeated[k].GroupId, repeated[k].ImageId, 0, storage[k]});
  }
  // A repeated pair is written as given, both records in their order.
  const DatArchiveBuild with_repeat = BuildDatArchive(entries);
  ASSERT_EQ(with_repeat.status, ArchiveWriteStatus::Ok);
  const auto rebuilt = ReadDatArchive(with_repeat.bytes);
  ASSERT_TRUE(rebuilt.ok());
  ASSERT_EQ(rebuilt.value.records.size(), repeated.size());
  for (std::size_t k = 0; k < repeated.size(); ++k) {
    EXPECT_EQ(rebuilt.value.records[k].head.ImageId, repeated[k].ImageId) << k;
  }
  // A file that has one: its second record is only warned about.
  Bytes bytes = Build(SmallFile());
  // The second record starts at 106 + 92 = 198, and the low byte of its ImageId is 12 bytes
  // further, at 210. It changes from 2 to 1. No header or table total depends on an image id, so
  // exactly one finding is expected.
  bytes[34 + 72 + static_cast<std::size_t>(18 + 44 + 12 + 18) + 12] = 1;
  const std::vector<DatFinding> findings = CheckDatArchive(bytes);
  ASSERT_EQ(findings.size(), 1u) << Joined(findings);
  EXPECT_EQ(findings[0].kind, DatFinding::Kind::Warning);
  EXPECT_NE(findings[0].text.find("same group and image"), std::string::npos);

  // 257 groups of one record, then 257 records in one group.
  std::vector<DatRecord> many_groups;
  // 257 is the smallest count over the limit. Each list breaks only one of the two limits, so
  // exactly one warning must come back; Build also checks that the writer itself still accepts
  // such a file.
  for (int k = 0; k < 257; ++k) many_groups.push_back(Format24Record(static_cast<std::uint16_t>(k), 0, 1, 1));
  std::vector<DatRecord> big_group;
  for (int k = 0; k < 257; ++k) big_group.push_back(Format24Record(9, static_cast<std::uint16_t>(k), 1, 1));
  for (const auto& [name, records, text] :
       {std::tuple{"groups", many_groups, "257 groups, more than the game's 256"},
        std::tuple{"images", big_group, "group 9: 257 images, more than the game's 256"}}) {
    SCOPED_TRACE(name);
    const std::vector<DatFinding> limits = CheckDatArchive(Build(records));
    ASSERT_EQ(limits.size(), 1u) << Joined(limits);
    EXPECT_EQ(limits[0].kind, DatFinding::Kind::Warning);
    EXPECT_NE(limits[0].text.find(text), std::string::npos) << limits[0].text;
  }
}

// Only the ids matter for the place, so the entries carry no bytes. For example, 5-2 goes between
// 5-1 and 5-4 at index 1, 5-9 goes after the last record of its group at 2, and 7-0 goes before
// group 9, also at 2. 13-0 gets index 4, the size of the list, which means appending.
TEST(DatArchive, InsertionKeepsGroupsAndImagesInAscendingPlace) {
  const std::vector<DatArchiveEntry> entries = {
      {5, 1, 0, {}}, {5, 4, 0, {}}, {9, 0, 0, {}}, {12, 3, 0, {}}};
  const struct {
    std::uint16_t group, image;
    std::size_t index;
  } cases[] = {
      {5, 0, 0}, {5, 2, 1}, {5, 9, 2},  // in an existing group
      {1, 0, 0}, {7, 0, 2}, {10, 0, 3}, {13, 0, 4},  // a new group
      {9, 1, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InsertionIndex(entries, c.group, c.image), c.index) << c.group << "-" << c.image;
  }
  EXPECT_EQ(InsertionIndex({}, 3, 3), 0u);
}

TEST(DatArchive, Format25RecordsDecodeToThePictureGiven) {
  // 111 pixels: the decoders' whole 32- and 64-byte steps and a tail; at
  // every kernel level the processor has.
  RgbaImage picture;
  picture.width = 37;
  picture.height = 3;
  // Four bytes per pixel, 444 in all: six 64-byte steps leave 60 bytes, thirteen 32-byte steps
  // leave 28. Multiplying by 11 gives all 256 byte values before repeating, so a shifted or
  // swapped byte shows up.
  for (int k = 0; k < 37 * 3 * 4; ++k) picture.pixels.push_back(static_cast<std::uint8_t>(k * 11));
  for (const bool lzma : {false, true}) {
    SCOPED_TRACE(lzma ? "25C" : "25");
    const Bytes bytes = Format25RecordBytes(picture, lzma, 4, 5, -3, 7);
    const DatFullRecordHead head = ParseFullRecordHead(std::span(bytes).first<kRecordHeadSize>());
    // The count is 1 for 25C and 0 for plain 25, and neither stores a palette. The pixel data
    // offset therefore stays at 44, which counted from byte 18 is the end of the 62-byte head.
    EXPECT_EQ(head.ColourCount, lzma ? 1 : 0);
    EXPECT_EQ(head.PixelDataOffset, 44u);
    EXPECT_EQ(head.OffsetX, -3);
    EXPECT_EQ(head.OffsetY, 7);
    DatImage image;
    image.ImageFormat = head.ImageFormat;
    image.width = head.width;
    image.height = head.height;
    image.ColourCount = head.ColourCount;
    // With no palette in between, everything after the head is pixel data, compressed in the 25C
    // case.
    image.pixels.assign(bytes.begin() + kRecordHeadSize, bytes.end());
    EXPECT_EQ(EncodingName(EncodingOf(image)), lzma ? "25C" : "25");
    for (const KernelLevel level : SupportedKernelLevels()) {
      // Declared inside the loop so that the object lives for the decode of one level only. Each
      // level is compared with the original picture, not with another level, so an error shared by
      // all levels would still be noticed.
      const PinnedKernelLevel pinned(level);
      const auto decoded = DecodeRgba(image);
      ASSERT_TRUE(decoded.ok());
      EXPECT_EQ(decoded.value.pixels, picture.pixels) << velmora_test::KernelLevelText(level);
    }
  }
}

}  // namespace
}  // namespace datfile
