// velmora-dat: lists and exports the images of X-Wing Alliance .dat files.
#include <cstdio>

#include <QCoreApplication>

#include "datfile/kernel_level.h"
#include "tools/commands.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Only a terminal gets export-all's progress bar.
bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("velmora-dat"));
  // --version also names the kernel level in use (VELMORA_KERNELS caps it).
  QCoreApplication::setApplicationVersion(
      QStringLiteral(VELMORA_VERSION "\nkernels: ") +
      QString::fromLatin1(datfile::KernelLevelName(datfile::ActiveKernelLevel())));
  const dattool::Console console{stdout, stderr, StderrIsTerminal()};
  return dattool::RunDatTool(QCoreApplication::arguments(), console);
}
