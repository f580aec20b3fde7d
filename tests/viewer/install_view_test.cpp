// The install as a whole in the real window, offscreen: the search bar and
// its results, the game's view with its shadowed mark, and the marks and
// views of a comparison.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QTest>

#include <memory>

#include "datfile/dat_writer.h"
#include "records.h"
#include "viewer/search/install_view.h"
#include "viewer/window/delayed_tree.h"
#include "viewer/window/master.h"
#include "workbench/host_path.h"

using velmora::InstallView;
using velmora::TMaster;
using velmora_test::Format24Record;

namespace {

// Creates the parent folder first, which mission/art.dat and mod/planet.dat need because nothing
// else makes those folders. The records come in by value and are moved into the writer one by one,
// in the order the tests later count rows by. False means the file was not written, so callers
// wrap the call in QVERIFY.
bool WriteDat(const QString& path, std::vector<datfile::DatRecord> records) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  datfile::DatWriter writer;
  writer.AddGroupRecords(1);
  for (datfile::DatRecord& r : records) writer.AddRecord(std::move(r));
  return writer.WriteFile(velmora::ToFsPath(path));
}

// A short write counts as failure, not just a failed open. The file is opened without text mode,
// so the "\r\n" of the list reaches the disk unchanged. The parent folder must already exist.
bool WriteText(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

}  // namespace

// QtTest runs init() before each test slot and cleanup() after it, so a test may alter the window
// or its comparison state without touching the next one.
class InstallViewTest : public QObject {
  Q_OBJECT

 private:
  // Declared before master_, so that even without cleanup() the window would be destroyed before
  // the folder it reads is deleted.
  std::unique_ptr<QTemporaryDir> dir_;
  QString folder_;  // the game's resdata/
  std::unique_ptr<TMaster> master_;

  // The pointer belongs to the window and dies with it in cleanup(), so it is fetched anew at each
  // use.
  InstallView* View() const { return master_->Install1; }
  // Finds a file by its exact text among the root's direct children only. It gives nullptr when
  // the tree has no root yet or nothing matches.
  QTreeWidgetItem* FileNode(const QString& text) const {
    QTreeWidgetItem* root = master_->TreeView1->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
      if (root->child(i)->text(0) == text) return root->child(i);
    }
    return nullptr;
  }
  // The tree holds back its change report for a while after the selection moves. reportNow()
  // delivers it at once, so a caller can check the outcome on the next line without waiting.
  void Select(QTreeWidgetItem* node) {
    master_->TreeView1->setCurrentItem(node);
    master_->TreeView1->reportNow();
  }
  // A file's image rows exist only after the file itself was selected, hence the first Select()
  // when it has no children. `row` is the zero-based place in the file, not an image id: row 0 of
  // hud.dat is 12000/3. A failed QVERIFY here leaves only this helper, and the calling test runs
  // on to its own checks.
  void SelectImage(const QString& file, int row) {
    QTreeWidgetItem* node = FileNode(file);
    QVERIFY(node);
    if (node->childCount() == 0) Select(node);
    QVERIFY(node->child(row));
    Select(node->child(row));
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    folder_ = dir_->filePath(QStringLiteral("resdata"));
    // hd.dat is listed first: its 6104/0 is drawn and planet.dat's shadowed.
    QVERIFY(WriteDat(folder_ + "/planet.dat",
                     {Format24Record(6104, 0, 4, 4), Format24Record(6104, 1, 4, 4), Format24Record(6010, 0, 4, 8)}));
    QVERIFY(WriteDat(folder_ + "/hd.dat", {Format24Record(6104, 0, 4, 16)}));
    // 12000/3 is in this file alone, which gives the game view a record with nothing to report. It
    // also lies outside the group range that the search test asks for.
    QVERIFY(WriteDat(folder_ + "/hud.dat", {Format24Record(12000, 3, 4, 2)}));
    // Shares 6104/1 with planet.dat but is left out of the list below, so it stands for a file
    // that is present and not listed.
    QVERIFY(WriteDat(folder_ + "/mission/art.dat", {Format24Record(6104, 1, 4, 32)}));
    QVERIFY(WriteText(dir_->filePath("RESDATA.TXT"), "Resdata\\hd.dat\r\nResdata\\planet.dat\r\nResdata\\gone.dat\r\n"));
    master_ = std::make_unique<TMaster>(folder_);
    // The spy has to be connected before the waits below run the event loop. An index finished
    // during them would otherwise go unseen and the last wait would time out.
    QSignalSpy ready(View(), &InstallView::indexReady);
    master_->show();
    QVERIFY(QTest::qWaitForWindowExposed(master_.get()));
    // Keyboard shortcuts and hasFocus() depend on an active window, and being exposed is not
    // enough for that.
    QApplication::setActiveWindow(master_.get());
    QVERIFY(QTest::qWaitForWindowActive(master_.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 10000);
  }
  // The window goes first, while the files it was opened on still exist.
  void cleanup() {
    master_.reset();
    dir_.reset();
  }

  void filterListsResultsInPlaceOfTheTreeAndEscapeBringsItBack() {
    QSignalSpy finished(View(), &InstallView::searchFinished);
    // The key goes to the window, not to the edit, so this also proves that the shortcut moves the
    // focus.
    QTest::keyClick(master_.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(View()->FilterEdit->hasFocus());
    // Both terms must hold. Of the six records, hud.dat's fails on its group and planet.dat's two
    // 4 x 4 images fail on size. The 16 x 16, 8 x 8 and 32 x 32 ones remain.
    QTest::keyClicks(View()->FilterEdit, QStringLiteral("group:6000-6199 size:>=8"));
    QTest::keyClick(View()->FilterEdit, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
    QVERIFY(View()->ResultList->isVisible());
    QVERIFY(!master_->TreeView1->isVisible());
    QStringList rows;
    for (int i = 0; i < View()->ResultList->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = View()->ResultList->topLevelItem(i);
      // Joins the five columns with spaces: file, group, image, size and format. One comparison
      // then covers both the content and the order of the rows.
      rows << QStringList{row->text(0), row->text(1), row->text(2), row->text(3), row->text(4)}.join(u' ');
    }
    // The folder's files by name, then its subfolders'.
    QCOMPARE(rows, (QStringList{"hd.dat 6104 0 16 x 16 24", "planet.dat 6010 0 8 x 8 24",
                                "mission/art.dat 6104 1 32 x 32 24"}));
    // The count of files includes hud.dat, which was searched but gave no result.
    QCOMPARE(View()->SearchLine->text(), QStringLiteral("3 records found in 4 files"));

    // A bad query: refused, its column said, the tree back.
    finished.clear();
    // "group:6104 " takes 11 characters, so the unknown term starts at index 11. The message
    // counts columns from 1 and says 12, while the cursor position counts from 0 and is 11.
    View()->FilterEdit->setText(QStringLiteral("group:6104 colour:red"));
    QTest::keyClick(View()->FilterEdit, Qt::Key_Return);
    // No waiting here: a query that cannot be parsed is answered within the key press, with
    // exactly one signal.
    QCOMPARE(finished.size(), 1);
    QVERIFY(View()->SearchLine->text().startsWith(QStringLiteral("Column 12: unknown term 'colour'")));
    QCOMPARE(View()->FilterEdit->cursorPosition(), 11);
    QVERIFY(!View()->ResultList->isVisible());

    QTest::keyClick(View()->FilterEdit, Qt::Key_Escape);
    QVERIFY(View()->FilterEdit->text().isEmpty());
    QVERIFY(master_->TreeView1->isVisible());
    QVERIFY(!View()->SearchLine->isVisible());
  }

  void activatingAResultOpensItsFileNodeAndImage() {
    QSignalSpy finished(View(), &InstallView::searchFinished);
    QSignalSpy shown(master_.get(), &TMaster::datImageShown);
    // Calls the search directly, without the edit or the keyboard. Group 6010 occurs once in the
    // folder, so result 0 is unambiguous.
    View()->Search(QStringLiteral("group:6010"));
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
    QCOMPARE(View()->ResultList->topLevelItemCount(), 1);
    View()->OpenResult(0);
    QVERIFY(master_->TreeView1->isVisible());
    QTreeWidgetItem* current = master_->TreeView1->currentItem();
    QVERIFY(current);
    QCOMPARE(current->parent(), FileNode("planet.dat"));
    // 6010/0 was written as planet.dat's third record, so its row is 2. Landing on the first image
    // of the right file would fail here.
    QCOMPARE(current->parent()->indexOfChild(current), 2);
    // Exactly one image is shown: passing through the file node on the way must not show another.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0][0].value<std::uint16_t>(), std::uint16_t{6010});
  }

  void gameViewMarksTheShadowedRecordAndNamesTheDrawnFile() {
    SelectImage(QStringLiteral("planet.dat"), 0);  // 6104/0, hd.dat's is drawn
    QVERIFY2(View()->GameStatus->text().startsWith(QStringLiteral("Shadowed by hd.dat (line 1). Game: hd.dat (drawn, line 1), "
                                                                   "planet.dat (line 2)")),
             qPrintable(View()->GameStatus->text()));
    QVERIFY(View()->GameTooltip(master_->TreeView1->currentItem()).startsWith(QStringLiteral("Shadowed")));
    // The same pair from the winning side: the text starts with "Game:" and there is no shadow
    // mark.
    SelectImage(QStringLiteral("hd.dat"), 0);
    QVERIFY(View()->GameStatus->text().startsWith(QStringLiteral("Game: hd.dat (drawn")));
    QVERIFY(!View()->GameTooltip(master_->TreeView1->currentItem()).startsWith(QStringLiteral("Shadowed")));
    // 6104/1 is in planet.dat (listed) and mission/art.dat (not listed).
    SelectImage(QStringLiteral("planet.dat"), 1);
    // The whole text is compared. The listed file is drawn although the other copy is larger, and
    // the unlisted one is named without a line number.
    QCOMPARE(View()->GameStatus->text(),
             QStringLiteral("Game: planet.dat (drawn, line 2), mission/art.dat (not listed)"));
    // A pair in one file only says nothing.
    SelectImage(QStringLiteral("hud.dat"), 0);
    QVERIFY(View()->GameStatus->text().isEmpty());
    // The list's missing file was said.
    QVERIFY2(View()->SearchLine->text().contains(QStringLiteral("gone.dat")), qPrintable(View()->SearchLine->text()));
  }

  void compareMarksTheTreeAndTabShowsABAndTheDifference() {
    // B: 6104/0 with other pixels, 6104/1 gone, 6010/0 the same, 7/7 new.
    datfile::DatRecord changed = Format24Record(6104, 0, 4, 4);
    // Two bytes are overwritten, and the difference view below must count them as one changed
    // pixel.
    changed.pixels[0] = 3;
    changed.pixels[1] = 200;
    // B has the same file name but lies outside resdata/, so it is not part of the install being
    // viewed.
    const QString other = dir_->filePath(QStringLiteral("mod/planet.dat"));
    QVERIFY(WriteDat(other, {changed, Format24Record(6010, 0, 4, 8), Format24Record(7, 7, 4, 2)}));
    // Answers the file dialog with B, so that the shortcut below does not wait for a user.
    master_->Dialogs1->pickFile = [&other](QWidget*, const QString&, const QString&, const QString&, bool) {
      return std::optional<QString>(other);
    };
    QTreeWidgetItem* file = FileNode("planet.dat");
    Select(file);
    QSignalSpy compared(View(), &InstallView::compared);
    QTest::keyClick(master_.get(), Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!compared.isEmpty(), 10000);
    // A's three records plus the one that only B has. The removed record keeps its row, and the
    // added one follows at the end.
    QCOMPARE(file->childCount(), 4);
    QCOMPARE(InstallView::CompareMark(file->child(0)), QStringLiteral("changed"));
    QCOMPARE(InstallView::CompareMark(file->child(1)), QStringLiteral("removed"));
    QCOMPARE(InstallView::CompareMark(file->child(2)), QString());
    QCOMPARE(InstallView::CompareMark(file->child(3)), QStringLiteral("added"));
    // 7/7 is the third record of B but the fourth row here, and its text carries 3.
    QCOMPARE(file->child(3)->text(0), QStringLiteral("3  2 x 2"));
    QVERIFY(file->child(1)->font(0).strikeOut());
    QVERIFY(master_->StatusBar1->currentMessage().endsWith(QStringLiteral("1 removed, 1 added, 1 changed")));

    Select(file->child(0));
    QCOMPARE(View()->CompareViewIndex(), 0);
    QVERIFY(master_->StatusBar1->currentMessage().startsWith(QStringLiteral("A #1 4 x 4 24: max delta ")));
    // A's picture is kept to prove that Tab changes what is drawn, not only the index.
    const QImage a = master_->Image1->pixmap().toImage();
    master_->TreeView1->setFocus();
    // Tab normally moves the focus to the next widget. Here it has to step through the views 0, 1,
    // 2 and back to 0, with the focus staying on the tree.
    QTest::keyClick(master_->TreeView1, Qt::Key_Tab);
    QCOMPARE(View()->CompareViewIndex(), 1);
    QVERIFY(master_->Image1->pixmap().toImage() != a);
    QTest::keyClick(master_->TreeView1, Qt::Key_Tab);
    QCOMPARE(View()->CompareViewIndex(), 2);
    QVERIFY2(master_->StatusBar1->currentMessage().contains(QStringLiteral("1 pixel changed")),
             qPrintable(master_->StatusBar1->currentMessage()));
    QTest::keyClick(master_->TreeView1, Qt::Key_Tab);
    QCOMPARE(View()->CompareViewIndex(), 0);

    // Again: the comparison ends, the tree as it was.
    View()->CompareButton->click();
    QVERIFY(!View()->Comparing());
    // The row added for B is gone again, and the next checks show that marks and strike-out went
    // with it. `file` is still the same node, so the comparison may not rebuild the tree.
    QCOMPARE(file->childCount(), 3);
    QCOMPARE(InstallView::CompareMark(file->child(0)), QString());
    QVERIFY(!file->child(1)->font(0).strikeOut());
  }
};

QTEST_MAIN(InstallViewTest)
#include "install_view_test.moc"
