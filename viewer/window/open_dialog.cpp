/*
 * Lets the user pick either a .dat file or a folder in one dialog. Execute takes the answer from
 * the installed runner or, without one, from RunFileDialog, and writes chosen only for a non-empty
 * path, so a cancel keeps the previous choice.
 */
#include "viewer/window/open_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>

namespace velmora {

OpenDialog::OpenDialog(QObject* parent) : QObject(parent) {}

bool OpenDialog::Execute(QWidget* parent) {
  const std::optional<QString> path = runner_ ? runner_(*this, parent) : RunFileDialog(*this, parent);
  if (!path || path->isEmpty()) return false;
  chosen = *path;
  return true;
}

std::optional<QString> OpenDialog::RunFileDialog(const OpenDialog& settings, QWidget* parent) {
  // The system's dialogs choose either files or folders, never both; Qt's
  // own dialog takes one more button, which opens the folder on display.
  QFileDialog dialog(parent, settings.title, settings.initialDir);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({QObject::tr("Resource files (*.dat)"), QObject::tr("All files (*)")});
  // Holds a value only after a click on the extra button, which is how an accepted dialog tells
  // the folder on display from a picked file. The click handler writes it by reference while exec
  // runs.
  std::optional<QString> folder;
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
    QPushButton* here = buttons->addButton(QObject::tr("Open this folder"), QDialogButtonBox::ActionRole);
    QObject::connect(here, &QPushButton::clicked, &dialog, [&dialog, &folder] {
      folder = dialog.directory().absolutePath();
      // Ends exec directly, without accept, which would look for an existing file in the name
      // field.
      static_cast<QDialog&>(dialog).done(QDialog::Accepted);  // public in QDialog
    });
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  if (folder) return folder;
  const QString path = dialog.selectedFiles().value(0);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace velmora
