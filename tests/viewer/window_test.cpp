// The real TMaster window, offscreen: the tree, the delayed change, loading
// and showing pictures, centring, and Save as with the dialog answered by
// the test.
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTest>

#include <memory>
#include <optional>

#include "datfile/bmp.h"
#include "datfile/dat_writer.h"
#include "datfile/decode.h"
#include "viewer/window/delayed_tree.h"
#include "file_size_limit.h"
#include "viewer/window/master.h"
#include "workbench/picture.h"
#include "viewer/window/save_dialog.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "workbench/discovery/resource_folder.h"
#endif

using velmora::TMaster;

namespace {

// Symbolic links (link.dat, dangling.dat and the prefix's drive link) are
// made where the host makes them without rights; on Windows creating one
// needs a privilege, so the fixture there has none.
#ifdef Q_OS_WIN
constexpr bool kLinks = false;

// On Windows the viewer finds its folder through the game's key in the
// registry's 32-bit view (under Wine, the test prefix's own registry): the
// fixture writes its Executable value there, as elsewhere it writes the Wine
// prefix's system.reg.
bool SetGameExecutable(const QString& value) {
  const std::wstring key = velmora::kGameKey.toString().toStdWString();
  HKEY handle = nullptr;
  // RegCreateKeyExW opens the key if it exists and creates it otherwise, so a first run and a
  // repeated one take the same path. KEY_WOW64_32KEY must match the flag in RemoveGameKey, or the
  // two would work on different registry views.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const std::wstring data = QDir::toNativeSeparators(value).toStdWString();
  // A REG_SZ size is counted in bytes and includes the closing null: a path of 15 characters gives
  // (15 + 1) * 2 = 32 bytes with the 2-byte wchar_t of Windows.
  const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  const bool written = RegSetValueExW(handle, velmora::kExecutableValue.toString().toStdWString().c_str(),
                                      0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                      bytes) == ERROR_SUCCESS;
  // The handle is closed whether or not the value was written, which is why the result is held in
  // a variable and not returned at once.
  RegCloseKey(handle);
  return written;
}

// The Executable value goes together with its key. The result is ignored, so cleanup may call this
// even when init failed before the key was made.
void RemoveGameKey() {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, velmora::kGameKey.toString().toStdWString().c_str(),
                  KEY_WOW64_32KEY, 0);
}
#else
constexpr bool kLinks = true;
#endif

// Milliseconds a selection must rest before its change runs. Tests that expect no change wait
// kRest plus a margin; quickMovesLoadOneImage waits less than kRest to look before the change is
// due.
constexpr int kRest = velmora::kTreeChangeDelayMs;

// Four entries, one for each index value that Picture can produce apart from the transparent one.
const datfile::tPAL kPalette = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};

// A w x h picture of palette indices 0..3 with its top-left pixel
// transparent (formats 7 and 23) and alpha falling to the right.
datfile::IndexImage Picture(int width, int height) {
  datfile::IndexImage image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixels go in row by row. With width 4 the first row is transparent, 1, 2, 3 and the second
      // is 2, 3, 0, 1, so neighbouring pixels and rows differ and a shifted or flipped picture is
      // noticed.
      image.index.push_back(x == 0 && y == 0 ? datfile::kTransparent : (x + 2 * y) % 4);
      // With width 4 the integer division gives alpha 255, 192, 128 and 64 from left to right. A
      // picture of 0 x 0 leaves both lists empty.
      image.alpha.push_back(static_cast<std::uint8_t>(255 - (x * 255) / std::max(1, width)));
    }
  }
  return image;
}

datfile::DatRecord Record(std::uint16_t format, std::uint16_t group, std::uint16_t id, int width,
                          int height) {
  datfile::DatRecord record;
  record.ImageFormat = format;
  record.GroupId = group;
  record.ImageId = id;
  record.width = width;
  record.height = height;
  record.palette = kPalette;
  // The pixels are encoded with the same palette and size that the record carries, so a reader can
  // decode them from the record alone.
  record.pixels = datfile::EncodePixels(format, Picture(width, height), kPalette);
  return record;
}

// alpha.dat's records, in order.
struct AlphaRecord {
  // The first three are passed to Record as ImageFormat, GroupId and ImageId; group and id
  // together are also what Decode looks a picture up by.
  std::uint16_t format, group, id;
  int width, height;
};
// Tests refer to these rows by position, so changing the order or a size breaks them. The third is
// 300 x 100 for the centring sums, the fourth has a format the window cannot show, and the fifth
// has no pixels at all.
constexpr AlphaRecord kAlpha[] = {
    {datfile::kFormat7, 1, 5, 4, 3},      {datfile::kFormat23, 1, 7, 5, 2},
    {datfile::kFormat24, 2, 9, 300, 100}, {datfile::kFormat25, 3, 1, 2, 2},
    {datfile::kFormat7, 4, 1, 0, 0},
};

datfile::DatWriter AlphaFile() {
  datfile::DatWriter writer;
  // The group records must not turn up as nodes in the tree: Show expects exactly one child for
  // each row of kAlpha.
  writer.AddGroupRecords(2);
  for (const AlphaRecord& r : kAlpha) writer.AddRecord(Record(r.format, r.group, r.id, r.width, r.height));
  return writer;
}

// Ids run from 200 to 211 and widths from 1 to 12. Going past nine matters for the order: sorted
// as text, "10" would come before "2".
datfile::DatWriter TwelveFile() {
  datfile::DatWriter writer;
  for (int k = 0; k < 12; ++k) {
    writer.AddRecord(Record(datfile::kFormat7, 100, static_cast<std::uint16_t>(200 + k), k + 1, 2));
  }
  return writer;
}

bool Write(const datfile::DatWriter& writer, const QString& path) {
  return writer.WriteFile(velmora::ToFsPath(path));
}

bool WriteText(const QString& path, const QByteArray& text) {
  // The parent folders are made first, so a path such as taken.bmp/inside also creates the folder
  // taken.bmp. A failure here is not checked, because the open below then fails and returns false.
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  // WriteOnly empties an existing file, so a shorter text leaves no old tail. A short write counts
  // as failure.
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The value is inserted as it stands: the caller supplies the quotes and doubled backslashes of a
// string, or another type such as dword:00000001.
QByteArray SystemReg(const QByteArray& value) {
  return "WINE REGISTRY Version 2\n#arch=win64\n\n"
         "[Software\\\\LucasArts Entertainment Company LLC\\\\X-Wing Alliance\\\\v1.0] 1\n"
         "\"Executable\"=" + value + "\n";
}

// What the test's dialog runner saw.
struct Request {
  // The runner in Open fills this struct by position. The five strings have the same type, so a
  // changed order would still compile and mix them up.
  QString title, filter, suffix, initialDir, fileName;
  velmora::SaveDialog::Options options;
};

}  // namespace

// QTest calls init before each test function, and before each data row of one, and cleanup after
// it, so every test gets fresh files and no window. A test then calls Open, moves the selection
// with SelectAndRest or Show, and compares the window with files on disk or with datfile's own
// decoding.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // Must outlive master_, which works on files below this folder; cleanup therefore resets the
  // window first.
  std::unique_ptr<QTemporaryDir> dir_;
  // The Wine prefix inside dir_, without a trailing slash, whereas resdata_ ends with one and
  // takes a bare file name after it.
  QString prefix_;
  QString resdata_;  // on disk
  std::unique_ptr<TMaster> master_;
  // One entry for each time the window ran its save dialog, oldest first; a size that stays the
  // same proves that no dialog opened.
  QList<Request> requests_;
  // Answers for the coming dialogs, used up from the front. std::nullopt stands for Cancel, and so
  // does an empty list.
  QList<std::optional<QString>> answers_;

  // Null until the tree has its top node, so the helpers below may be used once Open has waited
  // for it.
  QTreeWidgetItem* Root() const { return master_->TreeView1->topLevelItem(0); }
  // Looks a node up by the text shown, which is not always the name on disk: Zeta.DAT is found as
  // "zeta.dat". Returns null when there is no such node.
  QTreeWidgetItem* FileNode(const QString& text) const {
    for (int i = 0; i < Root()->childCount(); ++i) {
      if (Root()->child(i)->text(0) == text) return Root()->child(i);
    }
    return nullptr;
  }
  QStringList FileTexts() const {
    QStringList texts;
    for (int i = 0; i < Root()->childCount(); ++i) texts << Root()->child(i)->text(0);
    return texts;
  }

  // Opens the window on the fixture and waits for the tree to fill.
  void Open() {
    master_ = std::make_unique<TMaster>();
    // The runner is replaced before the window is shown, so no real dialog can open and block the
    // test. It copies the dialog's fields at the moment of the call, since the window changes them
    // later.
    master_->SaveDialog1->setRunner([this](const velmora::SaveDialog& d, QWidget*) {
      requests_.append({d.title, d.filter, d.defaultSuffix, d.initialDir, d.fileName, d.options});
      return answers_.isEmpty() ? std::nullopt : answers_.takeFirst();
    });
    master_->show();
    QVERIFY(QTest::qWaitForWindowExposed(master_.get()));
    // The root does not have to be there as soon as the window is exposed, so this keeps running
    // the event loop until it appears.
    QTRY_COMPARE(master_->TreeView1->topLevelItemCount(), 1);
  }

  // Selects `node` as a click does and waits until its change has run.
  void SelectAndRest(QTreeWidgetItem* node) {
    // The spy is made before the selection changes, so the signal cannot be missed.
    QSignalSpy changes(master_->TreeView1, &velmora::DelayedTreeWidget::delayedChange);
    // The node must not be current already: choosing the current node again is no change, and the
    // wait below would run out. Tests that want a node handled again go to another node first.
    master_->TreeView1->setCurrentItem(node);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 3000);
  }

  // Lists alpha.dat and shows its record `ordinal`.
  void Show(int ordinal) {
    // The ordinal counts from 1, as in the node texts, so Show(3) selects child 2. A file that
    // already has children is not selected again, which saves one delay.
    QTreeWidgetItem* file = FileNode("alpha.dat");
    QVERIFY(file);
    if (file->childCount() == 0) SelectAndRest(file);
    QCOMPARE(file->childCount(), int(std::size(kAlpha)));
    SelectAndRest(file->child(ordinal - 1));
  }

  QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  // Computes the expected bitmap straight from the file on disk, without going through the window.
  // The name is the one on disk, as it is simply appended to resdata_.
  datfile::Bitmap Decode(const QString& file, std::uint16_t group, std::uint16_t id,
                         datfile::DisplayMode mode) {
    const auto image = datfile::ReadDatImage(velmora::ToFsPath(resdata_ + file), group, id);
    return datfile::DecodeDatImage(image.value, mode).value;
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    prefix_ = dir_->path() + "/prefix";
    resdata_ = prefix_ + "/drive_c/Game/ResData/";
    QVERIFY(WriteText(prefix_ + "/system.reg", SystemReg(R"("C:\\Game\\xwa.exe")")));
    // A folder with a matching name: it is listed in the tree but has no images to offer.
    QVERIFY(QDir().mkpath(resdata_ + "folder.dat"));
    if (kLinks) {
      QVERIFY(QDir().mkpath(prefix_ + "/dosdevices"));
      // The target is relative to dosdevices, so the link still holds after
      // resourceFolderFromHomeWine renames the whole prefix.
      QVERIFY(QFile::link("../drive_c", prefix_ + "/dosdevices/c:"));
    }
    QVERIFY(Write(AlphaFile(), resdata_ + "alpha.dat"));
    QVERIFY(Write(TwelveFile(), resdata_ + "twelve.dat"));
    // A writer without records gives a file that exists but lists no images, unlike the folder and
    // the dangling link.
    QVERIFY(Write(datfile::DatWriter(), resdata_ + "empty.dat"));
    datfile::DatWriter zeta;
    zeta.AddRecord(Record(datfile::kFormat7, 9, 9, 6, 6));
    // The upper-case extension checks that names are matched and shown without regard to case, yet
    // opened by their spelling on disk.
    QVERIFY(Write(zeta, resdata_ + "Zeta.DAT"));
    QVERIFY(Write(zeta, resdata_ + ".hidden.dat"));
    // The literal is split because a hexadecimal escape takes in every hex digit that follows: the
    // C of CLAIR would otherwise become part of \x89.
    QVERIFY(Write(zeta, resdata_ + QString::fromUtf8("\xc3\x89" "CLAIR.DAT")));
    if (kLinks) {
      QVERIFY(QFile::link("alpha.dat", resdata_ + "link.dat"));
      QVERIFY(QFile::link("nowhere.dat", resdata_ + "dangling.dat"));
    }
    // These two names must stay out of the tree: one has another extension, the other only
    // contains ".dat" in the middle.
    QVERIFY(WriteText(resdata_ + "notes.txt", "x"));
    QVERIFY(WriteText(resdata_ + "alpha.dat.bak", "x"));
    // Set before any test builds a TMaster, which looks for its folder through this variable.
    qputenv("WINEPREFIX", QFile::encodeName(prefix_));
#ifdef Q_OS_WIN
    QVERIFY(SetGameExecutable(prefix_ + "/drive_c/Game/xwa.exe"));
#endif
    // QTest uses one WindowTest object for all tests, so answers left over from one would be given
    // to the next.
    requests_.clear();
    answers_.clear();
  }

  void cleanup() {
    // The window goes first, while the files it was opened on still exist.
    master_.reset();
    dir_.reset();
#ifdef Q_OS_WIN
    RemoveGameKey();
#endif
  }

  void layout() {
    Open();
    TMaster& m = *master_;
    QCOMPARE(m.objectName(), "Master");
    QCOMPARE(m.windowTitle(), " Velmora ");
    for (const char* name : {"Panel2", "Button1", "AlphaBox", "TreeView1", "Splitter1", "Panel1",
                             "Image1", "StatusBar1", "Timer1", "SaveDialog1"}) {
      // Looks each part up by its object name, not through the member, so a part that was renamed
      // or has no parent in the window fails with its name in the message.
      QVERIFY2(m.findChild<QObject*>(name), name);
    }
    QCOMPARE(m.Panel2->height(), 38);
    QCOMPARE(m.Panel2->y(), 0);
    QCOMPARE(m.Button1->geometry(), QRect(8, 5, 193, 28));
    QCOMPARE(m.Button1->text(), "Save as");
    QVERIFY(!m.Button1->icon().isNull());
    QVERIFY(!m.Button1->isEnabled());
    QCOMPARE(m.AlphaBox->geometry(), QRect(240, 1, 225, 33));
    QVERIFY(m.AlphaBox->isHidden());
    const auto items = m.AlphaBox->findChildren<QRadioButton*>();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0]->text(), "Bitmap");
    QCOMPARE(items[1]->text(), "Mask");
    QCOMPARE(items[2]->text(), "Both");
    // Index 2 is "Both", so a picture is decoded in that mode until another button is chosen.
    QCOMPARE(m.AlphaBoxItemIndex(), 2);
    QCOMPARE(m.TreeView1->width(), 201);
    QCOMPARE(m.TreeView1->indentation(), 19);
    QCOMPARE(m.TreeView1->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(m.TreeView1->changeDelay(), 450);
    QCOMPARE(m.Splitter1->handleWidth(), 3);
    // A QSplitter numbers its handles by the widget to their right: handle 0 is always hidden, and
    // handle 1 lies between the tree and the panel.
    QCOMPARE(m.Splitter1->handle(1)->cursor().shape(), Qt::SplitHCursor);
    QCOMPARE(m.Image1->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(m.StatusBar1->height(), 19);
    const QLabel* status = m.StatusBar1->findChild<QLabel*>();
    QVERIFY(status);
    QVERIFY(status->text().startsWith("Velmora " VELMORA_VERSION));
    QCOMPARE(m.Timer1->interval(), 150);
    QVERIFY(!m.Timer1->isActive());  // ran once and stopped
    QVERIFY(m.font().bold());
    QCOMPARE(m.font().pointSize(), 8);
    QCOMPARE(m.SaveDialog1->title, "Save as BMP");
    QCOMPARE(m.SaveDialog1->filter, "Bitmap (*.bmp)");
    QCOMPARE(m.SaveDialog1->defaultSuffix, "bmp");
    using O = velmora::SaveDialog;
    QCOMPARE(m.SaveDialog1->options, O::OverwritePrompt | O::HideReadOnly | O::NoChangeDir |
                                         O::PathMustExist | O::EnableSizing);
    QVERIFY(m.SaveDialog1->fileName.isEmpty());
  }

  void resourceFolder_data() {
    QTest::addColumn<QByteArray>("value");  // empty: no system.reg at all
    QTest::addColumn<QString>("expected");  // "@" stands for the prefix
    // The value says GAME while the folder on disk is Game: the expected path has the spelling on
    // disk, so the search has to ignore case.
    QTest::newRow("full path") << QByteArray(R"("C:\\GAME\\Alliance.exe")")
                               << "@/dosdevices/c:/Game/ResData/";
    QTest::newRow("name only") << QByteArray(R"("Alliance.exe")") << "resdata/";
    // Without a backslash after the colon the path has no folder of its own; the expected result
    // is resdata at the top of the drive.
    QTest::newRow("drive relative") << QByteArray(R"("C:Alliance.exe")") << "@/dosdevices/c:/resdata/";
    // A folder that is not there no longer ends the search: the relative
    // resdata follows, as for a missing value.
    QTest::newRow("drive relative, folder missing") << QByteArray(R"("C:Alliance.exe")") << "resdata/";
    // A value that is present but is not a string gives an empty folder, unlike a missing value,
    // which gives resdata.
    QTest::newRow("wrong type") << QByteArray("dword:00000001") << "";
    QTest::newRow("no system.reg") << QByteArray() << "resdata/";
  }
  void resourceFolder() {
#ifdef Q_OS_WIN
    QSKIP("the Wine prefix's system.reg is not read on Windows, where the registry decides");
#endif
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    // Removes the file that init wrote; for the row with an empty value it then stays away.
    QFile::remove(prefix_ + "/system.reg");
    if (!value.isEmpty()) QVERIFY(WriteText(prefix_ + "/system.reg", SystemReg(value)));
    // Two rows share the same value and differ in whether this folder exists, so the row's name
    // decides.
    if (QByteArray(QTest::currentDataTag()) == "drive relative") {
      QVERIFY(QDir().mkpath(prefix_ + "/drive_c/resdata"));
    }
    // The window is never shown here: the folder is known without the tree being filled.
    TMaster master;
    QCOMPARE(master.ResDataDir(), expected.replace("@", prefix_));
  }

  void resourceFolderFromHomeWine() {
#ifdef Q_OS_WIN
    QSKIP("the Wine prefix's system.reg is not read on Windows, where the registry decides");
#endif
    const QByteArray home = qgetenv("HOME");
    // WINEPREFIX has to go, or it would still name the old prefix; init sets it again for the next
    // test.
    qunsetenv("WINEPREFIX");
    qputenv("HOME", QFile::encodeName(dir_->path()));
    QVERIFY(QFile::rename(prefix_, dir_->path() + "/.wine"));
    TMaster master;
    // HOME is put back before the comparison, because a failing QCOMPARE leaves the function at
    // once. The folder must therefore have been settled while the window was being built.
    qputenv("HOME", home);
    QCOMPARE(master.ResDataDir(), dir_->path() + "/.wine/dosdevices/c:/Game/ResData/");
  }

  // A relative or empty folder is searched from the current folder.
  void relativeFolders() {
#ifdef Q_OS_WIN
    QSKIP("the Wine prefix's system.reg is not read on Windows, where the registry decides");
#endif
    // The current folder belongs to the whole process, so it is kept here and put back at the end,
    // before cleanup deletes the folders visited.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(resdata_));
    // A value of the wrong type makes the folder empty, so the files are looked for in the current
    // folder, here ResData itself.
    QVERIFY(WriteText(prefix_ + "/system.reg", SystemReg("hex:01")));
    Open();
    QCOMPARE(master_->ResDataDir(), "");
    const QStringList inCurrent = FileTexts();
    QVERIFY(inCurrent.contains("zeta.dat"));
    SelectAndRest(FileNode("zeta.dat"));
    QCOMPARE(FileNode("zeta.dat")->childCount(), 1);
    master_.reset();

    // Seen from the game's folder, the bare program name leads to ResData as a relative path, and
    // the same files must be listed in the same order.
    QVERIFY(QDir::setCurrent(prefix_ + "/drive_c/Game"));
    QVERIFY(WriteText(prefix_ + "/system.reg", SystemReg(R"("xwa.exe")")));
    Open();
    QCOMPARE(master_->ResDataDir(), "ResData/");
    QCOMPARE(FileTexts(), inCurrent);
    master_.reset();

    // No resdata exists here: the root is still shown, with nothing below it.
    QVERIFY(QDir::setCurrent(dir_->path()));
    Open();
    QCOMPARE(master_->ResDataDir(), "resdata/");
    QCOMPARE(Root()->text(0), "resdata\\");
    QCOMPARE(Root()->childCount(), 0);
    QVERIFY(QDir::setCurrent(saved));
  }

  void fillsTheTreeSortedAndSelectsNothing() {
    Open();
    QSignalSpy changes(master_->TreeView1, &velmora::DelayedTreeWidget::delayedChange);
    QCOMPARE(Root()->text(0), "resdata\\");
    QVERIFY(Root()->isExpanded());
    // The names in lower case, with notes.txt and alpha.dat.bak absent. The accented capital stays
    // as it is, so just the plain letters are lowered.
    QStringList expected = {"alpha.dat", "twelve.dat", "empty.dat", "zeta.dat", ".hidden.dat",
                            QString::fromUtf8("\xc3\x89" "clair.dat"), "folder.dat"};
    if (kLinks) expected << "link.dat" << "dangling.dat";
    // The order depends on the locale of the machine, so the test sorts with the same kind of
    // comparison and does not spell the order out. The check on alpha and zeta below holds one
    // pair fixed.
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
    QCOMPARE(FileTexts(), expected);
    QVERIFY(expected.indexOf("alpha.dat") < expected.indexOf("zeta.dat"));
    // Files are not read while the tree is filled; their nodes get children when they are
    // selected.
    for (int i = 0; i < Root()->childCount(); ++i) QCOMPARE(Root()->child(i)->childCount(), 0);

    // Nothing is selected, not even when the tree gets the focus.
    master_->activateWindow();
    master_->TreeView1->setFocus(Qt::TabFocusReason);
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    // The event is also sent directly, so the tree handles a focus change even if the platform did
    // not activate the window.
    QApplication::sendEvent(master_->TreeView1, &focusIn);
    QTest::qWait(kRest + 200);
    QCOMPARE(changes.count(), 0);
    QVERIFY(!master_->TreeView1->currentItem());
    QVERIFY(master_->TreeView1->selectedItems().isEmpty());

    // The first key press then selects the root.
    QTest::keyClick(master_->TreeView1, Qt::Key_Down);
    QCOMPARE(master_->TreeView1->currentItem(), Root());
    QTRY_COMPARE(changes.count(), 1);
  }

  void listsImagesInRecordOrder() {
    Open();
    // Puts a picture on show first, so that the checks at the end can tell a kept picture from one
    // that was never there.
    Show(1);
    QVERIFY(master_->Button1->isEnabled());
    QTreeWidgetItem* twelve = FileNode("twelve.dat");
    SelectAndRest(twelve);
    QCOMPARE(twelve->childCount(), 12);
    QVERIFY(twelve->isExpanded());
    for (int k = 0; k < 12; ++k) {
      QTreeWidgetItem* node = twelve->child(k);
      // The text is the ordinal, two spaces and the size: the tenth node reads "10  10 x 2".
      QCOMPARE(node->text(0), QString("%1  %2 x 2").arg(k + 1).arg(k + 1));
      // The ids are held in the node's data and do not appear in its text; loading a picture needs
      // both.
      QCOMPARE(node->data(0, velmora::kGroupIdRole).toUInt(), 100u);
      QCOMPARE(node->data(0, velmora::kImageIdRole).toUInt(), 200u + unsigned(k));
    }
    // Listing leaves the picture as it was, with Save as disabled.
    QVERIFY(!master_->Image1->pixmap().isNull());
    QVERIFY(!master_->Button1->isEnabled());
  }

  void busyCursorWhileListingAndLoading() {
    Open();
    QList<int> shapes;
    // Connected after Open, so the rows added while the tree was filled are not recorded. An entry
    // of -1 means that no override cursor was set.
    connect(master_->TreeView1->model(), &QAbstractItemModel::rowsInserted, this, [&shapes] {
      const QCursor* c = QGuiApplication::overrideCursor();
      shapes << (c ? int(c->shape()) : -1);
    });
    connect(master_.get(), &TMaster::datImageShown, this, [&shapes] {
      const QCursor* c = QGuiApplication::overrideCursor();
      shapes << (c ? int(c->shape()) : -1);
    });
    Show(1);
    // One entry for the listing and one for the picture. The nodes of a file must thus be inserted
    // in one batch: five separate insertions would give six entries.
    QCOMPARE(shapes, QList<int>({int(Qt::WaitCursor), int(Qt::WaitCursor)}));
    QVERIFY(!QGuiApplication::overrideCursor());
  }

  // Several quick moves load only the node where the selection rests.
  void quickMovesLoadOneImage() {
    Open();
    QTreeWidgetItem* file = FileNode("alpha.dat");
    SelectAndRest(file);
    QSignalSpy shown(master_.get(), &TMaster::datImageShown);
    QSignalSpy changes(master_->TreeView1, &velmora::DelayedTreeWidget::delayedChange);
    for (int k = 0; k < 3; ++k) {
      // From the file node three presses reach children 0, 1 and 2. The pauses of 50 ms are
      // shorter than the delay, so each move starts the wait afresh.
      QTest::keyClick(master_->TreeView1, Qt::Key_Down);
      QTest::qWait(50);
    }
    QCOMPARE(master_->TreeView1->currentItem(), file->child(2));
    // Together with the last pause this is 150 ms short of the delay, so nothing may have run yet.
    QTest::qWait(kRest - 200);
    QCOMPARE(changes.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 2000);
    // The arguments are the group and image id of the third record, where the selection came to
    // rest.
    QCOMPARE(shown[0][0].value<std::uint16_t>(), std::uint16_t{2});
    QCOMPARE(shown[0][1].value<std::uint16_t>(), std::uint16_t{9});
    QTest::qWait(kRest + 100);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(changes.count(), 1);
  }

  void addingOrRemovingNodesCancels() {
    Open();
    QSignalSpy changes(master_->TreeView1, &velmora::DelayedTreeWidget::delayedChange);
    master_->TreeView1->setCurrentItem(FileNode("twelve.dat"));
    QVERIFY(master_->TreeView1->changePending());
    // The parent takes ownership of the new item. Inserting the row is what cancels the waiting
    // change.
    new QTreeWidgetItem(Root(), {"added"});
    QTest::qWait(kRest + 200);
    QCOMPARE(changes.count(), 0);
    master_->TreeView1->setCurrentItem(FileNode("alpha.dat"));
    // Deleting an item also takes it out of its parent, so this is the removal that must cancel
    // the change to alpha.dat. The missing children then show that the file was not read.
    delete FileNode("added");
    QTest::qWait(kRest + 200);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(FileNode("alpha.dat")->childCount(), 0);
  }

  void clickingTheSelectedNodeIsNoChange() {
    Open();
    Show(1);
    QSignalSpy changes(master_->TreeView1, &velmora::DelayedTreeWidget::delayedChange);
    QTreeWidgetItem* file = FileNode("alpha.dat");
    QWidget* viewport = master_->TreeView1->viewport();
    // visualItemRect gives viewport coordinates, so the clicks go to the viewport and not to the
    // tree widget itself.
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      master_->TreeView1->visualItemRect(file->child(0)).center());
    QTest::qWait(kRest + 200);
    QCOMPARE(changes.count(), 0);
    // Ctrl+click does not clear the selection either.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier,
                      master_->TreeView1->visualItemRect(file->child(0)).center());
    QTest::qWait(kRest + 200);
    QCOMPARE(changes.count(), 0);
    QVERIFY(file->child(0)->isSelected());
    // A click elsewhere is a change.
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      master_->TreeView1->visualItemRect(file->child(1)).center());
    QTRY_COMPARE(changes.count(), 1);
    // A width of 5 belongs to the second record, so the click led to the right picture.
    QCOMPARE(master_->CurrentBitmap()->width(), 5);
  }

  void collapsingMovesTheSelectionToTheParent() {
    Open();
    Show(1);
    QTreeWidgetItem* file = FileNode("alpha.dat");
    QSignalSpy changes(master_->TreeView1, &velmora::DelayedTreeWidget::delayedChange);
    master_->TreeView1->collapseItem(file);
    // The selection moves at once, since the current node is being hidden; the change for the
    // parent still waits for the delay.
    QCOMPARE(master_->TreeView1->currentItem(), file);
    QTRY_COMPARE(changes.count(), 1);
    QVERIFY(master_->Image1->pixmap().isNull());  // a listed file node clears the picture
  }

  // A file node is read once; a file without records is read every time.
  void fileNodesReadOnce() {
    Open();
    Show(1);
    QTreeWidgetItem* alpha = FileNode("alpha.dat");
    // One record replaces the five. If alpha.dat were read again its node would end up with
    // another number of children.
    datfile::DatWriter shorter;
    shorter.AddRecord(Record(datfile::kFormat7, 1, 5, 2, 2));
    QVERIFY(Write(shorter, resdata_ + "alpha.dat"));
    // The detour makes the return to alpha.dat a real change; without it SelectAndRest would wait
    // in vain.
    SelectAndRest(FileNode("twelve.dat"));
    SelectAndRest(alpha);
    QCOMPARE(alpha->childCount(), int(std::size(kAlpha)));
    QVERIFY(master_->Image1->pixmap().isNull());
    QVERIFY(!master_->Button1->isEnabled());

    QTreeWidgetItem* empty = FileNode("empty.dat");
    SelectAndRest(empty);
    QCOMPARE(empty->childCount(), 0);
    QVERIFY(Write(TwelveFile(), resdata_ + "empty.dat"));
    // Again a move away and back, so that empty.dat is handled a second time, now with twelve
    // records on disk.
    SelectAndRest(alpha);
    SelectAndRest(empty);
    QCOMPARE(empty->childCount(), 12);
  }

  void entriesThatAreNotFilesListNothing() {
    Open();
    QStringList empty = {"folder.dat"}, listed = {".hidden.dat", "zeta.dat"};
    if (kLinks) {
      empty << "dangling.dat";
      listed << "link.dat";
    }
    // Selecting each of these must end quietly: the change runs and the node stays without
    // children.
    for (const QString& name : empty) {
      SelectAndRest(FileNode(name));
      QCOMPARE(FileNode(name)->childCount(), 0);
    }
    for (const QString& name : listed) {
      SelectAndRest(FileNode(name));
      QVERIFY2(FileNode(name)->childCount() > 0, qPrintable(name));
    }
    // The upper-case file opens by the name it has on disk.
    QSignalSpy shown(master_.get(), &TMaster::datImageShown);
    SelectAndRest(FileNode("zeta.dat")->child(0));
    QCOMPARE(shown.count(), 1);
  }

  void showsEachFormat_data() {
    QTest::addColumn<int>("ordinal");
    QTest::newRow("format 7") << 1;
    QTest::newRow("format 23") << 2;
    QTest::newRow("format 24") << 3;
  }
  void showsEachFormat() {
    QFETCH(int, ordinal);
    const AlphaRecord& r = kAlpha[ordinal - 1];
    Open();
    Show(ordinal);
    QVERIFY(master_->Button1->isEnabled());
    QVERIFY(master_->CurrentBitmap().has_value());
    // Both is the mode selected when the window opens, so the expected bitmap has to be decoded in
    // that mode.
    const datfile::Bitmap expected = Decode("alpha.dat", r.group, r.id, datfile::DisplayMode::Both);
    const datfile::Bitmap& current = *master_->CurrentBitmap();
    QCOMPARE(current.width(), r.width);
    QCOMPARE(current.height(), r.height);
    QVERIFY(current.pixels() == expected.pixels());
    QVERIFY(current.colour_table() == expected.colour_table());
    // Image1 shows its own copy, sized to the picture.
    const QImage shown = master_->Image1->pixmap().toImage();
    QCOMPARE(shown.size(), QSize(r.width, r.height));
    QCOMPARE(master_->Image1->size(), QSize(r.width, r.height));
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        // The lowest byte of a Colour is red, then green, then blue: 0x0000FF becomes qRgb(255, 0,
        // 0). The masks leave out the top byte, which is alpha in a QImage pixel.
        const datfile::Colour c = current.colour_table()[current.index_at(x, y)];
        QCOMPARE(shown.pixel(x, y) & 0xFFFFFFu,
                 qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)) & 0xFFFFFFu);
      }
    }
  }

  void undecodableFormatShowsNothing() {
    Open();
    // A picture is shown first, so the empty one at the end proves that it was cleared.
    Show(1);
    QSignalSpy shown(master_.get(), &TMaster::datImageShown);
    // Child 3 is the kFormat25 record. It is listed like the others, but choosing it sends no
    // datImageShown.
    SelectAndRest(FileNode("alpha.dat")->child(3));
    QCOMPARE(shown.count(), 0);
    QVERIFY(master_->Image1->pixmap().isNull());
    QVERIFY(!master_->Button1->isEnabled());
  }

  void alphaBoxDecodesAgain() {
    Open();
    Show(3);
    QRadioButton* mask = master_->AlphaBox->findChildren<QRadioButton*>()[1];
    // The picture is decoded again within the click itself; there is no delay to wait for, as
    // there is with the tree.
    mask->click();
    QCOMPARE(master_->AlphaBoxItemIndex(), 1);
    const datfile::Bitmap expected = Decode("alpha.dat", 2, 9, datfile::DisplayMode::Mask);
    QVERIFY(master_->CurrentBitmap()->pixels() == expected.pixels());
    // Makes sure that the two modes differ for this picture, as the comparison above would
    // otherwise pass without any new decoding.
    QVERIFY(expected.pixels() != Decode("alpha.dat", 2, 9, datfile::DisplayMode::Both).pixels());
    QVERIFY(master_->Button1->isEnabled());
  }

  void centresWithTruncatingDivision() {
    Open();
    Show(3);  // 300 x 100
    QCOMPARE(master_->Image1->size(), QSize(300, 100));
    QFrame* panel = master_->Panel1;
    panel->resize(200, 150);
    // (200 - 300) / 2 = -50 and (150 - 100) / 2 = 25: a picture wider than the panel starts left
    // of its edge.
    QCOMPARE(master_->Image1->pos(), QPoint(-50, 25));
    panel->resize(201, 151);
    // Rounding down would give -50 here. The y value is 51 / 2, which is 25 either way.
    QCOMPARE(master_->Image1->pos(), QPoint(-49, 25));  // -99 / 2 toward zero
    panel->resize(500, 401);
    QCOMPARE(master_->Image1->pos(), QPoint(100, 150));
    // Moving the splitter resizes the panel, which centres again.
    master_->Splitter1->setSizes({351, 100});
    // The splitter may not grant exactly the sizes asked for, so the expected position is worked
    // out from the panel's real width.
    QTRY_COMPARE(master_->Image1->x(), (master_->Panel1->width() - 300) / 2);
    master_->resize(master_->width() + 61, master_->height() + 33);
    QTRY_COMPARE(master_->Image1->pos(), QPoint((master_->Panel1->width() - 300) / 2,
                                                (master_->Panel1->height() - 100) / 2));
  }

  void saveAs() {
    Open();
    Show(1);
    const QString first = dir_->path() + "/one/first.bmp";
    const QString second = dir_->path() + "/two/second.bmp";
    QVERIFY(QDir().mkpath(dir_->path() + "/one"));
    QVERIFY(QDir().mkpath(dir_->path() + "/two"));
    // Longer than the BMP that replaces it, so an old tail left behind would fail the comparison.
    QVERIFY(WriteText(first, QByteArray(5000, 'x')));  // replaced whole

    // Encoded before the click, because saving gives up the current bitmap.
    const auto expected = datfile::EncodeBmp(*master_->CurrentBitmap());
    answers_ = {first};
    QTest::mouseClick(master_->Button1, Qt::LeftButton);
    QCOMPARE(requests_.size(), 1);
    QCOMPARE(requests_[0].title, "Save as BMP");
    QCOMPARE(requests_[0].filter, "Bitmap (*.bmp)");
    QCOMPARE(requests_[0].suffix, "bmp");
    QCOMPARE(requests_[0].initialDir, "");
    QCOMPARE(requests_[0].fileName, "");
    QCOMPARE(ReadAll(first), QByteArray(reinterpret_cast<const char*>(expected.data()),
                                        qsizetype(expected.size())));
    // 1078 bytes come before the pixels, followed by 3 rows of 4 one-byte indexes: 1090 in all.
    // Rows are padded to a multiple of 4 bytes, which a width of 4 already is.
    QCOMPARE(expected.size(), std::size_t(1078 + 4 * 3));
    QVERIFY(!master_->Button1->isEnabled());
    QVERIFY(!master_->CurrentBitmap().has_value());
    QVERIFY(!master_->Image1->pixmap().isNull());  // the copy stays shown
    QCOMPARE(master_->SaveDialog1->fileName, first);

    // No second save from the same decode; selecting the same node again is
    // no change either.
    QTest::mouseClick(master_->Button1, Qt::LeftButton);
    QCOMPARE(requests_.size(), 1);
    QTreeWidgetItem* file = FileNode("alpha.dat");
    master_->TreeView1->setCurrentItem(file->child(0));
    QTest::qWait(kRest + 200);
    QVERIFY(!master_->Button1->isEnabled());

    // Another node and back: decoded again; the dialog opens in the folder
    // of the last save with its name.
    SelectAndRest(file->child(1));
    SelectAndRest(file->child(0));
    QVERIFY(master_->Button1->isEnabled());
    answers_ = {std::nullopt};
    QTest::mouseClick(master_->Button1, Qt::LeftButton);
    QCOMPARE(requests_.size(), 2);
    // The dialog keeps the full path of the last save; on the next run it is split into the
    // folder, with its slash, and the bare name.
    QCOMPARE(requests_[1].initialDir, dir_->path() + "/one/");
    QCOMPARE(requests_[1].fileName, "first.bmp");
    // Cancelled: the bitmap and the button stay, the name keeps no folder.
    QVERIFY(master_->Button1->isEnabled());
    QVERIFY(master_->CurrentBitmap().has_value());
    QCOMPARE(master_->SaveDialog1->fileName, "first.bmp");

    answers_ = {second};
    QTest::mouseClick(master_->Button1, Qt::LeftButton);
    QCOMPARE(requests_.size(), 3);
    // The cancelled dialog left just the name behind, so there is no folder to take from it this
    // time. The next successful save brings one back, as the last two checks show.
    QCOMPARE(requests_[2].initialDir, "");  // the system's default folder
    QCOMPARE(requests_[2].fileName, "first.bmp");
    // The same record decoded anew gives the same bytes as the first save.
    QCOMPARE(ReadAll(second), ReadAll(first));
    QVERIFY(!master_->Button1->isEnabled());

    SelectAndRest(file->child(1));
    answers_ = {std::nullopt};
    QTest::mouseClick(master_->Button1, Qt::LeftButton);
    QCOMPARE(requests_[3].initialDir, dir_->path() + "/two/");
    QCOMPARE(requests_[3].fileName, "second.bmp");
  }

  void transparentPixelSavedAsColourZero() {
    Open();
    Show(1);
    const QString path = dir_->path() + "/t.bmp";
    answers_ = {path};
    master_->Button1Click();
    const QByteArray bmp = ReadAll(path);
    QCOMPARE(bmp.size(), 1078 + 4 * 3);
    // Rows are stored bottom-up: the top row is the last one.
    const int topRow = 1078 + 2 * 4;
    // Pixel (0, 0) is the transparent one and is stored as 0; its neighbour has index (1 + 2 * 0)
    // % 4 = 1. The cast to quint8 avoids a negative number where char is signed.
    QCOMPARE(int(quint8(bmp[topRow])), 0);
    QCOMPARE(int(quint8(bmp[topRow + 1])), 1);
  }

  void failedSavesAreSilent() {
    Open();
    Show(1);
    const QString nowhere = dir_->path() + "/no/such/folder/x.bmp";
    answers_ = {nowhere};
    master_->Button1Click();
    QVERIFY(!QFile::exists(nowhere));
    // A failed save gives up the bitmap just as a successful one does; the picture has to be
    // selected anew before another try.
    QVERIFY(!master_->CurrentBitmap().has_value());
    QVERIFY(!master_->Button1->isEnabled());

    // A name that is taken by a folder: the folder and its contents stay.
    SelectAndRest(FileNode("alpha.dat")->child(1));
    const QString taken = dir_->path() + "/taken.bmp";
    QVERIFY(WriteText(taken + "/inside", "kept"));
    answers_ = {taken};
    master_->Button1Click();
    QVERIFY(QFileInfo(taken).isDir());
    QCOMPARE(ReadAll(taken + "/inside"), QByteArray("kept"));
    QVERIFY(!master_->CurrentBitmap().has_value());
    // The pattern also matches names with something after .bmp, so a temporary file left behind
    // would be found. QDir::Files leaves out the folder taken.bmp itself.
    QCOMPARE(QDir(dir_->path()).entryList({"*.bmp*"}, QDir::Files | QDir::Hidden), QStringList());
  }

  void failedWriteKeepsTheOldFile() {
#ifdef _WIN32
    QSKIP("no per-process file-size limit on Windows");
#else
    Open();
    Show(1);
    const QString path = dir_->path() + "/old.bmp";
    // 300 bytes of one letter are easy to tell from a cut-off BMP, which could hold at most 100
    // bytes here.
    QVERIFY(WriteText(path, QByteArray(300, 'o')));
    answers_ = {path};
    {
      // The picture's BMP is larger: the write is refused after 100 bytes.
      const velmora_test::FileSizeLimit full_disk(100);
      master_->Button1Click();
    }
    QCOMPARE(ReadAll(path), QByteArray(300, 'o'));
    QVERIFY(!master_->CurrentBitmap().has_value());
    QVERIFY(!master_->Button1->isEnabled());
    // The old file is the sole one left at the top of the folder, so the refused write left no
    // partial file. The prefix is a folder and is not counted.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.bmp"});
#endif
  }

  void bitmapWithoutPixelsSavesEmptyFile() {
    Open();
    Show(5);  // 0 x 0
    // A picture of 0 x 0 still counts as decoded, so it can be saved although there is nothing to
    // show.
    QVERIFY(master_->Button1->isEnabled());
    QVERIFY(master_->Image1->pixmap().isNull());
    const QString path = dir_->path() + "/empty.bmp";
    answers_ = {path};
    master_->Button1Click();
    QVERIFY(QFile::exists(path));
    // The file is made but has no header or colour table either: 0 bytes and not 1078.
    QCOMPARE(QFileInfo(path).size(), 0);
  }
};

// Makes the main function, which creates the application object and runs the private slots. The
// moc file is included after it because the Q_OBJECT class is declared in a .cpp file, so no
// header supplies its meta-object code.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
