/*
 * Asks the user where to save, and splits host paths into folder and name. Execute gets its answer
 * from the installed runner or from RunFileDialog, and replaces fileName only when a non-empty
 * path comes back. As fileName is also the name proposed, the next run starts from the last path
 * saved.
 */
#include "viewer/window/save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>

namespace velmora {
namespace {

qsizetype LastSeparator(const QString& path) {
#ifdef Q_OS_WIN
  return std::max({path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'), path.lastIndexOf(u':')});
#else
  return path.lastIndexOf(u'/');
#endif
}

}  // namespace

// Without a separator the index is -1, so the folder part is empty and the name part is the whole
// path. In "/tmp/a.dat" it is 4, which gives "/tmp/" and "a.dat".
QString HostDirectoryPart(const QString& path) { return path.left(LastSeparator(path) + 1); }
QString HostNamePart(const QString& path) { return path.mid(LastSeparator(path) + 1); }

SaveDialog::SaveDialog(QObject* parent) : QObject(parent) {}

bool SaveDialog::Execute(QWidget* parent) {
  const std::optional<QString> chosen = runner_ ? runner_(*this, parent) : RunFileDialog(*this, parent);
  if (!chosen || chosen->isEmpty()) return false;
  fileName = *chosen;
  return true;
}

std::optional<QString> SaveDialog::RunFileDialog(const SaveDialog& settings, QWidget* parent) {
  QFileDialog dialog(parent, settings.title, settings.initialDir, settings.filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(settings.defaultSuffix);
  // With several filters a name typed without extension gets the chosen
  // filter's one: "PNG image (*.png)" adds "png".
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& chosen) {
    const qsizetype dot = chosen.indexOf(QStringLiteral("(*."));
    const qsizetype end = chosen.indexOf(u')', dot);
    // For "PNG image (*.png)" dot is 10 and end is 16, so the three characters from 13 are taken.
    // "All files (*)" has no "(*." and leaves the suffix as it was.
    if (dot >= 0 && end > dot + 3) dialog.setDefaultSuffix(chosen.mid(dot + 3, end - dot - 3));
  });
  dialog.setOption(QFileDialog::DontConfirmOverwrite,
                   !settings.options.testFlag(OverwritePrompt));
  // QFileDialog has no read-only check box and never changes the current
  // folder, so HideReadOnly and NoChangeDir hold by themselves.
  dialog.setSizeGripEnabled(settings.options.testFlag(EnableSizing));
  if (!settings.fileName.isEmpty()) dialog.selectFile(settings.fileName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QString path = dialog.selectedFiles().value(0);
  if (path.isEmpty()) return std::nullopt;
  // A missing folder gives the same result as a cancel, so Execute leaves fileName alone.
  if (settings.options.testFlag(PathMustExist) && !QFileInfo(path).absoluteDir().exists()) {
    return std::nullopt;
  }
  return path;
}

}  // namespace velmora
