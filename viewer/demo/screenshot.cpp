// velmora-screenshot PREFIX OUTDIR [DATFILE]
//
// Opens the real viewer window on the demo install PREFIX (as WINEPREFIX),
// selects one image of each decodable format (then a picture wider than the
// panel, the tenth of twelve frames, and two 32-bit pictures) the way a click does, waits for
// the tree's delayed change and the picture, and grabs the whole screen to
// OUTDIR/velmora-<name>.png. Then what the view's keys do: a 2048 x 2048
// planet fitted (F), the reticle at 400 % (Ctrl+= six times) and the
// thumbnails of the radar frames (Ctrl+T). Then six of the twelve frames
// selected with the Properties panel (Alt+Enter) showing the current one,
// OUTDIR/velmora-selection.png, and the Menu button's menu,
// velmora-main-menu.png. Meant to run under xvfb-run (scripts/screenshot).
// With DATFILE, the window then opens it, replaces its third image by a
// generated picture (the edit stays pending: nothing is written to DATFILE)
// and shows the context menus of that image's node and of the picture:
// OUTDIR/velmora-menu.png and velmora-picture-menu.png.
// Before that, the install as a whole: a filtered search over the demo
// install (velmora-search.png), a shadowed planet with the game's view in the
// status bar (velmora-game-view.png), and planets.dat compared with the
// mod's copy, its changed planet's difference shown (velmora-compare.png).
//
// Before that, a group played and paused on its middle frame at 200 %
// (DATFILE's electricity, or the demo's radar frames): OUTDIR/velmora-play.png.
// Exits 1 when a picture did not appear.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

#include <QLineEdit>
#include <QSignalSpy>

#include "viewer/search/install_view.h"
#include "viewer/look/animation_view.h"
#include "viewer/window/delayed_tree.h"
#include "viewer/editing/properties_panel.h"
#include "viewer/window/master.h"

namespace {

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

QTreeWidgetItem* FileNode(const velmora::TMaster& master, const QString& text) {
  QTreeWidgetItem* root = master.TreeView1->topLevelItem(0);
  for (int i = 0; root && i < root->childCount(); ++i) {
    if (root->child(i)->text(0) == text) return root->child(i);
  }
  return nullptr;
}

bool Grab(const QString& out, const char* name) {
  Wait(300);  // let the window paint
  const QString path = out + QStringLiteral("/velmora-") + QLatin1String(name) + QStringLiteral(".png");
  if (!QGuiApplication::primaryScreen()->grabWindow(0).save(path)) return false;
  std::printf("%s\n", qPrintable(path));
  return true;
}

// The edit shots on `file`: false when something did not appear.
bool EditShots(velmora::TMaster& master, const QString& file, const QString& out) {
  if (!master.OpenPath(file)) return false;
  Wait(velmora::kTreeChangeDelayMs + 150);
  QTreeWidgetItem* node = master.TreeView1->currentItem();
  if (!node || node->childCount() < 3) return false;
  master.TreeView1->setCurrentItem(node->child(2));
  Wait(velmora::kTreeChangeDelayMs + 300);
  QImage picture(96, 64, QImage::Format_RGBA8888);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgba(255 - 2 * x, 3 * y, 160, 255));
  }
  const QString png = out + QStringLiteral("/velmora-replacement.png");
  if (!picture.save(png)) return false;
  master.ReplaceWith(png);
  Wait(velmora::kTreeChangeDelayMs + 300);
  if (!master.Session() || !master.Session()->IsEdited()) return false;

  QTreeWidgetItem* image = master.TreeView1->currentItem();
  const std::unique_ptr<QMenu> tree_menu(master.TreeMenu(image));
  tree_menu->popup(master.TreeView1->viewport()->mapToGlobal(master.TreeView1->visualItemRect(image).center()));
  const bool tree_shot = Grab(out, "menu");
  tree_menu->close();
  const std::unique_ptr<QMenu> picture_menu(master.PictureMenu());
  picture_menu->popup(master.Image1->mapToGlobal(master.Image1->rect().center()));
  const bool picture_shot = Grab(out, "picture-menu");
  picture_menu->close();
  return tree_shot && picture_shot;
}

// Frames 3 to 8 of frames.dat selected, the panel showing frame 8; then
// Button3's menu open over them.
bool SelectionShots(velmora::TMaster& master, const QString& out) {
  QTreeWidgetItem* file = FileNode(master, QStringLiteral("frames.dat"));
  if (!file || file->childCount() < 8) return false;
  file->setExpanded(true);
  master.TreeView1->setCurrentItem(file->child(7));
  Wait(velmora::kTreeChangeDelayMs + 300);
  master.TreeView1->selectAlso({file->child(2), file->child(3), file->child(4), file->child(5), file->child(6)});
  master.PropertiesClick();
  Wait(300);
  if (master.SelectedImageNodes().size() != 6 || !master.Properties1->isVisible()) return false;
  const bool selection = Grab(out, "selection");
  bool menu = false;
  QTimer::singleShot(400, [&] {
    menu = Grab(out, "main-menu");
    if (QMenu* open = master.Button3->menu()) open->close();
  });
  master.Button3->showMenu();
  master.Properties1->hide();
  return selection && menu;
}

// Waits for `spy` to hold a signal, up to ms.
bool WaitFor(QSignalSpy& spy, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (spy.isEmpty() && clock.elapsed() < ms) Wait(20);
  return !spy.isEmpty();
}

// The search, the game's view and a compare: false when one did not appear.
bool InstallShots(velmora::TMaster& master, const QString& out) {
  velmora::InstallView* view = master.Install1;
  QSignalSpy ready(view, &velmora::InstallView::indexReady);
  if (!view->IndexReady() && !WaitFor(ready, 5000)) return false;

  QSignalSpy finished(view, &velmora::InstallView::searchFinished);
  view->FilterEdit->setText(QStringLiteral("group:100-299 size:>=100"));
  view->Search(view->FilterEdit->text());
  if (!WaitFor(finished, 5000)) return false;
  bool ok = Grab(out, "search");
  view->FilterEdit->clear();

  QTreeWidgetItem* planets = FileNode(master, QStringLiteral("planets.dat"));
  if (!planets) return false;
  if (planets->childCount() == 0) {
    master.TreeView1->setCurrentItem(planets);
    Wait(velmora::kTreeChangeDelayMs + 150);
  }
  master.TreeView1->setCurrentItem(planets->child(0));
  Wait(velmora::kTreeChangeDelayMs + 300);
  ok = Grab(out, "game-view") && ok;

  QSignalSpy compared(view, &velmora::InstallView::compared);
  const QString mod = QDir(master.ResDataDir()).filePath(QStringLiteral("../Mods/planets.dat"));
  if (!view->CompareWith(planets, mod) || !WaitFor(compared, 5000)) return false;
  master.TreeView1->setCurrentItem(planets->child(1));  // away, so that coming back is a change
  Wait(velmora::kTreeChangeDelayMs + 300);
  master.TreeView1->setCurrentItem(planets->child(0));
  Wait(velmora::kTreeChangeDelayMs + 300);
  view->NextCompareView();  // B
  view->NextCompareView();  // the difference
  ok = Grab(out, "compare") && ok;
  view->EndCompare();
  return ok;
}

// A group played, then paused on its middle frame with the status line
// saying so, at 200 %: the group of `file`'s record `ordinal`.
bool PlayShot(velmora::TMaster& master, const QString& file, int ordinal, const QString& out) {
  if (!master.OpenPath(file)) return false;
  Wait(velmora::kTreeChangeDelayMs + 150);
  QTreeWidgetItem* node = master.TreeView1->currentItem();
  if (!node || node->childCount() < ordinal) return false;
  master.TreeView1->setCurrentItem(node->child(ordinal - 1));
  Wait(velmora::kTreeChangeDelayMs + 300);
  master.PlayClick();
  Wait(1200);
  if (!master.Playing()) return false;
  velmora::AnimationPlayer& player = master.Player1->Player();
  player.Pause();
  player.First();
  for (std::size_t k = 0; k < player.Count() / 2; ++k) player.Step(1);
  Wait(300);
  master.ZoomImage(3, master.Image1->Geometry().PanelCentre());
  const bool shot = Grab(out, "play");
  master.StopPlaying();
  master.ActualSizeImage();
  Wait(velmora::kTreeChangeDelayMs + 150);
  return shot;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: velmora-screenshot PREFIX OUTDIR [DATFILE]\n");
    return 2;
  }
  qputenv("WINEPREFIX", argv[1]);
  QApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(out);

  velmora::TMaster master;
  master.show();
  Wait(velmora::kFillDelayMs + 300);

  // What the view's keys do after the picture is shown; undone after the
  // shot.
  enum class View { AsShown, Fitted, Zoom400, Thumbnails };
  struct Shot {
    const char* name;
    const char* file;
    int ordinal;
    View view = View::AsShown;
  };
  const Shot shots[] = {
      {"format7", "cockpit.dat", 1},
      {"format23", "cockpit.dat", 2},
      {"format24", "planets.dat", 1},
      {"wide", "titles.dat", 1},
      {"frames", "frames.dat", 10},
      {"format25c", "modern.dat", 2},
      {"bc7", "modern.dat", 3},
      {"fitted", "backdrop.dat", 1, View::Fitted},
      {"zoom400", "cockpit.dat", 1, View::Zoom400},
      {"thumbnails", "frames.dat", 1, View::Thumbnails},
  };
  int failures = 0;
  for (const Shot& shot : shots) {
    QTreeWidgetItem* file = FileNode(master, QString::fromLatin1(shot.file));
    if (!file) {
      std::fprintf(stderr, "velmora-screenshot: no node %s\n", shot.file);
      ++failures;
      continue;
    }
    if (file->childCount() == 0) {
      master.TreeView1->setCurrentItem(file);
      Wait(velmora::kTreeChangeDelayMs + 150);
    }
    QTreeWidgetItem* image = file->child(shot.ordinal - 1);
    if (!image) {
      std::fprintf(stderr, "velmora-screenshot: %s has no record %d\n", shot.file, shot.ordinal);
      ++failures;
      continue;
    }
    bool shown = false;
    const auto connection = QObject::connect(&master, &velmora::TMaster::datImageShown,
                                             [&shown] { shown = true; });
    master.TreeView1->setCurrentItem(image);
    QElapsedTimer clock;
    clock.start();
    while (!shown && clock.elapsed() < 3000) Wait(20);
    QObject::disconnect(connection);
    switch (shot.view) {
      case View::AsShown: break;
      case View::Fitted: master.FitImage(); break;
      case View::Zoom400: master.ZoomImage(6, master.Image1->Geometry().PanelCentre()); break;
      case View::Thumbnails:
        master.ToggleThumbnails();
        Wait(1500);  // the workers' thumbnails
        break;
    }
    Wait(200);  // let the window paint
    const QString path = out + QStringLiteral("/velmora-") + QLatin1String(shot.name) + QStringLiteral(".png");
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    if (shot.view == View::Thumbnails) master.ToggleThumbnails();
    if (shot.view != View::AsShown) master.ActualSizeImage();
    if (!shown || !screen.save(path)) {
      std::fprintf(stderr, "velmora-screenshot: %s: %s\n", shot.name,
                   shown ? "cannot save the screenshot" : "the picture did not appear");
      ++failures;
      continue;
    }
    std::printf("%s\n", qPrintable(path));
  }
  if (!SelectionShots(master, out)) {
    std::fprintf(stderr, "velmora-screenshot: the selection shots did not appear\n");
    ++failures;
  }
  if (!InstallShots(master, out)) {
    std::fprintf(stderr, "velmora-screenshot: the search and compare shots did not appear\n");
    ++failures;
  }
  // The real file's electricity (2007, 17 frames), or the demo's radar
  // frames.
  const bool played = argc == 4 ? PlayShot(master, QString::fromLocal8Bit(argv[3]), 5, out)
                                : PlayShot(master, master.ResDataDir() + QStringLiteral("frames.dat"), 3, out);
  if (!played) {
    std::fprintf(stderr, "velmora-screenshot: the play shot did not appear\n");
    ++failures;
  }
  if (argc == 4 && !EditShots(master, QString::fromLocal8Bit(argv[3]), out)) {
    std::fprintf(stderr, "velmora-screenshot: the edit shots on %s did not appear\n", argv[3]);
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
