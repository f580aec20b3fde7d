// The search over an install: every .dat under a folder, file by file, from
// the heads only; cancellable; each bad file said once and the rest searched.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include "search_fixtures.h"
#include "workbench/search/install_search.h"

namespace velmora_test {
namespace {

using velmora::FoundRecord;
using velmora::InstallIndex;
using velmora::InstallSearchHooks;
using velmora::ParseFilter;
using velmora::SearchInstall;
using velmora::SearchProblem;

// resdata/ with three files (one named in capitals), a mission folder, and a
// file that is not a .dat.
void WriteInstall(const TempDir& dir) {
  // Each inner list is group, image and optionally a width. The tests' totals rest on this set:
  // six records in four files, four of them in group 6104, and pair 6104/0 held by two files.
  // Changing it means redoing those counts.
  ASSERT_TRUE(WriteDat(dir / "resdata/planet.dat", {{6104, 0}, {6104, 1}, {6010, 0}}));
  ASSERT_TRUE(WriteDat(dir / "resdata/PLANET_HD.DAT", {{6104, 0, 16}}));
  ASSERT_TRUE(WriteDat(dir / "resdata/hud.dat", {{12000, 3}}));
  ASSERT_TRUE(WriteDat(dir / "missions/m1/art.dat", {{6104, 1}}));
  WriteFileBytes(dir / "resdata/readme.txt", {'h', 'i'});
}

// Keeps batches apart instead of joining them, so tests can check how results are grouped by file
// as well as what was found.
struct Collected {
  std::vector<std::vector<FoundRecord>> batches;
  std::vector<SearchProblem> problems;
  // The returned hooks hold a pointer to this object, so it must stay in place and alive until the
  // search that uses them has returned.
  InstallSearchHooks Hooks() {
    InstallSearchHooks hooks;
    hooks.found = [this](std::vector<FoundRecord> records) { batches.push_back(std::move(records)); };
    hooks.problem = [this](const SearchProblem& problem) { problems.push_back(problem); };
    return hooks;
  }
  // Flattens the batches in order of delivery to lines of file, ordinal and group/image, such as
  // "resdata/planet.dat 2 6104/1".
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& batch : batches) {
      for (const FoundRecord& r : batch) {
        lines.push_back(r.file.toStdString() + " " + std::to_string(r.entry.ordinal) + " " +
                        std::to_string(r.entry.GroupId) + "/" + std::to_string(r.entry.ImageId));
      }
    }
    return lines;
  }
};

// hud.dat is searched but has no match, hence four files searched and only three batches. The
// names are ordered with case: PLANET_HD.DAT comes before planet.dat because capitals sort first,
// whereas ignoring case would reverse them, '.' sorting before '_'.
TEST(InstallSearch, FindsEveryDatUnderTheFolderFileByFileInNameOrder) {
  TempDir dir;
  WriteInstall(dir);
  Collected got;
  const auto summary =
      SearchInstall(QPathOf(dir.path()), ParseFilter(QStringLiteral("group:6104")).filter, got.Hooks());
  // One batch per file that has matches, in the walk's order: a folder's files
  // by name, then its subfolders.
  ASSERT_EQ(got.batches.size(), 3u);
  EXPECT_EQ(got.Lines(), (std::vector<std::string>{"missions/m1/art.dat 1 6104/1",
                                                   "resdata/PLANET_HD.DAT 1 6104/0",
                                                   "resdata/planet.dat 1 6104/0",
                                                   "resdata/planet.dat 2 6104/1"}));
  EXPECT_EQ(got.batches[0][0].encoding, datfile::ImageEncoding::Format24);
  // Width 16 was given to the PLANET_HD.DAT record alone, so this shows that the head's values
  // reach the found record.
  EXPECT_EQ(got.batches[1][0].entry.width, 16);
  EXPECT_TRUE(got.problems.empty());
  EXPECT_EQ(summary.files, 4u);
  EXPECT_EQ(summary.searched, 4u);
  // Counts the records read, matching or not; matches counts those that passed the filter.
  EXPECT_EQ(summary.records, 6u);
  EXPECT_EQ(summary.matches, 4u);
  EXPECT_FALSE(summary.cancelled);
}

TEST(InstallSearch, BrokenFilesAreSaidOnceAndTheRestIsSearched) {
  TempDir dir;
  WriteInstall(dir);
  // A file whose last record head is cut short keeps the records before it;
  // one too short for a header yields none; a folder named like a .dat file
  // is searched as a folder.
  std::vector<std::uint8_t> bytes = ReadFileBytes(dir / "resdata/planet.dat");
  // The cut leaves the first two records whole, so ordinal 2, pair 6104/1, must still be found in
  // cut.dat although the file is also reported as a problem.
  bytes.resize(bytes.size() - 70);  // into the third record's head
  const auto last_record = bytes.size();
  WriteFileBytes(dir / "resdata/cut.dat", bytes);
  WriteFileBytes(dir / "resdata/tiny.dat", {1, 2, 3});
  // The folder's name ends in .dat, yet only the file inside it counts: four files from
  // WriteInstall plus cut.dat, tiny.dat and inner.dat make the seven expected below.
  ASSERT_TRUE(WriteDat(dir / "resdata/odd.dat/inner.dat", {{6104, 7}}));
  (void)last_record;
  Collected got;
  const auto summary =
      SearchInstall(QPathOf(dir.path()), ParseFilter(QStringLiteral("group:6104")).filter, got.Hooks());
  // Fatal, so that the two elements read next exist. Problems arrive in walk order, with paths
  // relative to the searched folder.
  ASSERT_EQ(got.problems.size(), 2u);
  EXPECT_EQ(got.problems[0].path, QStringLiteral("resdata/cut.dat"));
  EXPECT_EQ(got.problems[1].path, QStringLiteral("resdata/tiny.dat"));
  const auto lines = got.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "resdata/cut.dat 2 6104/1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "resdata/odd.dat/inner.dat 1 6104/7"), lines.end());
  EXPECT_EQ(summary.problems, 2u);
  EXPECT_EQ(summary.files, 7u);
}

TEST(InstallSearch, TheWalkStopsAtItsDepth) {
  TempDir dir;
  std::filesystem::path deep = dir.path();
  // Builds one chain of nested folders with a file in each, going one level past the limit so that
  // exactly one file must be left out.
  for (int level = 1; level <= velmora::kMaxSearchDepth + 1; ++level) {
    deep /= "l" + std::to_string(level);
    ASSERT_TRUE(WriteDat(deep / "x.dat", {{1, static_cast<std::uint16_t>(level)}}));
  }
  const QStringList files = velmora::DatFilesUnder(QPathOf(dir.path()), nullptr);
  ASSERT_EQ(files.size(), velmora::kMaxSearchDepth);
  // A file n folders down has n slashes in its relative path: l1/l2/x.dat is at depth 2 and has
  // two. The last file returned must therefore sit exactly at the limit, which shows that the
  // limit itself is still searched.
  EXPECT_EQ(files.back().count(u'/'), velmora::kMaxSearchDepth);
}

// The problem concerns the searched folder itself, so its relative path is empty. A missing folder
// must be reported, or it would look the same as an install without .dat files.
TEST(InstallSearch, MissingFolderIsOneProblemAndNoResult) {
  TempDir dir;
  Collected got;
  const auto summary = SearchInstall(QPathOf(dir / "nothing-here"), {}, got.Hooks());
  ASSERT_EQ(got.problems.size(), 1u);
  EXPECT_EQ(got.problems[0].path, QString());
  EXPECT_TRUE(got.batches.empty());
  EXPECT_EQ(summary.files, 0u);
}

TEST(InstallSearch, CancelStopsBetweenFilesKeepingWhatWasDelivered) {
  TempDir dir;
  WriteInstall(dir);
  Collected got;
  InstallSearchHooks hooks = got.Hooks();
  // The empty filter used here matches every record, so each file delivers one batch. The hook
  // turns true once the second has arrived, and the search must stop before it reads the third of
  // the four files.
  hooks.cancelled = [&got] { return got.batches.size() >= 2; };
  const auto summary = SearchInstall(QPathOf(dir.path()), {}, hooks);
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(got.batches.size(), 2u);
  EXPECT_EQ(summary.searched, 2u);
}

TEST(InstallSearch, EditedTermAsksTheHookForEachRecord) {
  TempDir dir;
  WriteInstall(dir);
  Collected got;
  InstallSearchHooks hooks = got.Hooks();
  // Only the search's caller knows which records have unsaved edits, so the term is answered by
  // this hook. It says yes to one file, and that file's single record is all that may be found.
  hooks.edited = [](const FoundRecord& r) { return r.file == u"resdata/hud.dat"; };
  SearchInstall(QPathOf(dir.path()), ParseFilter(QStringLiteral("edited")).filter, hooks);
  EXPECT_EQ(got.Lines(), (std::vector<std::string>{"resdata/hud.dat 1 12000/3"}));
}

TEST(InstallIndex, HoldersOfAPairInSearchOrderTheFirstRecordOfEachFile) {
  TempDir dir;
  WriteInstall(dir);
  // Pair 6104/0 stands at ordinals 1 and 3 of this file. With the two files from WriteInstall that
  // makes four records but three holders, and the holder for this file must be ordinal 1.
  ASSERT_TRUE(WriteDat(dir / "resdata/twice.dat", {{6104, 0}, {1, 1}, {6104, 0}}));
  InstallIndex index;
  InstallSearchHooks hooks;
  // The index is filled from the search's own batches, so its holders come out in the walk's
  // order. The lambda refers to index, which has to outlive the search.
  hooks.found = [&index](std::vector<FoundRecord> records) {
    for (const FoundRecord& r : records) index.Add(r);
  };
  SearchInstall(QPathOf(dir.path()), {}, hooks);
  const auto holders = index.Holders(6104, 0);
  ASSERT_EQ(holders.size(), 3u);
  EXPECT_EQ(holders[0].file, QStringLiteral("resdata/PLANET_HD.DAT"));
  EXPECT_EQ(holders[1].file, QStringLiteral("resdata/planet.dat"));
  EXPECT_EQ(holders[2].file, QStringLiteral("resdata/twice.dat"));
  EXPECT_EQ(holders[2].ordinal, 1);
  EXPECT_TRUE(index.Holders(6104, 9).empty());
}

}  // namespace
}  // namespace velmora_test
