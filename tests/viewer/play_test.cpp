// Playing a group in the real TMaster window, offscreen, by its keys: Space
// plays and pauses, , and . step, Home and End, [ and ] the frame rate
// (kept in the settings), O the placement (kept for the group), zoom on the
// frames, Esc stops on the frame shown, selected in the tree; the status
// line and tooltips name the group; a canvas past the cache is not played;
// Export animation... and Import animation... from the context menus, the
// import one undo step.
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QTest>

#include <memory>
#include <optional>

#include "datfile/dat_writer.h"
#include "datfile/gif.h"
#include "viewer/look/animation_view.h"
#include "viewer/window/delayed_tree.h"
#include "viewer/window/master.h"
#include "workbench/animation.h"
#include "workbench/host_path.h"
#include "workbench/picture.h"

using velmora::EditDialogs;
using velmora::TMaster;

namespace {

// An opaque side x side picture of format 25 whose colour tells its image.
datfile::DatRecord Frame(std::uint16_t group, std::uint16_t image, int side, int x = 0, int y = 0) {
  datfile::RgbaImage picture{side, side, {}};
  for (int p = 0; p < side * side; ++p) {
    picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(40 * image), static_cast<std::uint8_t>(p % 200),
                                                 static_cast<std::uint8_t>(group % 256), 255});
  }
  datfile::DatRecord record = datfile::Format25Record(group, image, datfile::ImageEncoding::Raw32, picture);
  record.OffsetX = x;
  record.OffsetY = y;
  return record;
}

// Weapon impacts (3100) growing and shrinking without offsets; a group of
// the front end's kind (700) placed by its offsets; one other picture.
constexpr int kImpactSides[] = {8, 16, 32, 16, 8};

}  // namespace

class PlayTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::unique_ptr<TMaster> master_;
  QList<std::optional<QString>> files_;
  std::optional<EditDialogs::ImportAnimationChoice> import_choice_;
  QStringList informed_;

  QString DatPath() const { return dir_.path() + "/play.dat"; }
  QTreeWidgetItem* File() const { return master_->TreeView1->topLevelItem(0)->child(0); }
  QTreeWidgetItem* Node(std::uint16_t group, std::uint16_t image) const {
    for (int k = 0; k < File()->childCount(); ++k) {
      QTreeWidgetItem* node = File()->child(k);
      if (node->data(0, velmora::kGroupIdRole).toUInt() == group && node->data(0, velmora::kImageIdRole).toUInt() == image) {
        return node;
      }
    }
    return nullptr;
  }
  QString Status() const { return master_->PictureStatus->text(); }
  velmora::AnimationPlayer& Player() { return master_->Player1->Player(); }

  void Open() {
    master_ = std::make_unique<TMaster>(DatPath());
    EditDialogs* dialogs = master_->Dialogs1;
    dialogs->pickFile = [this](QWidget*, const QString&, const QString&, const QString&, bool) {
      return files_.isEmpty() ? std::nullopt : files_.takeFirst();
    };
    dialogs->inform = [this](QWidget*, const QString& message) { informed_ << message; };
    dialogs->askImportAnimation = [this](QWidget*, std::uint16_t) { return import_choice_; };
    master_->resize(1000, 700);
    master_->show();
    QVERIFY(QTest::qWaitForWindowExposed(master_.get()));
    QApplication::setActiveWindow(master_.get());
    QVERIFY(QTest::qWaitForWindowActive(master_.get()));
    QTRY_VERIFY(master_->TreeView1->topLevelItemCount() == 1 && File()->childCount() > 0);
  }

  void SelectAndRest(QTreeWidgetItem* node) {
    QSignalSpy shown(master_.get(), &TMaster::datImageShown);
    master_->TreeView1->setCurrentItem(node);
    master_->TreeView1->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 5000);
  }

  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : master_.get(),
                    static_cast<Qt::Key>(key), modifiers);
  }

  // What Image1 shows, as it is on screen.
  QImage Shown() const { return master_->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // Frame k of the playing group on its canvas over the window's background.
  QImage Expected(std::size_t k) const {
    const velmora::GroupFrames& frames = master_->Player1->Frames();
    const velmora::DecodedFrame decoded = velmora::DecodeFrame(frames, k);
    return velmora::OverBackground(velmora::FrameOnCanvas(decoded.rgba, master_->Player1->Cache().Layout(), k),
                                   master_->ImageBackground());
  }

  // Steps by `key` and waits for frame `k` to be shown, paused.
  void StepTo(int key, std::size_t k) {
    Key(key);
    QTRY_COMPARE_WITH_TIMEOUT(Player().Shown(), k, 5000);
    QVERIFY(!Player().Playing());
    QTRY_VERIFY_WITH_TIMEOUT(Status().startsWith(QStringLiteral("frame %1 / 5   3100 %2 (weapon impacts)").arg(k + 1).arg(k)), 5000);
    QCOMPARE(Shown(), Expected(k));
    // Paused, the tree follows the frame; its report changes nothing.
    QCOMPARE(master_->TreeView1->currentItem(), Node(3100, static_cast<std::uint16_t>(k)));
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path() + "/settings");
    QStandardPaths::setTestModeEnabled(true);
    datfile::DatWriter writer;
    writer.AddRecord(Frame(5, 0, 4));
    for (int k = 0; k < 5; ++k) writer.AddRecord(Frame(3100, static_cast<std::uint16_t>(k), kImpactSides[k]));
    writer.AddRecord(Frame(700, 0, 10, 0, 0)).AddRecord(Frame(700, 1, 6, 30, -4));
    // Two frames 9,000 pixels apart: a canvas of 324 MB, past the cache.
    writer.AddRecord(Frame(800, 0, 4, 0, 0)).AddRecord(Frame(800, 1, 4, 9000, 9000));
    QVERIFY(writer.WriteFile(velmora::ToFsPath(DatPath())));
  }

  void cleanup() { master_.reset(); }

  void playStepPauseAndStopByKeys() {
    Open();
    SelectAndRest(Node(3100, 2));
    QVERIFY(Status().startsWith("3100 2 (weapon impacts)  32 x 32"));
    QVERIFY(!master_->Playing());
    Key(Qt::Key_Space);
    QVERIFY(master_->Playing());
    QVERIFY(Player().Playing());
    QCOMPARE(Player().Fps(), velmora::kDefaultFps);
    QVERIFY(!master_->Button1->isEnabled());
    // It loops: past the last frame to the first again.
    QSignalSpy shown(&Player(), &velmora::AnimationPlayer::frameShown);
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 6, 10000);
    QVERIFY(Status().contains("on 32 x 32   centre   30 fps"));
    Key(Qt::Key_Space);
    QVERIFY(!Player().Playing());
    QVERIFY(Status().contains("paused"));

    StepTo(Qt::Key_Home, 0);
    StepTo(Qt::Key_Period, 1);
    StepTo(Qt::Key_Comma, 0);
    StepTo(Qt::Key_Comma, 4);
    StepTo(Qt::Key_End, 4);
    StepTo(Qt::Key_Period, 0);
    StepTo(Qt::Key_Period, 1);

    // Frame rates step and are kept between runs.
    Key(Qt::Key_BracketRight);
    QCOMPARE(Player().Fps(), 40);
    QVERIFY(Status().contains("40 fps"));
    Key(Qt::Key_BracketLeft);
    Key(Qt::Key_BracketLeft);
    QCOMPARE(Player().Fps(), 25);
    QCOMPARE(velmora::UserSettings().value("play/fps").toInt(), 25);

    // Zoom applies to the frames: Ctrl+= one step up.
    Key(Qt::Key_Equal, Qt::ControlModifier);
    QVERIFY(Status().endsWith("126 %"));
    QCOMPARE(master_->Image1->size(), QSize(40, 40));
    master_->ActualSizeImage();

    // O: every frame at its offsets (all 0: at the corner).
    Key(Qt::Key_O);
    QTRY_VERIFY_WITH_TIMEOUT(Status().contains("offsets"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(Shown(), Expected(1), 5000);
    QCOMPARE(master_->Player1->Cache().Layout().at[1], (velmora::CanvasLayout::Point{0, 0}));

    // Esc: the frame stopped on is selected and shown as any image.
    QSignalSpy loaded(master_.get(), &TMaster::datImageShown);
    Key(Qt::Key_Escape);
    QVERIFY(!master_->Playing());
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 5000);
    QCOMPARE(loaded.first().at(0).value<std::uint16_t>(), std::uint16_t{3100});
    QCOMPARE(loaded.first().at(1).value<std::uint16_t>(), std::uint16_t{1});
    QCOMPARE(master_->TreeView1->currentItem(), Node(3100, 1));
    QVERIFY(Status().startsWith("3100 1 (weapon impacts)  16 x 16"));
    QVERIFY(master_->Button1->isEnabled());
    // The player's keys are the tree's again.
    QVERIFY(!master_->FirstFrameAction->isEnabled());

    // The next run starts at the kept rate.
    Key(Qt::Key_Space);
    QVERIFY(master_->Playing());
    QCOMPARE(Player().Fps(), 25);
  }

  // O's choice is kept for its group while the window is open; a group
  // with offsets plays at them by default; selecting another node stops.
  void placementIsKeptPerGroup() {
    Open();
    SelectAndRest(Node(700, 0));
    Key(Qt::Key_Space);
    QVERIFY(Status().contains("offsets"));
    // 10 x 10 at 0,0 and 6 x 6 at 30,-4: a canvas of 36 x 14.
    QCOMPARE(QSize(master_->Player1->Cache().Layout().width, master_->Player1->Cache().Layout().height), QSize(36, 14));
    Key(Qt::Key_O);
    QVERIFY(Status().contains("centre"));
    SelectAndRest(Node(3100, 0));
    QVERIFY(!master_->Playing());
    Key(Qt::Key_Space);
    QVERIFY(Status().contains("centre"));
    Key(Qt::Key_Escape);
    SelectAndRest(Node(700, 1));
    Key(Qt::Key_Space);
    QVERIFY(Status().contains("centre"));
    QCOMPARE(QSize(master_->Player1->Cache().Layout().width, master_->Player1->Cache().Layout().height), QSize(10, 10));
  }

  // Frames so far apart that one canvas would pass the cache: not played,
  // the status bar says why, the picture stays.
  void aCanvasPastTheCacheIsNotPlayed() {
    Open();
    SelectAndRest(Node(800, 1));
    Key(Qt::Key_Space);
    QVERIFY(!master_->Playing());
    QVERIFY2(master_->StatusBar1->currentMessage().contains("9004 x 9004: a canvas too large to play"),
             qPrintable(master_->StatusBar1->currentMessage()));
    QVERIFY(Status().startsWith("800 1  4 x 4"));
    QVERIFY(master_->Button1->isEnabled());
  }

  void tooltipsNameKnownGroupsOnly() {
    Open();
    for (const auto& [node, text] : {std::pair{Node(3100, 3), QStringLiteral("group 3100: weapon impacts")},
                                     std::pair{Node(700, 0), QString()}}) {
      QToolTip::hideText();
      QTRY_VERIFY(!QToolTip::isVisible());
      const QRect rect = master_->TreeView1->visualItemRect(node);
      QHelpEvent help(QEvent::ToolTip, rect.center(), master_->TreeView1->viewport()->mapToGlobal(rect.center()));
      QApplication::sendEvent(master_->TreeView1->viewport(), &help);
      if (text.isEmpty()) {
        QVERIFY(!QToolTip::isVisible() || !QToolTip::text().contains("group"));
      } else {
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), text);
      }
    }
  }

  // Export animation... on an image node writes its group; Import
  // animation... on the file node makes a group of it, one undo step.
  void exportAndImportFromTheMenus() {
    Open();
    SelectAndRest(Node(3100, 0));
    const std::unique_ptr<QMenu> image_menu(master_->TreeMenu(Node(3100, 0)));
    QVERIFY(image_menu->actions().contains(master_->PlayAction));
    QVERIFY(image_menu->actions().contains(master_->ExportAnimationAction));
    const QString gif = dir_.path() + "/impacts.gif";
    files_ = {gif};
    master_->ExportAnimationAction->trigger();
    QVERIFY2(informed_.isEmpty(), qPrintable(informed_.join('\n')));
    const std::vector<std::uint8_t> bytes = datfile::ReadWholeFile(velmora::ToFsPath(gif)).value;
    const auto read = datfile::ReadGif(bytes);
    QVERIFY(read.ok());
    QCOMPARE(read.value.frames.size(), std::size_t{5});
    QCOMPARE(read.value.width, 32);

    const std::unique_ptr<QMenu> file_menu(master_->TreeMenu(File()));
    QVERIFY(file_menu->actions().contains(master_->ImportAnimationAction));
    import_choice_ = EditDialogs::ImportAnimationChoice{9, datfile::ImageEncoding::Raw32, false};
    files_ = {gif};
    const int before = File()->childCount();
    master_->TreeView1->setCurrentItem(File());
    master_->ImportAnimationAction->trigger();
    QVERIFY2(informed_.isEmpty(), qPrintable(informed_.join('\n')));
    QTRY_COMPARE(File()->childCount(), before + 5);
    QVERIFY(Node(9, 4));
    QVERIFY(master_->Session()->IsEdited());
    master_->UndoAction->trigger();
    QTRY_COMPARE(File()->childCount(), before);
    QVERIFY(!Node(9, 0));
  }
};

QTEST_MAIN(PlayTest)
#include "play_test.moc"
