// Finding the game's resource folder wherever players install it. The
// candidates, in order; the first that names an existing folder wins:
//
//   1. The "Executable" value of the game's key and the folder rule of
//      resource_folder.h: on Windows from the registry (32-bit view, then the
//      64-bit view when the 32-bit one lacks the key), elsewhere from the Wine
//      prefix's system.reg mapped into the prefix. When it names an existing
//      folder everything is as it always was.
//   2. The same key's "Install Path" value, a folder: that folder + resdata.
//   3. Steam (app 361670). Windows: the uninstall entry "Steam App 361670"
//      (InstallLocation), then Steam's libraries. Elsewhere the Steam roots
//      under the home folder (SteamRootsUnder). Each root is a library and
//      lists more in steamapps/libraryfolders.vdf; a library whose
//      steamapps/appmanifest_361670.acf exists gives
//      steamapps/common/<installdir>/resdata, and away from Windows its
//      Proton prefix steamapps/compatdata/361670/pfx is read with rules 1
//      and 2 as well.
//   4. Otherwise the relative "resdata\" of the folder rule, as a missing
//      value gives it (the empty path when "Executable" has the wrong type:
//      the current folder, as before).
//
// Folder and file names match without regard to case on every host; the
// name found on disk is used. Each candidate is recorded with the reason it
// was taken or passed over, for VELMORA_TRACE_DISCOVERY=1 and --where.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include <vector>

namespace velmora {

inline constexpr int kSteamAppId = 361670;

struct DiscoveryStep {
  QString rule;       // which rule and where it looked
  QString candidate;  // the folder (or file) it looked at
  QString verdict;    // "taken", or why it was passed over
  bool taken = false;
};

struct Discovery {
  QString resDataDir;  // host form, ending in "/", or empty (the current folder)
  bool found = false;  // a rule named an existing folder; false: rule 4
  std::vector<DiscoveryStep> steps;

  // One line per step: "velmora: <rule>: <candidate>: <verdict>".
  QString Trace() const;
};

// What the search reads besides the registry; tests point it at fake homes.
struct DiscoverySources {
  QString winePrefix;      // rules 1 and 2 away from Windows
  QStringList steamRoots;  // rule 3's roots, in order
  QDir current = QDir::current();  // what relative folders are taken against
};

// The three places a Steam client keeps its root under a home folder: the
// ~/.steam/steam link, ~/.local/share/Steam and the Flatpak client's.
QStringList SteamRootsUnder(const QString& home);

// The sources of this process: the Wine prefix from the environment and the
// roots under the home folder; on Windows the Steam roots from the registry.
DiscoverySources DiscoverySourcesFromEnvironment();

// `relative` ("/"-separated) under `base`, each component matched without
// case against what exists; a component that matches nothing, and the rest
// after it, stay as written. No trailing separator is added.
QString MatchHostPath(const QString& base, QStringView relative);

Discovery DiscoverResDataDir(const DiscoverySources& sources);

// Whether VELMORA_TRACE_DISCOVERY asks for the trace (set and not "0").
bool DiscoveryTraceRequested();

// ResDataDir for this process, as DiscoverResDataDir finds it with the
// environment's sources; the trace goes to stderr when it is requested.
QString ReadResDataDir();

}  // namespace velmora
