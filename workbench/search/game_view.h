// The game's view of one picture: every file of the install that holds its
// (GroupId, ImageId), in the order the game's list loads them, and the one
// the game draws.
//
// The rule: the first listed file that holds the pair wins. The game's own
// loader is closed, but the community's hooks show it. The backdrops hook
// lets a mission "replace dat images" by listing its own files in
// <mission>_Resdata.txt: it writes those lines first and the lines of
// Resdata.txt after them into one list and hands that to the game's reader
// (JeremyAnsel/xwa_hooks, xwa_hook_backdrops/zip/readme.txt, "Usage", and
// hook_backdrops/backdrops.cpp, LoadMissionHook). A replacement listed
// before the original can only take effect if the earlier file wins. The same
// author's backdrop preview of a mission reads that combined list in order
// and keeps the first file found for each pair, skipping later ones.
// Nothing found gives `_hd` files a rule of their own: they are files like
// any other, placed by their line. A file the list does not name is not
// loaded by the game: it is shown after the listed ones and never wins.
// Within one file the first record of a pair is the one found, as the
// viewer's lookup finds it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "workbench/discovery/resdata.h"
#include "workbench/search/install_search.h"

namespace velmora {

struct GameViewFile {
  QString file;      // under the searched folder, "/"-separated
  int ordinal = 0;   // of the pair's first record in it
  int list_line = 0; // its line in the game's list; 0 when not listed
};

struct GameView {
  // Listed holders in list order, then the unlisted ones in search order.
  std::vector<GameViewFile> files;
  // Index in files of the one the game draws: nullopt without a list, or
  // when no listed file holds the pair.
  std::optional<std::size_t> winner;
};

// `folder` is the folder the index was searched from, to match its files
// with the list's.
GameView GameViewOf(const InstallIndex& index, const ResdataList& list, const QString& folder,
                    std::uint16_t group, std::uint16_t image);

// Another file's record is the one the game draws.
bool IsShadowed(const GameView& view, const QString& file);

// "planet.dat (wins), planet_hd.dat (line 4), mission.dat (not listed)".
QString GameViewText(const GameView& view);

}  // namespace velmora
