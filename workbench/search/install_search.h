// The search over an install: every .dat file under a folder (its
// subfolders too, for installs that keep .dat files beside resdata), read by
// its record heads only, never a pixel. Results come file by file as each is
// read, so that a window shows the first ones while the rest are read, and a
// cancel is taken between files. A file or folder that cannot be read is said
// once and the rest searched. The window's search bar and velmora-dat find
// call the same function; the index of the game's view is built on it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "workbench/search/filter.h"

namespace velmora {

// Something that could not be searched: a folder that could not be listed, a
// file that could not be opened, or one whose chain of records breaks (its
// records before the break are still searched).
struct SearchProblem {
  QString path;  // under the searched folder, "/"-separated ("" for the folder itself)
  QString text;
};

// How far the walk goes: an install keeps its .dat files in resdata\ and a
// few folders beside or below it, while a folder opened by mistake (a home
// folder) could hold millions of entries. Folders deeper than this below the
// searched one are not entered; past the entry cap the walk stops, said once.
inline constexpr int kMaxSearchDepth = 4;
inline constexpr std::size_t kMaxSearchEntries = 200000;

// The .dat files (any case; a folder so named is searched as a folder) under
// `folder`, "/"-separated and relative to it: a folder's files in name order,
// then its subfolders' in name order. Folders that cannot be listed, and a
// walk cut short, go to `problems`. Links to folders are not followed (a
// loop would never end).
QStringList DatFilesUnder(const QString& folder, std::vector<SearchProblem>* problems);

struct InstallSearchHooks {
  // The matching records of one file, in record order; called once per file
  // that has any, in the order of DatFilesUnder.
  std::function<void(std::vector<FoundRecord> records)> found;
  std::function<void(const SearchProblem&)> problem;
  // Asked before each file: true stops the search there.
  std::function<bool()> cancelled;
  // Whether a record has an unsaved edit (the edited term); none without it.
  std::function<bool(const FoundRecord&)> edited;
  // Before each file: files done of total.
  std::function<void(std::size_t done, std::size_t total)> progress;
};

struct InstallSearchSummary {
  std::size_t files = 0;      // .dat files found
  std::size_t searched = 0;   // of them, read (whole or up to a break)
  std::size_t records = 0;    // record heads read
  std::size_t matches = 0;
  std::size_t problems = 0;
  bool cancelled = false;
};

InstallSearchSummary SearchInstall(const QString& folder, const SearchFilter& filter,
                                   const InstallSearchHooks& hooks);

// Which files of an install hold each (GroupId, ImageId): the index of the
// game's view, built from a search without terms.
class InstallIndex {
 public:
  struct Holder {
    QString file;
    int ordinal = 0;  // the first record of the pair in that file
  };
  void Add(const FoundRecord& record);
  // The files holding the pair, in the order they were added.
  std::vector<Holder> Holders(std::uint16_t group, std::uint16_t image) const;
  std::size_t size() const { return pairs_.size(); }

 private:
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<Holder>> pairs_;
};

}  // namespace velmora
