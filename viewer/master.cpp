/*
 * Builds the viewer's window and runs it from tree selection to saved bitmap. The timer fills the
 * tree with files once, selecting a file lists its images beneath it, and selecting an image
 * decodes it into current_bitmap_ and shows a copy in Image1. Save as writes current_bitmap_ and
 * then releases it. Tree nodes carry the real file name and the image ids in item data, and the
 * handlers look things up by those, not by the text shown. Button1 is enabled only at the end of a
 * successful load.
 */
#include "master.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "datfile/atomic_file.h"
#include "datfile/bmp.h"
#include "datfile/dat_file.h"
#include "datfile/decode.h"
#include "delayed_tree.h"
#include "picture.h"
#include "resource_folder.h"
#include "save_dialog.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0"
#endif

namespace velmora {
namespace {

// The busy cursor for the lifetime of one handler's work.
class BusyCursor {
 public:
  // Qt keeps override cursors on a stack, so each push needs exactly one pop; the destructor gives
  // it on early returns too.
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  // A copy would pop the cursor a second time.
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// Lower case for the letters A to Z only, as the tree shows file names.
QString LowerAsciiLetters(QString text) {
  for (QChar& c : text) {
    // "ÉTÉ.DAT" becomes "ÉtÉ.dat": the accented letters lie outside the range and stay as they
    // are.
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  }
  return text;
}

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

// With a null parent the caller must hand the panel to a widget that adopts it, as Splitter1 does
// for Panel1.
QFrame* LoweredPanel(const QString& name, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setLineWidth(1);
  return panel;
}

}  // namespace

TMaster::TMaster(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Master"));
  CreateControls();
  // The timer is already running here, but it can fire only from the event loop, so FormCreate
  // sets the folder before the tree is filled.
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
    // A free area of 1920 x 1040 gives a window of 1440 x 780.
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
    // The id is the button's position, and it goes to the decoder as its mode, so the order of the
    // items must follow the decoder's mode numbers.
    alpha_items_->addButton(item, i);
    alphaColumns->addWidget(item, 0, i);
  }
  alpha_items_->button(datfile::kModeBoth)->setChecked(true);
  // The box starts hidden, yet its checked button still supplies the decoding mode.
  AlphaBox->setVisible(false);

  // Created without a parent: Splitter1 takes ownership when the tree is added to it.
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
  TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
  TreeView1->setUniformRowHeights(true);
  TreeView1->setSortingEnabled(false);
  TreeView1->setChangeDelay(kTreeChangeDelayMs);

  Panel1 = LoweredPanel(QStringLiteral("Panel1"), nullptr);
  Image1 = new QLabel(Panel1);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->setGeometry(0, 0, 0, 0);
  // Panel1 is a plain QFrame, so the window learns of its resizes through this filter and
  // recentres the picture.
  Panel1->installEventFilter(this);

  Splitter1 = new QSplitter(Qt::Horizontal, client);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setHandleWidth(3);
  Splitter1->addWidget(TreeView1);
  Splitter1->addWidget(Panel1);
  // Extra width goes to Panel1, and the tree keeps its width when the window grows.
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  // Handle 1 lies between the two widgets and exists only once both have been added; handle 0 is
  // the hidden one at the left edge.
  Splitter1->handle(1)->setCursor(Qt::SplitHCursor);
  // The tree's 201 and the handle's 3 make the 204 taken off: a width of 1440 leaves 1236. The
  // minimum of 1 matters because QSplitter hides a widget given size 0.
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
  setStatusBar(StatusBar1);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kFillDelayMs);

  SaveDialog1 = new SaveDialog(this);
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
  SaveDialog1->title = tr("Save as BMP");
  SaveDialog1->filter = tr("Bitmap (*.bmp)");
  SaveDialog1->defaultSuffix = QStringLiteral("bmp");
  SaveDialog1->options = SaveDialog::OverwritePrompt | SaveDialog::HideReadOnly |
                         SaveDialog::NoChangeDir | SaveDialog::PathMustExist |
                         SaveDialog::EnableSizing;

  connect(Timer1, &QTimer::timeout, this, &TMaster::Timer1Timer);
  connect(TreeView1, &DelayedTreeWidget::delayedChange, this,
          [this](QTreeWidgetItem* node) { TreeView1Change(TreeView1, node); });
  // idClicked reports the user's clicks, not setChecked calls made in code.
  connect(alpha_items_, &QButtonGroup::idClicked, this, [this] { AlphaBoxClick(); });
  connect(Button1, &QToolButton::clicked, this, [this] { Button1Click(); });
  Timer1->start();
}

void TMaster::FormCreate() {
  setWindowTitle(u' ' + QLatin1String(kApplicationTitle) + u' ');
  res_data_dir_ = ReadResDataDir();
}

void TMaster::FormDestroy() { current_bitmap_.reset(); }

int TMaster::AlphaBoxItemIndex() const { return alpha_items_->checkedId(); }

QString TMaster::FilePath(const QTreeWidgetItem* fileNode) const {
  // The parts are joined without a separator, so the folder must end in one or be empty, which
  // means the current folder, as in Timer1Timer.
  return res_data_dir_ + fileNode->data(0, kFileNameRole).toString();
}

void TMaster::Timer1Timer() {
  // Stopping the repeating timer makes this a single fill.
  Timer1->stop();
  TreeView1->setUpdatesEnabled(false);
  TreeView1->clear();
  auto* root = new QTreeWidgetItem(TreeView1, {QStringLiteral("resdata\\")});

  // Every entry whose name ends in .dat, whatever its case and kind:
  // folders, hidden and system files and links are listed too.
  const QDir folder(res_data_dir_.isEmpty() ? QStringLiteral(".") : res_data_dir_);
  // QDir ignores case in name filters unless told otherwise, so A.DAT matches. The order is left
  // open because the nodes are sorted below.
  const QFileInfoList found =
      folder.entryInfoList({QStringLiteral("*.dat")},
                           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDir::Unsorted);
  QList<QTreeWidgetItem*> files;
  files.reserve(found.size());
  for (const QFileInfo& info : found) {
    auto* node = new QTreeWidgetItem({LowerAsciiLetters(info.fileName())});
    // The tree shows the lower-case name; the file is opened by the name it
    // has, since the host's file names may be case-sensitive.
    node->setData(0, kFileNameRole, info.fileName());
    files.append(node);
  }
  // Names differing only in case, such as A.DAT and a.dat on a case-sensitive host, show the same
  // text; a stable sort keeps them in the order found.
  std::stable_sort(files.begin(), files.end(), [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    return QString::localeAwareCompare(a->text(0), b->text(0)) < 0;
  });
  // The nodes have had no owner until now; root takes them over and deletes them with itself.
  root->addChildren(files);
  root->setExpanded(true);
  TreeView1->setUpdatesEnabled(true);
}

void TMaster::TreeView1Change(QObject* /*Sender*/, QTreeWidgetItem* Node) {
  // Whatever was selected, saving stays off until LoadDatImage has a new bitmap.
  Button1->setEnabled(false);
  if (!Node) return;
  const int level = DelayedTreeWidget::Level(Node);
  // Files sit at level 1 and images at level 2. A file is read only while it has no children, so
  // selecting a listed one again just clears the picture through the last branch.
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
    Image1->clear();
  }
}

void TMaster::ListDatImages(QTreeWidgetItem* Node, const QString& path) {
  // A listing cut short by a broken record keeps the records before it.
  const auto listing = datfile::ReadDatDirectory(ToFsPath(path));
  QList<QTreeWidgetItem*> images;
  images.reserve(static_cast<qsizetype>(listing.value.size()));
  for (const datfile::DatImageEntry& entry : listing.value) {
    auto* node = new QTreeWidgetItem(
        {QString::asprintf("%d  %d x %d", entry.ordinal, entry.width, entry.height)});
    // These two ids find the image again in the file; the ordinal in the text is only for display.
    node->setData(0, kGroupIdRole, entry.GroupId);
    node->setData(0, kImageIdRole, entry.ImageId);
    images.append(node);
  }
  Node->addChildren(images);
}

void TMaster::LoadDatImage(std::uint16_t GroupId, std::uint16_t ImageId, const QString& path) {
  // Clearing first means that each early return below leaves an empty label, not the previous
  // picture.
  Image1->clear();
  const auto found = datfile::ReadDatImage(ToFsPath(path), GroupId, ImageId);
  if (!found.ok()) return;
  auto decoded = datfile::DecodeDatImage(found.value, AlphaBoxItemIndex());
  if (decoded.status == datfile::DatStatus::NoDecoder) return;  // no decoder ran
  // A decoder that ran and failed still costs the old bitmap; the two returns above keep it, with
  // Button1 disabled by TreeView1Change.
  current_bitmap_.reset();
  if (!decoded.ok()) return;
  current_bitmap_ = std::move(decoded.value);

  // Image1 keeps its own copy, which stays shown after CurrentBitmap is freed.
  // Like a picture control that sizes itself, it keeps its size when the
  // picture has no pixels.
  const QImage copy = ToIndexedImage(*current_bitmap_);
  if (!copy.isNull()) {
    Image1->setPixmap(QPixmap::fromImage(copy));
    // No layout manages Image1, so it does not follow its pixmap's size by itself. CenterImage
    // reads this size and must come after.
    Image1->resize(copy.size());
  }
  CenterImage();
  Button1->setEnabled(true);
  emit datImageShown(GroupId, ImageId);
}

// An image 500 wide in a panel of 400 goes to -50, cut off evenly on both sides. In a panel of 401
// it goes to -49, since -99 / 2 drops the fraction.
void TMaster::CenterImage() {
  // Integer division in C++ truncates toward zero, as the placement wants.
  Image1->move((Panel1->width() - Image1->width()) / 2, (Panel1->height() - Image1->height()) / 2);
}

void TMaster::Panel1Resize() { CenterImage(); }

bool TMaster::eventFilter(QObject* watched, QEvent* event) {
  // The panel already has its new size when this event arrives. The event is passed on, so Panel1
  // still handles it.
  if (watched == Panel1 && event->type() == QEvent::Resize) Panel1Resize();
  return QMainWindow::eventFilter(watched, event);
}

// Runs the current selection again, so a shown image is read and decoded anew in the chosen mode.
// Without a current item it only disables Button1.
void TMaster::AlphaBoxClick() { TreeView1Change(TreeView1, TreeView1->currentItem()); }

void TMaster::Button1Click() {
  if (!current_bitmap_) return;  // the button is enabled only with a bitmap
  const QString last = SaveDialog1->fileName;
  SaveDialog1->initialDir = HostDirectoryPart(last);
  SaveDialog1->fileName = HostNamePart(last);
  // Cancelling keeps the bitmap and leaves the button enabled, so the user can try again.
  if (!SaveDialog1->Execute(this)) return;
  Button1->setEnabled(false);
  // The old file stays whole when the write fails; the failure stays silent.
  datfile::WriteFileAtomically(ToFsPath(SaveDialog1->fileName), datfile::EncodeBmp(*current_bitmap_));
  // Released only after encoding has read it. Image1 still shows its copy, but another save needs
  // the image to be loaded again.
  current_bitmap_.reset();
}

void TMaster::RestoreAndRaise() {
  // Only the minimized flag is removed, so a maximized window comes back maximized.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

}  // namespace velmora
