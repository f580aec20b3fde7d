// Editing in the real TMaster window, offscreen: every action through its
// key and through its context-menu entry, the marks in the tree, the picture
// shown, saving, and the unsaved-edit questions answered by the test.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QTest>

#include <memory>
#include <optional>
#include <tuple>

#include "datfile/byte_source.h"
#include "datfile/dat_edit.h"
#include "datfile/dat_writer.h"
#include "datfile/decode.h"
#include "viewer/window/delayed_tree.h"
#include "workbench/records.h"
#include "viewer/window/master.h"
#include "viewer/look/thumbnail_grid.h"
#include "viewer/editing/properties_panel.h"
#include "read_only_folder.h"
#include "records.h"
#include "workbench/host_path.h"

using velmora::EditDialogs;
using velmora_test::Format24Record;
using velmora::TMaster;

namespace {

// A file as every save writes it (header and group table filled as the
// game's files are), so that its bytes can be compared after saves.
bool WriteDat(const QString& path, const std::vector<datfile::DatRecord>& records) {
  datfile::DatWriter writer;
  for (const datfile::DatRecord& record : records) writer.AddRecord(record);
  const std::vector<std::uint8_t> bytes = writer.Bytes();
  const auto layout = datfile::ReadDatArchive(bytes);
  return layout.ok() && datfile::WriteDatArchive(std::make_unique<datfile::MemorySource>(bytes),
                                                 datfile::DatEditPlan(layout.value), velmora::ToFsPath(path))
                            .ok();
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A w x h opaque PNG of colours that depend on `seed`.
QString WritePng(const QString& path, int w, int h, int seed) {
  QImage image(w, h, QImage::Format_RGBA8888);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgba(40 * x + seed, 30 * y, seed * 3, 255));
  }
  return image.save(path) ? path : QString();
}

// The pixels of record (group, image) of a file on disk, as RGBA.
std::vector<std::uint8_t> DiskPixels(const QString& path, std::uint16_t group, std::uint16_t image) {
  const auto record = datfile::ReadDatImage(velmora::ToFsPath(path), group, image);
  if (!record.ok()) return {};
  return datfile::DecodeRgba(record.value).value.pixels;
}

std::vector<std::uint8_t> PngPixels(const QString& path) {
  QImage image(path);
  image.convertTo(QImage::Format_RGBA8888);
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < image.height(); ++y) {
    pixels.insert(pixels.end(), image.constScanLine(y), image.constScanLine(y) + 4 * image.width());
  }
  return pixels;
}

}  // namespace

class EditWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString folder_;
  QString file_;
  QByteArray original_;
  std::unique_ptr<TMaster> master_;
  // The dialogs' answers, taken in order, and what they were asked.
  QList<std::optional<QString>> files_;
  QList<QStringList> many_files_;  // Add image...'s answers, before files_
  QStringList keys_shown_;
  EditDialogs::Unsaved unsaved_ = EditDialogs::Unsaved::Cancel;
  bool confirm_ = false;
  int unsaved_asked_ = 0;
  QStringList questions_;
  QStringList informed_;

  QTreeWidgetItem* FileNode(const QString& text) const {
    QTreeWidgetItem* root = master_->TreeView1->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
      if (root->child(i)->text(0) == text) return root->child(i);
    }
    return nullptr;
  }
  QTreeWidgetItem* Edit() const { return FileNode(QStringLiteral("edit.dat")); }

  void Open(const QString& path) {
    master_ = std::make_unique<TMaster>(path);
    EditDialogs* dialogs = master_->Dialogs1;
    dialogs->pickFile = [this](QWidget*, const QString&, const QString&, const QString&, bool) {
      return files_.isEmpty() ? std::nullopt : files_.takeFirst();
    };
    dialogs->pickFiles = [this](QWidget*, const QString&, const QString&, const QString&) {
      if (!many_files_.isEmpty()) return many_files_.takeFirst();
      const std::optional<QString> one = files_.isEmpty() ? std::nullopt : files_.takeFirst();
      return one ? QStringList{*one} : QStringList();
    };
    dialogs->showKeys = [this](QWidget*, const QString& text) { keys_shown_ << text; };
    dialogs->askUnsaved = [this](QWidget*, const QString&) {
      ++unsaved_asked_;
      return unsaved_;
    };
    dialogs->confirm = [this](QWidget*, const QString& question) {
      questions_ << question;
      return confirm_;
    };
    dialogs->inform = [this](QWidget*, const QString& message) { informed_ << message; };
    dialogs->askPair = [](QWidget*, std::pair<std::uint16_t, std::uint16_t> proposed) {
      return std::optional(proposed);
    };
    dialogs->askConvert = [](QWidget*, const QString&) {
      return std::optional(EditDialogs::ConvertChoice{datfile::ImageEncoding::Raw32, datfile::EncodeQuality::Fast});
    };
    master_->show();
    QVERIFY(QTest::qWaitForWindowExposed(master_.get()));
    QApplication::setActiveWindow(master_.get());
    QVERIFY(QTest::qWaitForWindowActive(master_.get()));
    QTRY_VERIFY(Edit() && Edit()->childCount() > 0);
  }

  void SelectAndRest(QTreeWidgetItem* node) {
    if (master_->TreeView1->currentItem() == node) return;  // as opened
    QSignalSpy changes(master_->TreeView1, &velmora::DelayedTreeWidget::delayedChange);
    master_->TreeView1->setCurrentItem(node);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 3000);
  }

  // Runs `action` by its first key, or by its entry in the context menu of
  // the selected node; either way it must be offered and enabled.
  void Act(QAction* action, bool by_key) {
    if (by_key) {
      QVERIFY2(!action->shortcuts().isEmpty(), qPrintable(action->objectName()));
      QTest::keySequence(master_.get(), action->shortcuts().first());
      return;
    }
    const std::unique_ptr<QMenu> menu(master_->TreeMenu(master_->TreeView1->currentItem()));
    QVERIFY2(menu->actions().contains(action), qPrintable(action->objectName()));
    QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
    action->trigger();
  }

  static bool Marked(const QTreeWidgetItem* node) { return node->font(0).italic(); }

  // A click on `node` with `modifiers`, as the user makes it.
  void Click(QTreeWidgetItem* node, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(master_->TreeView1->viewport(), Qt::LeftButton, modifiers,
                      master_->TreeView1->visualItemRect(node).center());
  }
  QList<int> SelectedRows() const {
    QList<int> rows;
    for (const QTreeWidgetItem* node : master_->SelectedImageNodes()) rows << node->parent()->indexOfChild(const_cast<QTreeWidgetItem*>(node));
    return rows;
  }
  // The pairs of the edited file as they will be saved.
  std::vector<std::pair<int, int>> SessionPairs() const {
    std::vector<std::pair<int, int>> pairs;
    for (const velmora::Content& record : master_->Session()->records()) pairs.emplace_back(record->head.GroupId, record->head.ImageId);
    return pairs;
  }
  std::vector<std::pair<int, int>> DiskPairs(const QString& path) const {
    std::vector<std::pair<int, int>> pairs;
    for (const auto& entry : datfile::ReadDatDirectory(velmora::ToFsPath(path)).value) pairs.emplace_back(entry.GroupId, entry.ImageId);
    return pairs;
  }
  std::size_t Steps() const {
    std::size_t steps = 0;
    while (master_->Session()->CanUndo()) {
      master_->UndoClick();
      ++steps;
    }
    for (std::size_t k = 0; k < steps; ++k) master_->RedoClick();
    return steps;
  }
  // Enter typed in a field of Properties1.
  void Enter(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    folder_ = dir_->filePath(QStringLiteral("mods"));
    QVERIFY(QDir().mkpath(folder_));
    file_ = folder_ + QStringLiteral("/edit.dat");
    QVERIFY(WriteDat(file_, {Format24Record(1, 1, 2, 4), Format24Record(1, 2, 3, 5), Format24Record(2, 1, 4, 6)}));
    QVERIFY(WriteDat(folder_ + QStringLiteral("/other.dat"), {Format24Record(7, 7, 2, 2)}));
    original_ = ReadAll(file_);
    files_.clear();
    many_files_.clear();
    keys_shown_.clear();
    questions_.clear();
    informed_.clear();
    unsaved_asked_ = 0;
    confirm_ = false;
    unsaved_ = EditDialogs::Unsaved::Cancel;
  }
  void cleanup() {
    master_.reset();
    dir_.reset();
  }

  void replaceUndoRedoSave_data() {
    QTest::addColumn<bool>("by_key");
    QTest::newRow("keys") << true;
    QTest::newRow("menus") << false;
  }
  // Replace shows the new picture and marks the image and its file, the
  // labels unchanged; undo, redo and save follow, nothing on disk before.
  void replaceUndoRedoSave() {
    QFETCH(bool, by_key);
    Open(file_);
    QTreeWidgetItem* image = Edit()->child(1);
    const QString label = image->text(0);
    SelectAndRest(image);
    const QString png = WritePng(dir_->filePath(QStringLiteral("new.png")), 5, 5, 9);
    files_ << png;
    QSignalSpy shown(master_.get(), &TMaster::datImageShown);
    Act(master_->ReplaceAction, by_key);
    QTRY_VERIFY(master_->Session() && master_->Session()->IsEdited());
    QVERIFY(informed_.isEmpty());
    image = Edit()->child(1);
    QCOMPARE(image->text(0), label);
    QVERIFY(Marked(image));
    QVERIFY(Marked(Edit()));
    QVERIFY(!Marked(Edit()->child(0)));
    QCOMPARE(ReadAll(file_), original_);
    // The edited picture is the one shown, and Save as writes it.
    QVERIFY(shown.count() >= 1);
    QVERIFY(master_->CurrentBitmap());
    const auto bytes = master_->Session()->RecordBytes(1);
    QVERIFY(bytes);
    QCOMPARE(datfile::DecodeRgba(*velmora::ImageOfRecord(*bytes)).value.pixels, PngPixels(png));

    Act(master_->UndoAction, by_key);
    QVERIFY(!master_->Session()->IsEdited());
    QVERIFY(!Marked(Edit()->child(1)));
    QVERIFY(!Marked(Edit()));
    Act(master_->RedoAction, by_key);
    QVERIFY(master_->Session()->IsEdited());
    QVERIFY(Marked(Edit()->child(1)));

    Act(master_->SaveAction, by_key);
    QTRY_VERIFY(!master_->Session()->IsEdited());
    QVERIFY(!master_->Busy());
    QVERIFY(!Marked(Edit()));
    QVERIFY(!Marked(Edit()->child(1)));
    QCOMPARE(DiskPixels(file_, 1, 2), PngPixels(png));
  }

  // The thumbnails on show follow the edits: a replaced record's row takes
  // its new size and label, and undo brings the old one back.
  void thumbnailsShowPendingEdits() {
    Open(file_);
    SelectAndRest(Edit()->child(1));
    QTest::keyClick(master_.get(), Qt::Key_T, Qt::ControlModifier);
    QTRY_VERIFY(master_->Grid1->isVisible());
    QAbstractItemModel* grid = master_->Grid1->model();
    QTRY_COMPARE(grid->rowCount(), 3);
    const QString old_label = grid->index(1, 0).data().toString();
    QTRY_VERIFY_WITH_TIMEOUT(!grid->index(1, 0).data(Qt::DecorationRole).isNull(), 5000);
    const QSize old_size = grid->index(1, 0).data(Qt::DecorationRole).value<QImage>().size();
    files_ << WritePng(dir_->filePath(QStringLiteral("new.png")), 9, 7, 5);
    Act(master_->ReplaceAction, true);
    QTRY_VERIFY(master_->Session() && master_->Session()->IsEdited());
    QVERIFY(master_->Grid1->isVisible());
    QCOMPARE(grid->index(1, 0).data().toString(), QStringLiteral("2  9 x 7"));
    QTRY_COMPARE_WITH_TIMEOUT(grid->index(1, 0).data(Qt::DecorationRole).value<QImage>().size(), QSize(9, 7), 5000);
    Act(master_->UndoAction, true);
    QCOMPARE(grid->index(1, 0).data().toString(), old_label);
    QTRY_COMPARE_WITH_TIMEOUT(grid->index(1, 0).data(Qt::DecorationRole).value<QImage>().size(), old_size, 5000);
  }

  // Ctrl+Y is Redo's second key.
  void redoBySecondKey() {
    Open(file_);
    SelectAndRest(Edit()->child(0));
    QTest::keyClick(master_.get(), Qt::Key_Delete);
    QCOMPARE(Edit()->childCount(), 2);
    QTest::keyClick(master_.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Edit()->childCount(), 3);
    QTest::keyClick(master_.get(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(Edit()->childCount(), 2);
  }

  // Save, undo, save: the file's very bytes again, read back from disk.
  void saveUndoSaveGivesTheOriginalBytes() {
    Open(file_);
    SelectAndRest(Edit()->child(2));
    files_ << WritePng(dir_->filePath(QStringLiteral("new.png")), 6, 6, 4);
    Act(master_->ReplaceAction, true);
    Act(master_->SaveAction, true);
    QVERIFY(ReadAll(file_) != original_);
    Act(master_->UndoAction, true);
    QVERIFY(master_->Session()->IsEdited());
    QVERIFY(Marked(Edit()->child(2)));
    Act(master_->SaveAction, true);
    QCOMPARE(ReadAll(file_), original_);
  }

  void removeAndAdd_data() { replaceUndoRedoSave_data(); }
  void removeAndAdd() {
    QFETCH(bool, by_key);
    Open(file_);
    SelectAndRest(Edit()->child(0));
    Act(master_->RemoveAction, by_key);
    QCOMPARE(Edit()->childCount(), 2);
    QCOMPARE(Edit()->child(0)->data(0, velmora::kImageIdRole).toInt(), 2);
    // Image nodes keep the "ORDINAL  W x H" labels of the file they make.
    QCOMPARE(Edit()->child(0)->text(0), QStringLiteral("1  5 x 5"));

    SelectAndRest(Edit());
    const QString png = WritePng(dir_->filePath(QStringLiteral("add.png")), 3, 2, 5);
    files_ << png;
    Act(master_->AddAction, by_key);
    // The next free pair after the last record, 2-2, goes after it.
    QCOMPARE(Edit()->childCount(), 3);
    QTreeWidgetItem* added = Edit()->child(2);
    QCOMPARE(added->data(0, velmora::kGroupIdRole).toInt(), 2);
    QCOMPARE(added->data(0, velmora::kImageIdRole).toInt(), 2);
    QCOMPARE(added->text(0), QStringLiteral("3  3 x 2"));
    QVERIFY(Marked(added));
    Act(master_->SaveAction, by_key);
    QVERIFY(!master_->Session()->IsEdited());
    QCOMPARE(DiskPixels(file_, 2, 2), PngPixels(png));
    QVERIFY(DiskPixels(file_, 1, 1).empty());
  }

  void exportImage_data() { replaceUndoRedoSave_data(); }
  void exportImage() {
    QFETCH(bool, by_key);
    Open(file_);
    SelectAndRest(Edit()->child(1));
    for (const char* name : {"out.png", "out.bmp", "out.dds", "plain"}) {
      files_ << dir_->filePath(QLatin1String(name));
      Act(master_->ExportAction, by_key);
    }
    QVERIFY2(informed_.isEmpty(), qPrintable(informed_.join(u'\n')));
    const std::vector<std::uint8_t> pixels = DiskPixels(file_, 1, 2);
    QCOMPARE(PngPixels(dir_->filePath(QStringLiteral("out.png"))), pixels);
    // A name without an extension is written as PNG, and named so.
    QCOMPARE(PngPixels(dir_->filePath(QStringLiteral("plain.png"))), pixels);
    QVERIFY(QFile::exists(dir_->filePath(QStringLiteral("out.bmp"))));
    const QByteArray dds = ReadAll(dir_->filePath(QStringLiteral("out.dds")));
    QVERIFY(dds.startsWith("DDS "));
  }

  // Actions without a key of their own: Convert, Revert file, Export all
  // and Save as, from the menus.
  void convertAndRevert() {
    Open(file_);
    SelectAndRest(Edit());
    Act(master_->ConvertAction, false);
    for (int k = 0; k < 3; ++k) QVERIFY(Marked(Edit()->child(k)));
    const auto bytes = master_->Session()->RecordBytes(0);
    QCOMPARE(velmora::EncodingOfHead(master_->Session()->records()[0]->head), datfile::ImageEncoding::Raw32);
    QCOMPARE(datfile::DecodeRgba(*velmora::ImageOfRecord(*bytes)).value.pixels, DiskPixels(file_, 1, 1));
    Act(master_->RevertAction, false);
    QVERIFY(!master_->Session()->IsEdited());
    QVERIFY(!Marked(Edit()->child(0)));
    // Revert is a step too.
    Act(master_->UndoAction, false);
    QVERIFY(Marked(Edit()->child(0)));

    // The selected image alone.
    Act(master_->RevertAction, false);
    SelectAndRest(Edit()->child(1));
    Act(master_->ConvertAction, false);
    QVERIFY(!Marked(Edit()->child(0)));
    QVERIFY(Marked(Edit()->child(1)));
  }

  // A conversion whose new records would not fit the memory it may hold
  // until Save stops with nothing changed and says what to use instead.
  void convertPastTheMemoryBoundChangesNothing() {
    Open(file_);
    master_->ConvertHoldBytes = 100;
    SelectAndRest(Edit());
    Act(master_->ConvertAction, false);
    QCOMPARE(informed_.size(), 1);
    QVERIFY2(informed_[0].contains(QStringLiteral("velmora-dat convert")), qPrintable(informed_[0]));
    QVERIFY(!master_->Session() || !master_->Session()->IsEdited());
    for (int k = 0; k < 3; ++k) QVERIFY(!Marked(Edit()->child(k)));
  }

  void exportAll() {
    Open(file_);
    SelectAndRest(Edit());
    const QString out = dir_->filePath(QStringLiteral("all"));
    master_->Dialogs1->askExportAll = [out](QWidget*, const QString&) {
      return std::optional(EditDialogs::ExportAllChoice{out, velmora::Output::Png});
    };
    Act(master_->ExportAllAction, false);
    QVERIFY2(informed_.isEmpty(), qPrintable(informed_.join(u'\n')));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"1-1.png", "1-2.png", "2-1.png", "manifest.json"}));
    QCOMPARE(PngPixels(out + QStringLiteral("/2-1.png")), DiskPixels(file_, 2, 1));
  }

  // Export all writes the file as the window shows it: a pending replace is
  // in the folder and its manifest, the file on disk untouched.
  void exportAllTakesPendingEdits() {
    Open(file_);
    SelectAndRest(Edit()->child(1));
    const QString png = WritePng(dir_->filePath(QStringLiteral("pending.png")), 5, 5, 9);
    files_ << png;
    Act(master_->ReplaceAction, true);
    QTRY_VERIFY(master_->Session() && master_->Session()->IsEdited());
    SelectAndRest(Edit());
    const QString out = dir_->filePath(QStringLiteral("pending-all"));
    master_->Dialogs1->askExportAll = [out](QWidget*, const QString&) {
      return std::optional(EditDialogs::ExportAllChoice{out, velmora::Output::Png});
    };
    Act(master_->ExportAllAction, false);
    QVERIFY2(informed_.isEmpty(), qPrintable(informed_.join(u'\n')));
    QCOMPARE(PngPixels(out + QStringLiteral("/1-2.png")), PngPixels(png));
    QCOMPARE(PngPixels(out + QStringLiteral("/1-1.png")), DiskPixels(file_, 1, 1));
    QFile manifest(out + QStringLiteral("/manifest.json"));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    const QJsonArray records = QJsonDocument::fromJson(manifest.readAll()).array();
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[1].toObject()[QStringLiteral("encoding")].toString(), QStringLiteral("24"));
    QCOMPARE(ReadAll(file_), original_);
  }

  void saveAsMovesToTheNewFile_data() { replaceUndoRedoSave_data(); }
  void saveAsMovesToTheNewFile() {
    QFETCH(bool, by_key);
    Open(file_);
    SelectAndRest(Edit()->child(0));
    Act(master_->RemoveAction, true);
    const QString copy = folder_ + QStringLiteral("/copy.dat");
    files_ << copy;
    Act(master_->SaveAsAction, by_key);
    QCOMPARE(ReadAll(file_), original_);
    QCOMPARE(datfile::ReadDatDirectory(velmora::ToFsPath(copy)).value.size(), std::size_t{2});
    QVERIFY(master_->Session());
    QVERIFY(velmora::SamePath(master_->Session()->path(), copy));
    QTreeWidgetItem* node = FileNode(QStringLiteral("copy.dat"));
    QVERIFY(node);
    QCOMPARE(master_->TreeView1->currentItem(), node);
    QCOMPARE(node->childCount(), 2);
    // Its history goes on: undo brings the record back, in the new file.
    Act(master_->UndoAction, true);
    QCOMPARE(node->childCount(), 3);
    QVERIFY(Marked(node));
  }

  // Closing, opening another folder and a second start with a PATH ask
  // about unsaved edits; the answer decides.
  void unsavedEditsAreAsked_data() {
    QTest::addColumn<int>("how");  // 0 close, 1 open another, 2 second start
    QTest::addColumn<int>("answer");
    const char* hows[] = {"close", "open", "second start"};
    const char* answers[] = {"save", "discard", "cancel"};
    for (int how = 0; how < 3; ++how) {
      for (int answer = 0; answer < 3; ++answer) {
        QTest::addRow("%s, %s", hows[how], answers[answer]) << how << answer;
      }
    }
  }
  void unsavedEditsAreAsked() {
    QFETCH(int, how);
    QFETCH(int, answer);
    Open(file_);
    SelectAndRest(Edit()->child(0));
    Act(master_->RemoveAction, true);
    unsaved_ = static_cast<EditDialogs::Unsaved>(answer);
    const QString elsewhere = dir_->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    bool went_on = false;
    if (how == 0) went_on = master_->close();
    if (how == 1) went_on = master_->OpenPath(elsewhere);
    if (how == 2) {
      master_->OpenAndRaise(elsewhere);
      went_on = master_->ResDataDir() != folder_ + u'/';
    }
    QCOMPARE(unsaved_asked_, 1);
    const auto unsaved = static_cast<EditDialogs::Unsaved>(answer);
    QCOMPARE(went_on, unsaved != EditDialogs::Unsaved::Cancel);
    const bool saved = datfile::ReadDatDirectory(velmora::ToFsPath(file_)).value.size() == 2;
    QCOMPARE(saved, unsaved == EditDialogs::Unsaved::Save);
    if (unsaved == EditDialogs::Unsaved::Cancel) {
      QVERIFY(master_->Session()->IsEdited());
      QVERIFY(Marked(Edit()));
    }
    // Once answered, nothing more is asked.
    if (unsaved != EditDialogs::Unsaved::Cancel) {
      master_->close();
      QCOMPARE(unsaved_asked_, 1);
    }
  }

  // Editing another file asks about this one's edits first.
  void editingAnotherFileAsks() {
    Open(file_);
    SelectAndRest(Edit()->child(0));
    Act(master_->RemoveAction, true);
    QTreeWidgetItem* other = FileNode(QStringLiteral("other.dat"));
    SelectAndRest(other);
    SelectAndRest(other->child(0));
    unsaved_ = EditDialogs::Unsaved::Cancel;
    Act(master_->RemoveAction, true);
    QCOMPARE(unsaved_asked_, 1);
    QCOMPARE(other->childCount(), 1);
    unsaved_ = EditDialogs::Unsaved::Discard;
    Act(master_->RemoveAction, true);
    QCOMPARE(unsaved_asked_, 2);
    QCOMPARE(other->childCount(), 0);
    // The first file's images as on disk again.
    QCOMPARE(Edit()->childCount(), 3);
    QVERIFY(!Marked(Edit()));
  }

  // A file another program changed since it was listed: Save asks first.
  void changedOnDiskIsAskedBeforeSaving() {
    Open(file_);
    SelectAndRest(Edit()->child(0));
    Act(master_->RemoveAction, true);
    {
      QFile file(file_);
      QVERIFY(file.open(QIODevice::Append));
      file.write("tail");
    }
    const QByteArray changed = ReadAll(file_);
    confirm_ = false;
    Act(master_->SaveAction, true);
    QCOMPARE(questions_.size(), 1);
    QVERIFY2(questions_[0].contains(QStringLiteral("changed on disk")), qPrintable(questions_[0]));
    QCOMPARE(ReadAll(file_), changed);
    QVERIFY(master_->Session()->IsEdited());
    confirm_ = true;
    Act(master_->SaveAction, true);
    QVERIFY(!master_->Session()->IsEdited());
    QCOMPARE(datfile::ReadDatDirectory(velmora::ToFsPath(file_)).value.size(), std::size_t{2});
  }

  // A folder that cannot be written: Save says why and offers Save as, which
  // writes the edits elsewhere; refused, the edits stay pending.
  void readOnlyFolderOffersSaveAs() {
#ifdef _WIN32
    QSKIP("folder permissions are POSIX here");
#else
    Open(file_);
    SelectAndRest(Edit()->child(0));
    Act(master_->RemoveAction, true);
    const QString elsewhere = dir_->filePath(QStringLiteral("saved.dat"));
    {
      const velmora_test::ReadOnlyFolder read_only(folder_);
      if (!read_only.holds()) QSKIP("this file system lets root write into any folder (no chattr +i)");
      confirm_ = false;
      Act(master_->SaveAction, true);
      QCOMPARE(questions_.size(), 1);
      QVERIFY2(questions_[0].contains(QStringLiteral("read-only")), qPrintable(questions_[0]));
      QVERIFY(master_->Session()->IsEdited());
      confirm_ = true;
      files_ << elsewhere;
      Act(master_->SaveAction, true);
      QCOMPARE(questions_.size(), 2);
    }
    QCOMPARE(ReadAll(file_), original_);
    QCOMPARE(datfile::ReadDatDirectory(velmora::ToFsPath(elsewhere)).value.size(), std::size_t{2});
    QVERIFY(velmora::SamePath(master_->Session()->path(), elsewhere));
    QVERIFY(!master_->Session()->IsEdited());
#endif
  }

  // The edited file with nothing pending, changed by another program, is
  // listed again when selected; an edit of a file changed since it was
  // listed works on what the file now holds.
  void changedFileIsListedAgain() {
    Open(file_);
    SelectAndRest(Edit()->child(0));
    Act(master_->RemoveAction, true);
    Act(master_->UndoAction, true);
    QVERIFY(master_->Session() && !master_->Session()->IsEdited());
    QVERIFY(WriteDat(file_, {Format24Record(5, 5, 2, 3)}));
    SelectAndRest(FileNode(QStringLiteral("other.dat")));
    SelectAndRest(Edit());
    QCOMPARE(Edit()->childCount(), 1);

    QVERIFY(WriteDat(file_, {Format24Record(5, 5, 2, 3), Format24Record(5, 6, 3, 4)}));
    SelectAndRest(Edit()->child(0));
    Act(master_->RemoveAction, true);
    QCOMPARE(Edit()->childCount(), 1);
    QCOMPARE(Edit()->child(0)->data(0, velmora::kImageIdRole).toInt(), 6);
    QCOMPARE(Edit()->child(0)->text(0), QStringLiteral("1  4 x 4"));
  }

  // Cancel in the status bar stops a save: the old file stays, the edits
  // stay pending. The click comes as the progress line appears, before the
  // worker starts.
  void cancelledSaveLeavesTheOldFile() {
    const QByteArray before = ReadAll(file_);
    Open(file_);
    Act(master_->ConvertAction, false);
    QVERIFY(master_->Session()->IsEdited());
    bool progress_shown = false;
    connect(master_.get(), &TMaster::jobStarted, this, [this, &progress_shown] {
      progress_shown = master_->ProgressLine->isVisible() && master_->CancelButton->isVisible();
      master_->CancelButton->click();
    });
    Act(master_->SaveAction, true);
    QVERIFY(progress_shown);
    QVERIFY(!master_->Busy());
    QVERIFY(!master_->ProgressLine->isVisible());
    QCOMPARE(ReadAll(file_), before);
    QVERIFY(master_->Session()->IsEdited());
    QCOMPARE(QDir(folder_).entryList(QDir::Files | QDir::Hidden), (QStringList{"edit.dat", "other.dat"}));
    QVERIFY(informed_.isEmpty());  // a cancel is said in the status line
  }

  // A pair the file repeats: each node edits and shows its own record.
  void repeatedPairKeepsEachRecord() {
    QVERIFY(WriteDat(file_, {Format24Record(3, 3, 2, 4), Format24Record(3, 3, 3, 5)}));
    Open(file_);
    SelectAndRest(Edit()->child(1));
    const QString png = WritePng(dir_->filePath(QStringLiteral("second.png")), 5, 5, 1);
    files_ << png;
    Act(master_->ReplaceAction, true);
    QVERIFY(!Marked(Edit()->child(0)));
    QVERIFY(Marked(Edit()->child(1)));
    QCOMPARE(master_->CurrentBitmap()->width(), 5);
    SelectAndRest(Edit()->child(0));
    QCOMPARE(master_->CurrentBitmap()->width(), 4);
  }

  // A picture file dropped on the shown picture replaces it.
  void dropOnThePictureReplaces() {
    Open(file_);
    SelectAndRest(Edit()->child(0));
    const QString png = WritePng(dir_->filePath(QStringLiteral("drop.png")), 4, 4, 2);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(png)});
    const QPoint on_picture = master_->Image1->mapTo(master_.get(), master_->Image1->rect().center());
    QDropEvent drop(QPointF(on_picture), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    master_->FormDragDrop(&drop);
    QVERIFY(master_->Session() && master_->Session()->IsEdited());
    QVERIFY(Marked(Edit()->child(0)));
    QCOMPARE(datfile::DecodeRgba(*velmora::ImageOfRecord(*master_->Session()->RecordBytes(0))).value.pixels,
             PngPixels(png));
  }

  // Shift+arrows, Ctrl+click and Ctrl+A select several images of one file;
  // the current one is shown after the rest, the status line counts them,
  // and a gesture reaching another file selects its node alone.
  void severalImagesSelectedByKeysAndClicks() {
    Open(file_);
    SelectAndRest(Edit()->child(0));
    QVERIFY(!master_->SelectionStatus->isVisible());
    QSignalSpy shown(master_.get(), &TMaster::datImageShown);
    QTest::keyClick(master_->TreeView1, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(master_->TreeView1, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(SelectedRows(), (QList<int>{0, 1, 2}));
    QVERIFY(master_->SelectionStatus->isVisible());
    QCOMPARE(master_->SelectionStatus->text(), QStringLiteral("3 images selected"));
    QTRY_COMPARE(shown.count(), 1);  // the last one reached, once, after the rest
    QCOMPARE(master_->CurrentBitmap()->width(), 6);

    Click(Edit()->child(1), Qt::ControlModifier);
    QCOMPARE(SelectedRows(), (QList<int>{0, 2}));
    Click(Edit()->child(1), Qt::ControlModifier);
    QCOMPARE(SelectedRows(), (QList<int>{0, 1, 2}));
    // A plain click: that image alone, as ever.
    Click(Edit()->child(2));
    QCOMPARE(SelectedRows(), (QList<int>{2}));
    QVERIFY(!master_->SelectionStatus->isVisible());
    QTest::keyClick(master_->TreeView1, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(SelectedRows(), (QList<int>{0, 1, 2}));
    // Ctrl+click on another file's node: that node alone.
    QTreeWidgetItem* other = FileNode(QStringLiteral("other.dat"));
    Click(other, Qt::ControlModifier);
    QCOMPARE(master_->TreeView1->selectedItems(), (QList<QTreeWidgetItem*>{other}));
    QVERIFY(!master_->SelectionStatus->isVisible());
  }

  // Delete removes the images selected in one step; undo brings them back.
  void removeSeveralIsOneStep() {
    Open(file_);
    SelectAndRest(Edit()->child(0));
    Click(Edit()->child(2), Qt::ControlModifier);
    QTest::keyClick(master_.get(), Qt::Key_Delete);
    QCOMPARE(Edit()->childCount(), 1);
    QCOMPARE(SessionPairs(), (std::vector<std::pair<int, int>>{{1, 2}}));
    QCOMPARE(Steps(), std::size_t{1});
    QTest::keyClick(master_.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Edit()->childCount(), 3);
    QVERIFY(!master_->Session()->IsEdited());
    QTest::keyClick(master_.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(master_.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(DiskPairs(file_), (std::vector<std::pair<int, int>>{{1, 2}}));
  }

  // Alt+Enter: Properties1 with the cursor in its first field; "+4" in
  // OffsetX moves every selected image in one step, a pair another record
  // has is asked about, the selection stays on the records it named.
  void propertiesOnSeveral() {
    Open(file_);
    SelectAndRest(Edit()->child(0));
    QTest::keyClick(master_->TreeView1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(master_.get(), Qt::Key_Return, Qt::AltModifier);
    velmora::PropertiesPanel* panel = master_->Properties1;
    QVERIFY(panel->isVisible());
    QTRY_VERIFY(panel->GroupEdit->hasFocus());
    QVERIFY(!panel->ImageEdit->isEnabled());
    QVERIFY(panel->SelectionLabel->text().startsWith(QStringLiteral("3 images selected")));
    QCOMPARE(panel->SizeLabel->text(), QStringLiteral("4 x 4"));
    QCOMPARE(panel->EncodingLabel->text(), QStringLiteral("24"));
    Enter(panel->OffsetXEdit, QStringLiteral("+4"));
    QVERIFY(informed_.isEmpty());
    const std::vector<datfile::HeadFields> fields = master_->Session()->Fields();
    QCOMPARE(fields[0].OffsetX, 5);
    QCOMPARE(fields[1].OffsetX, 5);
    QCOMPARE(fields[2].OffsetX, 6);
    QCOMPARE(SelectedRows(), (QList<int>{0, 1, 2}));
    QCOMPARE(panel->OffsetXEdit->text(), QStringLiteral("5"));
    for (int k = 0; k < 3; ++k) QVERIFY(Marked(Edit()->child(k)));
    QCOMPARE(master_->Session()->UndoText(), QStringLiteral("OffsetX of 3 images"));

    // 1-1 and 1-2 into group 2: 2-1 is there already.
    Click(Edit()->child(1));
    Click(Edit()->child(0), Qt::ControlModifier);
    confirm_ = false;
    Enter(panel->GroupEdit, QStringLiteral("2"));
    QCOMPARE(questions_.size(), 1);
    QVERIFY2(questions_[0].contains(QStringLiteral("2-1 would repeat")), qPrintable(questions_[0]));
    QCOMPARE(master_->Session()->UndoText(), QStringLiteral("OffsetX of 3 images"));
    confirm_ = true;
    Enter(panel->GroupEdit, QStringLiteral("2"));
    QCOMPARE(SessionPairs(), (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}, {2, 1}}));
    QCOMPARE(Steps(), std::size_t{2});
    Act(master_->SaveAction, true);
    QCOMPARE(DiskPairs(file_), (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}, {2, 1}}));
  }

  // Alt+Up and Alt+Down move the selection in the file's order; a group of
  // one passes a whole group; Sort puts them back; each is one step.
  void moveAndSortByKeys() {
    Open(file_);
    SelectAndRest(Edit()->child(1));
    QTest::keyClick(master_.get(), Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(SessionPairs(), (std::vector<std::pair<int, int>>{{1, 2}, {1, 1}, {2, 1}}));
    QCOMPARE(master_->TreeView1->currentItem(), Edit()->child(0));
    // The first of the file goes no higher; it says so.
    QTest::keyClick(master_.get(), Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(Steps(), std::size_t{1});
    SelectAndRest(Edit()->child(2));
    QTest::keyClick(master_.get(), Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(SessionPairs(), (std::vector<std::pair<int, int>>{{2, 1}, {1, 2}, {1, 1}}));
    // Into a group of another: refused.
    SelectAndRest(Edit()->child(1));
    QTest::keyClick(master_.get(), Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(SessionPairs(), (std::vector<std::pair<int, int>>{{2, 1}, {1, 2}, {1, 1}}));
    QVERIFY(master_->StatusBar1->currentMessage().contains(QStringLiteral("split group 1")));
    SelectAndRest(Edit());
    Act(master_->SortAction, false);
    QCOMPARE(SessionPairs(), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}}));
    QCOMPARE(Steps(), std::size_t{3});
    Act(master_->SaveAction, true);
    QCOMPARE(ReadAll(file_), original_);
  }

  // Shift+H flips every selected image, one step; 24 exactly.
  void flipSeveral() {
    Open(file_);
    SelectAndRest(Edit()->child(0));
    QTest::keyClick(master_->TreeView1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(master_.get(), Qt::Key_H, Qt::ShiftModifier);
    QVERIFY2(informed_.isEmpty(), qPrintable(informed_.join(u'\n')));
    QCOMPARE(SelectedRows(), (QList<int>{0, 1, 2}));
    QVERIFY(master_->StatusBar1->currentMessage().contains(QStringLiteral("exact")));
    QCOMPARE(Steps(), std::size_t{1});
    for (const auto& [k, group, image] : {std::tuple{0, 1, 1}, std::tuple{1, 1, 2}, std::tuple{2, 2, 1}}) {
      const datfile::RgbaImage after = datfile::DecodeRgba(*velmora::ImageOfRecord(*master_->Session()->RecordBytes(k))).value;
      const auto before_record = datfile::ReadDatImage(velmora::ToFsPath(file_), static_cast<std::uint16_t>(group),
                                                       static_cast<std::uint16_t>(image));
      const datfile::RgbaImage before = datfile::DecodeRgba(before_record.value).value;
      for (int y = 0; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
          for (int c = 0; c < 4; ++c) {
            QCOMPARE(after.pixels[static_cast<std::size_t>((y * after.width + x) * 4 + c)],
                     before.pixels[static_cast<std::size_t>((y * before.width + before.width - 1 - x) * 4 + c)]);
          }
        }
      }
    }
  }

  // Button3 lists the file, edit and view actions with their keys; F1 shows
  // every key.
  void menuButtonAndKeys() {
    Open(file_);
    QCOMPARE(master_->Button3->geometry(), QRect(385, 5, 80, 28));
    QCOMPARE(master_->Button2->geometry(), QRect(473, 5, 120, 28));
    QMenu* menu = master_->Button3->menu();
    QVERIFY(menu);
    const QList<QAction*> listed = menu->actions();
    for (QAction* action : {master_->OpenAction, master_->NewFileAction, master_->SaveAction, master_->UndoAction,
                            master_->RemoveAction, master_->FlipHorizontalAction, master_->MoveUpAction,
                            master_->SortAction, master_->PropertiesAction, master_->FitAction,
                            master_->ActualSizeAction, master_->ZoomInAction, master_->BackgroundAction,
                            master_->ThumbnailsAction, master_->KeysAction, master_->PlayAction}) {
      QVERIFY2(listed.contains(action), qPrintable(action->objectName()));
    }
    QTest::keyClick(master_.get(), Qt::Key_F1);
    QCOMPARE(keys_shown_.size(), 1);
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F), QKeySequence(Qt::CTRL | Qt::Key_0),
                                    QKeySequence(Qt::Key_B), QKeySequence(Qt::CTRL | Qt::Key_T),
                                    QKeySequence(Qt::ALT | Qt::Key_Up), QKeySequence(Qt::CTRL | Qt::Key_N)}) {
      QVERIFY2(keys_shown_[0].contains(key.toString(QKeySequence::NativeText).toHtmlEscaped()),
               qPrintable(key.toString()));
    }
    // The view's keys are still the window's.
    SelectAndRest(Edit()->child(2));
    QTest::keyClick(master_.get(), Qt::Key_T, Qt::ControlModifier);
    QTRY_VERIFY(master_->Grid1->isVisible());
  }

  // Export... of several images writes them into a folder, named as export
  // all names them.
  void exportSeveral() {
    Open(file_);
    SelectAndRest(Edit()->child(0));
    Click(Edit()->child(2), Qt::ControlModifier);
    const QString out = dir_->filePath(QStringLiteral("some"));
    QVERIFY(QDir().mkpath(out));
    master_->Dialogs1->askExportAll = [out](QWidget*, const QString&) {
      return std::optional(EditDialogs::ExportAllChoice{out, velmora::Output::Png});
    };
    QTest::keyClick(master_.get(), Qt::Key_E, Qt::ControlModifier);
    QVERIFY2(informed_.isEmpty(), qPrintable(informed_.join(u'\n')));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"1-1.png", "2-1.png"}));
    QCOMPARE(PngPixels(out + QStringLiteral("/2-1.png")), DiskPixels(file_, 2, 1));
  }

  // Add image... takes several pictures: one named GROUP-IMAGE keeps its
  // pair, the others take the next free ones; pictures dropped on the tree
  // are added too. Each addition is one step.
  void addSeveralAndDrop() {
    Open(file_);
    SelectAndRest(Edit());
    const QString named = WritePng(dir_->filePath(QStringLiteral("1-7.png")), 3, 3, 1);
    const QString plain = WritePng(dir_->filePath(QStringLiteral("plain.png")), 2, 4, 2);
    many_files_ << QStringList{named, plain};
    QTest::keyClick(master_.get(), Qt::Key_Insert);
    QVERIFY2(informed_.isEmpty(), qPrintable(informed_.join(u'\n')));
    QCOMPARE(SessionPairs(), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 7}, {2, 1}, {2, 2}}));
    QCOMPARE(SelectedRows(), (QList<int>{2, 4}));
    QCOMPARE(datfile::DecodeRgba(*velmora::ImageOfRecord(*master_->Session()->RecordBytes(2))).value.pixels,
             PngPixels(named));

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(WritePng(dir_->filePath(QStringLiteral("a.png")), 2, 2, 3)),
                  QUrl::fromLocalFile(WritePng(dir_->filePath(QStringLiteral("b.png")), 2, 2, 4))});
    const QPoint on_tree = master_->TreeView1->mapTo(master_.get(), master_->TreeView1->rect().center());
    QDropEvent drop(QPointF(on_tree), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    master_->FormDragDrop(&drop);
    QCOMPARE(SessionPairs(), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 7}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}));
    QCOMPARE(Steps(), std::size_t{2});
    Act(master_->SaveAction, true);
    QCOMPARE(DiskPairs(file_).size(), std::size_t{7});
  }

  // Ctrl+N: an empty file, listed and selected, to fill and save.
  void newFile() {
    Open(file_);
    const QString made = folder_ + QStringLiteral("/made.dat");
    files_ << made;
    QTest::keyClick(master_.get(), Qt::Key_N, Qt::ControlModifier);
    QVERIFY2(informed_.isEmpty(), qPrintable(informed_.join(u'\n')));
    QTreeWidgetItem* node = FileNode(QStringLiteral("made.dat"));
    QVERIFY(node);
    QCOMPARE(master_->TreeView1->currentItem(), node);
    QCOMPARE(node->childCount(), 0);
    files_ << WritePng(dir_->filePath(QStringLiteral("first.png")), 4, 3, 7);
    QTest::keyClick(master_.get(), Qt::Key_Insert);
    QCOMPARE(node->childCount(), 1);
    QTest::keyClick(master_.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(DiskPairs(made), (std::vector<std::pair<int, int>>{{0, 0}}));
    QVERIFY(datfile::CheckDatArchive(datfile::ReadDatArchive(*datfile::OpenFileSource(velmora::ToFsPath(made)))).empty());
  }
};

QTEST_MAIN(EditWindowTest)
#include "edit_window_test.moc"
