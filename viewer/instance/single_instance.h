// One instance per desktop: the first start listens on a local socket named
// for the user and the desktop session; a later start connects, asks the
// first to restore and raise its window (and to open the path it was given),
// and ends.
//
// The messages, one line each: "activate\n", or "open <path>\n" with the
// absolute path as Base64 of its UTF-8 bytes (any character may occur in a
// path). A line longer than kMaxMessageBytes, or one that is neither, ends
// the connection.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace velmora {

inline constexpr qint64 kMaxMessageBytes = 1 << 16;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `name` defaults to DefaultServerName().
  explicit SingleInstance(QString name = DefaultServerName(), QObject* parent = nullptr);

  // True when another instance was running and has been asked to come
  // forward: the caller then ends at once. False when this process is the
  // first: it now listens, and activationRequested() reports later starts.
  // The check and the listening happen under a lock file, so that two starts
  // at once end with exactly one instance, and a socket left by a crashed
  // instance is replaced.
  // With `openPath` (absolute) the running instance is asked to open it.
  bool ActivateRunningInstance(const QString& openPath = QString());

  // The socket's name (a path on Unix): in $XDG_RUNTIME_DIR when set, else in
  // the temporary folder, named for the user and a digest of the platform and
  // display (or, on Windows, the login session) the program runs on. Needs a
  // QGuiApplication.
  static QString DefaultServerName();

  const QString& serverName() const { return name_; }

 signals:
  // Another start asked this one to restore and raise its window.
  void activationRequested();
  // Another start asked this one to open `path` and come to the front.
  void openRequested(const QString& path);

 private:
  void OnNewConnection();

  QString name_;
  QLocalServer server_;
};

}  // namespace velmora
