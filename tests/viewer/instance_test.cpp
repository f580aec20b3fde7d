// One instance per desktop, with real `velmora` processes: a second start
// raises the first and exits 0 at once; a lone start stays; a socket left by
// a crash and two starts at once still end with exactly one instance.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "master.h"
#include "single_instance.h"

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

constexpr int kStartMs = 1000;  // a second start must be gone within this

}  // namespace

class InstanceTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> runtime_;
  std::vector<std::unique_ptr<QProcess>> processes_;

  // Starts velmora with this test's environment (offscreen, the private
  // runtime folder for the socket, an empty Wine prefix).
  QProcess* Start() {
    auto process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral(VELMORA_BINARY));
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start();
    processes_.push_back(std::move(process));
    return processes_.back().get();
  }

  // Waits for the start to end; its exit code, or -1 when it is still
  // running after `ms` or did not end normally.
  static int ExitWithin(QProcess* process, int ms) {
    if (!process->waitForFinished(ms)) return -1;
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  }

 private slots:
  void init() {
    runtime_ = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime_->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_->path()));
    qputenv("WINEPREFIX", QFile::encodeName(runtime_->path() + "/prefix"));
  }

  void cleanup() {
    for (auto& process : processes_) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(3000);
      }
    }
    processes_.clear();
    runtime_.reset();
  }

  void nameIsForUserAndDesktop() {
    const QString name = velmora::SingleInstance::DefaultServerName();
    QVERIFY(name.startsWith(runtime_->path() + "/velmora-"));
    QCOMPARE(name, velmora::SingleInstance::DefaultServerName());
  }

  // The first instance here is this test's own window; a second start from
  // outside must raise it and end with 0 within a second.
  void secondStartRaisesTheFirst() {
    velmora::SingleInstance first;
    QVERIFY(!first.ActivateRunningInstance());
    velmora::TMaster window;
    connect(&first, &velmora::SingleInstance::activationRequested, &window,
            &velmora::TMaster::RestoreAndRaise);
    QSignalSpy activations(&first, &velmora::SingleInstance::activationRequested);
    window.showMinimized();
    QTRY_VERIFY(window.windowState() & Qt::WindowMinimized);

    QElapsedTimer clock;
    clock.start();
    QProcess* second = Start();
    // Serve the first instance's event loop while the second runs.
    QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning, kStartMs);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    qInfo("second start ended after %lld ms", elapsed);
    QTRY_COMPARE(activations.count(), 1);
    QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    QVERIFY(window.isVisible());
  }

  void aloneItStays() {
    QProcess* lone = Start();
    QVERIFY(lone->waitForStarted());
    QCOMPARE(ExitWithin(lone, 1500), -1);
    QCOMPARE(lone->state(), QProcess::Running);
    // It answers a second start, which ends with 0 at once.
    QCOMPARE(ExitWithin(Start(), kStartMs), 0);
    QCOMPARE(lone->state(), QProcess::Running);
  }

#ifndef Q_OS_WIN
  // A crash leaves the socket file behind with nobody listening.
  void staleSocketIsReplaced() {
    const QByteArray path = QFile::encodeName(velmora::SingleInstance::DefaultServerName());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(std::size_t(path.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(QFile::decodeName(path)));

    QProcess* first = Start();
    QCOMPARE(ExitWithin(first, 1500), -1);
    QCOMPARE(ExitWithin(Start(), kStartMs), 0);
    QCOMPARE(first->state(), QProcess::Running);
  }
#endif

  void twoStartsAtOnce() {
    QProcess* a = Start();
    QProcess* b = Start();
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning,
                             3000);
    QTest::qWait(500);
    QProcess* ended = a->state() == QProcess::NotRunning ? a : b;
    QProcess* running = ended == a ? b : a;
    QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended->exitCode(), 0);
    QCOMPARE(running->state(), QProcess::Running);
  }
};

QTEST_MAIN(InstanceTest)
#include "instance_test.moc"
