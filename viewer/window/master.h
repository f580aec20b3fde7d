// TMaster, the program's one window: the tree of the resource folder's .dat
// files and their images on the left, the picture centred in Panel1 on the
// right, the Save as button above, the status line below.
//
// Controls and handlers bear the designer names of the window's layout:
//
//   Panel2     frame, top, 38 high, lowered bevel
//   Button1    tool button in Panel2 at 8,5 size 193x28, "Save as", disabled
//   AlphaBox   radio group in Panel2 at 240,1 size 225x33, three columns,
//              "Bitmap" "Mask" "Both", item 2 checked, hidden
//   Button2    tool button in Panel2 at 473,5 size 120x28, "Open...", Ctrl+O
//   Button3    tool button in Panel2 at 385,5 size 80x28 (left of Button2,
//              where the hidden AlphaBox ends), "Menu": the file, edit, view
//              and play actions with their keys (F1 lists them all)
//   TreeView1  tree, left, 201 wide, change reported after 450 ms of rest
//   Splitter1  splitter, 3 wide handle, right of the tree
//   Panel1     frame filling the rest, lowered bevel; Image1 sits in it
//   Image1     label holding the picture, sized to it, pointing-hand cursor;
//              F fits, Ctrl+0 returns to actual size, Ctrl+= Ctrl++ Ctrl+-
//              and Ctrl+wheel zoom, a drag or the arrow keys pan
//              (picture_label.h, view_geometry.h)
//   Grid1      Ctrl+T: the selected file's thumbnails over Panel1, hidden at
//              first; activating one selects and shows its image
//              (thumbnail_grid.h, thumbnail_model.h)
//   Label1     one quiet line in Panel1 while the tree has no .dat file
//   StatusBar1 status bar, 19 high, one fixed line with name and version;
//              PictureStatus at its right names the shown picture and the
//              pixel under the cursor (shown_picture.h); SelectionStatus
//              counts the images selected when they are several
//   Properties1 panel in Splitter1 right of Panel1, hidden at first
//              (Alt+Enter): what the selected images are, edited for all of
//              them (properties_panel.h)
//   Timer1     150 ms, fills the tree once
//   SaveDialog1 the Save as dialog (save_dialog.h)
//   OpenDialog1 the Open... dialog (open_dialog.h)
//
// Install1 (viewer/search/install_view.h) puts the search bar above the tree
// (Ctrl+F), the game's view of the shown picture in the status bar, and
// Compare with... (Ctrl+K) in Panel2.
//
// The window also takes a folder or a .dat file dropped on it. Loading,
// deciding and writing live in MasterCore (master_core.h).
//
// Editing (master_edit.cpp): the actions below, on their keys and in the
// context menus of the tree and of Image1, change one file at a time through
// its EditSession (edit_session.h); nothing reaches the disk before Save.
// Edited files and images are drawn in italics in the tree, their labels
// unchanged. Long work runs on a worker while ProgressLine and CancelButton
// show in the status bar. Questions go through Dialogs1 (edit_dialogs.h).
//
//   ExportAction     Ctrl+E   the image as PNG, BMP or DDS, by the name
//   ReplaceAction    Ctrl+R   the image from a PNG, BMP or DDS (also a drop
//                             on Image1)
//   RemoveAction     Delete   the image
//   AddAction        Insert   a new image from a picture file
//   ExportAllAction           every image of the file into a folder
//   ConvertAction             the file's or the image's records re-encoded
//   SaveAction       Ctrl+S   the edited file
//   SaveAsAction     Ctrl+Shift+S  the edited file under a new name
//   UndoAction       Ctrl+Z
//   RedoAction       Ctrl+Shift+Z, Ctrl+Y
//   RevertAction              the file as on disk
//
// Several images of one file can be selected (Ctrl+click, Shift+click,
// Shift+arrows, Ctrl+A; delayed_tree.h); the current one is shown as ever.
// Export, Remove, Convert and these act on all of them, each as one step
// (master_bulk.cpp):
//
//   FlipHorizontalAction Shift+H   FlipVerticalAction Shift+V
//   MoveUpAction   Alt+Up          MoveDownAction     Alt+Down
//   SortAction                the file's records by group, then image
//   PropertiesAction Alt+Enter  Properties1 shown, its first field focused
//   NewFileAction  Ctrl+N     an empty .dat file, listed to be filled
//   KeysAction     F1         every key of the window
// Add image... takes several pictures; pictures dropped on the tree, the
// panel or Properties1 are added, a picture named GROUP-IMAGE.png (as export
// all names them) under that pair.
//
// Playing (viewer/look/master_play.cpp): the selected image's group plays
// in Image1, its frames in image order on one canvas (Player1,
// animation_view.h), looping; paused, the tree follows the frame shown.
//
//   PlayAction            Space   play the group, or pause and go on
//   StopAction            Esc     stop; the frame shown is selected and shown
//   PreviousFrameAction   ,       one frame back (paused)
//   NextFrameAction       .       one frame on (paused)
//   SlowerAction          [       the next lower frame rate (kept between runs)
//   FasterAction          ]       the next higher frame rate
//   FirstFrameAction      Home
//   LastFrameAction       End
//   PlacementAction       O       offsets or centred, kept for the group
//   ExportAnimationAction         the group as an APNG, a GIF or a sprite sheet
//   ImportAnimationAction         a group of the file from an APNG, a GIF or a
//                                 sprite sheet (an edit, as Add image's)
// The player's keys are live only while it plays. An image node's tooltip
// names its group where the group is known (group_names.h).
#pragma once

#include <QMainWindow>
#include <QMap>
#include <QSettings>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "datfile/bitmap.h"
#include "datfile/rgba.h"
#include "workbench/animation.h"
#include "workbench/background_job.h"
#include "viewer/editing/edit_dialogs.h"
#include "workbench/edit_session.h"
#include "workbench/master_core.h"
#include "workbench/picture.h"
#include "viewer/look/picture_label.h"
#include "viewer/look/shown_picture.h"
#include "workbench/thumbnail_model.h"

class QAction;
class QButtonGroup;
class QCloseEvent;
class QMenu;
class QDragEnterEvent;
class QDropEvent;
class QMimeData;
class QFrame;
class QGroupBox;
class QLabel;
class QSplitter;
class QStatusBar;
class QTimer;
class QToolButton;
class QTreeWidgetItem;

namespace velmora {

class AnimationView;
class DelayedTreeWidget;
class InstallView;
class PropertiesPanel;
class ThumbnailGrid;
class OpenDialog;
class SaveDialog;

inline constexpr char kApplicationTitle[] = "Velmora";
inline constexpr int kTreeChangeDelayMs = 450;
inline constexpr int kFillDelayMs = 150;

// The user's choices kept between runs (the background, the frame rate), in
// an ini file on every host.
QSettings UserSettings();

// Where a tree node keeps its data.
enum NodeRole : int {
  kGroupIdRole = Qt::UserRole,      // image node: the record's GroupId
  kImageIdRole = Qt::UserRole + 1,  // image node: the record's ImageId
  kFileNameRole = Qt::UserRole + 2, // file node: the name as found in the folder
};

class TMaster : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMaster(QWidget* parent = nullptr);
  // Opens on `path` (as OpenPath takes it) instead of the discovered folder;
  // a path that cannot be opened falls back to the discovered folder.
  explicit TMaster(const QString& path, QWidget* parent = nullptr);
  ~TMaster() override;

  // The controls.
  QFrame* Panel2 = nullptr;
  QToolButton* Button1 = nullptr;
  QGroupBox* AlphaBox = nullptr;
  QToolButton* Button2 = nullptr;
  QToolButton* Button3 = nullptr;
  DelayedTreeWidget* TreeView1 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QFrame* Panel1 = nullptr;
  PictureLabel* Image1 = nullptr;
  ThumbnailGrid* Grid1 = nullptr;
  QLabel* Label1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* PictureStatus = nullptr;
  QLabel* SelectionStatus = nullptr;
  PropertiesPanel* Properties1 = nullptr;
  QTimer* Timer1 = nullptr;
  SaveDialog* SaveDialog1 = nullptr;
  OpenDialog* OpenDialog1 = nullptr;
  EditDialogs* Dialogs1 = nullptr;
  InstallView* Install1 = nullptr;
  // The most bytes of new records a conversion holds in memory until Save
  // (a modded file of 2 GB would not fit); past it the conversion stops with
  // nothing changed. Tests lower it.
  std::size_t ConvertHoldBytes = std::size_t{1} << 30;
  QLabel* ProgressLine = nullptr;
  QToolButton* CancelButton = nullptr;
  QAction* ExportAction = nullptr;
  QAction* ReplaceAction = nullptr;
  QAction* RemoveAction = nullptr;
  QAction* AddAction = nullptr;
  QAction* ExportAllAction = nullptr;
  QAction* ConvertAction = nullptr;
  QAction* SaveAction = nullptr;
  QAction* SaveAsAction = nullptr;
  QAction* UndoAction = nullptr;
  QAction* RedoAction = nullptr;
  QAction* RevertAction = nullptr;
  QAction* FlipHorizontalAction = nullptr;
  QAction* FlipVerticalAction = nullptr;
  QAction* MoveUpAction = nullptr;
  QAction* MoveDownAction = nullptr;
  QAction* SortAction = nullptr;
  QAction* PropertiesAction = nullptr;
  QAction* NewFileAction = nullptr;
  QAction* OpenAction = nullptr;
  QAction* KeysAction = nullptr;
  QAction* FitAction = nullptr;
  QAction* ActualSizeAction = nullptr;
  QAction* ZoomInAction = nullptr;
  QAction* ZoomOutAction = nullptr;
  QAction* BackgroundAction = nullptr;
  QAction* ThumbnailsAction = nullptr;
  AnimationView* Player1 = nullptr;
  QAction* PlayAction = nullptr;
  QAction* StopAction = nullptr;
  QAction* PreviousFrameAction = nullptr;
  QAction* NextFrameAction = nullptr;
  QAction* SlowerAction = nullptr;
  QAction* FasterAction = nullptr;
  QAction* FirstFrameAction = nullptr;
  QAction* LastFrameAction = nullptr;
  QAction* PlacementAction = nullptr;
  QAction* ExportAnimationAction = nullptr;
  QAction* ImportAnimationAction = nullptr;
  // The frame cache's budget for Player1, read when the window is made
  // (tests and benchmarks set it on the class before).
  static inline std::int64_t PlayCacheBytes = std::int64_t{256} << 20;

  // The resource folder in host form ("/"-separated, ending in "/", or empty
  // for the current folder), set by FormCreate and by each OpenPath.
  const QString& ResDataDir() const { return res_data_dir_; }
  // The last decoded bitmap (formats 7, 23, 24) or 32-bit picture, until
  // Save as or the next decode frees it.
  const std::optional<datfile::Bitmap>& CurrentBitmap() const { return core_.CurrentBitmap(); }
  const datfile::RgbaImage* CurrentPicture() const { return core_.CurrentPicture(); }
  // AlphaBox's item index: the display mode of format 24.
  int AlphaBoxItemIndex() const;
  // What 32-bit pictures are shown over.
  Background ImageBackground() const { return background_; }

  // Handlers.
  void FormCreate();
  void FormDestroy();
  void Timer1Timer();
  void TreeView1Change(QObject* Sender, QTreeWidgetItem* Node);
  void Panel1Resize();
  void AlphaBoxClick();
  void Button1Click();
  void Button2Click();
  void FormDragOver(QDragEnterEvent* event);
  void FormDragDrop(QDropEvent* event);

  // Opens a game folder, a resource folder, any folder of .dat files or one
  // .dat file (its folder, with the file selected and listed): ResDataDir
  // becomes that folder and the tree is filled again as Timer1Timer fills
  // it. False, with nothing changed, for anything else.
  bool OpenPath(const QString& path);
  // Adds one child of Node per image record of the file at `path`.
  void ListDatImages(QTreeWidgetItem* Node, const QString& path);
  // Decodes and shows the image (GroupId, ImageId) of the file at `path`.
  void LoadDatImage(std::uint16_t GroupId, std::uint16_t ImageId, const QString& path);
  // Places Image1 in Panel1 as its geometry says: at first (and after
  // Ctrl+0) centred at its own size, a picture larger than the panel with a
  // negative offset, cut evenly on both sides.
  void CenterImage();

  // The view's keys. F: fit (kept for later pictures); Ctrl+0: actual size;
  // Ctrl+= Ctrl++ / Ctrl+-: one zoom step about the panel's centre (the
  // wheel zooms about the cursor).
  void FitImage();
  void ActualSizeImage();
  void ZoomImage(int steps, QPointF anchor);
  // B: the next background for 32-bit pictures, kept between runs.
  void CycleBackground();
  // Ctrl+T: the thumbnails of the selected file (or of the selected image's
  // file) in place of the picture, or the picture again.
  void ToggleThumbnails();
  // A thumbnail activated: its image node selected and its picture shown.
  void Grid1Activated(const QModelIndex& index);

  // The edit handlers: each acts on the selected image node (Export,
  // Replace, Remove) or on the selected file node or the file of the
  // selected image (the others).
  void ExportClick();
  void ReplaceClick();
  void RemoveClick();
  void AddClick();
  void ExportAllClick();
  void ConvertClick();
  void SaveClick();
  void SaveAsClick();
  void UndoClick();
  void RedoClick();
  void RevertClick();
  // Replaces the selected image by the picture file at `path`: Replace...'s
  // work after its dialog, and a drop's on Image1.
  void ReplaceWith(const QString& path);
  // The selection's handlers (master_bulk.cpp).
  void FlipClick(bool horizontal);
  void MoveClick(int step);
  void SortClick();
  void PropertiesClick();
  void NewFileClick();
  void KeysClick();
  // Adds the picture files to the selected file as one step: a picture
  // named GROUP-IMAGE.ext takes that pair, the others the next free pairs.
  void AddPictures(const QStringList& paths);
  // A value entered in Properties1, for every selected image.
  void ApplyProperty(int field, const QString& text);
  // The image nodes selected (the current one when it alone is), in order.
  QList<QTreeWidgetItem*> SelectedImageNodes() const;
  // The context menus: of a tree node, and of Image1 (the selected image's);
  // Button3's.
  QMenu* TreeMenu(QTreeWidgetItem* node);
  QMenu* PictureMenu();
  QMenu* MainMenu();
  // Its sections, titled, and the actions of each: what F1 lists too.
  QList<std::pair<QString, QList<QAction*>>> MenuSections() const;
  // F1's text.
  QString KeysText() const;
  // The file being edited, or nullptr.
  const EditSession* Session() const { return session_.get(); }
  // Whether long work is running (ProgressLine shown).
  bool Busy() const { return job_ != nullptr; }

  // Playing (master_play.cpp). Play starts the selected image's group, or
  // pauses and goes on; Stop ends it with the frame shown selected and
  // shown as any image.
  void PlayClick();
  void StopPlaying();
  void TogglePlacement();
  void ExportAnimationClick();
  void ImportAnimationClick();
  // Whether the player is on (playing or paused).
  // "group G: what it is" for an image node of a known group, else empty:
  // a line of the tree's tooltip.
  QString GroupToolTip(const QTreeWidgetItem* node) const;
  bool Playing() const;

  // Another start asked for this window: restore it if minimised and raise it.
  void RestoreAndRaise();
  // Another start asked this window to open `path`: opens it and comes to
  // the front.
  void OpenAndRaise(const QString& path);

 signals:
  // LoadDatImage decoded an image and shows it.
  void datImageShown(std::uint16_t GroupId, std::uint16_t ImageId);
  // Timer1Timer filled the tree with the files of `folder`.
  void treeFilled(const QString& folder);
  // Long work is about to start on a worker (ProgressLine and CancelButton
  // shown; a Cancel now stops it before it does anything).
  void jobStarted();
  // Long work ended (done, failed or cancelled); its handler then applies
  // the outcome.
  void jobFinished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  // A window-wide action on `keys`, named for tests and the menus.
  QAction* NewAction(const char* name, const QString& text, QList<QKeySequence> keys, std::function<void()> handler);
  void CreateViewActions();
  void UpdatePictureStatus();
  // Grid1 follows the tree: the file of `node` (a file or image node), or
  // nothing for the root.
  void ShowThumbnailsOf(QTreeWidgetItem* node);
  // Empties Image1 (it keeps its size) and forgets the shown picture.
  void ClearImage();
  // ResDataDir + the name found for a file node.
  QString FilePath(const QTreeWidgetItem* fileNode) const;

  // The path a drop or a drag carries that OpenPath takes, or empty.
  static QString DroppedPath(const QMimeData* data);
  void ShowEmptyFolderHint(bool show);

  // Playing (master_play.cpp).
  void CreatePlayActions();
  void UpdatePlayActions();
  // The entries the context menus get for a node of `level` (1 file, 2 image).
  void AddAnimationEntries(QMenu* menu, int level);
  // The tree node of the frame shown, under the playing file.
  QTreeWidgetItem* FrameNode() const;
  // `node` is the one the player selected for the frame it shows: its
  // report changes nothing.
  bool FollowsPlayer(const QTreeWidgetItem* node) const;
  // The group of `path` as the window shows it (pending edits included).
  std::optional<GroupFrames> GroupFramesOf(const QString& path, std::uint16_t group);
  Placement PlacementOf(const GroupFrames& frames) const;

  // Editing (master_edit.cpp).
  void CreateEditActions();
  void UpdateEditActions();
  QTreeWidgetItem* SelectedFileNode() const;
  QTreeWidgetItem* SelectedImageNode() const;
  QTreeWidgetItem* SessionNode() const;
  // The session of the selected file (or the selected image's), opened if
  // needed; another file's unsaved edits are asked about first. Nullptr
  // after a cancel or an error.
  EditSession* SelectedSession();
  // Unsaved edits asked about: true when they are saved or dropped.
  bool ConfirmDiscard();
  // Saves the session to `target` (asking as Save does); true when saved.
  bool SaveTo(const QString& target);
  // Runs `work` on a worker, the status bar showing `label` and how far it
  // is, the event loop turning, until it ends or is cancelled.
  void RunJob(const QString& label, std::function<void(JobControl&)> work);
  // The file node's images from the session, each edited one marked; the
  // image at `select` (if any) selected and shown. With the same number of
  // nodes as records, only those of `span` change (all without one). True
  // when the selection moved, which has shown its picture.
  bool ShowSessionImages(std::optional<std::size_t> select,
                         std::optional<std::pair<std::size_t, std::size_t>> span = std::nullopt);
  void MarkEdited(QTreeWidgetItem* node, bool edited);
  void AfterStep(std::size_t index);
  // The selection work (master_bulk.cpp).
  void CreateBulkActions();
  // Button3's menu, once every action is made.
  void CreateMainMenu();
  // The session's indices of the selected image nodes.
  std::vector<std::size_t> SelectedIndices() const;
  // After a step over several records: the records at `indices` selected,
  // `current` among them shown.
  void SelectRecords(const std::vector<std::size_t>& indices, std::size_t current);
  // SelectionStatus, Properties1 and the actions after the selection moved.
  void SelectionChanged();
  void UpdateProperties();
  // The picture files a drop carries.
  static QStringList DroppedPictures(const QMimeData* mime);
  // Export... of several images: into a folder, named as export all names.
  void ExportSelection();
  // The export all of `records` of the file at `path` into the chosen
  // folder, its summary in the status line and its failures told.
  void ExportRecords(const QString& path, const QString& label, bool edited, std::vector<Content> records,
                     const EditDialogs::ExportAllChoice& choice, bool manifest);
  // The picture files a drop carries, when it lands on Image1 over a shown
  // picture.
  QString DroppedPicture(const QMimeData* mime) const;

  QButtonGroup* alpha_items_ = nullptr;
  QString res_data_dir_;
  QString root_text_ = QLatin1String(kDiscoveredRootText);
  QString select_file_;  // the file the next fill selects and lists
  std::optional<QString> start_path_;
  MasterCore core_;
  ShownPicture shown_;  // what Image1 shows, while it shows it
  QPoint hovered_{-1, -1};
  int wheel_angle_ = 0;  // Ctrl+wheel's turn not yet a whole zoom step
  Background background_ = Background::Checkerboard;
  ThumbnailCache thumbnail_cache_{kThumbnailCacheBytes};
  ThumbnailModel* thumbnails_ = nullptr;
  std::unique_ptr<EditSession> session_;
  std::unique_ptr<BackgroundJob> job_;
  QString last_folder_;  // where the last picture was picked or written
  // The heads of the file Properties1 shows when it is not the edited one,
  // read once per file and state on disk.
  struct ShownHeads {
    QString path;
    FileStamp stamp;
    std::vector<datfile::DatArchiveRecord> records;
  };
  ShownHeads shown_heads_;
  // O's choice per group ("path|group"), while the window is open.
  QMap<QString, Placement> placements_;
};

}  // namespace velmora
