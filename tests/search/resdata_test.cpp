// RESDATA.TXT read bounded with a message per broken line, and the game's
// view of a pair: its files in the list's order, the first listed one drawn.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>

#include "search_fixtures.h"
#include "workbench/discovery/resdata.h"
#include "workbench/search/game_view.h"

namespace velmora_test {
namespace {

using velmora::FindResdataList;
using velmora::GameViewOf;
using velmora::InstallIndex;
using velmora::IsShadowed;
using velmora::ParseResdata;
using velmora::ReadResdata;
using velmora::ResdataList;

// Passes the characters on as bytes, so the CRLF and LF line ends that the tests mix reach the
// parser as written.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Turns each problem into "line: text", so one comparison checks the messages, their line numbers
// and their order, and also that there are no others.
std::vector<std::string> Problems(const ResdataList& list) {
  std::vector<std::string> lines;
  for (const auto& p : list.problems) lines.push_back(std::to_string(p.line) + ": " + p.text.toStdString());
  return lines;
}

// Three kinds of line are told apart: comments and blanks are passed over in silence, names that
// cannot be used give a problem and no entry, and a well-formed name whose file is absent gives
// both a problem and an entry.
TEST(Resdata, ReadsTheListInOrderMatchingNamesWithoutCaseAndSayingEachFaultOnce) {
  TempDir game;
  ASSERT_TRUE(WriteDat(game / "Resdata/Planet.dat", {{6104, 0}}));
  ASSERT_TRUE(WriteDat(game / "Resdata/planet_hd.dat", {{6104, 0}}));
  const std::string long_name(300, 'a');
  WriteText(game / "RESDATA.TXT",
            "; the game's files\r\n"
            "resdata\\PLANET_HD.DAT\r\n"
            "\r\n"
            "  Resdata\\planet.dat  \r\n"
            "# Resdata\\commented.dat\r\n"
            "Resdata\\Missing.dat\r\n"
            "Resdata\\Planet.dat\r\n"
            "Resdata\\Missing.dat\r\n"
            "C:\\Games\\XWA\\Resdata\\abs.dat\r\n" +
                long_name + "\r\n"
            "Resdata\\a|b.dat\n"
            "Resdata\\\n"
            "// done");
  // The list is found from the data folder as well as from the game's folder that holds it, so a
  // user may open either one.
  EXPECT_EQ(FindResdataList(QPathOf(game / "Resdata")), QPathOf(game / "RESDATA.TXT"));
  EXPECT_EQ(FindResdataList(QPathOf(game.path())), QPathOf(game / "RESDATA.TXT"));
  const ResdataList list = ReadResdata(QPathOf(game / "RESDATA.TXT"));
  // Cleaned so that the comparison below does not depend on how the temporary folder's path is
  // spelled.
  const QString root = QDir::cleanPath(QPathOf(game.path()));
  ASSERT_EQ(list.entries.size(), 3u);
  EXPECT_EQ(list.entries[0].line, 2);
  EXPECT_EQ(list.entries[0].path, root + "/Resdata/planet_hd.dat");
  EXPECT_EQ(list.entries[1].line, 4);
  // The written form loses the spaces around it but keeps its backslash and case, while the path
  // carries the name as it is on disk.
  EXPECT_EQ(list.entries[1].written, QStringLiteral("Resdata\\planet.dat"));
  EXPECT_EQ(list.entries[1].path, root + "/Resdata/Planet.dat");
  EXPECT_EQ(list.entries[2].line, 6);
  // An empty path marks a listed file that is not there; check for it before opening an entry.
  EXPECT_EQ(list.entries[2].path, QString());
  EXPECT_EQ(Problems(list),
            (std::vector<std::string>{
                "6: 'Resdata\\Missing.dat' is missing",
                "7: 'Resdata\\Planet.dat' is listed again (first at line 4)",
                "8: 'Resdata\\Missing.dat' is listed again (first at line 6)",
                "9: 'C:\\Games\\XWA\\Resdata\\abs.dat' is not a name relative to the game's folder",
                "10: too long for a file name (300 characters, at most 259)",
                "11: holds a character a file name cannot have (code 124)",
                "12: 'Resdata\\' names a folder, not a file"}));
}

TEST(Resdata, ReadingIsBoundedAndAMissingListIsOneProblem) {
  TempDir game;
  ASSERT_TRUE(WriteDat(game / "resdata/a.dat", {{1, 0}}));
  std::string big = "resdata\\a.dat\n";
  // Pads with line breaks to 4096 bytes past the limit. Blank lines raise no problem, so the one
  // about size stands alone, and the name at the start must still be read.
  big.resize(static_cast<std::size_t>(velmora::kMaxResdataBytes) + 4096, '\n');
  WriteText(game / "resdata.txt", big);
  const ResdataList list = ReadResdata(QPathOf(game / "resdata.txt"));
  ASSERT_EQ(list.entries.size(), 1u);
  ASSERT_EQ(list.problems.size(), 1u);
  EXPECT_EQ(list.problems[0].line, 0);
  EXPECT_TRUE(list.problems[0].text.startsWith(QStringLiteral("larger than")));

  const ResdataList none = ReadResdata(QPathOf(game / "nope.txt"));
  ASSERT_EQ(none.problems.size(), 1u);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(FindResdataList(QPathOf(game / "resdata")), QPathOf(game / "resdata.txt"));
  // With no list to be found the answer is an empty string, not a guessed path.
  TempDir bare;
  EXPECT_EQ(FindResdataList(QPathOf(bare.path())), QString());
}

// hd.dat listed before planet.dat; mission.dat not listed at all.
struct GameInstall {
  TempDir game;
  InstallIndex index;
  ResdataList list;
  QString folder;
  // The steps depend on each other: the files must exist before the search fills the index, and
  // before the list is read, since reading it looks each name up on disk.
  GameInstall() {
    // The pairs are spread on purpose: 6104/0 is in all three files, 6010/0 in planet.dat and the
    // unlisted mission.dat, and 6104/1 in planet.dat alone.
    WriteDat(game / "resdata/planet.dat", {{6104, 0}, {6104, 1}, {6010, 0}});
    WriteDat(game / "resdata/hd.dat", {{6104, 0, 8}});
    WriteDat(game / "resdata/mission.dat", {{6104, 0}, {6010, 0}});
    WriteText(game / "Resdata.txt", "Resdata\\hd.dat\nResdata\\planet.dat\n");
    // The search starts in the data folder, so the index holds bare names such as hd.dat, while
    // the list's entries have full paths. GameViewOf is given this folder along with both.
    folder = QPathOf(game / "resdata");
    velmora::InstallSearchHooks hooks;
    hooks.found = [this](std::vector<velmora::FoundRecord> records) {
      for (const auto& r : records) index.Add(r);
    };
    velmora::SearchInstall(folder, {}, hooks);
    list = ReadResdata(FindResdataList(folder));
  }
};

TEST(GameView, TheFirstListedHolderIsDrawnAndTheOthersAreShadowed) {
  GameInstall install;
  const auto view = GameViewOf(install.index, install.list, install.folder, 6104, 0);
  ASSERT_EQ(view.files.size(), 3u);
  EXPECT_EQ(view.files[0].file, QStringLiteral("hd.dat"));
  EXPECT_EQ(view.files[0].list_line, 1);
  EXPECT_EQ(view.files[1].file, QStringLiteral("planet.dat"));
  EXPECT_EQ(view.files[1].list_line, 2);
  EXPECT_EQ(view.files[2].file, QStringLiteral("mission.dat"));
  EXPECT_EQ(view.files[2].list_line, 0);
  // The winner is an index into view.files. An empty optional does not equal 0u, so this also
  // checks that there is a winner.
  ASSERT_EQ(view.winner, 0u);
  EXPECT_FALSE(IsShadowed(view, QStringLiteral("hd.dat")));
  EXPECT_TRUE(IsShadowed(view, QStringLiteral("planet.dat")));
  EXPECT_TRUE(IsShadowed(view, QStringLiteral("mission.dat")));
  EXPECT_EQ(velmora::GameViewText(view),
            QStringLiteral("hd.dat (drawn, line 1), planet.dat (line 2), mission.dat (not listed)"));

  // A pair only planet.dat holds among the listed files: it wins over the
  // unlisted mission.dat; one no listed file holds has no winner.
  const auto own = GameViewOf(install.index, install.list, install.folder, 6010, 0);
  ASSERT_EQ(own.winner, 0u);
  EXPECT_EQ(own.files[own.winner.value()].file, QStringLiteral("planet.dat"));
  EXPECT_TRUE(IsShadowed(own, QStringLiteral("mission.dat")));
  // Planet.dat is both the only holder and a listed file, so it wins and cannot be shadowed.
  const auto single = GameViewOf(install.index, install.list, install.folder, 6104, 1);
  EXPECT_FALSE(IsShadowed(single, QStringLiteral("planet.dat")));
}

// Without a list there is no order to decide by, so the view still shows the holders but picks
// none, and a file counts as shadowed only when another one has won.
TEST(GameView, WithoutAListTheFilesAreShownAndNoneIsNamedTheWinner) {
  GameInstall install;
  const auto view = GameViewOf(install.index, ResdataList{}, install.folder, 6104, 0);
  ASSERT_EQ(view.files.size(), 3u);
  EXPECT_FALSE(view.winner.has_value());
  EXPECT_FALSE(IsShadowed(view, QStringLiteral("planet.dat")));
}

}  // namespace
}  // namespace velmora_test
