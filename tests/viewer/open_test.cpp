// The real TMaster window, offscreen, on what the discovered folder is not:
// a 32-bit picture shown and saved, a folder or a .dat file opened from the
// command line, through Open... (its dialog answered by the test) and by a
// drop, and the quiet line of a folder without .dat files.
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QTest>

#include <memory>

#include "datfile/bmp.h"
#include "datfile/dat_writer.h"
#include "datfile/lzma_pixels.h"
#include "viewer/window/delayed_tree.h"
#include "viewer/window/master.h"
#include "viewer/window/open_dialog.h"
#include "workbench/picture.h"
#include "viewer/window/save_dialog.h"

using velmora::TMaster;

namespace {

// A w x h picture: a red-to-blue ramp whose alpha falls from 255 at the left
// to 0 at the right, as B, G, R, A bytes.
std::vector<std::uint8_t> Ramp(int width, int height) {
  // The tests know the exact colour of each pixel from this function, so a change to the ramp also
  // changes the expected corner colours and the saved bitmap.
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Runs from 0 at the left to 255 at the right, rounded down: for a width of 40, x = 1 gives
      // 255 / 39 = 6 and x = 39 gives 255. The max() keeps a picture one pixel wide from dividing
      // by zero.
      const auto t = std::uint8_t(255 * x / std::max(1, width - 1));
      // Red and alpha fall together while blue rises. Pixel (0, 0) is 0, 0, 255, 255, opaque red;
      // pixel (39, 29) is 255, 29, 0, 0, fully clear. Green is the row number and wraps after 255.
      bytes.insert(bytes.end(), {t, std::uint8_t(y), std::uint8_t(255 - t), std::uint8_t(255 - t)});
    }
  }
  return bytes;
}

// A colourCount of 1 stores the pixels LZMA-compressed, and other values store them raw. The two
// kinds hold the same ramp, so one set of expected colours serves both.
datfile::DatRecord Picture25(std::uint16_t id, int colourCount, int width, int height) {
  datfile::DatRecord record;
  record.ImageFormat = datfile::kFormat25;
  record.GroupId = 5;
  record.ImageId = id;
  record.width = width;
  record.height = height;
  record.ColourCount = colourCount;
  record.pixels = colourCount == 1 ? datfile::DeflateLzmaPixels(Ramp(width, height)) : Ramp(width, height);
  return record;
}

datfile::DatRecord Picture7(std::uint16_t id) {
  datfile::DatRecord record;
  record.ImageFormat = datfile::kFormat7;
  record.GroupId = 5;
  record.ImageId = id;
  record.width = 4;
  record.height = 4;
  record.palette = {0x0000FF, 0x00FF00};
  // The vector needs its parentheses: (16, 1) is sixteen pixels of index 1, while braces would
  // make two elements, 16 and 1.
  record.pixels = datfile::EncodeFormat7(datfile::IndexImage{4, 4, std::vector<int>(16, 1), {}});
  return record;
}

// Makes the folder first, so callers need not care about order. A short write also returns false.
bool WriteText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

}  // namespace

// QtTest uses one object for all the slots, so recorded dialogs and prepared answers would carry
// over if init() did not clear them.
class OpenTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<TMaster> master_;
  // What the save dialog was asked to show, one entry per call in order, so value(0) is the first
  // save of a test.
  QList<QString> saveTitles_, saveFilters_;
  // A queue: each save dialog takes the first answer. An empty optional is a cancel, and so is an
  // empty queue.
  QList<std::optional<QString>> answers_;
  int openRequests_ = 0;
  // Unlike answers_, this is not used up: every Open... dialog gets it until a test changes it.
  // Empty means cancelled.
  std::optional<QString> openAnswer_;

  QString Path(const QString& relative) const { return dir_->path() + u'/' + relative; }
  QTreeWidgetItem* Root() const { return master_->TreeView1->topLevelItem(0); }
  // Gives an empty list when the tree has no root yet.
  QStringList FileTexts() const {
    QStringList texts;
    for (int i = 0; Root() && i < Root()->childCount(); ++i) texts << Root()->child(i)->text(0);
    return texts;
  }

  // Opens the window (on `path`, or on the discovered folder) and waits for
  // the tree.
  void Open(const std::optional<QString>& path = std::nullopt) {
    // Without a path the default constructor looks for the folder itself, which depends on the
    // environment that init() has set up.
    master_ = path ? std::make_unique<TMaster>(*path) : std::make_unique<TMaster>();
    // Both dialogs are replaced before the window is shown. A real modal dialog would block the
    // test with nobody there to close it.
    master_->SaveDialog1->setRunner([this](const velmora::SaveDialog& d, QWidget*) {
      saveTitles_ << d.title;
      saveFilters_ << d.filter;
      return answers_.isEmpty() ? std::nullopt : answers_.takeFirst();
    });
    master_->OpenDialog1->setRunner([this](const velmora::OpenDialog&, QWidget*) {
      ++openRequests_;
      return openAnswer_;
    });
    master_->show();
    QVERIFY(QTest::qWaitForWindowExposed(master_.get()));
    // One top-level row means that the root is in place. It says nothing about files, since a
    // folder without any has the row too.
    QTRY_COMPARE(master_->TreeView1->topLevelItemCount(), 1);
  }

  // Waits for the tree's own delay to pass, as for a user resting on a row. Exactly one report is
  // expected. The spy comes before the selection so that the report cannot be missed.
  void SelectAndRest(QTreeWidgetItem* node) {
    QSignalSpy changes(master_->TreeView1, &velmora::DelayedTreeWidget::delayedChange);
    master_->TreeView1->setCurrentItem(node);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 3000);
  }

  // A drop follows an enter event, as it would from a real drag. Both events only point to `data`,
  // which is fine on the stack because sendEvent() returns after the handling is done.
  void Drop(const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = master_->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(master_.get(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(master_.get(), &drop);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // The discovered folder: an empty prefix and home, and no resdata here.
    qputenv("WINEPREFIX", QFile::encodeName(Path("prefix")));
    // Together with the Wine prefix above and the current folder below, this keeps the search away
    // from any real game folder on the machine running the test.
    qputenv("HOME", QFile::encodeName(Path("home")));
    QDir::setCurrent(dir_->path());
    for (const char* folder : {"Mods/Work", "Game/ResData", "Empty"}) QVERIFY(QDir().mkpath(Path(folder)));
    datfile::DatWriter modern;
    // Rows 0, 1 and 2 of modern.dat: 32-bit raw, 32-bit compressed and format 7. The tests pick
    // their pictures by these positions.
    modern.AddRecord(Picture25(1, 0, 40, 30)).AddRecord(Picture25(2, 1, 40, 30)).AddRecord(Picture7(3));
    QVERIFY(modern.WriteFile(velmora::ToFsPath(Path("Mods/Work/modern.dat"))));
    // A file without records and with an upper-case name. It must still be listed, and the tree
    // shows it as other.dat.
    QVERIFY(datfile::DatWriter().WriteFile(velmora::ToFsPath(Path("Mods/Work/Other.DAT"))));
    QVERIFY(modern.WriteFile(velmora::ToFsPath(Path("Game/ResData/game.dat"))));
    QVERIFY(QDir().mkpath(Path("Empty")));
    QVERIFY(WriteText(Path("Mods/readme.txt"), "x"));
    // Left over from the test before, these would shift value(0) or answer a dialog that should be
    // cancelled.
    saveTitles_.clear();
    saveFilters_.clear();
    answers_.clear();
    openRequests_ = 0;
    openAnswer_.reset();
  }

  void cleanup() {
    master_.reset();
    dir_.reset();
  }

  // Both 32-bit encodings show centred over the checkerboard, with Save as.
  void shows32BitPictures_data() {
    QTest::addColumn<int>("ordinal");
    QTest::newRow("25") << 1;
    QTest::newRow("25C") << 2;
  }
  void shows32BitPictures() {
    QFETCH(int, ordinal);
    Open(Path("Mods/Work/modern.dat"));
    QTreeWidgetItem* file = Root()->child(0);
    QCOMPARE(file->childCount(), 3);
    QSignalSpy shown(master_.get(), &TMaster::datImageShown);
    // The ordinal counts from 1 and the tree's children from 0.
    SelectAndRest(file->child(ordinal - 1));
    QCOMPARE(shown.count(), 1);
    QVERIFY(master_->Button1->isEnabled());
    QVERIFY(master_->CurrentPicture());
    // A 32-bit picture is held as a picture and not as a bitmap, which is how this test tells the
    // two paths apart.
    QVERIFY(!master_->CurrentBitmap());
    const QImage image = master_->Image1->pixmap().toImage();
    QCOMPARE(image.size(), QSize(40, 30));
    // Half of the space left over on both axes, rounded down when it is odd.
    QCOMPARE(master_->Image1->pos(), QPoint((master_->Panel1->width() - 40) / 2,
                                            (master_->Panel1->height() - 30) / 2));
    // The mask drops the alpha byte, so only the colours as drawn are compared. At full alpha,
    // nothing of the checkerboard shows through.
    QCOMPARE(image.pixel(0, 0) & 0xFFFFFFu, qRgb(255, 0, 0) & 0xFFFFFFu);  // opaque red
    // The ramp has alpha 0 here, so the checkerboard's own colour must come through without any of
    // the pixel's blue.
    QCOMPARE(image.pixel(39, 29) & 0xFFFFFFu, velmora::CheckerAt(39, 29) & 0xFFFFFFu);  // clear
  }

  // A 32-bit picture offers PNG, then the 32-bit BMP; format 7 keeps the
  // 8-bit BMP alone.
  void saveAsOffersPngFirst() {
    Open(Path("Mods/Work/modern.dat"));
    QTreeWidgetItem* file = Root()->child(0);
    // The compressed picture is used, so the saved bytes also prove the decompression.
    SelectAndRest(file->child(1));
    // The extension decides the format: with .bmp the 32-bit bitmap is written although PNG stands
    // first in the filter.
    answers_ = {Path("out.bmp")};
    master_->Button1Click();
    QCOMPARE(saveTitles_.value(0), "Save as PNG or BMP");
    QCOMPARE(saveFilters_.value(0), "PNG image (*.png);;Bitmap, 32 bits with alpha (*.bmp)");
    QFile saved(Path("out.bmp"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    datfile::RgbaImage expected;
    expected.width = 40;
    expected.height = 30;
    for (std::size_t p = 0; p < 40 * 30; ++p) {
      const auto bgra = Ramp(40, 30);
      // The ramp is B, G, R, A and the encoder's image takes R, G, B, A, so bytes 0 and 2 of each
      // pixel change places. The first pixel 0, 0, 255, 255 becomes 255, 0, 0, 255.
      expected.pixels.insert(expected.pixels.end(),
                             {bgra[4 * p + 2], bgra[4 * p + 1], bgra[4 * p], bgra[4 * p + 3]});
    }
    const auto bmp = datfile::EncodeBmp32(expected);
    QCOMPARE(saved.readAll(), QByteArray(reinterpret_cast<const char*>(bmp.data()), qsizetype(bmp.size())));
    // A finished save puts the picture away, so another save needs a new selection.
    QVERIFY(!master_->Button1->isEnabled());
    QVERIFY(!master_->CurrentPicture());

    SelectAndRest(file->child(2));
    // A cancel is enough: the title and the filter are recorded before the answer is given.
    answers_ = {std::nullopt};
    master_->Button1Click();
    QCOMPARE(saveTitles_.value(1), "Save as BMP");
    QCOMPARE(saveFilters_.value(1), "Bitmap (*.bmp)");
  }

  void commandLinePath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("rootText");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("selected");
    // A folder that holds a ResData folder opens that one, not itself. The last column is empty
    // wherever no file is to be selected.
    QTest::newRow("game folder") << "Game" << "Game/ResData/" << "ResData\\" << QStringList{"game.dat"} << "";
    QTest::newRow("folder of .dat files")
        << "Mods/Work" << "Mods/Work/" << "Work\\" << QStringList{"modern.dat", "other.dat"} << "";
    QTest::newRow("one .dat file") << "Mods/Work/Other.DAT" << "Mods/Work/" << "Work\\"
                                   << QStringList{"modern.dat", "other.dat"} << "other.dat";
  }
  void commandLinePath() {
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, rootText);
    QFETCH(QStringList, files);
    QFETCH(QString, selected);
    Open(Path(path));
    QCOMPARE(master_->ResDataDir(), Path(folder));
    QCOMPARE(Root()->text(0), rootText);
    QCOMPARE(FileTexts(), files);
    QTreeWidgetItem* current = master_->TreeView1->currentItem();
    // No current row counts as an empty text, so the folder rows can share this check with the
    // file row.
    QCOMPARE(current ? current->text(0) : QString(), selected);
    QVERIFY(master_->Label1->isHidden());
  }

  // The selected file is listed at once: modern.dat's three records.
  void openedFileIsListed() {
    Open(Path("Mods/Work/modern.dat"));
    QTreeWidgetItem* file = master_->TreeView1->currentItem();
    QVERIFY(file);
    QCOMPARE(file->childCount(), 3);
    QVERIFY(file->isExpanded());
    // The file was listed during opening. A change still pending would list it a second time
    // later.
    QVERIFY(!master_->TreeView1->changePending());
  }

  void openButtonAndShortcut() {
    Open();
    // The folder does not exist, yet the root still carries its name.
    QCOMPARE(Root()->text(0), "resdata\\");  // the discovered folder
    QCOMPARE(master_->Button2->text(), "Open...");
    QCOMPARE(master_->Button2->geometry(), QRect(473, 5, 120, 28));
    // QRect's right() is the last column inside the box, so the button may start there at the
    // earliest.
    QVERIFY(master_->Button2->x() >= master_->AlphaBox->geometry().right());

    // Set before the click, because the dialog is asked for while the click is being handled.
    openAnswer_ = Path("Game");
    QSignalSpy filled(master_.get(), &TMaster::treeFilled);
    QTest::mouseClick(master_->Button2, Qt::LeftButton);
    QCOMPARE(openRequests_, 1);
    // The tree is filled once and before the click returns, so no wait is needed.
    QCOMPARE(filled.count(), 1);
    QCOMPARE(master_->ResDataDir(), Path("Game/ResData/"));
    QCOMPARE(Root()->text(0), "ResData\\");

    openAnswer_ = Path("Mods/Work");
    master_->activateWindow();
    QTest::keyClick(master_.get(), Qt::Key_O, Qt::ControlModifier);
    // Waits, because the window may become active only a little after it was asked to.
    QTRY_COMPARE(openRequests_, 2);
    QCOMPARE(FileTexts(), QStringList({"modern.dat", "other.dat"}));
    // The dialog's start folder follows what was opened last, without the closing slash that
    // ResDataDir() has.
    QCOMPARE(master_->OpenDialog1->initialDir, Path("Mods/Work"));

    // Cancelled, or something that is no folder and no .dat file: nothing changes.
    for (const std::optional<QString>& answer : {std::optional<QString>(), std::optional<QString>(Path("Mods/readme.txt"))}) {
      openAnswer_ = answer;
      master_->Button2Click();
      QCOMPARE(master_->ResDataDir(), Path("Mods/Work/"));
    }
  }

  // A drop takes the same kinds of path as the command line. Each check follows at once, as the
  // folder is opened while the drop event is handled.
  void dropOpensFolderOrFile() {
    Open();
    Drop(Path("Mods/Work/modern.dat"));
    QCOMPARE(master_->ResDataDir(), Path("Mods/Work/"));
    QCOMPARE(master_->TreeView1->currentItem()->text(0), "modern.dat");
    Drop(Path("Game"));
    QCOMPARE(master_->ResDataDir(), Path("Game/ResData/"));
    Drop(Path("Mods/readme.txt"));  // refused: stays
    QCOMPARE(master_->ResDataDir(), Path("Game/ResData/"));
  }

  // Opening clears the picture of the folder it replaces.
  void openingClearsThePicture() {
    Open(Path("Mods/Work/modern.dat"));
    // Something must be on show first, or the checks after OpenPath() would pass with nothing
    // cleared.
    SelectAndRest(Root()->child(0)->child(0));
    QVERIFY(master_->Button1->isEnabled());
    QVERIFY(master_->OpenPath(Path("Game")));
    QVERIFY(master_->Image1->pixmap().isNull());
    QVERIFY(!master_->Button1->isEnabled());
    QVERIFY(!master_->CurrentPicture());
  }

  // No .dat file: one quiet line names the folder searched; it goes once
  // the tree lists files.
  void emptyFolderSaysWhereItLooked() {
    Open();
    QVERIFY(master_->Label1->isVisible());
    QVERIFY(master_->Label1->text().contains(QDir::toNativeSeparators(Path("resdata"))));
    QVERIFY(master_->Label1->text().contains("Open..."));
    // A folder without .dat files is still a valid one to open: the call succeeds and the line
    // changes to the new folder.
    QVERIFY(master_->OpenPath(Path("Empty")));
    QVERIFY(master_->Label1->text().contains(QDir::toNativeSeparators(Path("Empty"))));
    QCOMPARE(Root()->text(0), "Empty\\");
    QVERIFY(master_->OpenPath(Path("Game")));
    QVERIFY(master_->Label1->isHidden());
  }
};

// Supplies main() with a QApplication, which the widgets need, and runs the private slots of the
// class.
QTEST_MAIN(OpenTest)
#include "open_test.moc"
