// Saving whole or not at all: the target keeps its old bytes whatever step
// fails, and no temporary file is left behind.
#include "datfile/atomic_file.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datfile/byte_source.h"
#include "file_size_limit.h"
#include "fixtures.h"

namespace {

using datfile::SyncMode;
using datfile::WriteFileAtomically;
using velmora_test::TempDir;

// Byte k is seed + 7k modulo 256, so Pattern(4, 9) is 9, 16, 23, 30. Neighbouring bytes differ,
// and the sequence repeats only after 256 bytes, so content that is shifted or cut short compares
// unequal.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(seed + k * 7);
  return bytes;
}

using velmora_test::FolderEntries;
using velmora_test::ReadFileBytes;
using velmora_test::WriteFileBytes;

TEST(AtomicFile, WritesANewFileAndReplacesAnOldOneWhole) {
  TempDir dir;
  const auto target = dir / "picture.bmp";
  for (const SyncMode sync : {SyncMode::Sync, SyncMode::Deferred}) {
    // The sizes shrink so that each save after the first replaces a longer file: a tail of the old
    // bytes left behind would show in the comparison. The Deferred pass starts from the empty file
    // that the Sync pass ends with.
    for (const std::size_t size : {std::size_t{5000}, std::size_t{300}, std::size_t{0}}) {
      SCOPED_TRACE(size);
      const auto bytes = Pattern(size, static_cast<std::uint8_t>(size));
      const auto result = WriteFileAtomically(target, bytes, sync);
      ASSERT_TRUE(result.ok()) << result.Message();
      EXPECT_EQ(ReadFileBytes(target), bytes);
      EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"picture.bmp"});
    }
  }
  EXPECT_TRUE(datfile::SyncFileSystem(dir.path()).ok());
}

TEST(AtomicFile, ThroughALinkReplacesTheFileItNames) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so on Windows the lines below are compiled but not run.
  GTEST_SKIP() << "creating links needs a privilege on Windows";
#endif
  TempDir dir;
  WriteFileBytes(dir / "real.bmp", {'o', 'l', 'd'});
  // The link holds a relative name, which is resolved against the link's own folder and not the
  // working directory.
  std::filesystem::create_symlink("real.bmp", dir / "link.bmp");
  const auto bytes = Pattern(100, 1);
  ASSERT_TRUE(WriteFileAtomically(dir / "link.bmp", bytes).ok());
  // Renaming onto the link's own path would turn it into a plain file and leave real.bmp with its
  // old bytes; this check and the next rule that out.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bmp"));
  EXPECT_EQ(ReadFileBytes(dir / "real.bmp"), bytes);
  EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"link.bmp", "real.bmp"}));
}

TEST(AtomicFile, AFailedStepLeavesTheTargetAsItWasAndNoTemporaryFile) {
  TempDir dir;
  const std::vector<std::uint8_t> old_bytes = Pattern(300, 9);
  WriteFileBytes(dir / "old.bmp", old_bytes);
  std::filesystem::create_directories(dir / "taken.bmp");
  WriteFileBytes(dir / "taken.bmp" / "inside", {'k'});
  struct Case {
    const char* name;
    std::filesystem::path target;
    std::optional<unsigned long> size_limit;  // a full disk's stand-in (POSIX only)
    std::string_view step;
  };
  // The first two cases fail at opposite ends: the folder "missing" is never made, so not even the
  // temporary can be created, while for taken.bmp the failure comes only when the finished file is
  // to take the folder's name.
  std::vector<Case> cases = {
      {"a folder that does not exist", dir / "missing" / "a.bmp", std::nullopt, "create"},
      {"a name taken by a folder", dir / "taken.bmp", std::nullopt, "rename"},
  };
#ifndef _WIN32
  // The limit of 200 lies below the 2000 bytes written, so the write stops part way while old.bmp
  // still holds its 300 bytes. In the next case nothing exists under new.bmp beforehand, and
  // nothing may appear there.
  cases.push_back({"a write refused after 200 bytes", dir / "old.bmp", 200ul, "write"});
  cases.push_back({"a write refused at the first byte", dir / "new.bmp", 0ul, "write"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    datfile::FileWriteResult result;
    {
#ifndef _WIN32
      // Declared inside the inner braces so that the limit is destroyed before the checks below
      // and before the next case.
      std::optional<velmora_test::FileSizeLimit> limit;
      if (c.size_limit) limit.emplace(*c.size_limit);
#endif
      result = WriteFileAtomically(c.target, Pattern(2000, 3));
    }
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.step, c.step) << result.Message();
    // rfind with position 0 can match only at the start, so the message must begin with the step's
    // name, as in "write: ".
    EXPECT_EQ(result.Message().rfind(std::string(c.step) + ": ", 0), 0u);
    EXPECT_EQ(ReadFileBytes(dir / "old.bmp"), old_bytes);
    EXPECT_EQ(ReadFileBytes(dir / "taken.bmp" / "inside"), std::vector<std::uint8_t>{'k'});
    // Checked after every case: neither "missing" nor new.bmp may have come into being.
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"old.bmp", "taken.bmp"}));
  }
}

// The writer in pieces: appended bytes, a range copied from a file and from
// memory, a header overwritten last, then one commit.
TEST(AtomicFileWriter, AppendsCopiesAndOverwritesThenCommitsWhole) {
  TempDir dir;
  const auto source_bytes = Pattern(3 << 20, 5);  // more than the copy buffer
  WriteFileBytes(dir / "source.bin", source_bytes);
  datfile::FileWriteResult result;
  {
    // result is declared outside the braces because it is read after the writer is gone; the
    // folder is then listed with the writer already destroyed.
    const auto writer = datfile::AtomicFileWriter::Create(dir / "out.bin", SyncMode::Sync, result);
    ASSERT_TRUE(writer) << result.Message();
    ASSERT_TRUE(writer->Write(Pattern(10, 1)).ok());
    const auto file = datfile::OpenFileSource(dir / "source.bin");
    ASSERT_TRUE(writer->CopyFrom(*file, 100, 2 << 20).ok());
    datfile::MemorySource memory(source_bytes);
    ASSERT_TRUE(writer->CopyFrom(memory, 7, (1 << 20) + 3).ok());
    // Replaces bytes 2 to 5 of the first ten with 9, 16, 23, 30; the file's length stays the same.
    ASSERT_TRUE(writer->WriteAt(2, Pattern(4, 9)).ok());
    EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);  // the source and the temporary, no out.bin yet
    result = writer->Commit();
  }
  ASSERT_TRUE(result.ok()) << result.Message();
  // The expected file is built by hand in the same order: 10 + 2097152 + 1048579 = 3145741 bytes.
  std::vector<std::uint8_t> expected = Pattern(10, 1);
  const auto header = Pattern(4, 9);
  std::copy(header.begin(), header.end(), expected.begin() + 2);
  expected.insert(expected.end(), source_bytes.begin() + 100, source_bytes.begin() + 100 + (2 << 20));
  expected.insert(expected.end(), source_bytes.begin() + 7, source_bytes.begin() + 7 + (1 << 20) + 3);
  EXPECT_TRUE(ReadFileBytes(dir / "out.bin") == expected);
  EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"out.bin", "source.bin"}));
}

// After a failed step every later one fails the same way, and the writer
// left unfinished removes its temporary file.
TEST(AtomicFileWriter, AFailureStaysAndAnUnfinishedWriterLeavesNothing) {
  TempDir dir;
  const auto old_bytes = Pattern(300, 9);
  WriteFileBytes(dir / "old.bin", old_bytes);
  datfile::FileWriteResult result;
  {
    const auto writer = datfile::AtomicFileWriter::Create(dir / "old.bin", SyncMode::Sync, result);
    ASSERT_TRUE(writer);
    const auto short_bytes = Pattern(100, 3);  // the source only views them
    datfile::MemorySource short_source(short_bytes);
    // Asks for 200 bytes from a source of 100, so the copy fails in its "read" step.
    const auto failed = writer->CopyFrom(short_source, 0, 200);
    EXPECT_EQ(failed.step, "read");
    // This write would be valid by itself; it reports "read" because the earlier failure sticks.
    // Commit has to refuse as well, or the incomplete content would replace old.bin.
    EXPECT_EQ(writer->Write(Pattern(5, 1)).step, "read");
    EXPECT_EQ(writer->Commit().step, "read");
  }
  {
    // The first writer is destroyed by now. This one has no failure at all, so what keeps old.bin
    // unchanged is only the absence of Commit.
    const auto writer = datfile::AtomicFileWriter::Create(dir / "old.bin", SyncMode::Sync, result);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->Write(Pattern(50, 2)).ok());
  }  // never committed
  EXPECT_EQ(ReadFileBytes(dir / "old.bin"), old_bytes);
  EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"old.bin"});
}

}  // namespace
