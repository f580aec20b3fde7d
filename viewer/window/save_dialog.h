// The Save as dialog, behind a seam: the window sets it up and asks it to
// run; by default that shows the system's save-file dialog, and a test
// installs a runner that answers instead.
#pragma once

#include <QFlags>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace velmora {

class SaveDialog : public QObject {
  Q_OBJECT

 public:
  enum Option {
    OverwritePrompt = 0x01,  // ask before replacing an existing file
    HideReadOnly = 0x02,     // no "open as read-only" check box
    NoChangeDir = 0x04,      // the process's current folder stays as it is
    PathMustExist = 0x08,    // the chosen file's folder must exist
    EnableSizing = 0x10,     // the dialog can be resized
  };
  Q_DECLARE_FLAGS(Options, Option)

  // Shows the dialog for `dialog`'s settings; the chosen path, or nullopt
  // when the user cancels.
  using Runner = std::function<std::optional<QString>(const SaveDialog& dialog, QWidget* parent)>;

  explicit SaveDialog(QObject* parent = nullptr);

  QString title;
  QString filter;        // as Qt writes it: "Bitmap (*.bmp)"
  QString defaultSuffix; // added to a name typed without an extension
  Options options;
  QString initialDir;    // empty: the system's default folder
  QString fileName;      // proposed before, the full chosen path after a save

  // Runs the dialog. On OK sets fileName to the chosen path and returns true;
  // on cancel leaves everything as it was and returns false.
  bool Execute(QWidget* parent);

  void setRunner(Runner runner) { runner_ = std::move(runner); }
  // The runner used when none is set: QFileDialog with the settings above.
  static std::optional<QString> RunFileDialog(const SaveDialog& dialog, QWidget* parent);

 private:
  Runner runner_;
};

// The folder part of a host path, with its trailing separator, and the name
// part after it. On Windows "\" and ":" separate too.
QString HostDirectoryPart(const QString& path);
QString HostNamePart(const QString& path);

}  // namespace velmora

Q_DECLARE_OPERATORS_FOR_FLAGS(velmora::SaveDialog::Options)
