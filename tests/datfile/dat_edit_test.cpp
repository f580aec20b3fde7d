// The edit plan and its streaming writer: every edit at the first, middle
// and last place gives the file the whole-file builder gives (so untouched
// records are byte for byte the old ones, and header and table are filled
// alike); a failed write, a record that cannot be made and a cancel leave
// the target as it was and no temporary file.
#include "datfile/dat_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "datfile/dat_writer.h"
#include "file_size_limit.h"
#include "fixtures.h"

namespace datfile {
namespace {

using Bytes = std::vector<std::uint8_t>;
using velmora_test::TempDir;

using velmora_test::FolderEntries;
using velmora_test::ReadFileBytes;
using velmora_test::WriteFileBytes;

// A record whose bytes tell it apart from every other.
Bytes RecordOf(std::uint16_t group, std::uint16_t image, int side = 3) {
  return DatWriter::RecordBytes(velmora_test::Format24Record(group, image, 2, side));
}

struct Pair {
  std::uint16_t group, image;
};

// RecordOf(group, image) with new head fields, laid out by the writer from
// the record's fields: the model a rewritten head is held to.
Bytes RecordWithHead(std::uint16_t group, std::uint16_t image, HeadFields fields, int side = 3) {
  DatRecord record = velmora_test::Format24Record(group, image, 2, side);
  record.GroupId = fields.GroupId;
  record.ImageId = fields.ImageId;
  record.OffsetX = fields.OffsetX;
  record.OffsetY = fields.OffsetY;
  return DatWriter::RecordBytes(record);
}

// The whole file of these records through the in-memory builder: the
// reference the streaming writer must match byte for byte.
Bytes FileOf(const std::vector<Bytes>& records) {
  std::vector<DatArchiveEntry> entries;
  for (const Bytes& record : records) {
    const DatFullRecordHead head = ParseFullRecordHead(std::span<const std::uint8_t, kRecordHeadSize>(record.data(), kRecordHeadSize));
    entries.push_back({head.GroupId, head.ImageId, StoredColours(head.ImageFormat, head.ColourCount), record});
  }
  const DatArchiveBuild build = BuildDatArchive(entries);
  EXPECT_EQ(build.status, ArchiveWriteStatus::Ok);
  return build.bytes;
}

// Groups 10 (images 1, 2, 3), 20 (image 5) and 30 (images 0, 7).
std::vector<Bytes> SourceRecords() {
  return {RecordOf(10, 1), RecordOf(10, 2), RecordOf(10, 3), RecordOf(20, 5),
          RecordOf(30, 0), RecordOf(30, 7)};
}

struct Opened {
  std::unique_ptr<ByteSource> source;
  DatArchiveLayout layout;
};

Opened Open(const std::filesystem::path& path) {
  Opened opened{OpenFileSource(path), {}};
  EXPECT_TRUE(opened.source);
  auto read = ReadDatArchive(*opened.source);
  EXPECT_TRUE(read.ok());
  opened.layout = std::move(read.value);
  return opened;
}

TEST(DatEdit, EachEditAtEachPlaceGivesTheBuildersFile) {
  const std::vector<Bytes> source = SourceRecords();
  struct Case {
    const char* name;
    std::function<void(DatEditPlan&)> edit;
    std::vector<Bytes> expected;
  };
  const auto with = [&](std::function<void(std::vector<Bytes>&)> change) {
    std::vector<Bytes> records = source;
    change(records);
    return records;
  };
  const auto insert = [](std::uint16_t group, std::uint16_t image) {
    return [=](DatEditPlan& plan) {
      plan.Insert(plan.InsertionIndex(group, image), group, image, RecordOf(group, image, 5));
    };
  };
  const Case cases[] = {
      {"replace the first", [](DatEditPlan& p) { p.Replace(0, RecordOf(10, 1, 6)); },
       with([](auto& r) { r[0] = RecordOf(10, 1, 6); })},
      {"replace in the middle", [](DatEditPlan& p) { p.Replace(3, RecordOf(20, 5, 1)); },
       with([](auto& r) { r[3] = RecordOf(20, 5, 1); })},
      {"replace the last", [](DatEditPlan& p) { p.Replace(5, RecordOf(30, 7, 9)); },
       with([](auto& r) { r[5] = RecordOf(30, 7, 9); })},
      {"add before the first", insert(10, 0),
       with([](auto& r) { r.insert(r.begin(), RecordOf(10, 0, 5)); })},
      {"add in the middle", insert(20, 6),
       with([](auto& r) { r.insert(r.begin() + 4, RecordOf(20, 6, 5)); })},
      {"add after the last", insert(30, 9), with([](auto& r) { r.push_back(RecordOf(30, 9, 5)); })},
      {"add a new group in the middle", insert(25, 0),
       with([](auto& r) { r.insert(r.begin() + 4, RecordOf(25, 0, 5)); })},
      {"add a new first group", insert(1, 4),
       with([](auto& r) { r.insert(r.begin(), RecordOf(1, 4, 5)); })},
      {"remove the first", [](DatEditPlan& p) { p.Remove(0); }, with([](auto& r) { r.erase(r.begin()); })},
      {"remove in the middle", [](DatEditPlan& p) { p.Remove(2); },
       with([](auto& r) { r.erase(r.begin() + 2); })},
      {"remove the last", [](DatEditPlan& p) { p.Remove(5); }, with([](auto& r) { r.pop_back(); })},
      {"empty a group", [](DatEditPlan& p) { p.Remove(*p.Find(20, 5)); },
       with([](auto& r) { r.erase(r.begin() + 3); })},
      {"renumber in its group", [](DatEditPlan& p) { p.SetHead(1, {10, 9, 10, -2}); },
       with([](auto& r) { r[1] = RecordWithHead(10, 2, {10, 9, 10, -2}); })},
      {"offsets of the last", [](DatEditPlan& p) { p.SetHead(5, {30, 7, -4, 123456}); },
       with([](auto& r) { r[5] = RecordWithHead(30, 7, {30, 7, -4, 123456}); })},
      {"a record to the front of its group", [](DatEditPlan& p) { p.Move(2, 0); },
       with([](auto& r) { std::rotate(r.begin(), r.begin() + 2, r.begin() + 3); })},
      {"a group of one to the end", [](DatEditPlan& p) { p.Move(3, 6); },
       with([](auto& r) { std::rotate(r.begin() + 3, r.begin() + 4, r.end()); })},
      {"the groups reordered", [](DatEditPlan& p) { EXPECT_TRUE(p.Reorder(std::vector<std::size_t>{4, 5, 3, 0, 1, 2})); },
       with([](auto& r) { r = {r[4], r[5], r[3], r[0], r[1], r[2]}; })},
      {"into another group and there", [](DatEditPlan& p) {
         p.SetHead(3, {30, 9, 0, 0});
         p.Move(3, 6);
       },
       with([](auto& r) {
         const Bytes moved = RecordWithHead(20, 5, {30, 9, 0, 0});
         r.erase(r.begin() + 3);
         r.push_back(moved);
       })},
      {"a new record renumbered", [](DatEditPlan& p) {
         p.Insert(6, 30, 8, RecordOf(30, 8));
         p.SetHead(6, {30, 9, 1, 1});
       },
       with([](auto& r) { r.push_back(RecordWithHead(30, 8, {30, 9, 1, 1})); })},
      {"everything at once",
       [](DatEditPlan& p) {
         p.Remove(*p.Find(30, 0));
         p.Replace(*p.Find(10, 2), RecordOf(10, 2, 4));
         p.Insert(p.InsertionIndex(40, 1), 40, 1, RecordOf(40, 1));
       },
       with([](auto& r) {
         r.erase(r.begin() + 4);
         r[1] = RecordOf(10, 2, 4);
         r.push_back(RecordOf(40, 1));
       })},
  };
  TempDir dir;
  WriteFileBytes(dir / "source.dat", FileOf(source));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened opened = Open(dir / "source.dat");
    DatEditPlan plan(opened.layout);
    c.edit(plan);
    const DatWriteResult result = WriteDatArchive(std::move(opened.source), plan, dir / "out.dat");
    ASSERT_TRUE(result.ok()) << result.file.Message();
    EXPECT_TRUE(ReadFileBytes(dir / "out.dat") == FileOf(c.expected));
    EXPECT_TRUE(CheckDatArchive(ReadFileBytes(dir / "out.dat")).empty());
  }
  EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"out.dat", "source.dat"}));
}

TEST(DatEdit, ReorderTakesOnlyAPermutation) {
  const auto layout = ReadDatArchive(FileOf(SourceRecords()));
  ASSERT_TRUE(layout.ok());
  DatEditPlan plan(layout.value);
  for (const std::vector<std::size_t>& order :
       {std::vector<std::size_t>{0, 1, 2}, {0, 1, 2, 3, 4, 4}, {0, 1, 2, 3, 4, 6}}) {
    EXPECT_FALSE(plan.Reorder(order));
  }
  EXPECT_EQ(plan.records()[0].ImageId, 1);
  EXPECT_EQ(plan.records()[5].ImageId, 7);
}

// A record longer than a copy piece keeps its payload byte for byte under a
// new head, copied in pieces after it.
TEST(DatEdit, ARewrittenHeadOnALongRecordKeepsItsPayload) {
  TempDir dir;
  std::vector<Bytes> records = SourceRecords();
  records[2] = RecordOf(10, 3, 3000);
  WriteFileBytes(dir / "file.dat", FileOf(records));
  Opened opened = Open(dir / "file.dat");
  DatEditPlan plan(opened.layout);
  plan.SetHead(2, {10, 0, -77, 88});
  plan.Move(2, 0);
  const DatWriteResult result = WriteDatArchive(std::move(opened.source), plan, dir / "file.dat");
  ASSERT_TRUE(result.ok()) << result.file.Message();
  records.insert(records.begin(), RecordWithHead(10, 3, {10, 0, -77, 88}, 3000));
  records.erase(records.begin() + 3);
  EXPECT_TRUE(ReadFileBytes(dir / "file.dat") == FileOf(records));
}

TEST(DatEdit, OverTheFileItReadsReplacesItWhole) {
  TempDir dir;
  WriteFileBytes(dir / "file.dat", FileOf(SourceRecords()));
  Opened opened = Open(dir / "file.dat");
  DatEditPlan plan(opened.layout);
  plan.Replace(1, RecordOf(10, 2, 40));  // larger: every later record moves
  plan.Remove(4);
  std::vector<WriteProgress> seen;
  const DatWriteResult result = WriteDatArchive(
      std::move(opened.source), plan, dir / "file.dat",
      [&](const WriteProgress& progress) { seen.push_back(progress); return true; });
  ASSERT_TRUE(result.ok()) << result.file.Message();
  std::vector<Bytes> expected = SourceRecords();
  expected[1] = RecordOf(10, 2, 40);
  expected.erase(expected.begin() + 4);
  const Bytes written = ReadFileBytes(dir / "file.dat");
  EXPECT_TRUE(written == FileOf(expected));
  EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"file.dat"});
  // One report per record, the last at the file's end.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.back().records_written, 5u);
  EXPECT_EQ(seen.back().record_count, 5u);
  EXPECT_EQ(seen.back().bytes_written, static_cast<std::int64_t>(written.size()));
}

TEST(DatEdit, APlanOfNewRecordsMakesEachWhenItsTurnComes) {
  TempDir dir;
  DatEditPlan plan;
  int made = 0;
  for (const Pair pair : {Pair{3, 1}, Pair{3, 2}, Pair{4, 0}}) {
    plan.Insert(plan.records().size(), pair.group, pair.image, [&made, pair] {
      ++made;
      return MadeRecord{RecordOf(pair.group, pair.image), {}};
    });
  }
  EXPECT_EQ(made, 0);
  const DatWriteResult result = WriteDatArchive(nullptr, plan, dir / "new.dat");
  ASSERT_TRUE(result.ok()) << result.file.Message();
  EXPECT_EQ(made, 3);
  EXPECT_TRUE(ReadFileBytes(dir / "new.dat") == FileOf({RecordOf(3, 1), RecordOf(3, 2), RecordOf(4, 0)}));
}

// Whatever stops a write, the old file stays as it was and nothing else is
// left in its folder.
TEST(DatEdit, AWriteThatStopsLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  // A record larger than a copy piece (18 MB), so that a cancel and a full
  // disk can fall inside it.
  std::vector<Bytes> records = SourceRecords();
  records[2] = RecordOf(10, 3, 3000);
  const Bytes original = FileOf(records);
  ASSERT_GT(static_cast<std::int64_t>(original.size()), kCopyPieceSize);
  WriteFileBytes(dir / "file.dat", original);

  struct Case {
    const char* name;
    std::function<void(DatEditPlan&)> edit;
    ProgressHook progress;
    std::optional<unsigned long> size_limit;  // POSIX only
    ArchiveWriteStatus status = ArchiveWriteStatus::Ok;
    std::string_view step = {};
  };
  std::vector<Case> cases = {
      {"a cancel at the first record", [](DatEditPlan&) {}, [](const WriteProgress&) { return false; },
       std::nullopt, ArchiveWriteStatus::Ok, "cancel"},
      {"a cancel inside a long copy", [](DatEditPlan&) {},
       [](const WriteProgress& p) { return p.bytes_written < kCopyPieceSize; }, std::nullopt,
       ArchiveWriteStatus::Ok, "cancel"},
      {"a record whose maker fails",
       [](DatEditPlan& p) { p.Replace(4, [] { return MadeRecord{{}, "no picture"}; }); }, {},
       std::nullopt, ArchiveWriteStatus::RecordNotMade},
      {"a record of another pair", [](DatEditPlan& p) { p.Replace(4, RecordOf(30, 1)); }, {},
       std::nullopt, ArchiveWriteStatus::BadNewRecord},
      {"a record cut short",
       [](DatEditPlan& p) {
         Bytes cut = RecordOf(30, 0);
         cut.pop_back();
         p.Replace(4, cut);
       },
       {}, std::nullopt, ArchiveWriteStatus::BadNewRecord},
      {"a group split by another", [](DatEditPlan& p) { p.Insert(0, 20, 1, RecordOf(20, 1)); }, {},
       std::nullopt, ArchiveWriteStatus::GroupsNotContiguous},
      {"a group split by a move", [](DatEditPlan& p) { p.Move(0, 4); }, {}, std::nullopt,
       ArchiveWriteStatus::GroupsNotContiguous},
      {"a group split by a renumbering", [](DatEditPlan& p) { p.SetHead(1, {20, 1, 0, 0}); }, {},
       std::nullopt, ArchiveWriteStatus::GroupsNotContiguous},
  };
#ifndef _WIN32
  cases.push_back({"a full disk at the first byte", [](DatEditPlan&) {}, {}, 0ul,
                   ArchiveWriteStatus::Ok, "write"});
  cases.push_back({"a full disk inside a copy", [](DatEditPlan&) {}, {}, 15ul << 20,
                   ArchiveWriteStatus::Ok, "write"});
  cases.push_back({"a full disk at a new record", [](DatEditPlan& p) { p.Replace(5, RecordOf(30, 7, 800)); },
                   {}, static_cast<unsigned long>(original.size()), ArchiveWriteStatus::Ok, "write"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened opened = Open(dir / "file.dat");
    DatEditPlan plan(opened.layout);
    c.edit(plan);
    DatWriteResult result;
    {
#ifndef _WIN32
      std::optional<velmora_test::FileSizeLimit> limit;
      if (c.size_limit) limit.emplace(*c.size_limit);
#endif
      result = WriteDatArchive(std::move(opened.source), plan, dir / "file.dat", c.progress);
    }
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.file.step, c.step) << result.file.Message();
    EXPECT_EQ(result.cancelled(), c.step == "cancel");
    if (c.status == ArchiveWriteStatus::RecordNotMade) {
      EXPECT_EQ(result.record_error, "no picture");
    }
    EXPECT_TRUE(ReadFileBytes(dir / "file.dat") == original);
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"file.dat"});
  }
}

// A source that ends before the records its heads promised (a file that
// shrank since): the copy fails at "read", never writes a short record. In
// memory (copied through the buffer) and, where a file open for reading can
// be cut, as a file (the kernel's copy on Linux).
TEST(DatEdit, ASourceThatEndsEarlyFailsTheRead) {
  TempDir dir;
  const Bytes original = FileOf(SourceRecords());
  const Bytes cut(original.begin(), original.end() - 10);
  const auto layout = ReadDatArchive(original);
  ASSERT_TRUE(layout.ok());
  const DatEditPlan plan(layout.value);

  DatWriteResult result = WriteDatArchive(std::make_unique<MemorySource>(cut), plan, dir / "out.dat");
  EXPECT_EQ(result.file.step, "read") << result.file.Message();
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
#ifndef _WIN32
  WriteFileBytes(dir / "file.dat", original);
  std::unique_ptr<ByteSource> file = OpenFileSource(dir / "file.dat");
  std::filesystem::resize_file(dir / "file.dat", cut.size());
  result = WriteDatArchive(std::move(file), plan, dir / "out.dat");
  EXPECT_EQ(result.file.step, "read") << result.file.Message();
  EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"file.dat"});
#endif
}

// A file rewritten between the reading of its heads and the write: the
// records found where the plan's were are other records, and nothing is
// written.
TEST(DatEdit, AFileRewrittenSinceItsHeadsWereReadIsRefused) {
  TempDir dir;
  WriteFileBytes(dir / "file.dat", FileOf(SourceRecords()));
  const auto layout = ReadDatArchive(ReadFileBytes(dir / "file.dat"));
  ASSERT_TRUE(layout.ok());
  DatEditPlan plan(layout.value);
  plan.Remove(0);
  std::vector<Bytes> rewritten = SourceRecords();
  rewritten[2] = RecordOf(10, 3, 4);  // every record after it moves
  WriteFileBytes(dir / "file.dat", FileOf(rewritten));
  const DatWriteResult result = WriteDatArchive(OpenFileSource(dir / "file.dat"), plan, dir / "out.dat");
  EXPECT_EQ(result.status, ArchiveWriteStatus::SourceChanged);
  EXPECT_EQ(result.record, 1u);  // (10, 3), first once (10, 1) is removed: its head is longer now
  EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"file.dat"});
}

}  // namespace
}  // namespace datfile
