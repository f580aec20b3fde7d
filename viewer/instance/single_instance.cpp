#include "viewer/instance/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#ifndef NOMINMAX  // mingw and Qt may have defined it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velmora {
namespace {

constexpr QByteArrayView kActivate = "activate\n";
constexpr QByteArrayView kOpen = "open ";
constexpr int kConnectTimeoutMs = 500;
constexpr int kLockTimeoutMs = 5000;

QString UserName() {
#ifdef Q_OS_WIN
  QString user = qEnvironmentVariable("USERNAME");
#else
  QString user = qEnvironmentVariable("USER");
  if (user.isEmpty()) user = QString::number(getuid());
#endif
  QString safe;
  for (const QChar c : user) safe += (c.isLetterOrNumber() && c.unicode() < 128) ? c : u'_';
  return safe.left(32);
}

QString DesktopSession() {
#ifdef Q_OS_WIN
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return QStringLiteral("session ") + QString::number(session);
#else
  QString platform = QGuiApplication::platformName();
  QString display;
  if (platform.startsWith(u"wayland")) {
    platform = QStringLiteral("wayland");
    display = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
  } else if (platform == u"xcb") {
    // ":0" and ":0.0" name the same display; the screen number does not count.
    display = qEnvironmentVariable("DISPLAY");
    const qsizetype colon = display.lastIndexOf(u':');
    const qsizetype dot = display.indexOf(u'.', colon + 1);
    if (colon >= 0 && dot > colon) display.truncate(dot);
  }
  return platform + u' ' + display;
#endif
}

}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
}

QString SingleInstance::DefaultServerName() {
  const QByteArray digest =
      QCryptographicHash::hash(DesktopSession().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  const QString base = QStringLiteral("velmora-") + UserName() + u'-' + QString::fromLatin1(digest);
#ifdef Q_OS_WIN
  return base;  // a pipe name; the session is part of it
#else
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::tempPath();
  return folder + u'/' + base;
#endif
}

bool SingleInstance::ActivateRunningInstance(const QString& openPath) {
  // Serialise the look and the listen between starts. A lock left by a
  // crashed process is taken over (QLockFile checks whether its owner lives).
  QString lockPath = name_ + QStringLiteral(".lock");
#ifdef Q_OS_WIN
  lockPath = QDir::tempPath() + u'/' + lockPath;
#endif
  QLockFile lock(lockPath);
  const bool locked = lock.tryLock(kLockTimeoutMs);

  QLocalSocket socket;
  socket.connectToServer(name_);
  if (socket.waitForConnected(kConnectTimeoutMs)) {
    const QByteArray message =
        openPath.isEmpty() ? kActivate.toByteArray()
                           : kOpen.toByteArray() + openPath.toUtf8().toBase64() + '\n';
    socket.write(message);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return true;
  }
  // Nobody answers: the name is free, or a crash left the socket behind.
  // Only the lock holder clears it and listens: without the lock another
  // start may be listening right now, and replacing its socket would make two
  // reachable instances. A start that cannot listen runs alone, unreachable.
  if (locked) {
    QLocalServer::removeServer(name_);
    server_.listen(name_);
  }
  return false;
}

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* client = server_.nextPendingConnection()) {
    QPointer<QLocalSocket> guard(client);
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    auto read = [this, client] {
      while (client->canReadLine()) {
        const QByteArray line = client->readLine(kMaxMessageBytes + 1);
        if (line == kActivate) {
          emit activationRequested();
        } else if (line.startsWith(kOpen) && line.endsWith('\n')) {
          const auto decoded = QByteArray::fromBase64Encoding(
              line.mid(kOpen.size(), line.size() - kOpen.size() - 1),
              QByteArray::AbortOnBase64DecodingErrors);
          if (!decoded) {
            client->abort();
            return;
          }
          emit openRequested(QString::fromUtf8(*decoded));
        } else {
          client->abort();  // not one of ours
          return;
        }
      }
      if (client->bytesAvailable() > kMaxMessageBytes) client->abort();
    };
    connect(client, &QLocalSocket::readyRead, this, read);
    read();
    if (guard && client->state() == QLocalSocket::UnconnectedState) client->deleteLater();
  }
}

}  // namespace velmora
