// velmora: the viewer's entry. One instance per desktop: a second start asks
// the running one to come forward and ends without showing anything.
#include <QApplication>

#include "master.h"
#include "single_instance.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  velmora::SingleInstance instance;
  if (instance.ActivateRunningInstance()) return 0;

  QApplication::setApplicationName(QLatin1String(velmora::kApplicationTitle));
  QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
  velmora::TMaster master;
  QObject::connect(&instance, &velmora::SingleInstance::activationRequested, &master,
                   &velmora::TMaster::RestoreAndRaise);
  master.show();
  return app.exec();
}
