// velmora-dat: lists and exports the images of X-Wing Alliance .dat files.
#include <unistd.h>

#include <cstdio>

#include <QCoreApplication>

#include "dattool/commands.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("velmora-dat"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
  const dattool::Console console{stdout, stderr, isatty(fileno(stderr)) != 0};
  return dattool::RunDatTool(QCoreApplication::arguments(), console);
}
