// One instance per desktop, with real `velmora` processes: a second start
// raises the first and exits 0 at once; a lone start stays; a socket left by
// a crash and two starts at once still end with exactly one instance. And
// `velmora PATH`: the window opens PATH, or the running one does.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "viewer/window/delayed_tree.h"
#include "viewer/window/master.h"
#include "viewer/instance/single_instance.h"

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
  // With `traced`, VELMORA_TRACE_DISCOVERY is set and stderr is kept for
  // the test to read.
  QProcess* Start(const QStringList& arguments = {}, bool traced = false) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral(VELMORA_BINARY));
    process->setArguments(arguments);
    if (traced) {
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert(QStringLiteral("VELMORA_TRACE_DISCOVERY"), QStringLiteral("1"));
      process->setProcessEnvironment(environment);
    } else {
      process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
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
#ifdef Q_OS_WIN
    QVERIFY(name.startsWith("velmora-"));  // a pipe name: no folder
#else
    QVERIFY(name.startsWith(runtime_->path() + "/velmora-"));
#endif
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

  // These answer on stdout and end: with a platform that cannot exist, any
  // window they tried to open would abort the process instead.
  void answersWithoutAWindow_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("help") << "--help";
    QTest::newRow("help-all") << "--help-all";
    QTest::newRow("version") << "--version";
  }
  void answersWithoutAWindow() {
    QFETCH(QString, option);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELMORA_BINARY), {option});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardOutput().contains("velmora"));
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

  // PATH given to the first start: its window opens it (the trace says what
  // it opened); a second start with PATH hands it to the running window.
  void pathOnTheCommandLine() {
    const QString folder = runtime_->path() + "/Work";
    QVERIFY(QDir().mkpath(folder));
    QFile dat(folder + "/Pilot.DAT");
    QVERIFY(dat.open(QIODevice::WriteOnly));
    dat.close();

    QProcess* first = Start({folder + "/Pilot.DAT"}, true);
    QByteArray trace;
    QTRY_VERIFY_WITH_TIMEOUT((trace += first->readAllStandardError()).contains("velmora: opening"), 5000);
    QVERIFY2(trace.contains("velmora: opening " + QFile::encodeName(folder) + "/ with Pilot.DAT"), trace);
    QCOMPARE(first->state(), QProcess::Running);

    const QString other = runtime_->path() + "/Other";
    QVERIFY(QDir().mkpath(other));
    QCOMPARE(ExitWithin(Start({other}), kStartMs), 0);
    QTRY_VERIFY_WITH_TIMEOUT((trace += first->readAllStandardError().replace("\r\n", "\n"))
                                 .contains("velmora: opening " + QFile::encodeName(other) + "/\n"),
                             3000);
    QCOMPARE(first->state(), QProcess::Running);
  }

  // The running window here is this test's own: a start with PATH makes it
  // open PATH and come forward.
  void secondStartOpensInTheFirst() {
    velmora::SingleInstance first;
    QVERIFY(!first.ActivateRunningInstance());
    velmora::TMaster window;
    connect(&first, &velmora::SingleInstance::openRequested, &window, &velmora::TMaster::OpenAndRaise);
    window.showMinimized();
    QTRY_VERIFY(window.windowState() & Qt::WindowMinimized);
    // Any name the file system takes: a line feed too, where it is allowed.
#ifdef Q_OS_WIN
    const QString name = QString::fromUtf8("Mods \xc3\xa9 2");
#else
    const QString name = QString::fromUtf8("Mods \xc3\xa9\n2");
#endif
    const QString folder = runtime_->path() + u'/' + name;
    QVERIFY(QDir().mkpath(folder));
    QProcess* second = Start({folder});
    QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning, kStartMs);
    QCOMPARE(second->exitCode(), 0);
    QTRY_COMPARE(window.ResDataDir(), folder + "/");
    QCOMPARE(window.TreeView1->topLevelItem(0)->text(0), name + u'\\');
    QVERIFY(!(window.windowState() & Qt::WindowMinimized));
  }

  void badPathEndsWithUsageError() {
    QProcess* start = Start({runtime_->path() + "/missing"}, true);
    QCOMPARE(ExitWithin(start, 3000), 2);
    QVERIFY(start->readAllStandardError().contains("neither a folder nor a .dat file"));
  }

  void whereNeedsNoWindow() {
    QProcess* where = Start({"--where", runtime_->path()});
    QCOMPARE(ExitWithin(where, 3000), 0);
    // The folder as the system writes paths.
    QCOMPARE(where->readAllStandardOutput().trimmed(),
             QFile::encodeName(QDir::toNativeSeparators(runtime_->path() + "/")));
  }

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
