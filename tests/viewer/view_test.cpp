// Fit, zoom and pan: ViewGeometry without widgets, then the real window
// offscreen (the keys, the wheel, a drag, the arrow keys, the status bar's
// picture part and the background of 32-bit pictures).
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QTest>

#include <memory>

#include "datfile/dat_writer.h"
#include "viewer/window/delayed_tree.h"
#include "viewer/window/master.h"
#include "viewer/look/thumbnail_grid.h"
#include "viewer/look/view_geometry.h"

using velmora::TMaster;
using velmora::ViewGeometry;

namespace {

// Entries are stored as 0xBBGGRR, so the order is red, green, blue, white. The painted colours and
// the "index" texts checked below depend on this order.
const datfile::tPAL kPalette = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};

// Squares of `square` pixels cycling through the four palette colours.
datfile::DatRecord Squares(std::uint16_t id, int width, int height, int square) {
  // The indices go in row by row. With square 1, pixel (2, 0) gets (2 + 0) % 4 = 2 and pixel (0,
  // 1) gets 1. With square 100, pixel (149, 48) gets 1 + 0 = 1, green.
  datfile::IndexImage image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.index.push_back((x / square + y / square) % 4);
  }
  datfile::DatRecord record;
  record.ImageFormat = datfile::kFormat7;
  record.GroupId = 1;
  record.ImageId = id;
  record.width = width;
  record.height = height;
  record.palette = kPalette;
  record.pixels = datfile::EncodeFormat7(image);
  return record;
}

// 3 x 2 R, G, B, A pixels: opaque red, half green, transparent blue; a row
// of opaque greys.
datfile::DatRecord Translucent(std::uint16_t id) {
  // Row 0 is what the tests read: pixel (1, 0) with alpha 128 shows blending, and pixel (2, 0)
  // with alpha 0 shows the bare background.
  return datfile::Format25Record(1, id, datfile::ImageEncoding::Raw32,
                                 {3, 2, {255, 0, 0, 255,   0, 255, 0, 128,   0, 0, 255, 0,
                                         30, 20, 10, 255,  60, 50, 40, 255,  90, 80, 70, 255}});
}

// view.dat's records, in order (ordinals from 1).
enum Ordinal { kLarge = 1, kSmall, kThirtyTwo, kPixelArt };

// The expected rectangles are worked out from this size. A 2400 x 1600 picture at 100 % sits at
// ((1000 - 2400) / 2, (700 - 1600) / 2) = (-700, -450), and a fit has 998 x 698 left inside the
// 1-pixel frame.
constexpr QSize kPanel(1000, 700);

}  // namespace

// The first group of slots works on local ViewGeometry objects. The window slots call Open() first
// and then Show(), which leaves the panel at kPanel, so placements can be compared as exact
// numbers.
class ViewTest : public QObject {
  Q_OBJECT

 private:
  // Declared before master_, so that it is destroyed after the window and the directory outlives
  // whatever still uses view.dat.
  QTemporaryDir dir_;
  std::unique_ptr<TMaster> master_;

  QString DatPath() const { return dir_.path() + "/view.dat"; }

  // The tree is filled and its first selection made some time after show(), hence the waits. The
  // four children prove that the selected item is the file itself and that its records are listed,
  // which Show() relies on when it takes a child by number.
  void Open() {
    master_ = std::make_unique<TMaster>(DatPath());
    master_->resize(1400, 900);
    master_->show();
    QVERIFY(QTest::qWaitForWindowActive(master_.get()));
    QTRY_COMPARE(master_->TreeView1->topLevelItemCount(), 1);
    QTRY_VERIFY(master_->TreeView1->currentItem());
    QCOMPARE(master_->TreeView1->currentItem()->childCount(), 4);
  }

  // Selects a record by its ordinal and waits until its picture is shown. The spy has to exist
  // before the selection changes, or the signal could be missed. The panel is resized last, so the
  // placement read afterwards belongs to exactly kPanel, whatever the window's layout gave it.
  void Show(int ordinal) {
    QTreeWidgetItem* file = master_->TreeView1->topLevelItem(0)->child(0);
    QSignalSpy shown(master_.get(), &TMaster::datImageShown);
    master_->TreeView1->setCurrentItem(file->child(ordinal - 1));
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 3000);
    master_->Panel1->resize(kPanel);
  }

  // Read from the widget on screen, so the window tests check what was really applied and not only
  // what ViewGeometry calculated.
  QRect Placement() const { return master_->Image1->geometry(); }
  QString Status() const { return master_->PictureStatus->text(); }

  // One notch is an angle delta of 120, so -2 notches send -240 in a single event. sendEvent
  // delivers it before returning, and the caller can read the new placement at once.
  void CtrlWheel(QPoint at, int notches) {
    QWheelEvent wheel(QPointF(at), QPointF(master_->Panel1->mapToGlobal(at)), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(master_->Panel1, &wheel);
  }

  // The picture pixel a panel point shows, from Image1's placement.
  static QPointF PictureAt(QRect placement, QSize picture, QPoint at) {
    // The cast comes before the multiplication so that fractions survive. Panel point (300, 200)
    // over a placement of (-700, -450, 2400, 1600) gives 1000 * 2400 / 2400 = 1000 and 650.
    return QPointF(double(at.x() - placement.x()) * picture.width() / placement.width(),
                   double(at.y() - placement.y()) * picture.height() / placement.height());
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The background the tests choose goes to a settings file of their own.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path() + "/settings");
    // Moves Qt's standard writable locations to test directories, away from the user's own data.
    QStandardPaths::setTestModeEnabled(true);
    datfile::DatWriter writer;
    // The order must match Ordinal, because Show() turns an ordinal into a tree row. Only the
    // first picture is larger than the panel; the other three fit at 100 %.
    writer.AddRecord(Squares(1, 2400, 1600, 100))
        .AddRecord(Squares(2, 4, 3, 1))
        .AddRecord(Translucent(3))
        .AddRecord(Squares(4, 40, 30, 1));
    QVERIFY(writer.WriteFile(velmora::ToFsPath(DatPath())));
  }

  // Qt Test runs this after each test function and each data row, also after a failed one, so the
  // next Open() starts with a new window. Settings written by the old window stay on disk.
  void cleanup() { master_.reset(); }

  // ViewGeometry alone.

  void fitScalesDownOnlyAndCentres() {
    ViewGeometry view;
    view.SetPanel(kPanel, 1);
    view.SetPicture(QSize(2400, 1600));
    QCOMPARE(view.Placement(), QRect(-700, -450, 2400, 1600));
    view.Fit();
    // 998 / 2400 limits: 998 x 665.3, inside the 1-pixel frame.
    QCOMPARE(view.Placement(), QRect(1, 17, 998, 665));
    // 998 / 2400 = 0.4158, rounded to 42.
    QCOMPARE(view.ZoomPercent(), 42);
    QVERIFY(!view.CanPan());
    // The fit stays for later pictures and resizes; a small one stays 100 %.
    view.SetPicture(QSize(40, 30));
    // The margins are (1000 - 40) / 2 = 480 and (700 - 30) / 2 = 335. The fit is still in force
    // but does not enlarge.
    QCOMPARE(view.Placement(), QRect(480, 335, 40, 30));
    QCOMPARE(view.ZoomPercent(), 100);
    view.SetPicture(QSize(4000, 1000));
    view.SetPanel(QSize(500, 700), 1);
    // The width limits again: 498 / 4000 = 0.1245, so the height is 124.5, rounded to 125. The top
    // is (700 - 125) / 2 = 287.5, cut to 287.
    QCOMPARE(view.Placement(), QRect(1, 287, 498, 125));
    view.ActualSize();
    QCOMPARE(view.Placement(), QRect((500 - 4000) / 2, (700 - 1000) / 2, 4000, 1000));
    QVERIFY(!view.Fitting());
  }

  void zoomStepsAboutTheAnchor() {
    ViewGeometry view;
    view.SetPanel(kPanel, 1);
    view.SetPicture(QSize(2000, 1600));
    const QPointF anchor(300, 200);
    const QPoint under = view.PictureAt(anchor);
    // The picture starts at (-500, -450), so the anchor lies over 300 + 500 = 800 and 200 + 450 =
    // 650.
    QCOMPARE(under, QPoint(800, 650));
    // Three steps double the scale, so one step is a factor of about 1.26: 126, 159, 200, then
    // 252, 317, 400.
    const int expected[] = {126, 159, 200, 252, 317, 400};
    for (const int percent : expected) {
      QVERIFY(view.Zoom(1, anchor));
      QCOMPARE(view.ZoomPercent(), percent);
      // The anchor keeps its picture point, to the rounding of the placement.
      const QPointF at = (anchor - QPointF(view.Placement().topLeft())) / view.Scale();
      // 800.5 and 650.5 are the middle of the picture pixel under the anchor. The tolerance of one
      // pixel is for the placement, which is held in whole panel pixels.
      QVERIFY2(std::abs(at.x() - 800.5) < 1 && std::abs(at.y() - 650.5) < 1,
               qPrintable(QString("%1,%2").arg(at.x()).arg(at.y())));
    }
    // Six steps down undo the six up. The scale is back at 1, while the position may be slightly
    // off, since whole-pixel rounding happened on the way.
    QVERIFY(view.Zoom(-6, anchor));
    QCOMPARE(view.Scale(), 1.0);
    QVERIFY((view.PictureAt(anchor) - under).manhattanLength() <= 2);
    // The limits: 32x and 1/16.
    QVERIFY(view.Zoom(100, anchor));
    QCOMPARE(view.Scale(), 32.0);
    // Zoom() reports whether the scale changed. A request for 100 steps is cut to the limit and
    // still returns true; one more step from the limit changes nothing and returns false.
    QVERIFY(!view.Zoom(1, anchor));
    QVERIFY(view.Zoom(-100, anchor));
    QCOMPARE(view.Scale(), 1.0 / 16);
    QVERIFY(!view.Zoom(-1, anchor));
  }

  void zoomFromAFitGoesToTheNextStep() {
    ViewGeometry view;
    view.SetPanel(kPanel, 1);
    view.SetPicture(QSize(2400, 1600));
    view.Fit();
    QVERIFY(view.Zoom(1, view.PanelCentre()));
    // The fit's 0.4158 lies between two steps, 0.397 (step -4) and 0.5 (step -3). Zooming in goes
    // to the upper one and zooming out to the lower one, and either ends the fit.
    QCOMPARE(view.Scale(), 0.5);
    QVERIFY(!view.Fitting());
    view.Fit();
    QVERIFY(view.Zoom(-1, view.PanelCentre()));
    QCOMPARE(view.Scale(), ViewGeometry::StepScale(-4));
    // A fit landing on a step exactly steps past it.
    view.SetPicture(QSize(1996, 1396));
    view.Fit();
    // Both axes give exactly one half: 998 / 1996 and 698 / 1396. The next step in must then be
    // about 0.63 (step -2); stopping at 0.5 would make the key seem dead.
    QCOMPARE(view.Scale(), 0.5);
    QVERIFY(view.Zoom(1, view.PanelCentre()));
    QCOMPARE(view.Scale(), ViewGeometry::StepScale(-2));
  }

  void panStaysWithinLimits() {
    ViewGeometry view;
    view.SetPanel(kPanel, 1);
    view.SetPicture(QSize(2000, 1600));
    // An overlong pan is cut to the limit and counts as a move. The next one in the same direction
    // moves nothing and returns false.
    QVERIFY(view.Pan(QPoint(10000, 10000)));
    QCOMPARE(view.Placement().topLeft(), QPoint(0, 0));
    QVERIFY(!view.Pan(QPoint(5, 5)));
    QVERIFY(view.Pan(QPoint(-10000, -10000)));
    QCOMPARE(view.Placement().topLeft(), QPoint(1000 - 2000, 700 - 1600));
    // A resize keeps the panel covered.
    view.SetPanel(QSize(1200, 800), 1);
    // Left at -1000, the 2000-pixel picture would end at 1000 and leave 200 pixels of the wider
    // panel bare. It is moved until its right and bottom edges meet the panel's again.
    QCOMPARE(view.Placement().topLeft(), QPoint(1200 - 2000, 800 - 1600));
    // An axis that fits stays centred; a picture that fits does not move.
    view.SetPicture(QSize(400, 2000));
    QVERIFY(view.Pan(QPoint(300, -50)));
    // The 400-pixel width fits, so x stays at (1200 - 400) / 2 = 400 and the 300 is ignored. Only
    // the height pans, from the centred -600 to -650.
    QCOMPARE(view.Placement().topLeft(), QPoint(400, (800 - 2000) / 2 - 50));
    view.SetPicture(QSize(40, 30));
    QVERIFY(!view.CanPan());
    QVERIFY(!view.Pan(QPoint(30, 30)));
    QCOMPARE(view.Placement().topLeft(), QPoint(580, 385));
  }

  void sourceOfATarget() {
    ViewGeometry view;
    view.SetPanel(kPanel, 1);
    view.SetPicture(QSize(300, 200));
    // Three steps up from 100 %, since the picture was set without a fit.
    view.Zoom(3, view.PanelCentre());  // 200 %
    // The target is measured from the picture's own corner, not the panel's, so it is only divided
    // by the scale of 2.
    QCOMPARE(view.SourceOf(QRectF(10, 20, 100, 50)), QRectF(5, 10, 50, 25));
    // Within the picture the result is rounded down: 3.9 / 2 = 1.95 gives pixel 1.
    QCOMPARE(view.PictureAt(QPointF(view.Placement().topLeft()) + QPointF(3.9, 2)), QPoint(1, 1));
    // One panel pixel left of the picture is outside, and both coordinates become -1 although y
    // alone would be valid. Plain truncation of -0.5 would wrongly give column 0.
    QCOMPARE(view.PictureAt(QPointF(view.Placement().topLeft()) - QPointF(1, 0)), QPoint(-1, -1));
  }

  // The window.

  void fitKeyAndActualSize() {
    Open();
    Show(kLarge);
    QCOMPARE(Placement(), QRect(-700, -450, 2400, 1600));  // the first placement
    QTest::keyClick(master_.get(), Qt::Key_F);
    QCOMPARE(Placement(), QRect(1, 17, 998, 665));
    QCOMPARE(Status(), "1 1  2400 x 1600  7  42 %");
    // Area-averaged: a square's middle keeps its colour (palette 0, red).
    const QImage painted = master_->Image1->grab().toImage();
    QCOMPARE(painted.size(), QSize(998, 665));
    // At 0.4158, a square of 100 picture pixels is about 41.6 wide on screen. x = 20 falls on
    // picture column 48, in the first square, and x = 62 on column 149, in the second, which is
    // green. The mask leaves the alpha out of the comparison.
    QCOMPARE(painted.pixel(20, 20) & 0xFFFFFFu, 0xFF0000u);
    QCOMPARE(painted.pixel(62, 20) & 0xFFFFFFu, 0x00FF00u);
    // The fit stays in force for the next pictures.
    Show(kSmall);
    // Still fitting, yet shown at its own size: (1000 - 4) / 2 = 498 and (700 - 3) / 2 = 348.5,
    // cut to 348.
    QCOMPARE(Placement(), QRect(498, 348, 4, 3));
    Show(kLarge);
    QCOMPARE(Placement(), QRect(1, 17, 998, 665));
    QTest::keyClick(master_.get(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(Placement(), QRect(-700, -450, 2400, 1600));
    QCOMPARE(Status(), "1 1  2400 x 1600  7  100 %");
    master_->Panel1->resize(900, 650);
    // At 100 % a resize centres the picture anew: (900 - 2400) / 2 = -750 and (650 - 1600) / 2 =
    // -475.
    QCOMPARE(Placement(), QRect(-750, -475, 2400, 1600));
  }

  void wheelAndKeysZoomInSteps() {
    Open();
    Show(kLarge);
    const QPoint at(300, 200);
    const QPointF before = PictureAt(Placement(), QSize(2400, 1600), at);
    CtrlWheel(at, 1);
    // One step of about 1.26: 2400 becomes 3023.8 and 1600 becomes 2015.9, both rounded.
    QCOMPARE(Placement().size(), QSize(3024, 2016));
    const QPointF after = PictureAt(Placement(), QSize(2400, 1600), at);
    QVERIFY2((after - before).manhattanLength() < 2, qPrintable(QString("%1,%2").arg(after.x()).arg(after.y())));
    QVERIFY(Status().endsWith("126 %"));
    // A wheel without Ctrl does not zoom; keys zoom about the panel's centre.
    const QRect zoomed = Placement();
    const QPointF where(at);
    QWheelEvent plain(where, where, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(master_->Panel1, &plain);
    QCOMPARE(Placement(), zoomed);
    // Ctrl with the equals key zooms in just as Ctrl with plus does, so layouts with plus on the
    // shifted equals key need no Shift.
    QTest::keyClick(master_.get(), Qt::Key_Equal, Qt::ControlModifier);
    QVERIFY(Status().endsWith("159 %"));
    QTest::keyClick(master_.get(), Qt::Key_Plus, Qt::ControlModifier);
    QVERIFY(Status().endsWith("200 %"));
    QTest::keyClick(master_.get(), Qt::Key_Minus, Qt::ControlModifier);
    QVERIFY(Status().endsWith("159 %"));
    // Two notches in one event make two steps, from 159 past 126 to 100.
    CtrlWheel(at, -2);
    QVERIFY(Status().endsWith("100 %"));
    // Over the picture itself it zooms about the same point; half a notch
    // (a fine wheel) waits for the other half.
    const QPoint inside(900, 700);
    // Image1 lies inside Panel1, so adding its corner gives panel coordinates. This has to be
    // taken before the zoom moves the picture. At 100 %, `inside` is also the picture pixel, which
    // is why the end of the test compares against it.
    const QPoint panelPoint = Placement().topLeft() + inside;
    const QPointF local(inside);
    QWheelEvent overPicture(local, local, QPoint(), QPoint(0, 60), Qt::NoButton,
                            Qt::ControlModifier, Qt::NoScrollPhase, false);
    // A delta of 60 is below one step, so the scale stays. The remainder must be kept between
    // events: 60 + 60 = 120 then makes the step.
    QApplication::sendEvent(master_->Image1, &overPicture);
    QVERIFY(Status().endsWith("100 %"));
    QApplication::sendEvent(master_->Image1, &overPicture);
    QVERIFY(Status().endsWith("126 %"));
    const QPointF kept = PictureAt(Placement(), QSize(2400, 1600), panelPoint);
    QVERIFY2((kept - QPointF(inside)).manhattanLength() < 2, qPrintable(QString("%1,%2").arg(kept.x()).arg(kept.y())));
  }

  // 400 % keeps pixel art sharp: each picture pixel is a 4 x 4 square.
  void pixelArtNearestNeighbour() {
    Open();
    Show(kPixelArt);
    // Six steps of a third of a doubling: 2 to the power 6 / 3 = 4.
    for (int k = 0; k < 6; ++k) QTest::keyClick(master_.get(), Qt::Key_Equal, Qt::ControlModifier);
    QVERIFY(Status().endsWith("400 %"));
    QCOMPARE(Placement(), QRect((1000 - 160) / 2, (700 - 120) / 2, 160, 120));
    const QImage painted = master_->Image1->grab().toImage();
    // The label's pixmap stays at the picture's own 40 x 30, and the scaling happens on painting.
    // Painted columns 4 to 7 must therefore all equal picture column 1; any smoothing would mix
    // neighbours at the edges.
    const QImage picture = master_->Image1->pixmap().toImage();
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 160; ++x) {
        QCOMPARE(painted.pixel(x, y), picture.pixel(x / 4, y / 4));
      }
    }
  }

  void dragAndArrowKeysPan() {
    Open();
    Show(kLarge);
    QWidget* image = master_->Image1;
    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(image, QPoint(160, 130));
    // The picture follows the pointer by the distance from the press: (60, 30) added to (-700,
    // -450).
    QCOMPARE(Placement().topLeft(), QPoint(-640, -420));
    QTest::mouseMove(image, QPoint(5000, 5000));  // the drag stops at the limit
    QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(5000, 5000));
    QCOMPARE(Placement().topLeft(), QPoint(0, 0));
    // Gives the picture the keyboard focus for the arrow keys. Press and release are at the same
    // point, so nothing is panned.
    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(image->hasFocus());
    QTest::keyClick(image, Qt::Key_Right);
    QTest::keyClick(image, Qt::Key_Down);
    // An arrow key moves the view by 40 pixels, so the picture goes the other way: Right and Down
    // bring it from (0, 0) to (-40, -40). Of the two Left presses that follow, the second has no
    // room left.
    QCOMPARE(Placement().topLeft(), QPoint(-40, -40));
    QTest::keyClick(image, Qt::Key_Left);
    QTest::keyClick(image, Qt::Key_Left);
    QCOMPARE(Placement().topLeft(), QPoint(0, -40));
    // A picture that fits does not move.
    Show(kSmall);
    QTest::mousePress(master_->Image1, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseMove(master_->Image1, QPoint(3, 2));
    QTest::mouseRelease(master_->Image1, Qt::LeftButton, {}, QPoint(3, 2));
    QCOMPARE(Placement(), QRect(498, 348, 4, 3));
  }

  void statusNamesThePictureAndThePixel_data() {
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("under");
    // Palette colours are 0xBBGGRR: entry 2 is blue, entry 1 green.
    QTest::newRow("8-bit") << int(kSmall) << QPoint(2, 0) << "1 2  4 x 3  7  100 %"
                           << "2, 0: 0 0 255 255  index 2";
    QTest::newRow("8-bit, next row") << int(kSmall) << QPoint(0, 1) << "1 2  4 x 3  7  100 %"
                                     << "0, 1: 0 255 0 255  index 1";
    // The pixel is reported with its stored colour and alpha, not as blended with the background:
    // half green reads 0 255 0 128.
    QTest::newRow("32-bit, translucent") << int(kThirtyTwo) << QPoint(1, 0) << "1 3  3 x 2  25  100 %"
                                         << "1, 0: 0 255 0 128";
    QTest::newRow("32-bit, transparent") << int(kThirtyTwo) << QPoint(2, 0) << "1 3  3 x 2  25  100 %"
                                         << "2, 0: 0 0 255 0";
  }
  void statusNamesThePictureAndThePixel() {
    QFETCH(int, ordinal);
    QFETCH(QPoint, pixel);
    QFETCH(QString, summary);
    QFETCH(QString, under);
    Open();
    // The version line stays the status bar's first part.
    QVERIFY(master_->StatusBar1->findChild<QLabel*>()->text().startsWith("Velmora " VELMORA_VERSION));
    // Open() leaves the file selected, not an image, so there is no picture to describe yet.
    QCOMPARE(Status(), "");
    Show(ordinal);
    QCOMPARE(Status(), summary);
    // At 100 % a position in Image1 is the picture pixel itself. The later move, past the right
    // edge by the widget's width, must take the pixel part away again.
    QTest::mouseMove(master_->Image1, pixel);
    QCOMPARE(Status(), summary + "   " + under);
    QTest::mouseMove(master_->Image1, QPoint(2, 2) + QPoint(master_->Image1->width(), 0));
    QCOMPARE(Status(), summary);
  }

  void thumbnailGridSelectsTheActivatedImage() {
    Open();
    Show(kSmall);
    QTest::keyClick(master_.get(), Qt::Key_T, Qt::ControlModifier);
    velmora::ThumbnailGrid* grid = master_->Grid1;
    QVERIFY(grid->isVisible());
    QCOMPARE(grid->geometry(), master_->Panel1->contentsRect());
    QTreeWidgetItem* file = master_->TreeView1->topLevelItem(0)->child(0);
    // Grid rows and the file's tree items have the same order and text, so activating row 2 can be
    // checked against child(2).
    QCOMPARE(grid->model()->rowCount(), file->childCount());
    for (int row = 0; row < file->childCount(); ++row) {
      QCOMPARE(grid->model()->index(row, 0).data().toString(), file->child(row)->text(0));
    }
    // The thumbnails arrive while the window keeps working.
    QSignalSpy done(grid->Model(), &velmora::ThumbnailModel::thumbnailDone);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 4, 10000);

    QSignalSpy shown(master_.get(), &TMaster::datImageShown);
    const QModelIndex third = grid->model()->index(2, 0);
    const QPoint centre = grid->visualRect(third).center();
    // A double click as the system sends it: a click, then the second press.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre);
    // Compared without waiting, so the double click itself must have shown the picture.
    QCOMPARE(shown.count(), 1);  // at once, without the tree's rest
    QCOMPARE(master_->TreeView1->currentItem(), file->child(2));
    QVERIFY(!grid->isVisible());
    QCOMPARE(Status(), "1 3  3 x 2  25  100 %");
    // Selecting the tree item could also start the tree's delayed display. Waiting longer than
    // that delay shows that the picture is not displayed a second time.
    QTest::qWait(velmora::kTreeChangeDelayMs + 100);
    QCOMPARE(shown.count(), 1);

    // Ctrl+T shows the grid again and hides it.
    QTest::keyClick(master_.get(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(grid->isVisible());
    QTest::keyClick(master_.get(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(!grid->isVisible());
  }

  void backgroundCyclesAndIsKept() {
    // The settings file is shared by the whole run, so a stored background is cleared before
    // Open(), where the window picks it up.
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Velmora", "velmora").clear();
    Open();
    Show(kSmall);
    QTest::keyClick(master_.get(), Qt::Key_B);  // 8-bit: no background to change
    QCOMPARE(int(master_->ImageBackground()), int(velmora::Background::Checkerboard));
    Show(kThirtyTwo);
    // Pixel (2, 0) has alpha 0, so the displayed pixmap holds the pure background there. The
    // lambda looks up master_ on each call and so also works for the window opened later.
    const auto transparent = [this] { return master_->Image1->pixmap().toImage().pixel(2, 0); };
    QCOMPARE(transparent(), velmora::CheckerAt(2, 0));
    // The cycle after the checkerboard: black, white, grey. A further press returns to the
    // checkerboard, as the end of the test checks.
    const QRgb expected[] = {0xFF000000u, 0xFFFFFFFFu, velmora::kBackgroundGrey};
    for (const QRgb under : expected) {
      QTest::keyClick(master_.get(), Qt::Key_B);
      QCOMPARE(transparent(), under);
    }
    QCOMPARE(int(master_->ImageBackground()), int(velmora::Background::Grey));
    // Half-transparent green over grey, rounded.
    QCOMPARE(master_->Image1->pixmap().toImage().pixel(1, 0), qRgb(64, 192, 64));
    // The next run starts with it.
    master_.reset();
    Open();
    QCOMPARE(int(master_->ImageBackground()), int(velmora::Background::Grey));
    Show(kThirtyTwo);
    QCOMPARE(transparent(), velmora::kBackgroundGrey);
    QTest::keyClick(master_.get(), Qt::Key_B);
    QCOMPARE(transparent(), velmora::CheckerAt(2, 0));
    // Read through a separate QSettings while the window is still open, so the choice has to be
    // stored on the key press and not only on closing. The checkerboard is stored as 0.
    QCOMPARE(QSettings(QSettings::IniFormat, QSettings::UserScope, "Velmora", "velmora")
                 .value("view/background")
                 .toInt(),
             0);
  }
};

QTEST_MAIN(ViewTest)
#include "view_test.moc"
