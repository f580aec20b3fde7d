// One instance per desktop: the first start listens on a local socket named
// for the user and the desktop session; a later start connects, asks the
// first to restore and raise its window, and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace velmora {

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
  bool ActivateRunningInstance();

  // The socket's name (a path on Unix): in $XDG_RUNTIME_DIR when set, else in
  // the temporary folder, named for the user and a digest of the platform and
  // display (or, on Windows, the login session) the program runs on. Needs a
  // QGuiApplication.
  static QString DefaultServerName();

  const QString& serverName() const { return name_; }

 signals:
  // Another start asked this one to restore and raise its window.
  void activationRequested();

 private:
  void OnNewConnection();

  QString name_;
  QLocalServer server_;
};

}  // namespace velmora
