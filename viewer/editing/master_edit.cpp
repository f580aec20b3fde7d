// TMaster's editing: the actions, their menus and keys, and the questions
// they ask. What an edit does to the file lives in EditSession; picture
// files are read, encoded and written by velmora-dat's own functions
// (dattool/records.h), so that the window and the tool make the same bytes.
#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

#include "datfile/atomic_file.h"
#include "datfile/byte_source.h"
#include "workbench/export_all.h"
#include "workbench/records.h"
#include "viewer/editing/edit_common.h"
#include "viewer/window/delayed_tree.h"
#include "workbench/record_edits.h"
#include "viewer/window/master.h"
#include "viewer/look/thumbnail_grid.h"

namespace velmora {
namespace {

// Reads back the numbers ShowSessionImages stores in the node as 16-bit values, so the cast loses
// nothing.
std::uint16_t GroupOf(const QTreeWidgetItem* node) { return static_cast<std::uint16_t>(node->data(0, kGroupIdRole).toUInt()); }
std::uint16_t ImageOf(const QTreeWidgetItem* node) { return static_cast<std::uint16_t>(node->data(0, kImageIdRole).toUInt()); }

}  // namespace

// Creates the editing actions, then connects the Cancel button, the tree and the picture to them.
// Each handler is bound through one helper that stores the new action in the member passed by
// reference.
void TMaster::CreateEditActions() {
  auto make = [this](QAction*& action, const char* name, const QString& text, QList<QKeySequence> keys,
                     void (TMaster::*handler)()) {
    action = NewAction(name, text, std::move(keys), [this, handler] { (this->*handler)(); });
  };
  make(ExportAction, "ExportAction", tr("Export..."), {QKeySequence(Qt::CTRL | Qt::Key_E)}, &TMaster::ExportClick);
  make(ReplaceAction, "ReplaceAction", tr("Replace..."), {QKeySequence(Qt::CTRL | Qt::Key_R)}, &TMaster::ReplaceClick);
  make(RemoveAction, "RemoveAction", tr("Remove"), {QKeySequence(Qt::Key_Delete)}, &TMaster::RemoveClick);
  make(AddAction, "AddAction", tr("Add image..."), {QKeySequence(Qt::Key_Insert)}, &TMaster::AddClick);
  make(ExportAllAction, "ExportAllAction", tr("Export all..."), {}, &TMaster::ExportAllClick);
  make(ConvertAction, "ConvertAction", tr("Convert..."), {}, &TMaster::ConvertClick);
  make(SaveAction, "SaveAction", tr("Save"), {QKeySequence(Qt::CTRL | Qt::Key_S)}, &TMaster::SaveClick);
  make(SaveAsAction, "SaveAsAction", tr("Save as..."), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
       &TMaster::SaveAsClick);
  make(UndoAction, "UndoAction", tr("Undo"), {QKeySequence(Qt::CTRL | Qt::Key_Z)}, &TMaster::UndoClick);
  make(RedoAction, "RedoAction", tr("Redo"),
       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}, &TMaster::RedoClick);
  make(RevertAction, "RevertAction", tr("Revert file"), {}, &TMaster::RevertClick);

  // The work exists only while RunJob waits, and its event loop is what delivers this click.
  // Cancel is a request; the work decides where to stop.
  connect(CancelButton, &QToolButton::clicked, this, [this] {
    if (job_) job_->Cancel();
  });
  // The enabled actions depend on the level of the current node, file or image, so they follow it
  // even when no image is selected.
  connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { UpdateEditActions(); });
  TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    QTreeWidgetItem* node = TreeView1->itemAt(at);
    if (!node) return;
    // The menu acts on the node it opened on, or on the selection it is in.
    if (!node->isSelected()) TreeView1->setCurrentItem(node);
    // The menu is made for one use and deleted after exec returns; as a child of the window it
    // would otherwise pile up with each right click. The tree reports the point in its viewport's
    // coordinates, so it is mapped from the viewport, not from the tree widget.
    const std::unique_ptr<QMenu> menu(TreeMenu(node));
    if (!menu->isEmpty()) menu->exec(TreeView1->viewport()->mapToGlobal(at));
  });
  Image1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Image1, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    const std::unique_ptr<QMenu> menu(PictureMenu());
    if (!menu->isEmpty()) menu->exec(Image1->mapToGlobal(at));
  });
  UpdateEditActions();
}

// Level 1 is a file, level 2 an image. For the root or no node the menu comes back empty, which
// the caller takes as a sign not to open it. The caller owns the menu.
QMenu* TMaster::TreeMenu(QTreeWidgetItem* node) {
  UpdateEditActions();
  auto* menu = new QMenu(this);
  const int level = node ? DelayedTreeWidget::Level(node) : 0;
  if (level == 0) return menu;
  if (level == 2) {
    menu->addActions({ExportAction, ReplaceAction, RemoveAction, ConvertAction});
    menu->addSeparator();
    menu->addActions({FlipHorizontalAction, FlipVerticalAction, MoveUpAction, MoveDownAction, PropertiesAction});
  }
  if (level == 1) menu->addActions({AddAction, ExportAllAction, ConvertAction, SortAction});
  menu->addSeparator();
  menu->addActions({SaveAction, SaveAsAction, UndoAction, RedoAction, RevertAction});
  AddAnimationEntries(menu, level);
  return menu;
}

QMenu* TMaster::PictureMenu() {
  UpdateEditActions();
  auto* menu = new QMenu(this);
  // A picture of unknown encoding gets an empty menu, which is not opened, matching
  // DroppedPicture, which refuses a drop in the same state.
  if (!SelectedImageNode() || shown_.encoding == datfile::ImageEncoding::Unknown) return menu;
  menu->addActions({ExportAction, ReplaceAction, RemoveAction, ConvertAction});
  menu->addSeparator();
  menu->addActions({FlipHorizontalAction, FlipVerticalAction, PropertiesAction});
  menu->addSeparator();
  menu->addActions({SaveAction, UndoAction, RedoAction});
  AddAnimationEntries(menu, 2);
  return menu;
}

// Sets the enabled state and texts from the present selection and session. It is called after
// whatever may change them: selection, steps, saves, and the start and end of background work. The
// handlers check again themselves, as some are also reached without an action.
void TMaster::UpdateEditActions() {
  // The tree can signal a change before CreateEditActions has made the actions.
  if (!ExportAction) return;
  const bool idle = !Busy();
  // While work runs the count is taken as 0, so the actions on images go off together with the
  // others.
  const qsizetype images = idle ? SelectedImageNodes().size() : 0;
  const bool file = idle && SelectedFileNode();
  for (QAction* action : {ExportAction, RemoveAction}) action->setEnabled(images > 0);
  // One picture can replace just one record, so a larger selection switches this off while Export
  // and Remove stay on.
  ReplaceAction->setEnabled(images == 1);
  for (QAction* action : {AddAction, ExportAllAction, ConvertAction, SaveAsAction}) action->setEnabled(file);
  // These are made by CreateBulkActions, and this method already runs at the end of
  // CreateEditActions.
  if (FlipHorizontalAction) {
    for (QAction* action : {FlipHorizontalAction, FlipVerticalAction, MoveUpAction, MoveDownAction}) {
      action->setEnabled(images > 0);
    }
    SortAction->setEnabled(file);
    NewFileAction->setEnabled(idle);
  }
  const bool edited = idle && session_ && session_->IsEdited();
  SaveAction->setEnabled(edited);
  RevertAction->setEnabled(edited);
  UndoAction->setEnabled(idle && session_ && session_->CanUndo());
  RedoAction->setEnabled(idle && session_ && session_->CanRedo());
  // The menu names the step that would be undone, for example "Undo Remove 3-1", and falls back to
  // the bare word when there is none.
  UndoAction->setText(session_ && session_->CanUndo() ? tr("Undo %1").arg(session_->UndoText()) : tr("Undo"));
  RedoAction->setText(session_ && session_->CanRedo() ? tr("Redo %1").arg(session_->RedoText()) : tr("Redo"));
}

// Goes by the current item, not the selection: with several images selected this is the one the
// window shows, and null when a file or the root is current.
QTreeWidgetItem* TMaster::SelectedImageNode() const {
  QTreeWidgetItem* node = TreeView1->currentItem();
  return node && DelayedTreeWidget::Level(node) == 2 ? node : nullptr;
}

QTreeWidgetItem* TMaster::SelectedFileNode() const {
  QTreeWidgetItem* node = TreeView1->currentItem();
  if (!node) return nullptr;
  const int level = DelayedTreeWidget::Level(node);
  // An image stands for the file it belongs to, so actions on the file also work while one of its
  // images is current.
  return level == 1 ? node : level == 2 ? node->parent() : nullptr;
}

// Finds the edited file's node by path on each call instead of keeping a pointer, since the tree
// may be filled again at any time. Returns null without a session, with an empty tree, or when the
// file is not listed under the first root.
QTreeWidgetItem* TMaster::SessionNode() const {
  QTreeWidgetItem* root = TreeView1->topLevelItem(0);
  if (!session_ || !root) return nullptr;
  for (int k = 0; k < root->childCount(); ++k) {
    if (SamePath(FilePath(root->child(k)), session_->path())) return root->child(k);
  }
  return nullptr;
}

// Returns the session of the selected file, opening one if needed, or null when there is no file,
// the user declines, or the file cannot be opened. Callers must fetch nodes and indices after this
// call, because it may remake the nodes.
EditSession* TMaster::SelectedSession() {
  QTreeWidgetItem* file = SelectedFileNode();
  if (!file) return nullptr;
  const QString path = FilePath(file);
  if (session_ && SamePath(session_->path(), path)) return session_.get();
  // One file is edited at a time: another's unsaved edits are asked about.
  // Answering may have saved them elsewhere and filled the tree again.
  const std::optional<std::size_t> selected = IndexUnder(TreeView1->currentItem(), file);
  std::vector<std::size_t> also;
  for (const QTreeWidgetItem* node : SelectedImageNodes()) {
    if (const auto k = IndexUnder(node, file)) also.push_back(*k);
  }
  // The question may end in a refilled tree. The old pointer is then just compared, not followed,
  // and the action is dropped when it no longer names the selected file.
  if (!ConfirmDiscard() || SelectedFileNode() != file) return nullptr;
  QString error;
  std::unique_ptr<EditSession> opened = EditSession::Open(path, &error);
  if (!opened) {
    Dialogs1->inform(this, tr("%1: %2").arg(file->text(0), error));
    return nullptr;
  }
  // The old session is replaced only after the new file has opened, so a failure here leaves
  // session_ as ConfirmDiscard left it.
  session_ = std::move(opened);
  // The images as the session reads them (the nodes are made again when
  // the file changed since it was listed), the selected ones kept.
  ShowSessionImages(selected);
  // ShowSessionImages sets one current image; a larger selection is added again by position,
  // leaving out positions the file no longer has.
  if (also.size() > 1) {
    QList<QTreeWidgetItem*> nodes;
    for (const std::size_t k : also) {
      if (k < static_cast<std::size_t>(file->childCount())) nodes.append(file->child(static_cast<int>(k)));
    }
    TreeView1->selectAlso(nodes);
  }
  return session_.get();
}

// True means the caller may go on and drop the session. Without unsaved edits nothing is asked.
// Choosing Save counts as consent only if the save succeeds, so a failed or cancelled save stops
// the caller's action too.
bool TMaster::ConfirmDiscard() {
  if (!session_ || !session_->IsEdited()) return true;
  switch (Dialogs1->askUnsaved(this, QFileInfo(session_->path()).fileName())) {
    case EditDialogs::Unsaved::Save: return SaveTo(session_->path());
    case EditDialogs::Unsaved::Discard: {
      // Looked up before the reset, because SessionNode finds the node through the session's path.
      QTreeWidgetItem* node = SessionNode();
      session_.reset();
      // The file's images as on disk again.
      if (node) {
        // The picture on show may be a discarded edit, so it is cleared before the nodes it
        // belongs to are deleted.
        if (SelectedFileNode() == node) ClearImage();
        qDeleteAll(node->takeChildren());
        MarkEdited(node, false);
        ListDatImages(node, FilePath(node));
      }
      UpdateEditActions();
      return true;
    }
    case EditDialogs::Unsaved::Cancel: return false;
  }
  return false;
}

// Runs the work on a background job while a nested event loop keeps the window alive, and returns
// once the work has ended. Callers can thus use the result on the next line. Meanwhile other slots
// may run in the middle of the caller, which is why the handlers test Busy before they start.
void TMaster::RunJob(const QString& label, std::function<void(JobControl&)> work) {
  job_ = std::make_unique<BackgroundJob>(std::move(work));
  // Must follow the creation of the job and, below, its reset, so that the actions go off for the
  // duration and come back afterwards.
  UpdateEditActions();
  ProgressLine->setText(label);
  ProgressLine->setVisible(true);
  CancelButton->setVisible(true);
  emit jobStarted();
  job_->Start();
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(30);
  connect(&poll, &QTimer::timeout, &loop, [&] {
    // The timer polls about 33 times a second, and this lambda runs on the window's thread, so the
    // worker never touches a widget.
    const JobControl& control = job_->control();
    // Until the work has reported a total the label stands alone, which also avoids dividing by
    // zero. Whole numbers are used: 3 of 8 shows as 37%.
    if (control.total() > 0) {
      ProgressLine->setText(QStringLiteral("%1: %2%").arg(label).arg(100 * control.done() / control.total()));
    }
    if (job_->Finished()) loop.quit();
  });
  poll.start();
  loop.exec();
  // The job is waited for before it is destroyed. SaveTo relies on this, as its work holds a
  // reference to a local variable.
  job_->Wait();
  job_.reset();
  ProgressLine->setVisible(false);
  CancelButton->setVisible(false);
  UpdateEditActions();
  emit jobFinished();
}

void TMaster::MarkEdited(QTreeWidgetItem* node, bool edited) {
  QFont font = node->font(0);
  // Nothing is set when font and colour already fit. A long file refills many nodes after one
  // step, and each setter would otherwise signal a change of the item. A default brush has the
  // style NoBrush, which is how an unmarked node is recognised.
  if (font.italic() == edited && (edited == (node->foreground(0).style() != Qt::NoBrush))) return;
  font.setItalic(edited);
  node->setFont(0, font);
  node->setForeground(0, edited ? QBrush(QColor(0x9A, 0x2A, 0x00)) : QBrush());
  node->setToolTip(0, edited ? tr("Edited, not saved") : QString());
}

// Brings the file's nodes in line with the session's records and optionally selects one. True
// means that the current item changed, so the tree's own signals lead to the picture; on false the
// caller must show it again itself, as AfterStep does. Without select nothing is selected and the
// result is false.
bool TMaster::ShowSessionImages(std::optional<std::size_t> select,
                                std::optional<std::pair<std::size_t, std::size_t>> span) {
  QTreeWidgetItem* node = SessionNode();
  if (!node) return false;
  const std::vector<Content>& records = session_->records();
  const auto count = static_cast<int>(records.size());
  auto fill = [&](QTreeWidgetItem* image, int k) {
    const datfile::DatFullRecordHead& head = records[static_cast<std::size_t>(k)]->head;
    // The number shown counts from 1, while indices count from 0: record 0 of 64 by 32 reads "1
    // 64 x 32".
    image->setText(0, QString::asprintf("%d  %d x %d", k + 1, head.width, head.height));
    image->setData(0, kGroupIdRole, head.GroupId);
    image->setData(0, kImageIdRole, head.ImageId);
    MarkEdited(image, session_->IsRecordEdited(static_cast<std::size_t>(k)));
  };
  // The same number of records (a replace, a conversion, an undo of one):
  // the nodes stay and take their records' data; otherwise they are made
  // again.
  if (node->childCount() == count) {
    // The span is half open and cut to the number of records: (2, 5) refills nodes 2, 3 and 4. It
    // limits the work after a small step in a long file. Once the count differs it is ignored, as
    // positions and numbers have shifted.
    const int first = span ? static_cast<int>(std::min<std::size_t>(span->first, records.size())) : 0;
    const int end = span ? static_cast<int>(std::min<std::size_t>(span->second, records.size())) : count;
    for (int k = first; k < end; ++k) fill(node->child(k), k);
  } else {
    // The new nodes are filled while detached and added in one call, with painting off, so the
    // tree does not lay out and repaint for each image.
    TreeView1->setUpdatesEnabled(false);
    qDeleteAll(node->takeChildren());
    QList<QTreeWidgetItem*> images;
    images.reserve(count);
    for (int k = 0; k < count; ++k) {
      images.append(new QTreeWidgetItem);
      fill(images.back(), k);
    }
    node->addChildren(images);
    TreeView1->setUpdatesEnabled(true);
  }
  MarkEdited(node, session_->IsEdited());
  // Thumbnails of this file on show follow its edits, undos and saves.
  if (Grid1->isVisible() && SamePath(thumbnails_->File(), session_->path())) {
    thumbnails_->SetRecords(session_->path(), records);
  }
  if (!select || count == 0) return false;
  // The index is cut to the last record, so removing the last of ten, index 9, selects index 8.
  QTreeWidgetItem* image = node->child(std::min(static_cast<int>(*select), count - 1));
  // Must be compared before setCurrentItem, after which the two would be equal.
  const bool moved = TreeView1->currentItem() != image;
  node->setExpanded(true);
  TreeView1->setCurrentItem(image);
  TreeView1->scrollToItem(image);
  TreeView1->reportNow();
  return moved;
}

// The common end of an edit, undo or redo: the nodes touched by the last step are refreshed, the
// record at index becomes current, its picture is shown again and the actions follow. A file left
// without records has no image to show, and the middle part is skipped.
void TMaster::AfterStep(std::size_t index) {
  // An image whose node stays selected is shown again as it now is.
  if (!ShowSessionImages(index, session_->last_span())) {
    if (QTreeWidgetItem* image = SelectedImageNode(); image && image->parent() == SessionNode()) {
      TreeView1Change(TreeView1, image);
    }
  }
  UpdateEditActions();
}

// Checks the target, writes it on a worker, and lets the session take over the outcome. True means
// the edits are on disk, which ConfirmDiscard relies on before it lets a session go. The target
// may be the session's own path or another one.
bool TMaster::SaveTo(const QString& target) {
  if (!session_ || Busy()) return false;
  const QString name = QDir::toNativeSeparators(target);
  bool overwrite = false;
  // Loops because one obstacle can hide another: after consent to overwrite a changed file, the
  // check runs again with that consent and can still find the target read-only.
  for (;;) {
    const EditSession::SaveCheck check = session_->CheckSave(target, overwrite);
    if (check == EditSession::SaveCheck::Ready) break;
    if (check == EditSession::SaveCheck::ChangedOnDisk) {
      if (!Dialogs1->confirm(this, tr("%1 changed on disk since it was listed. Save over it?").arg(name))) return false;
      overwrite = true;
      continue;
    }
    // Read-only: Save as another file keeps the edits.
    if (SamePath(target, session_->path()) &&
        Dialogs1->confirm(this, tr("%1 cannot be written: the file or its folder is read-only. Save as another file?")
                                    .arg(name))) {
      // This leads back into SaveTo with another path. Whether that worked is read from the
      // session: none, or one without edits, means saved. A cancelled file dialog leaves the edits
      // and returns false.
      SaveAsClick();
      return !session_ || !session_->IsEdited();
    }
    if (!SamePath(target, session_->path())) {
      Dialogs1->inform(this, tr("%1 cannot be written: the file or its folder is read-only.").arg(name));
    }
    return false;
  }
  // The worker refers to this local directly, which holds because RunJob does not return before
  // the work has ended.
  const SaveRequest request = session_->PrepareSave(target);
  auto result = std::make_shared<SaveResult>();
  RunJob(tr("Saving %1").arg(QFileInfo(target).fileName()),
         [&request, result](JobControl& control) { *result = RunSave(request, control); });
  // Both are read before FinishSave and OpenPath, which may change the session and the tree they
  // are computed from.
  const bool moved = !SamePath(target, session_->path());
  const std::optional<std::size_t> index = IndexUnder(TreeView1->currentItem(), SessionNode());
  // Called for a failed or cancelled save as well, so the session learns of each outcome before
  // the messages are shown.
  session_->FinishSave(request, *result);
  if (!result->ok()) {
    if (result->cancelled()) {
      StatusBar1->showMessage(result->error, kMessageMs);
    } else {
      Dialogs1->inform(this, result->error);
    }
    return false;
  }
  QString message = tr("Saved %1").arg(name);
  if (session_->history_dropped()) message += tr("; the undo history was cleared (it would hold more than 512 MiB)");
  if (moved) {
    // Save as: the window goes on with the new file, where it lies.
    OpenPath(target);
  } else {
    // The nodes lose their edited marks, and the same image stays current.
    ShowSessionImages(index);
  }
  UpdateEditActions();
  // Shown last, so that no message from the steps above replaces it.
  StatusBar1->showMessage(message, kMessageMs);
  return true;
}

void TMaster::SaveClick() {
  if (!session_ || !session_->IsEdited()) return;
  SaveTo(session_->path());
}

void TMaster::SaveAsClick() {
  if (Busy()) return;
  // The edited file, or the selected one.
  if (!session_ || !SessionNode()) {
    if (!SelectedSession()) return;
  }
  const std::optional<QString> target =
      Dialogs1->pickFile(this, tr("Save as"), QLatin1String(kDatFilter), session_->path(), true);
  if (!target) return;
  // Picking the session's own path is allowed; SaveTo compares the paths and then acts as a plain
  // Save.
  SaveTo(*target);
}

void TMaster::UndoClick() {
  if (Busy() || !session_ || !session_->CanUndo()) return;
  // Undo returns the record to show, so the window jumps to the place the step concerns.
  AfterStep(session_->Undo());
}

void TMaster::RedoClick() {
  if (Busy() || !session_ || !session_->CanRedo()) return;
  AfterStep(session_->Redo());
}

void TMaster::RevertClick() {
  if (Busy() || !session_ || !session_->IsEdited()) return;
  // Taken before the revert, which may change the number of records. If no image of the edited
  // file was current, the first record is shown.
  const std::optional<std::size_t> index = IndexUnder(SelectedImageNode(), SessionNode());
  session_->Revert();
  AfterStep(index.value_or(0));
}

void TMaster::ExportClick() {
  // Several images go to a folder through ExportSelection; one image goes to a file with a name of
  // its own below.
  if (SelectedImageNodes().size() > 1) {
    ExportSelection();
    return;
  }
  QTreeWidgetItem* node = SelectedImageNodes().isEmpty() ? nullptr : SelectedImageNodes().front();
  if (!node || Busy()) return;
  const QString path = FilePath(node->parent());
  const std::uint16_t group = GroupOf(node);
  const std::uint16_t image = ImageOf(node);
  // The picture as it is now: a pending edit's, or the file's.
  std::optional<datfile::DatImage> record;
  // For the edited file the record is taken by position, so of two records with the same pair the
  // selected one is exported, with its pending edit. For any other file it is read from disk by
  // group and image. Either way a failure leaves record empty and ends in one message.
  if (session_ && SamePath(session_->path(), path)) {
    const std::optional<std::size_t> index = IndexUnder(node, SessionNode());
    const auto bytes = index ? session_->RecordBytes(*index) : std::nullopt;
    if (bytes) record = velmora::ImageOfRecord(*bytes);
  } else if (auto read = datfile::ReadDatImage(ToFsPath(path), group, image); read.ok()) {
    record = std::move(read.value);
  }
  if (!record) {
    Dialogs1->inform(this, tr("%1 cannot be read from %2").arg(PairName(group, image), node->parent()->text(0)));
    return;
  }
  const QString proposed = QDir(last_folder_).filePath(PairName(group, image) + QStringLiteral(".png"));
  std::optional<QString> target = Dialogs1->pickFile(this, tr("Export %1").arg(PairName(group, image)),
                                                     QLatin1String(kExportFilter), proposed, true);
  if (!target) return;
  // A name without .png, .bmp or .dds is written as PNG, and named so.
  std::optional<velmora::Output> output = velmora::OutputOfName(*target);
  if (!output) {
    *target += QStringLiteral(".png");
    output = velmora::Output::Png;
  }
  last_folder_ = QFileInfo(*target).absolutePath();
  // The alpha choice of the window applies here, unlike in ExportRecords, which passes a fixed
  // mode.
  const velmora::EncodedFile encoded = velmora::EncodeFile(
      *record, *output, datfile::DisplayModeFromItemIndex(AlphaBoxItemIndex()), core_.Pool());
  // The file is encoded completely in memory first, so a picture that cannot be encoded leaves the
  // target untouched.
  if (encoded.outcome != velmora::Outcome::Written) {
    Dialogs1->inform(this, tr("%1 cannot be exported: %2").arg(PairName(group, image), encoded.error));
    return;
  }
  const datfile::FileWriteResult written = datfile::WriteFileAtomically(ToFsPath(*target), encoded.bytes);
  if (!written.ok()) {
    Dialogs1->inform(this, tr("Cannot write %1: %2")
                               .arg(QDir::toNativeSeparators(*target), QString::fromStdString(written.Message())));
    return;
  }
  StatusBar1->showMessage(tr("Exported %1 to %2").arg(PairName(group, image), QDir::toNativeSeparators(*target)),
                          kMessageMs);
}

void TMaster::ReplaceClick() {
  if (!SelectedImageNode() || Busy()) return;
  const std::optional<QString> picture =
      Dialogs1->pickFile(this, tr("Replace with"), QLatin1String(kPictureFilter), last_folder_, false);
  // ReplaceWith repeats the checks, since it takes a path from any source and the dialog has let
  // time pass.
  if (picture) ReplaceWith(*picture);
}

void TMaster::ReplaceWith(const QString& picture_path) {
  if (!SelectedImageNode() || Busy()) return;
  // Opening the session may remake the nodes, so the index is looked up after this line. Should
  // the session be null, the test below catches it.
  EditSession* session = SelectedSession();
  // The selected node's own record, also of a pair the file repeats.
  const std::optional<std::size_t> index = IndexUnder(SelectedImageNode(), SessionNode());
  if (!session || !index) return;
  const std::uint16_t group = session->records()[*index]->head.GroupId;
  const std::uint16_t image = session->records()[*index]->head.ImageId;
  last_folder_ = QFileInfo(picture_path).absolutePath();
  const Content old_content = session->records()[*index];
  // A record that came from the file keeps its entry there. One that exists so far only as an edit
  // has none, and an entry is put together from its size and head.
  const datfile::DatArchiveRecord old_record =
      old_content->on_disk ? *old_content->on_disk : datfile::DatArchiveRecord{0, old_content->size(), old_content->head};
  // The worker fills these shared results and the window reads them after RunJob. If the picture
  // cannot be read, the replacement stays in its initial state.
  auto picture_error = std::make_shared<QString>();
  auto replacement = std::make_shared<velmora::Replacement>();
  RunJob(tr("Reading %1").arg(QFileInfo(picture_path).fileName()),
         [picture_path, path = session->path(), old_content, old_record, picture_error, replacement](JobControl&) {
           velmora::Picture picture = velmora::ReadPicture(picture_path);
           if (!picture.error.isEmpty()) {
             *picture_error = picture.error;
             return;
           }
           datfile::ThreadPool pool(WorkerThreads());
           *replacement = velmora::ReplacementRecord(
               picture, old_record, [&] { return ReadContent(path, *old_content); }, std::nullopt, {}, pool);
         });
  const QString pair = PairName(group, image);
  // The first cause wins: the picture could not be read, its encoding cannot be written, or making
  // the record failed.
  QString error = !picture_error->isEmpty() ? *picture_error
                  : !replacement->not_writable.isEmpty() ? replacement->not_writable
                                                          : replacement->record.error;
  if (!error.isEmpty()) {
    Dialogs1->inform(this, tr("%1 not replaced by %2: %3").arg(pair, QDir::toNativeSeparators(picture_path), error));
    return;
  }
  // An equal picture adds no step, so the file is not marked as edited for nothing.
  if (replacement->same) {
    StatusBar1->showMessage(tr("%1 already holds that picture: nothing changed").arg(pair), kMessageMs);
    return;
  }
  session->Replace(*index, std::move(replacement->record.bytes), tr("Replace %1").arg(pair));
  AfterStep(*index);
  StatusBar1->showMessage(tr("Replaced %1 as %2 (not saved yet)").arg(pair, replacement->record.report), kMessageMs);
}

void TMaster::RemoveClick() {
  if (SelectedImageNodes().isEmpty() || Busy()) return;
  EditSession* session = SelectedSession();
  const std::vector<std::size_t> indices = SelectedIndices();
  if (!session || indices.empty()) return;
  const datfile::DatFullRecordHead& head = session->records()[indices.front()]->head;
  if (indices.size() == 1) {
    // The name is built from head before Remove runs, and head must not be used afterwards, as its
    // record is gone from the session.
    session->Remove(indices.front(), tr("Remove %1").arg(PairName(head.GroupId, head.ImageId)));
  } else {
    session->RemoveMany(indices, tr("Remove %1 images").arg(indices.size()));
  }
  // The picture on show belongs to a removed record, so it is cleared first. The same position
  // then holds the record that moved up: after removing 2 and 3, index 2 shows the former record
  // 4. Past the end ShowSessionImages takes the last one.
  ClearImage();
  AfterStep(indices.front());
}

void TMaster::AddClick() {
  if (!SelectedFileNode() || Busy()) return;
  const QStringList pictures =
      Dialogs1->pickFiles(this, tr("Add images from"), QLatin1String(kPictureFilter), last_folder_);
  if (!pictures.isEmpty()) AddPictures(pictures);
}

// Converts the selected images, or the whole file when no image is selected, on a worker and as
// one step. Records that fail are kept unchanged and counted, where FlipClick would give up the
// entire flip.
void TMaster::ConvertClick() {
  if (!SelectedFileNode() || Busy()) return;
  EditSession* session = SelectedSession();
  if (!session) return;
  const std::vector<std::size_t> selected = SelectedIndices();
  const QString what = selected.size() == 1 ? PairName(session->records()[selected.front()]->head.GroupId,
                                                       session->records()[selected.front()]->head.ImageId)
                       : selected.size() > 1 ? tr("%1 images").arg(selected.size())
                                             : SessionNode()->text(0);
  const std::optional<EditDialogs::ConvertChoice> choice = Dialogs1->askConvert(this, what);
  if (!choice) return;
  // The images selected, or every record of the file not already in the
  // encoding (decoding and encoding it again would only lose more).
  std::vector<std::size_t> chosen;
  if (!selected.empty()) {
    // Selected images are passed on even if they already have the encoding; the filter applies to
    // whole files.
    chosen = selected;
  } else {
    for (std::size_t k = 0; k < session->records().size(); ++k) {
      if (velmora::EncodingOfHead(session->records()[k]->head) != choice->encoding) chosen.push_back(k);
    }
  }
  std::vector<Content> contents;
  for (const std::size_t k : chosen) contents.push_back(session->records()[k]);
  struct Converted {
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> records;
    int kept = 0;
    bool cancelled = false;
    bool too_large = false;
  };
  // The window reads these results after RunJob has returned. On cancel or too much memory the
  // records gathered so far are thrown away with it.
  auto converted = std::make_shared<Converted>();
  RunJob(tr("Converting %1 to %2").arg(what, velmora::EncodingText(choice->encoding)),
         [path = session->path(), chosen, contents, wanted = *choice, converted, hold = ConvertHoldBytes](JobControl& control) {
           datfile::ThreadPool pool(WorkerThreads());
           const velmora::BlockSettings blocks{wanted.quality, 0};
           std::size_t held = 0;
           for (std::size_t n = 0; n < contents.size(); ++n) {
             if (control.Cancelled()) {
               converted->cancelled = true;
               return;
             }
             control.Progress(static_cast<std::int64_t>(n), static_cast<std::int64_t>(contents.size()));
             const auto bytes = ReadContent(path, *contents[n]);
             velmora::ConvertedRecord record =
                 bytes ? velmora::ConvertRecord(*bytes, wanted.encoding, blocks, pool) : velmora::ConvertedRecord{};
             // A record that cannot be converted stays as it is, as in
             // velmora-dat convert.
             if (!bytes || !record.error.isEmpty()) {
               // Counts unreadable records as well as those that cannot be converted; the closing
               // message names the number.
               ++converted->kept;
               continue;
             }
             held += record.bytes.size();
             // The new records stay in memory until Save, so their sum is limited. Going over it
             // stops the work before this record is kept.
             if (held > hold) {
               converted->too_large = true;
               return;
             }
             converted->records.emplace_back(chosen[n], std::move(record.bytes));
           }
         });
  if (converted->cancelled) {
    StatusBar1->showMessage(tr("Convert cancelled: nothing changed"), kMessageMs);
    return;
  }
  if (converted->too_large) {
    // velmora-dat convert streams the file record by record.
    Dialogs1->inform(this, tr("Converting %1 would hold more than %2 MiB of new records in memory until Save: "
                              "nothing changed. velmora-dat convert converts a file of any size into a new one.")
                               .arg(what)
                               .arg(ConvertHoldBytes >> 20));
    return;
  }
  // Both are read before the list is moved into the session, which leaves it in an unspecified
  // state.
  const std::size_t count = converted->records.size();
  const std::size_t first = count > 0 ? converted->records.front().first : 0;
  session->ReplaceMany(std::move(converted->records),
                       tr("Convert %1 to %2").arg(what, velmora::EncodingText(choice->encoding)));
  if (selected.size() > 1) {
    SelectRecords(selected, IndexUnder(SelectedImageNode(), SessionNode()).value_or(selected.front()));
  } else {
    // With one image or none selected. If the file node is current there is no image index, and
    // the first converted record is shown instead.
    AfterStep(IndexUnder(SelectedImageNode(), SessionNode()).value_or(first));
  }
  QString message = tr("%1 records converted to %2 (not saved yet)").arg(count).arg(velmora::EncodingText(choice->encoding));
  if (converted->kept > 0) message += tr(", %1 kept as they were").arg(converted->kept);
  StatusBar1->showMessage(message, kMessageMs);
}

void TMaster::ExportAllClick() {
  QTreeWidgetItem* file = SelectedFileNode();
  if (!file || Busy()) return;
  const QString path = FilePath(file);
  const std::optional<EditDialogs::ExportAllChoice> choice =
      Dialogs1->askExportAll(this, last_folder_.isEmpty() ? QDir(res_data_dir_).absolutePath() : last_folder_);
  if (!choice) return;
  // The records as the window shows them: the edited file with its pending
  // edits, any other file as on disk (listed on the worker: a large file's
  // heads take a while).
  const bool edited = session_ && SamePath(session_->path(), path);
  // The records are copied, so the export works on the state at this moment. The last argument
  // asks for a manifest, which a whole file gets and a selection does not.
  ExportRecords(path, file->text(0), edited, edited ? session_->records() : std::vector<Content>{}, *choice, true);
}

// Writes records as picture files into a folder on a worker, then reports. With edited set the
// given records are the source; otherwise they are ignored and the worker lists the file itself.
// Messages are gathered during the work and shown afterwards, as the worker must not open dialogs.
void TMaster::ExportRecords(const QString& path, const QString& label, bool edited, std::vector<Content> records,
                            const EditDialogs::ExportAllChoice& choice, bool manifest) {
  last_folder_ = choice.folder;
  struct Exported {
    ExportReport report;
    QStringList messages;
  };
  auto outcome = std::make_shared<Exported>();
  const QString folder = choice.folder;
  const ExportOptions options{choice.output, datfile::DisplayMode::Both, manifest};
  RunJob(tr("Exporting %1").arg(label), [path, folder, options, edited, records, outcome](JobControl& control) {
    std::unique_ptr<ExportSource> source;
    if (edited) {
      source = std::make_unique<RecordsExportSource>(path, records);
    } else {
      auto on_disk = std::make_unique<FileExportSource>(path);
      const datfile::DatStatus listed = on_disk->listing_status();
      // A listing cut off in the middle of a record head is accepted and used as far as it goes.
      // Any other fault ends the work, and setting stopped makes the end of this method treat it
      // as a failure.
      if (listed != datfile::DatStatus::Ok && listed != datfile::DatStatus::TruncatedRecordHead) {
        outcome->report.stopped = true;
        outcome->messages << Text(datfile::DatStatusText(listed));
        return;
      }
      source = std::move(on_disk);
    }
    const std::vector<datfile::DatImageEntry>& entries = source->entries();
    ExportHooks hooks;
    // The return value tells the export whether to go on, so a cancel request takes effect at the
    // next progress call.
    hooks.progress = [&control](std::size_t done, std::size_t total) {
      control.Progress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
      return !control.Cancelled();
    };
    hooks.outcome = [&](const ExportOutcome& taken) {
      const datfile::DatImageEntry& entry = entries[taken.record];
      const QString pair = PairName(entry.GroupId, entry.ImageId) + QStringLiteral(": ");
      switch (taken.kind) {
        case ExportOutcome::Kind::Written:
        case ExportOutcome::Kind::Cancelled: break;
        case ExportOutcome::Kind::Skipped:
          // Where the record could not be read, the status gives the reason; otherwise why does. A
          // record skipped with neither adds no message.
          if (taken.read_status != datfile::DatStatus::Ok) {
            outcome->messages << pair + Text(datfile::DatStatusText(taken.read_status));
          } else if (!taken.why.isEmpty()) {
            outcome->messages << pair + taken.why;
          }
          break;
        // This concerns the file and not one record, so the message carries no pair.
        case ExportOutcome::Kind::FileFault:
          outcome->messages << Text(datfile::DatStatusText(taken.read_status));
          break;
        case ExportOutcome::Kind::WriteFailed:
          outcome->messages << taken.file_name + QStringLiteral(": cannot write: ") + taken.why;
          break;
      }
    };
    datfile::ThreadPool pool(WorkerThreads());
    outcome->report = ExportAll(*source, folder, options, hooks, pool);
  });
  const ExportReport& report = outcome->report;
  QStringList failures = outcome->messages;
  if (!report.folder_error.isEmpty()) failures << folder + QStringLiteral(": ") + report.folder_error;
  if (!report.manifest_error.isEmpty()) failures << tr("manifest.json not written: ") + report.manifest_error;
  if (!report.sync_error.isEmpty()) failures << folder + QStringLiteral(": cannot write: ") + report.sync_error;
  // A cancelled export is recognised by its last outcome. An empty list, as when listing failed,
  // must not reach back().
  const bool cancelled = !report.outcomes.empty() && report.outcomes.back().kind == ExportOutcome::Kind::Cancelled;
  QString summary = SummaryText(report);
  if (cancelled) summary += tr("; cancelled, the files written so far stay");
  StatusBar1->showMessage(summary, kMessageMs);
  // A stop caused by Cancel is no failure. Skipped pictures alone do not open the dialog either,
  // the summary covers them; but when something did fail, their messages are listed along with it.
  const bool failed = (report.stopped && !cancelled) || !report.folder_error.isEmpty() ||
                      !report.manifest_error.isEmpty() || !report.sync_error.isEmpty();
  if (failed && !failures.isEmpty()) Dialogs1->inform(this, failures.join(u'\n'));
}

// The picture that would replace the one on show: the first usable one, while DroppedPictures
// takes them all for the tree. An empty string means the drop is refused, also when no image is
// selected or its encoding is unknown.
QString TMaster::DroppedPicture(const QMimeData* mime) const {
  if (!mime || !mime->hasUrls() || !SelectedImageNode() || shown_.encoding == datfile::ImageEncoding::Unknown) {
    return QString();
  }
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile() && IsPictureFile(url.toLocalFile())) return url.toLocalFile();
  }
  return QString();
}

void TMaster::closeEvent(QCloseEvent* event) {
  if (Busy()) {
    // The work's own Cancel ends it; closing meanwhile would lose its outcome.
    StatusBar1->showMessage(tr("Wait for the work under way, or Cancel it"), kMessageMs);
    event->ignore();
    return;
  }
  // Cancelling the question, or choosing Save and having the save fail, keeps the window open with
  // its edits.
  if (!ConfirmDiscard()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace velmora
