// velmora: the viewer's entry.
//
//   velmora [PATH]        the window, on PATH or on the game found
//   velmora --where [PATH] prints the folder the window would open, and ends
//
// One instance per desktop: a second start asks the running one to come
// forward (and to open PATH) and ends without showing anything.
// Exit status: 0, or 2 for bad usage or a PATH that is neither a folder nor
// a .dat file.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <memory>

#include "datfile/kernel_level.h"
#include "workbench/discovery/discovery.h"
#include "viewer/window/master.h"
#include "workbench/master_core.h"
#include "viewer/instance/single_instance.h"

namespace {

constexpr int kExitUsage = 2;

void SetUp(QCommandLineParser& parser) {
  parser.setApplicationDescription(QStringLiteral(
      "Shows the pictures of X-Wing Alliance .dat files. Without PATH it opens the game's resdata "
      "folder wherever the game is installed (registry, Wine prefix, Steam)."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption({QStringLiteral("where"),
                    QStringLiteral("Print the folder the viewer would open, with each place looked at, "
                                   "and exit.")});
  parser.addPositionalArgument(QStringLiteral("PATH"),
                               QStringLiteral("A game folder, a resource folder, any folder of .dat "
                                              "files, or one .dat file."),
                               QStringLiteral("[PATH]"));
}

int Fail(const QString& message) {
  std::fprintf(stderr, "velmora: %s\n", qPrintable(message));
  return kExitUsage;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A first look without an application object decides whether a window is
  // wanted at all: --help (and Qt's --help-all), --version and --where run
  // without a display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  bool windowless = false;
  {
    QCommandLineParser probe;
    SetUp(probe);
    windowless = !probe.parse(arguments) || probe.isSet(QStringLiteral("help")) ||
                 probe.isSet(QStringLiteral("help-all")) || probe.isSet(QStringLiteral("version")) || probe.isSet(QStringLiteral("where"));
    // A usage error is reported without a window too.
    const QStringList positional = probe.positionalArguments();
    windowless = windowless || positional.size() > 1 ||
                 (positional.size() == 1 && !velmora::MasterCore::ResolveOpenPath(positional.first()));
  }
  std::unique_ptr<QCoreApplication> app = windowless ? std::make_unique<QCoreApplication>(argc, argv)
                                                     : std::make_unique<QApplication>(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("velmora"));
  // --version also names the kernel level in use (VELMORA_KERNELS caps it).
  QCoreApplication::setApplicationVersion(
      QStringLiteral(VELMORA_VERSION "\nkernels: ") +
      QString::fromLatin1(datfile::KernelLevelName(datfile::ActiveKernelLevel())));
  // Ties the window to the installed desktop entry (its icon and name) on
  // Wayland, where the X11 window class does not.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora"));

  QCommandLineParser parser;
  SetUp(parser);
  if (!parser.parse(QCoreApplication::arguments())) return Fail(parser.errorText());
  if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) parser.showHelp(0);
  if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1) return Fail(QStringLiteral("one PATH at most"));

  QString path;
  if (!positional.isEmpty()) {
    path = QFileInfo(positional.first()).absoluteFilePath();
    if (!velmora::MasterCore::ResolveOpenPath(path)) {
      return Fail(QStringLiteral("%1 is neither a folder nor a .dat file").arg(positional.first()));
    }
  }

  if (parser.isSet(QStringLiteral("where"))) {
    if (!path.isEmpty()) {
      std::printf("%s\n",
                  qPrintable(QDir::toNativeSeparators(velmora::MasterCore::ResolveOpenPath(path)->folder)));
      return 0;
    }
    const velmora::Discovery discovery =
        velmora::DiscoverResDataDir(velmora::DiscoverySourcesFromEnvironment());
    std::fputs(discovery.Trace().toLocal8Bit().constData(), stderr);
    // The empty path is the current folder.
    const QString folder = discovery.resDataDir.isEmpty() ? QStringLiteral("./") : discovery.resDataDir;
    std::printf("%s\n", qPrintable(QDir::toNativeSeparators(folder)));
    return 0;
  }

  velmora::SingleInstance instance;
  if (instance.ActivateRunningInstance(path)) return 0;

  QApplication::setApplicationName(QLatin1String(velmora::kApplicationTitle));
  const auto master = path.isEmpty() ? std::make_unique<velmora::TMaster>()
                                     : std::make_unique<velmora::TMaster>(path);
  QObject::connect(&instance, &velmora::SingleInstance::activationRequested, master.get(),
                   &velmora::TMaster::RestoreAndRaise);
  QObject::connect(&instance, &velmora::SingleInstance::openRequested, master.get(),
                   &velmora::TMaster::OpenAndRaise);
  master->show();
  return app->exec();
}
