/*
 * Provides the stock answers to the questions the editing code asks: each function in the unnamed
 * namespace shows a modal Qt dialog, blocks until the user closes it, and returns the answer as a
 * plain value. The constructor at the end stores these functions in the object's std::function
 * members, through which callers reach them. The form dialogs fill a QFormLayout first and then
 * hand it to Run, which adds the buttons and executes the dialog. Backing out changes nothing and
 * comes back as nullopt, an empty list, false or Cancel.
 */
#include "viewer/editing/edit_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QMessageBox>
#include <QSpinBox>

namespace velmora {
namespace {

constexpr char kTitle[] = "Velmora";

// OK and Cancel below the form's rows; true when the dialog was accepted.
bool Run(QDialog& dialog, QFormLayout& form) {
  // Call this once per dialog, after the last field row: addRow appends, so a row added later
  // would land below the buttons. The dialog owns the button box and deletes it.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  form.addRow(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  return dialog.exec() == QDialog::Accepted;
}

EditDialogs::Unsaved AskUnsaved(QWidget* parent, const QString& file) {
  // The last argument makes Save the default button, so Enter keeps the edits.
  const auto answer = QMessageBox::question(
      parent, QLatin1String(kTitle), QObject::tr("%1 has edits that are not saved.").arg(file),
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
  if (answer == QMessageBox::Save) return EditDialogs::Unsaved::Save;
  if (answer == QMessageBox::Discard) return EditDialogs::Unsaved::Discard;
  // Any answer but the two above means stay, including Escape or closing the box, so edits are
  // dropped only on an explicit Discard.
  return EditDialogs::Unsaved::Cancel;
}

std::optional<QString> PickFile(QWidget* parent, const QString& title, const QString& filter,
                                const QString& proposed, bool save) {
  const QString chosen = save ? QFileDialog::getSaveFileName(parent, title, proposed, filter)
                              : QFileDialog::getOpenFileName(parent, title, proposed, filter);
  // Qt reports a cancelled file dialog as an empty string; turning it into nullopt spares callers
  // that check.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

QStringList PickFiles(QWidget* parent, const QString& title, const QString& filter, const QString& folder) {
  return QFileDialog::getOpenFileNames(parent, title, folder, filter);
}

void ShowKeys(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QObject::tr("Keys"), text, QMessageBox::Close, parent);
  // Set explicitly because a message box otherwise guesses from the text whether it is rich or
  // plain.
  box.setTextFormat(Qt::RichText);
  box.exec();
}

std::optional<EditDialogs::ExportAllChoice> AskExportAll(QWidget* parent, const QString& proposed) {
  // Two questions in a row, folder then format; cancelling either one abandons the whole export.
  const QString folder = QFileDialog::getExistingDirectory(parent, QObject::tr("Export all into"), proposed);
  if (folder.isEmpty()) return std::nullopt;
  QDialog dialog(parent);
  dialog.setWindowTitle(QObject::tr("Export all"));
  auto* form = new QFormLayout(&dialog);
  auto* format = new QComboBox(&dialog);
  format->addItems({QStringLiteral("PNG"), QStringLiteral("BMP"), QStringLiteral("DDS")});
  form->addRow(QObject::tr("Pictures as"), format);
  if (!Run(dialog, *form)) return std::nullopt;
  // Must keep the order of the items added above, since the combo box index picks the entry: BMP
  // is index 1 and gives Output::Bmp.
  constexpr velmora::Output kOutputs[] = {velmora::Output::Png, velmora::Output::Bmp, velmora::Output::Dds};
  return EditDialogs::ExportAllChoice{folder, kOutputs[format->currentIndex()]};
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> AskPair(QWidget* parent,
                                                               std::pair<std::uint16_t, std::uint16_t> proposed) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QObject::tr("Add image"));
  auto* form = new QFormLayout(&dialog);
  auto* group = new QSpinBox(&dialog);
  auto* image = new QSpinBox(&dialog);
  // The range has to come before setValue: a spin box stops at 99 by default, so a proposed 300
  // would be cut to 99. It also makes the casts to uint16_t below lossless.
  for (QSpinBox* box : {group, image}) box->setRange(0, 65535);
  group->setValue(proposed.first);
  image->setValue(proposed.second);
  form->addRow(QObject::tr("Group"), group);
  form->addRow(QObject::tr("Image"), image);
  if (!Run(dialog, *form)) return std::nullopt;
  return std::pair{static_cast<std::uint16_t>(group->value()), static_cast<std::uint16_t>(image->value())};
}

std::optional<EditDialogs::ConvertChoice> AskConvert(QWidget* parent, const QString& what) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QObject::tr("Convert %1").arg(what));
  auto* form = new QFormLayout(&dialog);
  auto* encoding = new QComboBox(&dialog);
  // This one array both fills the combo box and decodes its index, so reordering it is harmless to
  // the mapping but changes the preselected first entry, here Bc7.
  constexpr datfile::ImageEncoding kEncodings[] = {
      datfile::ImageEncoding::Bc7, datfile::ImageEncoding::Bc3, datfile::ImageEncoding::Bc5,
      datfile::ImageEncoding::Lzma32, datfile::ImageEncoding::Raw32, datfile::ImageEncoding::Format24};
  for (const datfile::ImageEncoding e : kEncodings) encoding->addItem(velmora::EncodingText(e));
  auto* quality = new QComboBox(&dialog);
  quality->addItems({QObject::tr("fast"), QObject::tr("default"), QObject::tr("best")});
  quality->setCurrentIndex(1);
  form->addRow(QObject::tr("Encoding"), encoding);
  form->addRow(QObject::tr("Quality (BC7, BC3, BC5)"), quality);
  if (!Run(dialog, *form)) return std::nullopt;
  // Parallel to the fast, default, best items above; index 1, preselected there, gives
  // EncodeQuality::Default.
  constexpr datfile::EncodeQuality kQualities[] = {datfile::EncodeQuality::Fast, datfile::EncodeQuality::Default,
                                                   datfile::EncodeQuality::Best};
  return EditDialogs::ConvertChoice{kEncodings[encoding->currentIndex()], kQualities[quality->currentIndex()]};
}

std::optional<EditDialogs::ImportAnimationChoice> AskImportAnimation(QWidget* parent, std::uint16_t proposed) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QObject::tr("Import animation"));
  auto* form = new QFormLayout(&dialog);
  auto* group = new QSpinBox(&dialog);
  // Set before the value, as in AskPair, so that a proposed group above 99 is not clamped.
  group->setRange(0, 65535);
  group->setValue(proposed);
  auto* encoding = new QComboBox(&dialog);
  // As velmora-dat import-animation: 25C unless asked.
  constexpr datfile::ImageEncoding kEncodings[] = {
      datfile::ImageEncoding::Lzma32, datfile::ImageEncoding::Raw32, datfile::ImageEncoding::Format24,
      datfile::ImageEncoding::Bc7,    datfile::ImageEncoding::Bc3,   datfile::ImageEncoding::Bc5};
  for (const datfile::ImageEncoding e : kEncodings) encoding->addItem(velmora::EncodingText(e));
  auto* crop = new QCheckBox(QObject::tr("Cut each frame to what shows of it"), &dialog);
  form->addRow(QObject::tr("Group (its images are replaced)"), group);
  form->addRow(QObject::tr("Encoding"), encoding);
  form->addRow(crop);
  if (!Run(dialog, *form)) return std::nullopt;
  return EditDialogs::ImportAnimationChoice{static_cast<std::uint16_t>(group->value()),
                                            kEncodings[encoding->currentIndex()], crop->isChecked()};
}

}  // namespace

// Every member gets a callable here, so callers need not test for an empty one. A question added
// to the class needs its default in this list too, as calling an empty std::function throws
// std::bad_function_call.
EditDialogs::EditDialogs(QObject* parent)
    : QObject(parent),
      askUnsaved(AskUnsaved),
      confirm([](QWidget* owner, const QString& question) {
        // Without a button list, question offers Yes and No; Escape counts as No, so only a
        // clicked or keyed Yes confirms.
        return QMessageBox::question(owner, QLatin1String(kTitle), question) == QMessageBox::Yes;
      }),
      inform([](QWidget* owner, const QString& message) {
        QMessageBox::warning(owner, QLatin1String(kTitle), message);
      }),
      pickFile(PickFile),
      pickFiles(PickFiles),
      showKeys(ShowKeys),
      askExportAll(AskExportAll),
      askPair(AskPair),
      askConvert(AskConvert),
      askImportAnimation(AskImportAnimation) {}

}  // namespace velmora
