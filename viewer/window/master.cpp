#include "viewer/window/master.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "datfile/dat_file.h"
#include "datfile/decode.h"
#include "workbench/records.h"
#include "viewer/look/animation_view.h"
#include "viewer/window/delayed_tree.h"
#include "workbench/discovery/discovery.h"
#include "viewer/window/open_dialog.h"
#include "viewer/window/save_dialog.h"
#include "viewer/look/thumbnail_grid.h"
#include "viewer/search/install_view.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0"
#endif

namespace velmora {
namespace {

// The busy cursor for the lifetime of one handler's work.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// The Save as dialog's settings: the 8-bit BMP of formats 7, 23 and 24, and
// for a 32-bit picture PNG first, then the 32-bit BMP with alpha.
struct SaveSettings {
  const char* title;
  const char* filter;
  const char* suffix;
};
constexpr SaveSettings kSaveBitmap = {"Save as BMP", "Bitmap (*.bmp)", "bmp"};
constexpr SaveSettings kSavePicture = {"Save as PNG or BMP",
                                       "PNG image (*.png);;Bitmap, 32 bits with alpha (*.bmp)", "png"};

// Where Button2 sits: right of the hidden AlphaBox (240 + 225), 8 apart, as
// Button1 is from the panel's edge. Button3 is 8 left of it, over the right
// end of AlphaBox's place (AlphaBox is never shown): right of Button2 stands
// Compare with... (install_view.h), and a narrow window still shows both.
constexpr QRect kButton2Geometry(473, 5, 120, 28);
constexpr QRect kButton3Geometry(385, 5, 80, 28);

// "MS Sans Serif" 8 point bold, or the system's sans serif where the
// platform lacks it.
QFont WindowFont() {
  const QString family = QStringLiteral("MS Sans Serif");
  QFont font = QFontDatabase::hasFamily(family) ? QFont(family)
                                                : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  font.setBold(true);
  return font;
}

QFrame* LoweredPanel(const QString& name, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setLineWidth(1);
  return panel;
}

constexpr char kBackgroundKey[] = "view/background";

// With VELMORA_TRACE_DISCOVERY, what a PATH, Open... or a drop opens joins
// the discovery's trace.
void TraceOpening(const OpenTarget& target) {
  if (!DiscoveryTraceRequested()) return;
  std::fprintf(stderr, "velmora: opening %s%s%s\n", qPrintable(target.folder),
               target.fileName.isEmpty() ? "" : " with ", qPrintable(target.fileName));
  std::fflush(stderr);
}

}  // namespace

QSettings UserSettings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Velmora"),
                   QStringLiteral("velmora"));
}

TMaster::TMaster(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Master"));
  CreateControls();
  FormCreate();
}

TMaster::TMaster(const QString& path, QWidget* parent) : QMainWindow(parent), start_path_(path) {
  setObjectName(QStringLiteral("Master"));
  CreateControls();
  FormCreate();
}

TMaster::~TMaster() { FormDestroy(); }

void TMaster::CreateControls() {
  setFont(WindowFont());
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);

  // No position is set, so the system places the window; the size is three
  // quarters of the screen's free area, as a default-placed window gets.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    resize(screen->availableGeometry().size() * 3 / 4);
  }

  auto* client = new QWidget(this);
  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  Panel2 = LoweredPanel(QStringLiteral("Panel2"), client);
  Panel2->setFixedHeight(38);

  Button1 = new QToolButton(Panel2);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(8, 5, 193, 28);
  Button1->setText(tr("Save as"));
  Button1->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  Button1->setIconSize(QSize(16, 16));
  Button1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  Button1->setEnabled(false);

  AlphaBox = new QGroupBox(Panel2);
  AlphaBox->setObjectName(QStringLiteral("AlphaBox"));
  AlphaBox->setGeometry(240, 1, 225, 33);
  auto* alphaColumns = new QGridLayout(AlphaBox);
  alphaColumns->setContentsMargins(4, 2, 4, 2);
  alpha_items_ = new QButtonGroup(AlphaBox);
  const QString items[] = {tr("Bitmap"), tr("Mask"), tr("Both")};
  for (int i = 0; i < 3; ++i) {
    auto* item = new QRadioButton(items[i], AlphaBox);
    alpha_items_->addButton(item, i);
    alphaColumns->addWidget(item, 0, i);
  }
  alpha_items_->button(2)->setChecked(true);  // "Both"
  AlphaBox->setVisible(false);

  Button2 = new QToolButton(Panel2);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(kButton2Geometry);
  Button2->setText(tr("Open..."));
  Button2->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  Button2->setIconSize(QSize(16, 16));
  Button2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  Button2->setToolTip(tr("Open a folder or a .dat file (Ctrl+O)"));

  Button3 = new QToolButton(Panel2);
  Button3->setObjectName(QStringLiteral("Button3"));
  Button3->setGeometry(kButton3Geometry);
  Button3->setText(tr("Menu"));
  Button3->setPopupMode(QToolButton::InstantPopup);
  Button3->setToolTip(tr("Every action and its keys (F1 lists the keys)"));

  TreeView1 = new DelayedTreeWidget;
  TreeView1->setObjectName(QStringLiteral("TreeView1"));
  TreeView1->setHeaderHidden(true);
  TreeView1->setColumnCount(1);
  TreeView1->setFrameStyle(QFrame::Box | QFrame::Plain);
  TreeView1->setLineWidth(1);
  TreeView1->setRootIsDecorated(true);
  TreeView1->setItemsExpandable(true);
  TreeView1->setIndentation(19);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // One node as ever; several images of a file with Ctrl, Shift or Ctrl+A
  // (delayed_tree.h).
  TreeView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  TreeView1->setUniformRowHeights(true);
  TreeView1->setSortingEnabled(false);
  TreeView1->setChangeDelay(kTreeChangeDelayMs);

  Panel1 = LoweredPanel(QStringLiteral("Panel1"), nullptr);
  Image1 = new PictureLabel(Panel1);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->setGeometry(0, 0, 0, 0);
  // Below Image1, so that a picture is never covered; hidden while the tree
  // lists files.
  Label1 = new QLabel(Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setForegroundRole(QPalette::PlaceholderText);
  QFont quiet = WindowFont();
  quiet.setBold(false);
  Label1->setFont(quiet);
  Label1->setVisible(false);
  Label1->lower();
  thumbnails_ = new ThumbnailModel(&thumbnail_cache_, 0, this);
  Grid1 = new ThumbnailGrid(thumbnails_, Panel1);
  Grid1->setObjectName(QStringLiteral("Grid1"));
  Grid1->setVisible(false);
  Panel1->installEventFilter(this);
  Image1->installEventFilter(this);

  Splitter1 = new QSplitter(Qt::Horizontal, client);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setHandleWidth(3);
  Splitter1->addWidget(TreeView1);
  Splitter1->addWidget(Panel1);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->handle(1)->setCursor(Qt::SplitHCursor);
  Splitter1->setSizes({201, std::max(1, width() - 204)});

  column->addWidget(Panel2);
  column->addWidget(Splitter1, 1);
  setCentralWidget(client);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setFixedHeight(19);
  StatusBar1->addWidget(new QLabel(QStringLiteral("%1 %2 - pictures of X-Wing Alliance .dat files")
                                       .arg(QLatin1String(kApplicationTitle),
                                            QLatin1String(VELMORA_VERSION)),
                                   StatusBar1),
                        1);
  PictureStatus = new QLabel(StatusBar1);
  PictureStatus->setObjectName(QStringLiteral("PictureStatus"));
  StatusBar1->addPermanentWidget(PictureStatus);
  SelectionStatus = new QLabel(StatusBar1);
  SelectionStatus->setObjectName(QStringLiteral("SelectionStatus"));
  SelectionStatus->setVisible(false);
  StatusBar1->addPermanentWidget(SelectionStatus);
  setStatusBar(StatusBar1);

  ProgressLine = new QLabel(StatusBar1);
  ProgressLine->setObjectName(QStringLiteral("ProgressLine"));
  ProgressLine->setVisible(false);
  StatusBar1->addPermanentWidget(ProgressLine);
  CancelButton = new QToolButton(StatusBar1);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setText(tr("Cancel"));
  CancelButton->setVisible(false);
  StatusBar1->addPermanentWidget(CancelButton);

  const int background = UserSettings().value(QLatin1String(kBackgroundKey), 0).toInt();
  if (background >= 0 && background < kBackgroundCount) background_ = static_cast<Background>(background);
  CreateViewActions();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kFillDelayMs);

  SaveDialog1 = new SaveDialog(this);
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
  SaveDialog1->title = tr(kSaveBitmap.title);
  SaveDialog1->filter = tr(kSaveBitmap.filter);
  SaveDialog1->defaultSuffix = QLatin1String(kSaveBitmap.suffix);
  SaveDialog1->options = SaveDialog::OverwritePrompt | SaveDialog::HideReadOnly |
                         SaveDialog::NoChangeDir | SaveDialog::PathMustExist |
                         SaveDialog::EnableSizing;

  OpenDialog1 = new OpenDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->title = tr("Open a folder or a .dat file");
  Dialogs1 = new EditDialogs(this);
  Dialogs1->setObjectName(QStringLiteral("Dialogs1"));
  setAcceptDrops(true);
  CreateEditActions();
  CreateBulkActions();
  CreatePlayActions();
  CreateMainMenu();

  connect(Timer1, &QTimer::timeout, this, &TMaster::Timer1Timer);
  connect(TreeView1, &DelayedTreeWidget::delayedChange, this,
          [this](QTreeWidgetItem* node) { TreeView1Change(TreeView1, node); });
  connect(alpha_items_, &QButtonGroup::idClicked, this, [this] { AlphaBoxClick(); });
  connect(Button1, &QToolButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QToolButton::clicked, this, [this] { Button2Click(); });
  connect(Grid1, &QListView::activated, this, &TMaster::Grid1Activated);
  connect(Image1, &PictureLabel::viewChanged, this, &TMaster::UpdatePictureStatus);
  connect(Image1, &PictureLabel::hovered, this, [this](QPoint pixel) {
    hovered_ = pixel;
    UpdatePictureStatus();
  });
  // Last, so that its handlers run after the window's own: the tree moves
  // into its left pane, below the search bar.
  Install1 = new InstallView(this, TreeView1);
  Splitter1->insertWidget(0, Install1->LeftPane());
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setSizes({201, std::max(1, width() - 204)});
  Timer1->start();
}

QAction* TMaster::NewAction(const char* name, const QString& text, QList<QKeySequence> keys,
                           std::function<void()> handler) {
  auto* action = new QAction(text, this);
  action->setObjectName(QLatin1String(name));
  action->setShortcuts(keys);
  action->setShortcutContext(Qt::WindowShortcut);
  addAction(action);
  connect(action, &QAction::triggered, this, std::move(handler));
  return action;
}

void TMaster::CreateViewActions() {
  // Window-wide, so that they work wherever the focus is (the tree's type-
  // ahead gives up the letters F and B for them); actions, so that Button3
  // lists them with their keys.
  OpenAction = NewAction("OpenAction", tr("Open..."), {QKeySequence(Qt::CTRL | Qt::Key_O)}, [this] { Button2Click(); });
  FitAction = NewAction("FitAction", tr("Fit the picture"), {QKeySequence(Qt::Key_F)}, [this] { FitImage(); });
  ActualSizeAction = NewAction("ActualSizeAction", tr("Actual size"), {QKeySequence(Qt::CTRL | Qt::Key_0)},
                               [this] { ActualSizeImage(); });
  ZoomInAction = NewAction("ZoomInAction", tr("Zoom in"),
                           {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus)},
                           [this] { ZoomImage(1, Image1->Geometry().PanelCentre()); });
  ZoomOutAction = NewAction("ZoomOutAction", tr("Zoom out"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
                            [this] { ZoomImage(-1, Image1->Geometry().PanelCentre()); });
  BackgroundAction = NewAction("BackgroundAction", tr("Next background (32-bit pictures)"), {QKeySequence(Qt::Key_B)},
                               [this] { CycleBackground(); });
  ThumbnailsAction = NewAction("ThumbnailsAction", tr("Thumbnails"), {QKeySequence(Qt::CTRL | Qt::Key_T)},
                               [this] { ToggleThumbnails(); });
}

void TMaster::FormCreate() {
  setWindowTitle(u' ' + QLatin1String(kApplicationTitle) + u' ');
  if (start_path_) {
    if (const std::optional<OpenTarget> target = MasterCore::ResolveOpenPath(*start_path_)) {
      TraceOpening(*target);
      res_data_dir_ = target->folder;
      root_text_ = target->rootText;
      select_file_ = target->fileName;
      return;
    }
  }
  res_data_dir_ = ReadResDataDir();
}

void TMaster::FormDestroy() {
  job_.reset();  // a save still running is cancelled: the old file stays
  core_.Release();
  // The grid and its model go before the cache they read, which is a member
  // and would otherwise go first; the model waits for its running workers.
  delete Grid1;
  Grid1 = nullptr;
  delete thumbnails_;
  thumbnails_ = nullptr;
}

int TMaster::AlphaBoxItemIndex() const { return alpha_items_->checkedId(); }

QString TMaster::FilePath(const QTreeWidgetItem* fileNode) const {
  return res_data_dir_ + fileNode->data(0, kFileNameRole).toString();
}

void TMaster::Timer1Timer() {
  Timer1->stop();
  TreeView1->setUpdatesEnabled(false);
  TreeView1->clear();
  auto* root = new QTreeWidgetItem(TreeView1, {root_text_});

  QList<QTreeWidgetItem*> files;
  QTreeWidgetItem* selected = nullptr;
  for (const FolderEntry& entry : MasterCore::ListFolder(res_data_dir_)) {
    auto* node = new QTreeWidgetItem({entry.text});
    // The tree shows the lower-case name; the file is opened by the name it
    // has, since the host's file names may be case-sensitive.
    node->setData(0, kFileNameRole, entry.fileName);
    if (!select_file_.isEmpty() && entry.fileName == select_file_) selected = node;
    files.append(node);
  }
  root->addChildren(files);
  root->setExpanded(true);
  TreeView1->setUpdatesEnabled(true);
  ShowEmptyFolderHint(files.isEmpty());
  select_file_.clear();

  // An opened file is selected and listed at once; listing adds nodes, which
  // cancels the change report the selection started.
  if (selected) {
    TreeView1->setCurrentItem(selected);
    const BusyCursor busy;
    ListDatImages(selected, FilePath(selected));
    selected->setExpanded(true);
    TreeView1->scrollToItem(selected);
  }
  UpdateEditActions();
  emit treeFilled(res_data_dir_);
}

void TMaster::ShowEmptyFolderHint(bool show) {
  if (show) {
    const QString searched = QDir::toNativeSeparators(
        QDir(res_data_dir_.isEmpty() ? QStringLiteral(".") : res_data_dir_).absolutePath());
    Label1->setText(tr("No .dat files in %1. Open... or a folder dropped on this window opens another.")
                        .arg(searched));
    Label1->setGeometry(Panel1->contentsRect());
  }
  Label1->setVisible(show);
}

bool TMaster::OpenPath(const QString& path) {
  const std::optional<OpenTarget> target = MasterCore::ResolveOpenPath(path);
  if (!target) return false;
  // Unsaved edits are asked about first; after a Save as the session goes on
  // with the file it saved, which is the one opened.
  if (Busy() || !ConfirmDiscard()) return false;
  if (session_ && !SamePath(session_->path(), target->folder + target->fileName)) session_.reset();
  TraceOpening(*target);
  res_data_dir_ = target->folder;
  root_text_ = target->rootText;
  select_file_ = target->fileName;
  // The picture on display belongs to the folder being replaced.
  Button1->setEnabled(false);
  ClearImage();
  Grid1->setVisible(false);
  core_.Release();
  Timer1Timer();
  return true;
}

void TMaster::OpenAndRaise(const QString& path) {
  // To the front first: opening may ask about unsaved edits.
  RestoreAndRaise();
  OpenPath(path);
}

void TMaster::Button2Click() {
  if (OpenDialog1->initialDir.isEmpty() && !res_data_dir_.isEmpty()) {
    OpenDialog1->initialDir = QDir(res_data_dir_).absolutePath();
  }
  if (!OpenDialog1->Execute(this)) return;
  // The next Open... starts where this one chose.
  const QFileInfo chosen(OpenDialog1->chosen);
  OpenDialog1->initialDir = chosen.isDir() ? chosen.absoluteFilePath() : chosen.absolutePath();
  OpenPath(OpenDialog1->chosen);  // anything else is ignored, silently
}

QString TMaster::DroppedPath(const QMimeData* data) {
  if (!data || !data->hasUrls()) return QString();
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (MasterCore::ResolveOpenPath(path)) return path;
  }
  return QString();
}

void TMaster::FormDragOver(QDragEnterEvent* event) {
  if (!DroppedPath(event->mimeData()).isEmpty() || !DroppedPicture(event->mimeData()).isEmpty() ||
      (SelectedFileNode() && !DroppedPictures(event->mimeData()).isEmpty())) {
    event->acceptProposedAction();
  }
}

void TMaster::FormDragDrop(QDropEvent* event) {
  // One picture file on the shown picture replaces it; pictures anywhere
  // else are added to the selected file.
  const QStringList pictures = DroppedPictures(event->mimeData());
  const QPoint on_image = Image1->mapFrom(this, event->position().toPoint());
  if (const QString picture = DroppedPicture(event->mimeData());
      !picture.isEmpty() && pictures.size() == 1 && Image1->rect().contains(on_image)) {
    event->acceptProposedAction();
    ReplaceWith(picture);
    return;
  }
  if (!pictures.isEmpty()) {
    if (!SelectedFileNode()) return;
    event->acceptProposedAction();
    AddPictures(pictures);
    return;
  }
  const QString path = DroppedPath(event->mimeData());
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  OpenPath(path);
}

void TMaster::dragEnterEvent(QDragEnterEvent* event) { FormDragOver(event); }
void TMaster::dropEvent(QDropEvent* event) { FormDragDrop(event); }

void TMaster::TreeView1Change(QObject* /*Sender*/, QTreeWidgetItem* Node) {
  // The paused player's own selection of the frame it shows.
  if (Playing() && FollowsPlayer(Node)) return;
  Button1->setEnabled(false);
  UpdateEditActions();
  if (!Node) return;
  const int level = DelayedTreeWidget::Level(Node);
  // The file being edited, with nothing pending, that another program
  // changed (its size or time) is listed again and its history, which
  // speaks of the old file, dropped. A file never edited is listed once, as
  // ever; one with pending edits keeps them, and Save asks before
  // overwriting the change.
  if (level == 1 && Node->childCount() > 0 && Node == SessionNode() && !session_->IsEdited() &&
      session_->ChangedOnDisk()) {
    session_.reset();
    qDeleteAll(Node->takeChildren());
    MarkEdited(Node, false);
  }
  if (level == 1 && Node->childCount() == 0) {
    const BusyCursor busy;
    ListDatImages(Node, FilePath(Node));
    Node->setExpanded(true);
  } else if (level == 2) {
    const BusyCursor busy;
    LoadDatImage(static_cast<std::uint16_t>(Node->data(0, kGroupIdRole).toUInt()),
                 static_cast<std::uint16_t>(Node->data(0, kImageIdRole).toUInt()),
                 FilePath(Node->parent()));
  } else {
    ClearImage();
  }
  if (Grid1->isVisible()) ShowThumbnailsOf(Node);
}

void TMaster::ListDatImages(QTreeWidgetItem* Node, const QString& path) {
  if (session_ && SamePath(session_->path(), path)) {
    ShowSessionImages(std::nullopt);
    return;
  }
  const std::vector<datfile::DatImageEntry> listing = MasterCore::ListImages(path);
  QList<QTreeWidgetItem*> images;
  images.reserve(static_cast<qsizetype>(listing.size()));
  for (const datfile::DatImageEntry& entry : listing) {
    auto* node = new QTreeWidgetItem(
        {QString::asprintf("%d  %d x %d", entry.ordinal, entry.width, entry.height)});
    node->setData(0, kGroupIdRole, entry.GroupId);
    node->setData(0, kImageIdRole, entry.ImageId);
    images.append(node);
  }
  Node->addChildren(images);
}

void TMaster::ClearImage() {
  // Whatever replaces the picture ends the player.
  if (Playing()) Player1->Stop();
  Image1->clear();
  shown_ = ShownPicture();
  UpdatePictureStatus();
}

void TMaster::LoadDatImage(std::uint16_t GroupId, std::uint16_t ImageId, const QString& path) {
  ClearImage();
  const datfile::DisplayMode mode = datfile::DisplayModeFromItemIndex(AlphaBoxItemIndex());
  MasterCore::LoadResult loaded;
  if (session_ && SamePath(session_->path(), path)) {
    // The edited file: the record as it will be saved, a pending edit's or
    // the file's; the selected node's own when it carries the pair, so that
    // a later record of a repeated pair shows too.
    std::optional<std::size_t> index = session_->Find(GroupId, ImageId);
    if (QTreeWidgetItem* node = SelectedImageNode(); node && node->parent() == SessionNode()) {
      const auto k = static_cast<std::size_t>(node->parent()->indexOfChild(node));
      if (k < session_->records().size() && session_->records()[k]->head.GroupId == GroupId &&
          session_->records()[k]->head.ImageId == ImageId) {
        index = k;
      }
    }
    const auto bytes = index ? session_->RecordBytes(*index) : std::nullopt;
    const auto image = bytes ? velmora::ImageOfRecord(*bytes) : std::nullopt;
    if (image) loaded = core_.Show(*image, mode, background_);
  } else {
    loaded = core_.Load(path, GroupId, ImageId, mode, background_);
  }
  if (loaded.status != MasterCore::LoadStatus::Decoded) return;

  shown_ = ShownPicture{GroupId, ImageId, loaded.encoding,
                        loaded.rgba ? QImage() : loaded.shown, std::move(loaded.rgba)};
  // Image1 keeps its own copy, which stays shown after the picture is freed.
  // Like a picture control that sizes itself, it keeps its size when the
  // picture has no pixels.
  Image1->ShowPicture(loaded.shown.isNull() ? QPixmap() : QPixmap::fromImage(std::move(loaded.shown)));
  CenterImage();
  Button1->setEnabled(true);
  emit datImageShown(GroupId, ImageId);
}

void TMaster::CenterImage() {
  Image1->Geometry().SetPanel(Panel1->size(), Panel1->frameWidth());
  Image1->Apply();
}

void TMaster::FitImage() {
  Image1->Geometry().Fit();
  Image1->Apply();
}

void TMaster::ActualSizeImage() {
  Image1->Geometry().ActualSize();
  Image1->Apply();
}

void TMaster::ZoomImage(int steps, QPointF anchor) {
  if (Image1->Geometry().Zoom(steps, anchor)) Image1->Apply();
}

void TMaster::CycleBackground() {
  // Only a 32-bit picture, and the player's canvas, have a background to
  // change; the keys stay quiet otherwise, so that the choice never changes
  // unseen.
  if (Playing()) {
    background_ = NextBackground(background_);
    UserSettings().setValue(QLatin1String(kBackgroundKey), static_cast<int>(background_));
    Player1->SetBackground(background_);
    return;
  }
  if (!shown_.rgba) return;
  background_ = NextBackground(background_);
  UserSettings().setValue(QLatin1String(kBackgroundKey), static_cast<int>(background_));
  const QImage shown = OverBackground(*shown_.rgba, background_, &core_.Pool());
  if (!shown.isNull()) Image1->ShowPicture(QPixmap::fromImage(shown));
}

void TMaster::ToggleThumbnails() {
  if (Grid1->isVisible()) {
    Grid1->setVisible(false);
    return;
  }
  QTreeWidgetItem* node = TreeView1->currentItem();
  if (!node || DelayedTreeWidget::Level(node) == 0) return;  // no file to show
  Grid1->setGeometry(Panel1->contentsRect());
  Grid1->setVisible(true);
  Grid1->raise();
  Grid1->setFocus(Qt::ShortcutFocusReason);
  ShowThumbnailsOf(node);
}

void TMaster::ShowThumbnailsOf(QTreeWidgetItem* node) {
  const int level = node ? DelayedTreeWidget::Level(node) : 0;
  if (level == 0) {
    Grid1->setVisible(false);
    return;
  }
  QTreeWidgetItem* file = level == 1 ? node : node->parent();
  const QString path = FilePath(file);
  // The file being edited as it will be saved, pending edits included.
  if (session_ && SamePath(session_->path(), path)) {
    thumbnails_->SetRecords(path, session_->records());
  } else if (path != thumbnails_->File() || thumbnails_->ShowsEdits()) {
    thumbnails_->SetFile(path);
  }
}

void TMaster::Grid1Activated(const QModelIndex& index) {
  QTreeWidgetItem* node = TreeView1->currentItem();
  if (!node || !index.isValid() || DelayedTreeWidget::Level(node) == 0) return;
  QTreeWidgetItem* file = DelayedTreeWidget::Level(node) == 1 ? node : node->parent();
  if (file->childCount() == 0) ListDatImages(file, FilePath(file));
  const QVariant group = index.data(ThumbnailModel::kGroupIdRole);
  const QVariant image = index.data(ThumbnailModel::kImageIdRole);
  // The node of the same row, or, should the tree have been listed from an
  // earlier state of the file, the first with the record's pair.
  QTreeWidgetItem* target = nullptr;
  auto holds = [&](const QTreeWidgetItem* child) {
    return child && child->data(0, kGroupIdRole) == group && child->data(0, kImageIdRole) == image;
  };
  if (holds(file->child(index.row()))) target = file->child(index.row());
  for (int i = 0; !target && i < file->childCount(); ++i) {
    if (holds(file->child(i))) target = file->child(i);
  }
  if (!target) return;
  Grid1->setVisible(false);
  file->setExpanded(true);
  TreeView1->setCurrentItem(target);
  TreeView1->scrollToItem(target);
  TreeView1->reportNow();
}

void TMaster::UpdatePictureStatus() {
  if (Playing()) {
    PictureStatus->setText(Player1->StatusText(Image1->Geometry().ZoomPercent()));
    return;
  }
  if (shown_.encoding == datfile::ImageEncoding::Unknown) {
    PictureStatus->clear();
    return;
  }
  QString text = shown_.Summary(Image1->Geometry().ZoomPercent());
  const QString pixel = shown_.PixelText(hovered_);
  if (!pixel.isEmpty()) text += QStringLiteral("   ") + pixel;
  PictureStatus->setText(text);
}

void TMaster::Panel1Resize() {
  CenterImage();
  Label1->setGeometry(Panel1->contentsRect());
  Grid1->setGeometry(Panel1->contentsRect());
}

bool TMaster::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize) Panel1Resize();
  // Ctrl+wheel over the panel or the picture in it, which would otherwise
  // keep the wheel to itself while it is sent rather than turned.
  if ((watched == Panel1 || watched == Image1) && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (wheel->modifiers() & Qt::ControlModifier) {
      const QPointF at = watched == Image1 ? wheel->position() + QPointF(Image1->pos()) : wheel->position();
      // A notch is 120; finer wheels and touchpads add up to whole steps.
      wheel_angle_ += wheel->angleDelta().y();
      const int steps = wheel_angle_ / 120;
      wheel_angle_ -= steps * 120;
      if (steps != 0) ZoomImage(steps, at);
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMaster::AlphaBoxClick() { TreeView1Change(TreeView1, TreeView1->currentItem()); }

void TMaster::Button1Click() {
  if (!core_.HasPicture()) return;  // the button is enabled only with a picture
  const SaveSettings& settings = core_.CurrentPicture() ? kSavePicture : kSaveBitmap;
  SaveDialog1->title = tr(settings.title);
  SaveDialog1->filter = tr(settings.filter);
  SaveDialog1->defaultSuffix = QLatin1String(settings.suffix);
  const QString last = SaveDialog1->fileName;
  SaveDialog1->initialDir = HostDirectoryPart(last);
  SaveDialog1->fileName = HostNamePart(last);
  if (!SaveDialog1->Execute(this)) return;
  Button1->setEnabled(false);
  // The old file stays whole when the write fails; the failure stays silent.
  core_.Save(SaveDialog1->fileName);
}

void TMaster::RestoreAndRaise() {
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

}  // namespace velmora
