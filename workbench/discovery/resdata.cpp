/*
 * Locates the game's resource list, reads a bounded part of it and turns its lines into entries
 * and problems. ReadResdata hands the bytes and the list's own folder to ParseResdata, which
 * checks each line's text with LineFault before Resolve looks on the disk. A faulty or repeated
 * line leaves only a problem, while a missing file leaves both a problem and an entry with an
 * empty path. FindResdataList stands apart: the path it returns is fit to pass to ReadResdata.
 */
#include "workbench/discovery/resdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <map>

#include "workbench/discovery/resource_folder.h"

namespace velmora {
namespace {

// Each component of a relative Windows path matched without case from
// `base`; empty when one of them matches nothing.
QString Resolve(const QString& base, const QString& written) {
  QString path = QDir::cleanPath(base);
  const QStringList components = QString(written).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
  for (const QString& component : components) {
    if (component == u".") continue;
    if (component == u"..") {
      path = QDir::cleanPath(path + QStringLiteral("/.."));
      continue;
    }
    const QString found = MatchWithoutCase(path, component);
    if (found.isEmpty()) return QString();
    path += u'/' + found;
  }
  // A folder of that name does not count. The cleaned absolute path also serves ParseResdata as a
  // key, so two spellings of one file must give the same string.
  return QFileInfo(path).isFile() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : QString();
}

// Why a line cannot name a file the game could load, or empty.
QString LineFault(const QString& line) {
  // Checked first, so that the later messages, which quote the line, stay short.
  if (line.size() > kMaxResdataLine) {
    return QStringLiteral("too long for a file name (%1 characters, at most %2)")
        .arg(line.size())
        .arg(kMaxResdataLine);
  }
  for (const QChar c : line) {
    if (c.unicode() < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' ||
        c == u'*') {
      return QStringLiteral("holds a character a file name cannot have (code %1)").arg(c.unicode());
    }
  }
  if (line.contains(u':') || line.startsWith(u'\\') || line.startsWith(u'/')) {
    return QStringLiteral("'%1' is not a name relative to the game's folder").arg(line);
  }
  if (line.endsWith(u'\\') || line.endsWith(u'/')) {
    return QStringLiteral("'%1' names a folder, not a file").arg(line);
  }
  return QString();
}

}  // namespace

QString FindResdataList(const QString& folder) {
  const QString base = folder.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(folder);
  for (const QString& where : {base, QDir::cleanPath(base + QStringLiteral("/.."))}) {
    const QString name = MatchWithoutCase(where, QStringLiteral("RESDATA.TXT"));
    // A folder that happens to bear the list's name does not end the search; the parent is still
    // tried.
    if (!name.isEmpty() && QFileInfo(where + u'/' + name).isFile()) return where + u'/' + name;
  }
  return QString();
}

ResdataList ParseResdata(QByteArrayView bytes, const QString& game_folder) {
  ResdataList list;
  std::map<QString, int> seen;  // resolved path or folded name -> first line
  int number = 0;
  qsizetype at = 0;
  while (at < bytes.size()) {
    qsizetype end = at;
    while (end < bytes.size() && bytes[end] != '\n') ++end;
    // Skipped lines are counted too, so the numbers in messages agree with a text editor's.
    ++number;
    // The game's lists are ANSI text; Latin-1 keeps every byte a character.
    const QString line =
        QString::fromLatin1(bytes.sliced(at, end - at).data(), end - at).trimmed();
    at = end + 1;
    if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';') || line.startsWith(u"//")) {
      continue;
    }
    const QString fault = LineFault(line);
    if (!fault.isEmpty()) {
      list.problems.push_back({number, fault});
      continue;
    }
    const QString path = Resolve(game_folder, line);
    // A file that was not found has no path to compare, so its spelling is folded instead:
    // "Resdata/X.dat" and "resdata\x.dat" both become "resdata\x.dat".
    const QString key = path.isEmpty() ? QString(line).replace(u'/', u'\\').toLower() : path;
    // An existing key keeps its first line number, which the message below quotes.
    const auto [first, inserted] = seen.emplace(key, number);
    if (!inserted) {
      list.problems.push_back(
          {number, QStringLiteral("'%1' is listed again (first at line %2)").arg(line).arg(first->second)});
      continue;
    }
    if (path.isEmpty()) list.problems.push_back({number, QStringLiteral("'%1' is missing").arg(line)});
    list.entries.push_back({number, line, path});
  }
  return list;
}

ResdataList ReadResdata(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ResdataList list;
    list.file = path;
    list.problems.push_back({0, QStringLiteral("cannot open: ") + file.errorString()});
    return list;
  }
  // The extra byte only shows that the file goes on past the limit; it is never parsed.
  const QByteArray bytes = file.read(kMaxResdataBytes + 1);
  ResdataList list = ParseResdata(QByteArrayView(bytes).first(std::min(bytes.size(), kMaxResdataBytes)),
                                  QFileInfo(path).absolutePath());
  list.file = path;
  if (bytes.size() > kMaxResdataBytes) {
    list.problems.push_back(
        {0, QStringLiteral("larger than %1 bytes: read only that far").arg(kMaxResdataBytes)});
  }
  return list;
}

}  // namespace velmora
