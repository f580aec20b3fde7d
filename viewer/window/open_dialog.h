// The Open... dialog, behind a seam as SaveDialog is: the window asks it for
// a folder or a .dat file; by default that shows a file dialog, and a test
// installs a runner that answers instead.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace velmora {

class OpenDialog : public QObject {
  Q_OBJECT

 public:
  // Shows the dialog for `dialog`'s settings; the chosen folder or file, or
  // nullopt when the user cancels.
  using Runner = std::function<std::optional<QString>(const OpenDialog& dialog, QWidget* parent)>;

  explicit OpenDialog(QObject* parent = nullptr);

  QString title;
  QString initialDir;  // empty: the system's default folder
  QString chosen;      // the last path chosen

  // Runs the dialog. On OK sets chosen and returns true; on cancel leaves
  // everything as it was and returns false.
  bool Execute(QWidget* parent);

  void setRunner(Runner runner) { runner_ = std::move(runner); }
  // The runner used when none is set: a file dialog listing .dat files, with
  // a button that takes the folder on display instead.
  static std::optional<QString> RunFileDialog(const OpenDialog& dialog, QWidget* parent);

 private:
  Runner runner_;
};

}  // namespace velmora
