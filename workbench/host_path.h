// A file name as the user or Qt gives it, to the path the .dat library opens.
// On Windows through UTF-16, since the ANSI code page cannot hold every name;
// elsewhere through Qt's file-name encoding, the bytes the system uses.
#pragma once

#include <QFile>
#include <QString>

#include <filesystem>

namespace velmora {

inline std::filesystem::path ToFsPath(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace velmora
