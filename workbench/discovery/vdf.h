// Reading Valve's text KeyValues files (Steam's libraryfolders.vdf and
// appmanifest_<app>.acf), as far as finding the game needs them.
//
// The text is a list of pairs; a pair is a key followed either by a value or
// by a section in braces holding more pairs:
//
//   "libraryfolders"                       key, then a section
//   {
//     "0"
//     {
//       "path"    "/home/pilot/.local/share/Steam"    key, then a value
//       "apps"    { "361670"  "734003200" }
//     }
//     "1"   { "path"  "D:\\SteamLibrary" }
//   }
//
// A token is a quoted string ("..." with the escapes \\ \" \n \t \r, any
// other escaped character standing for itself) or an unquoted run of
// characters up to white space, a brace or a quote. "//" starts a comment
// that runs to the end of the line. A token in square brackets after a key
// or a value ("[$WIN32]") is a platform condition; it is skipped, not
// evaluated. Steam writes keys and values quoted, one pair per line; older
// libraryfolders.vdf files hold "<n>" "<path>" pairs instead of sections.
//
// The reader is bounded: nesting depth, the number of pairs and the file
// size are capped (VdfLimits), so a hostile file costs at most that much.
// Any error (an unterminated string, an unbalanced brace, a key without a
// value, a cap exceeded) refuses the whole file: callers then pass over what
// it would have given.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

struct VdfLimits {
  int max_depth = 16;       // sections inside sections
  int max_pairs = 20000;    // pairs in the whole file
  qint64 max_bytes = 1 << 22;  // a file larger than this is not read (4 MiB)
};

struct VdfNode {
  QString key;
  QString value;                 // a value pair's text; empty for a section
  std::vector<VdfNode> children; // a section's pairs, in file order
  bool section = false;

  // The first child whose key equals `key` without case (Steam's own lookup
  // ignores case), or nullptr.
  const VdfNode* Child(QStringView key) const;
  // The text of the first such child that is a value, or nullopt.
  std::optional<QString> ValueOf(QStringView key) const;
};

// Parses the text; the result is a section holding the top-level pairs.
// Text is taken as UTF-8.
std::optional<VdfNode> ParseVdf(std::string_view text, const VdfLimits& limits = {});

// Reads and parses a file; nullopt when it cannot be read, is larger than
// limits.max_bytes or does not parse.
std::optional<VdfNode> LoadVdf(const QString& path, const VdfLimits& limits = {});

// What finding the game takes from Steam's files.
//
// The library folders listed by a libraryfolders.vdf, in file order: each
// numbered entry of its "libraryfolders" section, either a section with a
// "path" value or (the older layout) a path as the value itself. Entries
// without a usable path are skipped. At most kMaxSteamLibraries are kept.
inline constexpr int kMaxSteamLibraries = 64;
std::vector<QString> SteamLibraryPaths(const VdfNode& libraryFolders);

// The "installdir" of an appmanifest's "AppState" section: the folder name
// under steamapps/common. nullopt when it is missing, empty, or not a single
// folder name ("..", "." or anything holding a separator or a drive colon):
// a manifest names a folder inside the library and nothing else.
std::optional<QString> SteamInstallDir(const VdfNode& appManifest);

}  // namespace velmora
