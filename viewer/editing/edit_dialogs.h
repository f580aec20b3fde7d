// The questions the window's editing asks, behind one seam: each is a
// function that the window calls and a test replaces with its answer. The
// defaults show Qt's standard dialogs.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "datfile/decode.h"
#include "datfile/encode_quality.h"
#include "workbench/records.h"

class QWidget;

namespace velmora {

class EditDialogs : public QObject {
  Q_OBJECT

 public:
  explicit EditDialogs(QObject* parent = nullptr);

  enum class Unsaved { Save, Discard, Cancel };
  // `file` has edits not saved: save them, drop them, or stay.
  std::function<Unsaved(QWidget* parent, const QString& file)> askUnsaved;
  // A yes/no question (overwrite a file changed on disk, Save as instead).
  std::function<bool(QWidget* parent, const QString& question)> confirm;
  // Why something was not done.
  std::function<void(QWidget* parent, const QString& message)> inform;

  // A file to read (`save` false) or to write; `filter` as Qt writes it;
  // `proposed` the name or path to start from.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& filter,
                                       const QString& proposed, bool save)>
      pickFile;
  // Several files to read (Add images): none when cancelled.
  std::function<QStringList(QWidget* parent, const QString& title, const QString& filter, const QString& folder)>
      pickFiles;
  // The keys of the window, as rich text (F1).
  std::function<void(QWidget* parent, const QString& text)> showKeys;

  // Export all: where and as what.
  struct ExportAllChoice {
    QString folder;
    velmora::Output output = velmora::Output::Png;
  };
  std::function<std::optional<ExportAllChoice>(QWidget* parent, const QString& proposed_folder)> askExportAll;

  // Add image: the pair for the new record, starting from `proposed`.
  std::function<std::optional<std::pair<std::uint16_t, std::uint16_t>>(
      QWidget* parent, std::pair<std::uint16_t, std::uint16_t> proposed)>
      askPair;

  // Convert: the encoding to write and how hard the block encoders search.
  struct ConvertChoice {
    datfile::ImageEncoding encoding = datfile::ImageEncoding::Bc7;
    datfile::EncodeQuality quality = datfile::EncodeQuality::Default;
  };
  std::function<std::optional<ConvertChoice>(QWidget* parent, const QString& what)> askConvert;

  // Import animation: the group that becomes the frames, their encoding,
  // and whether each is cut to what shows of it.
  struct ImportAnimationChoice {
    std::uint16_t group = 0;
    datfile::ImageEncoding encoding = datfile::ImageEncoding::Lzma32;
    bool crop = false;
  };
  std::function<std::optional<ImportAnimationChoice>(QWidget* parent, std::uint16_t proposed_group)>
      askImportAnimation;
};

}  // namespace velmora
