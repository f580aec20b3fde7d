// RESDATA.TXT, the game's list of the .dat files it loads: one file name a
// line, relative to the game's folder ("Resdata\Animations.dat"). Read as
// the community's hooks read the same lists (JeremyAnsel/xwa_hooks,
// `GetFileLines` in each hook's config.cpp): blank lines and lines starting
// with '#', ';' or "//" are skipped. Names are matched without case, as the
// game's file system does.
//
// The reading is bounded: at most kMaxResdataBytes are read, and a line
// longer than a Windows path can be is refused. Each broken line, each listed
// file that is missing and each file listed twice gets one message; the
// other lines are kept.
#pragma once

#include <vector>

#include <QByteArrayView>
#include <QString>

namespace velmora {

// A list is a few dozen lines; anything this large is not one.
inline constexpr qsizetype kMaxResdataBytes = qsizetype{1} << 20;
// MAX_PATH (260) less its terminating NUL.
inline constexpr qsizetype kMaxResdataLine = 259;

struct ResdataEntry {
  int line = 0;     // from 1
  QString written;  // as the list spells it
  QString path;     // on the host, absolute and cleaned; empty when not found
};

struct ResdataProblem {
  int line = 0;  // 0: the list as a whole
  QString text;
};

struct ResdataList {
  QString file;  // the list's own path; empty when the install has none
  std::vector<ResdataEntry> entries;  // in the list's order, found or not, once each
  std::vector<ResdataProblem> problems;
};

// The list named RESDATA.TXT (any case) in `folder`, else in its parent (the
// game keeps it beside resdata\, whose files it names); empty when neither
// has one.
QString FindResdataList(const QString& folder);

// The lines of a list, file names resolved against `game_folder`.
ResdataList ParseResdata(QByteArrayView bytes, const QString& game_folder);
// The list at `path`, resolved against its own folder.
ResdataList ReadResdata(const QString& path);

}  // namespace velmora
