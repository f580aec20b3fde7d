// A folder that the running process cannot write into, root included: its
// permissions drop to read and search, and for root (whom permissions do not
// stop) it is also made immutable with chattr, where the file system allows
// it. Restored when the object goes, so the test's temporary folder can be
// removed. POSIX only.
#pragma once

#ifndef _WIN32
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

namespace velmora_test {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(QString path) : path_(std::move(path)) {
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::ExeOwner);
    if (geteuid() == 0) immutable_ = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path_}) == 0;
  }
  ~ReadOnlyFolder() {
    if (immutable_) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path_});
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // Whether a new file really cannot be made there (false for root where
  // chattr is missing or the file system has no immutable flag).
  bool holds() const {
    QFile probe(QDir(path_).filePath(QStringLiteral(".velmora-probe")));
    if (!probe.open(QIODevice::WriteOnly)) return true;
    probe.close();
    probe.remove();
    return false;
  }

 private:
  QString path_;
  bool immutable_ = false;
};

}  // namespace velmora_test
#endif
