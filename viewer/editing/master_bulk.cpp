// TMaster's work on several images at once and on what each image is: the
// selection's actions (flip, move, sort, properties), adding several
// pictures, a new file, Button3's menu and the keys. What an edit decides is
// the workbench's (record_edits.h), as for velmora-dat; EditSession makes
// each one step.
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <set>

#include "datfile/byte_source.h"
#include "datfile/dat_edit.h"
#include "datfile/flip.h"
#include "viewer/editing/edit_common.h"
#include "viewer/editing/keys_help.h"
#include "viewer/editing/properties_panel.h"
#include "viewer/window/delayed_tree.h"
#include "viewer/window/master.h"
#include "workbench/host_path.h"
#include "workbench/record_edits.h"
#include "workbench/records.h"

namespace velmora {
namespace {

// "3-1" for one record, "3 images" for more.
QString Subject(const EditSession& session, const std::vector<std::size_t>& indices) {
  // The indices are positions in the session's present order, so callers build this text before
  // they apply an edit that moves records. An empty list would give "0 images"; the callers return
  // before that.
  if (indices.size() == 1) {
    const datfile::DatFullRecordHead& head = session.records()[indices.front()]->head;
    return PairName(head.GroupId, head.ImageId);
  }
  return QObject::tr("%1 images").arg(indices.size());
}

// Where each record of the old order went: place[k] is the new index of the
// record that was at k.
std::vector<std::size_t> Places(const std::vector<std::size_t>& order, std::size_t count) {
  // Inverts the order, where order[p] is the old index of the record now at p. Order {2, 0, 1}
  // gives {1, 2, 0}: old record 0 sits at 1, old record 2 at 0. Starting from the identity makes
  // an empty order mean that nothing moved, as after an edit of heads alone.
  std::vector<std::size_t> place(count);
  for (std::size_t k = 0; k < count; ++k) place[k] = k;
  for (std::size_t p = 0; p < order.size(); ++p) place[order[p]] = p;
  return place;
}

// A GROUP or IMAGE number as typed.
std::optional<std::uint16_t> ParseNumber(const QString& text) {
  // The range is checked before the cast, which would otherwise turn 65536 into 0. Empty text or
  // text that is no number leaves ok false and gives nullopt, so a caller can tell it from a typed
  // 0.
  bool ok = false;
  const uint value = text.trimmed().toUInt(&ok);
  if (!ok || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// Makes the actions and the properties panel, then connects the selection to both.
// UpdateEditActions runs last because it skips these actions while FlipHorizontalAction is null;
// after this call it sets their enabled state too.
void TMaster::CreateBulkActions() {
  FlipHorizontalAction = NewAction("FlipHorizontalAction", tr("Flip horizontally"),
                                   {QKeySequence(Qt::SHIFT | Qt::Key_H)}, [this] { FlipClick(true); });
  FlipVerticalAction = NewAction("FlipVerticalAction", tr("Flip vertically"), {QKeySequence(Qt::SHIFT | Qt::Key_V)},
                                 [this] { FlipClick(false); });
  MoveUpAction = NewAction("MoveUpAction", tr("Move up"), {QKeySequence(Qt::ALT | Qt::Key_Up)}, [this] { MoveClick(-1); });
  MoveDownAction = NewAction("MoveDownAction", tr("Move down"), {QKeySequence(Qt::ALT | Qt::Key_Down)},
                             [this] { MoveClick(1); });
  SortAction = NewAction("SortAction", tr("Sort by group and image"), {}, [this] { SortClick(); });
  // Qt reports the keypad's Enter and the main Return key as different keys, so both are bound.
  PropertiesAction = NewAction("PropertiesAction", tr("Properties"),
                               {QKeySequence(Qt::ALT | Qt::Key_Enter), QKeySequence(Qt::ALT | Qt::Key_Return)},
                               [this] { PropertiesClick(); });
  NewFileAction = NewAction("NewFileAction", tr("New file..."), {QKeySequence(Qt::CTRL | Qt::Key_N)},
                            [this] { NewFileClick(); });
  KeysAction = NewAction("KeysAction", tr("Keys"), {QKeySequence(Qt::Key_F1)}, [this] { KeysClick(); });

  // Right of the picture, in the splitter: the buttons above keep their
  // places, the picture's panel gives up the width.
  Properties1 = new PropertiesPanel;
  Splitter1->addWidget(Properties1);
  // Index 2 is the panel, after the tree and the picture. With stretch 0 it does not take part in
  // sharing out extra width when the window grows.
  Splitter1->setStretchFactor(2, 0);
  Properties1->hide();
  // The field crosses as an int; ApplyProperty casts it back to the enum.
  connect(Properties1, &PropertiesPanel::edited, this,
          [this](PropertiesPanel::Field field, const QString& text) { ApplyProperty(static_cast<int>(field), text); });
  // Ctrl+click can change the selected set in ways the current item alone does not tell, so the
  // count, the actions and the panel follow this signal, besides the currentItemChanged connection
  // made in CreateEditActions.
  connect(TreeView1, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  UpdateEditActions();
}

// Must run after the actions exist: MainMenu skips null ones, and this menu is filled once, not
// each time it opens. Only the enabled states and texts are refreshed on opening.
void TMaster::CreateMainMenu() {
  QMenu* menu = MainMenu();
  // The menu is handed from the window to the button, which then deletes it. The flags are passed
  // along because setParent without them would clear the popup window type and turn the menu into
  // an ordinary child widget.
  menu->setParent(Button3, menu->windowFlags());
  Button3->setMenu(menu);
  connect(menu, &QMenu::aboutToShow, this, [this] {
    UpdateEditActions();
    UpdatePlayActions();
  });
}

// The actions each section of the menu and of the keys lists.
QList<KeySection> TMaster::MenuSections() const {
  // The list is built from the member pointers as they stand at the call, so an action not yet
  // created appears as null. MainMenu and the keys table both skip such entries. An action added
  // here shows in both places.
  return {
      {tr("File"), {OpenAction, NewFileAction, SaveAction, SaveAsAction, RevertAction, AddAction, ExportAllAction,
                    SortAction}},
      {tr("Edit"), {UndoAction, RedoAction, ExportAction, ReplaceAction, RemoveAction, ConvertAction,
                    FlipHorizontalAction, FlipVerticalAction, MoveUpAction, MoveDownAction, PropertiesAction}},
      {tr("View"), {FitAction, ActualSizeAction, ZoomInAction, ZoomOutAction, BackgroundAction, ThumbnailsAction,
                    KeysAction}},
      {tr("Play"), {PlayAction, StopAction, PreviousFrameAction, NextFrameAction, FirstFrameAction, LastFrameAction,
                    SlowerAction, FasterAction, PlacementAction, ExportAnimationAction, ImportAnimationAction}},
  };
}

QMenu* TMaster::MainMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("MainMenu"));
  for (const auto& [title, actions] : MenuSections()) {
    menu->addSection(title);
    for (QAction* action : actions) {
      if (action) menu->addAction(action);
    }
  }
  return menu;
}

QString TMaster::KeysText() const {
  // Gestures are not QActions, so their keys cannot be read from anywhere and are written out by
  // hand; a changed gesture has to be changed here too. The keys come first in each pair, the
  // description second.
  const QList<std::pair<QString, QString>> gestures = {
      {tr("Ctrl+click"), tr("select one more image, or one fewer")},
      {tr("Shift+click, Shift+Up, Shift+Down"), tr("select a run of images")},
      {tr("Ctrl+A"), tr("select every image of the file")},
      {tr("Ctrl+wheel"), tr("zoom about the cursor")},
      {tr("Drag, arrows on the picture"), tr("move a picture larger than the panel")},
      {tr("Pictures dropped on the tree"), tr("added to the file (on the picture: one replaces it)")},
      {tr("Ctrl+F"), tr("the search bar above the tree")},
      {tr("Ctrl+K"), tr("Compare with...: the selected file against another; Tab on a changed image shows A, B, "
                        "their difference")},
  };
  // The qualified name is needed: inside the class, plain KeysText would find this member, which
  // takes no arguments.
  return velmora::KeysText(MenuSections(), gestures);
}

void TMaster::KeysClick() { Dialogs1->showKeys(this, KeysText()); }

QList<QTreeWidgetItem*> TMaster::SelectedImageNodes() const {
  // When nothing is selected the current image stands in, so an action on "the selection" still
  // has a target. If the current item is a file or the root, the list stays empty.
  QList<QTreeWidgetItem*> nodes = TreeView1->selectedImages();
  if (nodes.isEmpty() && SelectedImageNode()) nodes.append(SelectedImageNode());
  return nodes;
}

// Positions of the selected images within the edited file. Callers run SelectedSession first,
// since that may open another session and make the nodes again; indices taken earlier would refer
// to the old one. Without a session the result is empty, and a position past the session's records
// is dropped, so callers can index records() directly.
std::vector<std::size_t> TMaster::SelectedIndices() const {
  std::vector<std::size_t> indices;
  const QTreeWidgetItem* file = SessionNode();
  for (const QTreeWidgetItem* node : SelectedImageNodes()) {
    if (const auto index = IndexUnder(node, file); index && session_ && *index < session_->records().size()) {
      indices.push_back(*index);
    }
  }
  return indices;
}

void TMaster::SelectRecords(const std::vector<std::size_t>& indices, std::size_t current) {
  // This comes first because it may delete and remake the nodes and moves the current item, which
  // resets a multiple selection. Node pointers are therefore fetched afterwards. Both arguments
  // are positions after the edit, not before it.
  AfterStep(current);
  QTreeWidgetItem* file = SessionNode();
  // With fewer than two records the current item set by AfterStep is already the whole selection.
  if (!file || indices.size() < 2) return;
  QList<QTreeWidgetItem*> nodes;
  for (const std::size_t k : indices) {
    if (k < static_cast<std::size_t>(file->childCount())) nodes.append(file->child(static_cast<int>(k)));
  }
  TreeView1->selectAlso(nodes);
}

void TMaster::SelectionChanged() {
  const qsizetype count = SelectedImageNodes().size();
  SelectionStatus->setText(tr("%1 images selected").arg(count));
  SelectionStatus->setVisible(count > 1);
  UpdateEditActions();
  UpdateProperties();
}

void TMaster::UpdateProperties() {
  // A hidden panel is not filled, which spares reading a file's heads on each click.
  // PropertiesClick calls this again once the panel is shown.
  if (!Properties1 || !Properties1->isVisible()) return;
  const QList<QTreeWidgetItem*> nodes = SelectedImageNodes();
  // The current image is the one described; the first selected image takes its place when the
  // current item is no image.
  QTreeWidgetItem* shown = SelectedImageNode() ? SelectedImageNode() : nodes.isEmpty() ? nullptr : nodes.front();
  if (!shown) {
    Properties1->Show(std::nullopt);
    return;
  }
  QTreeWidgetItem* file = shown->parent();
  const QString path = FilePath(file);
  // The heads as they will be saved for the edited file, as on disk for
  // any other (read once per state of the file).
  std::vector<datfile::HeadFields> fields;
  std::vector<std::pair<datfile::DatFullRecordHead, std::int64_t>> heads;
  if (session_ && SamePath(session_->path(), path)) {
    for (const Content& record : session_->records()) heads.emplace_back(record->head, record->size());
  } else {
    // The stamp is taken before the file is read, so a change made during the read differs from
    // the kept stamp next time and leads to another read. A file that cannot be opened is kept
    // with no records, and the panel then goes blank below.
    const FileStamp stamp = FileStamp::Of(path);
    if (shown_heads_.path != path || !(shown_heads_.stamp == stamp)) {
      shown_heads_ = {path, stamp, {}};
      if (const auto source = datfile::OpenFileSource(ToFsPath(path))) {
        shown_heads_.records = datfile::ReadDatArchive(*source).value.records;
      }
    }
    for (const datfile::DatArchiveRecord& record : shown_heads_.records) heads.emplace_back(record.head, record.size);
  }
  const auto index = static_cast<std::size_t>(file->indexOfChild(shown));
  // The tree may list more images than the heads just read, for example when the file shrank since
  // it was listed. The panel is cleared instead of showing another record's values.
  if (index >= heads.size()) {
    Properties1->Show(std::nullopt);
    return;
  }
  fields.reserve(heads.size());
  // The heads of the whole file are converted, not just the selected ones, because the warnings
  // are worked out from the file's fields together with the selected positions.
  for (const auto& [head, size] : heads) fields.push_back(datfile::HeadFieldsOf(head));
  std::vector<std::size_t> selected;
  for (const QTreeWidgetItem* node : nodes) {
    if (const auto k = IndexUnder(node, file); k && *k < heads.size()) selected.push_back(*k);
  }
  const datfile::DatFullRecordHead& head = heads[index].first;
  // With several images selected the values are still those of the one shown, and the first number
  // tells how many are selected. It is at least 1, since an image shown counts even if the
  // selection yields no index.
  Properties1->Show(PropertiesPanel::Shown{static_cast<int>(std::max<std::size_t>(selected.size(), 1)), head.GroupId,
                                           head.ImageId, head.OffsetX, head.OffsetY, head.width, head.height,
                                           EncodingText(EncodingOfHead(head)), heads[index].second,
                                           GameLimitWarnings(fields, selected)});
}

void TMaster::PropertiesClick() {
  if (Properties1->isHidden()) {
    // Its width taken from the picture's panel, the tree's kept.
    QList<int> sizes = Splitter1->sizes();
    Properties1->show();
    constexpr int kWidth = 240;
    if (sizes.size() == 3) {
      sizes[1] = std::max(1, sizes[1] - kWidth - Splitter1->handleWidth());
      sizes[2] = kWidth;
      Splitter1->setSizes(sizes);
    }
  }
  UpdateProperties();
  Properties1->Focus();
}

// One edited field becomes a PropertyChange, EditProperties works out the new heads and the new
// order, and the session takes both as one step. On each way out without a change after the text
// is parsed, UpdateProperties fills the panel from the records again, so refused text does not
// stay.
void TMaster::ApplyProperty(int field, const QString& text) {
  if (Busy() || SelectedImageNodes().isEmpty()) return;
  // SelectedSession may ask about unsaved edits and return null, and it may remake the nodes, so
  // the indices are taken after it.
  EditSession* session = SelectedSession();
  const std::vector<std::size_t> indices = SelectedIndices();
  if (!session || indices.empty()) return;
  PropertyChange change;
  QString name;
  switch (static_cast<PropertiesPanel::Field>(field)) {
    case PropertiesPanel::Field::Group:
    case PropertiesPanel::Field::Image: {
      const bool group = static_cast<PropertiesPanel::Field>(field) == PropertiesPanel::Field::Group;
      name = group ? tr("Group") : tr("Image");
      const std::optional<std::uint16_t> number = ParseNumber(text);
      if (!number) {
        Dialogs1->inform(this, tr("%1 takes a number from 0 to 65535, not '%2'").arg(name, text));
        UpdateProperties();
        return;
      }
      (group ? change.group : change.image) = number;
      break;
    }
    case PropertiesPanel::Field::OffsetX:
    case PropertiesPanel::Field::OffsetY: {
      const bool x = static_cast<PropertiesPanel::Field>(field) == PropertiesPanel::Field::OffsetX;
      name = x ? tr("OffsetX") : tr("OffsetY");
      // As the message below spells out, the signs are not symmetric: +4 moves by four, while -4
      // sets the offset to minus four. Moving down by four is written -=4.
      const std::optional<OffsetChange> offset = ParseOffsetChange(text);
      if (!offset) {
        Dialogs1->inform(this, tr("%1 takes a number (12, -12) or a move (+4, +=4, -=4), not '%2'").arg(name, text));
        UpdateProperties();
        return;
      }
      (x ? change.x : change.y) = *offset;
      break;
    }
  }
  PropertyEdit edit = EditProperties(session->Fields(), indices, change, false);
  // The first call refuses a repeated pair and reports it in edit.repeat; the second allows it
  // after the question. If the answer is no, edit keeps its error and its repeat flag, so the next
  // block returns without a second message.
  if (edit.repeat &&
      Dialogs1->confirm(this, tr("%1. The game finds only the first record of a pair: write it anyway?").arg(edit.error))) {
    edit = EditProperties(session->Fields(), indices, change, true);
  }
  if (!edit.error.isEmpty()) {
    if (!edit.repeat) Dialogs1->inform(this, tr("%1 not changed: %2").arg(Subject(*session, indices), edit.error));
    UpdateProperties();
    return;
  }
  // No head differs from what is stored, so no step is added to the undo history.
  if (edit.heads.empty()) {
    UpdateProperties();
    return;
  }
  const QString what = tr("%1 of %2").arg(name, Subject(*session, indices));
  // The current position and the count are read before EditRecords, because Places maps from the
  // old order to the new one. Read afterwards, they would already describe the moved records.
  const std::optional<std::size_t> current = IndexUnder(SelectedImageNode(), SessionNode());
  const std::size_t count = session->records().size();
  session->EditRecords(edit.heads, edit.order, what);
  const std::vector<std::size_t> place = Places(edit.order, count);
  std::vector<std::size_t> moved;
  for (const std::size_t k : indices) moved.push_back(place[k]);
  // The same records stay selected where they now lie. If the current item was no image of this
  // file, the first of the selected indices becomes current.
  SelectRecords(moved, place[current.value_or(indices.front())]);
  StatusBar1->showMessage(tr("%1 changed (not saved yet)").arg(what), kMessageMs);
}

// A step of -1 moves the selected records towards the start of the file, 1 towards its end. An
// edit refused by MoveSelection is reported in the status bar, so a repeated key press does not
// open dialogs.
void TMaster::MoveClick(int step) {
  if (Busy() || SelectedImageNodes().isEmpty()) return;
  EditSession* session = SelectedSession();
  const std::vector<std::size_t> indices = SelectedIndices();
  if (!session || indices.empty()) return;
  const OrderEdit edit = MoveSelection(session->Fields(), indices, step);
  if (!edit.error.isEmpty()) {
    StatusBar1->showMessage(tr("Not moved: %1").arg(edit.error), kMessageMs);
    return;
  }
  if (edit.order.empty()) return;
  const std::optional<std::size_t> current = IndexUnder(SelectedImageNode(), SessionNode());
  const std::size_t count = session->records().size();
  // Empty heads mean that the records change places and nothing else. The text is built before the
  // call runs, while the indices still fit the old order.
  session->EditRecords({}, edit.order, (step < 0 ? tr("Move up %1") : tr("Move down %1")).arg(Subject(*session, indices)));
  const std::vector<std::size_t> place = Places(edit.order, count);
  std::vector<std::size_t> moved;
  for (const std::size_t k : indices) moved.push_back(place[k]);
  SelectRecords(moved, place[current.value_or(indices.front())]);
}

void TMaster::SortClick() {
  // A file is enough here, no image need be selected, because the whole file is sorted.
  if (Busy() || !SelectedFileNode()) return;
  EditSession* session = SelectedSession();
  if (!session) return;
  const OrderEdit edit = SortOrder(session->Fields());
  if (!edit.error.isEmpty()) {
    Dialogs1->inform(this, tr("Not sorted: %1").arg(edit.error));
    return;
  }
  if (edit.order.empty()) {
    StatusBar1->showMessage(tr("The records are already in order of group and image"), kMessageMs);
    return;
  }
  const std::vector<std::size_t> indices = SelectedIndices();
  const std::optional<std::size_t> current = IndexUnder(SelectedImageNode(), SessionNode());
  const std::size_t count = session->records().size();
  session->EditRecords({}, edit.order, tr("Sort %1").arg(SessionNode()->text(0)));
  const std::vector<std::size_t> place = Places(edit.order, count);
  std::vector<std::size_t> moved;
  for (const std::size_t k : indices) moved.push_back(place[k]);
  // With the file itself current there is no image to return to. AfterStep would select one, so
  // the nodes are refreshed with no selection and the actions updated separately.
  if (current) {
    SelectRecords(moved, place[*current]);
  } else {
    ShowSessionImages(std::nullopt);
    UpdateEditActions();
  }
  StatusBar1->showMessage(tr("Sorted by group and image (not saved yet)"), kMessageMs);
}

// Flips the selected records all together or not at all: heads are checked first, a worker then
// makes the new records in memory, and the session receives them in one step only if none failed.
void TMaster::FlipClick(bool horizontal) {
  if (Busy() || SelectedImageNodes().isEmpty()) return;
  EditSession* session = SelectedSession();
  const std::vector<std::size_t> indices = SelectedIndices();
  if (!session || indices.empty()) return;
  const datfile::FlipDirection direction =
      horizontal ? datfile::FlipDirection::Horizontal : datfile::FlipDirection::Vertical;
  // What cannot be flipped is known from the heads: then nothing is.
  QStringList refused;
  for (const std::size_t k : indices) {
    const datfile::DatFullRecordHead& head = session->records()[k]->head;
    if (const auto support = datfile::FlipSupport(EncodingOfHead(head)); support != datfile::FlipStatus::Ok) {
      refused << PairName(head.GroupId, head.ImageId) + QStringLiteral(": ") + Text(datfile::FlipStatusText(support));
    }
  }
  if (!refused.isEmpty()) {
    Dialogs1->inform(this, tr("Nothing flipped:\n%1").arg(refused.join(u'\n')));
    return;
  }
  // The worker gets its own list of contents, taken before it starts, and does not touch the
  // session.
  std::vector<Content> contents;
  for (const std::size_t k : indices) contents.push_back(session->records()[k]);
  struct Flipped {
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> records;
    std::vector<datfile::FlipMethod> methods;
    QStringList errors;
    bool cancelled = false;
    bool too_large = false;
  };
  // Shared between the worker and this method. RunJob returns after the work has ended, so the
  // fields can be read below without a lock.
  auto flipped = std::make_shared<Flipped>();
  RunJob(tr("Flipping %1").arg(Subject(*session, indices)),
         [path = session->path(), indices, contents, direction, flipped, hold = ConvertHoldBytes](JobControl& control) {
           datfile::ThreadPool pool(WorkerThreads());
           std::size_t held = 0;
           for (std::size_t n = 0; n < contents.size(); ++n) {
             // Cancelling takes effect between records; the one being flipped is finished first.
             if (control.Cancelled()) {
               flipped->cancelled = true;
               return;
             }
             control.Progress(static_cast<std::int64_t>(n), static_cast<std::int64_t>(contents.size()));
             const datfile::DatFullRecordHead& head = contents[n]->head;
             const auto bytes = ReadContent(path, *contents[n]);
             // A record that cannot be read or flipped is noted and the loop goes on, so the
             // dialog can name each one that failed. One such error is enough to discard the whole
             // result afterwards.
             FlipResult result = bytes ? FlipRecordBytes(*bytes, direction, pool) : FlipResult{{}, {}, QStringLiteral("cannot be read")};
             if (!result.error.isEmpty()) {
               flipped->errors << PairName(head.GroupId, head.ImageId) + QStringLiteral(": ") + result.error;
               continue;
             }
             // Counts the new records' bytes, which stay in memory until the file is saved. The
             // limit is tested before the record is kept, and reaching it exactly is still
             // allowed. The message shows it in MiB: a limit of 536870912 bytes shifted right by
             // 20 reads as 512.
             held += result.bytes.size();
             if (held > hold) {
               flipped->too_large = true;
               return;
             }
             flipped->methods.push_back(result.method);
             flipped->records.emplace_back(indices[n], std::move(result.bytes));
           }
         });
  if (flipped->cancelled) {
    StatusBar1->showMessage(tr("Flip cancelled: nothing changed"), kMessageMs);
    return;
  }
  if (flipped->too_large || !flipped->errors.isEmpty()) {
    Dialogs1->inform(this, flipped->too_large
                               ? tr("Flipping %1 would hold more than %2 MiB of new records in memory until Save: nothing "
                                    "changed. velmora-dat flip flips a file of any size into a new one.")
                                     .arg(Subject(*session, indices))
                                     .arg(ConvertHoldBytes >> 20)
                               : tr("Nothing flipped:\n%1").arg(flipped->errors.join(u'\n')));
    return;
  }
  const QString what = tr("Flip %1 %2").arg(Subject(*session, indices), DirectionText(direction));
  // A flip keeps each record at its position, so the old indices serve for selecting again and no
  // Places mapping is needed.
  const std::optional<std::size_t> current = IndexUnder(SelectedImageNode(), SessionNode());
  session->ReplaceMany(std::move(flipped->records), what);
  SelectRecords(indices, current.value_or(indices.front()));
  StatusBar1->showMessage(tr("%1: %2 (not saved yet)").arg(what, FlipMethodsText(flipped->methods)), kMessageMs);
}

// Keeps the order of the drop. Remote addresses and files that are no pictures are passed over,
// and a drop without addresses gives an empty list, which AddPictures ignores.
QStringList TMaster::DroppedPictures(const QMimeData* mime) {
  QStringList pictures;
  if (!mime || !mime->hasUrls()) return pictures;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile() && IsPictureFile(url.toLocalFile())) pictures << url.toLocalFile();
  }
  return pictures;
}

// Pairs are settled first on the window's side, where questions can be asked; the worker then
// reads and encodes each picture for its pair, and InsertMany adds the results as one step.
void TMaster::AddPictures(const QStringList& paths) {
  if (paths.isEmpty() || !SelectedFileNode() || Busy()) return;
  EditSession* session = SelectedSession();
  if (!session) return;
  const QString file_name = SessionNode()->text(0);
  last_folder_ = QFileInfo(paths.front()).absolutePath();
  // The pairs: a picture named GROUP-IMAGE.ext takes that one, the others
  // the next free pairs after the file's last record, in order. One picture
  // alone is asked about, from the pair it would take.
  std::set<std::uint32_t> taken;
  // A pair is packed into 32 bits with the group on top, so numeric order is group, then image:
  // 3-1 becomes 3 * 65536 + 1 = 196609. The group is widened before the shift, which would
  // overflow a signed int from 32768 on.
  for (const Content& record : session->records()) taken.insert(std::uint32_t{record->head.GroupId} << 16 | record->head.ImageId);
  std::vector<std::optional<std::pair<std::uint16_t, std::uint16_t>>> named;
  QStringList repeats;
  for (const QString& path : paths) {
    named.push_back(PairOfFileName(path));
    // The insert fails when the pair is in the file or was claimed by an earlier picture of this
    // batch. Claiming the named pairs in a pass of their own keeps the later loop from giving one
    // of them to an unnamed picture.
    if (named.back() && !taken.insert(std::uint32_t{named.back()->first} << 16 | named.back()->second).second) {
      repeats << PairName(named.back()->first, named.back()->second);
    }
  }
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  if (paths.size() == 1) {
    const auto pair = Dialogs1->askPair(this, named.front().value_or(session->NextFreePair()));
    if (!pair) return;
    // A second record of a pair would never be found by the game's lookup.
    if (session->Find(pair->first, pair->second)) {
      Dialogs1->inform(this, tr("%1 is already in %2: Replace changes it").arg(PairName(pair->first, pair->second), file_name));
      return;
    }
    pairs.push_back(*pair);
  } else {
    // Several pictures may repeat a pair after one question for the whole batch; a single picture,
    // above, may not.
    if (!repeats.isEmpty() &&
        !Dialogs1->confirm(this, tr("%1 already in %2. The game finds only the first record of a pair: add them "
                                    "again anyway?")
                                     .arg(repeats.join(QStringLiteral(", ")), file_name))) {
      return;
    }
    // Unnamed pictures count up from here over taken pairs. If the next free pair is 3-5 and the
    // drop is a.png and 3-5.png, a.png gets 3-6. After image 65535 the sum carries into the next
    // group, and the search stops at the highest value instead of wrapping to 0.
    std::uint32_t next = std::uint32_t{session->NextFreePair().first} << 16 | session->NextFreePair().second;
    for (const auto& pair : named) {
      if (pair) {
        pairs.push_back(*pair);
        continue;
      }
      while (taken.contains(next) && next < 0xFFFFFFFFu) ++next;
      taken.insert(next);
      pairs.emplace_back(static_cast<std::uint16_t>(next >> 16), static_cast<std::uint16_t>(next));
    }
  }

  struct Added {
    std::vector<std::vector<std::uint8_t>> records;
    QStringList reports;
    QStringList errors;
  };
  auto added = std::make_shared<Added>();
  RunJob(paths.size() == 1 ? tr("Reading %1").arg(QFileInfo(paths.front()).fileName()) : tr("Reading %1 pictures").arg(paths.size()),
         [paths, pairs, added](JobControl& control) {
           datfile::ThreadPool pool(WorkerThreads());
           for (qsizetype n = 0; n < paths.size(); ++n) {
             control.Progress(n, paths.size());
             // Each path has its pair at the same position, so both lists must stay equally long
             // and in the same order.
             const auto [group, image] = pairs[static_cast<std::size_t>(n)];
             const QString name = QDir::toNativeSeparators(paths[n]);
             Picture picture = ReadPicture(paths[n]);
             // As velmora-dat add: 25C, or a DDS's own blocks.
             const datfile::ImageEncoding encoding = DefaultEncoding(picture, datfile::ImageEncoding::Lzma32);
             NewRecord record;
             if (!picture.error.isEmpty()) {
               record.error = picture.error;
             } else if (!IsWritable(encoding) && !KeepsBlocks(picture, encoding)) {
               record.error = NotWritable(encoding);
             } else {
               record = RecordOfPicture(picture, encoding, group, image, 0, 0, {}, pool);
             }
             if (!record.error.isEmpty()) {
               added->errors << tr("%1 not added from %2: %3").arg(PairName(group, image), name, record.error);
               continue;
             }
             added->reports << record.report;
             added->records.push_back(std::move(record.bytes));
           }
         });
  // Unlike a flip, pictures that failed are reported and the others are still added.
  if (!added->errors.isEmpty()) Dialogs1->inform(this, added->errors.join(u'\n'));
  if (added->records.empty()) return;
  const std::size_t count = added->records.size();
  const QString what = count == 1 ? tr("Add %1").arg(PairName(pairs.front().first, pairs.front().second))
                                  : tr("Add %1 images").arg(count);
  // InsertMany returns where the records landed. The list of records is not empty here, which
  // makes front() valid.
  const std::vector<std::size_t> indices = session->InsertMany(std::move(added->records), what);
  SelectRecords(indices, indices.front());
  StatusBar1->showMessage(count == 1 ? tr("Added %1 as %2 (not saved yet)")
                                           .arg(PairName(pairs.front().first, pairs.front().second), added->reports.front())
                                     : tr("Added %1 images (not saved yet)").arg(count),
                          kMessageMs);
}

void TMaster::ExportSelection() {
  QTreeWidgetItem* file = SelectedFileNode();
  if (!file || Busy()) return;
  const QString path = FilePath(file);
  const bool edited = session_ && SamePath(session_->path(), path);
  // The records as shown: the edited file's pending ones, any other's heads
  // read now.
  std::unique_ptr<EditSession> read;
  // A file that is not being edited is read into a session of its own, local to this method. The
  // window's session_ and its unsaved edits stay as they are, so nothing has to be asked.
  if (!edited) {
    QString error;
    read = EditSession::Open(path, &error);
    if (!read) {
      Dialogs1->inform(this, tr("%1: %2").arg(file->text(0), error));
      return;
    }
  }
  const EditSession& source = edited ? *session_ : *read;
  std::vector<Content> records;
  for (const QTreeWidgetItem* node : SelectedImageNodes()) {
    // Qt's indexOfChild takes a non-const pointer, hence the cast. A node of another file gives
    // -1, which becomes a huge unsigned value and fails the bound check below.
    const std::size_t k = static_cast<std::size_t>(file->indexOfChild(const_cast<QTreeWidgetItem*>(node)));
    if (k < source.records().size()) records.push_back(source.records()[k]);
  }
  const std::optional<EditDialogs::ExportAllChoice> choice =
      Dialogs1->askExportAll(this, last_folder_.isEmpty() ? QDir(res_data_dir_).absolutePath() : last_folder_);
  if (!choice) return;
  // Passing true for edited makes ExportRecords use the given records instead of listing the file
  // again, even when the file has no edits. A selection gets no manifest.
  ExportRecords(path, tr("%1 images").arg(records.size()), true, std::move(records), *choice, false);
}

// The file is written at once, before it holds any image, and then opened like an existing one;
// adding pictures is a separate, undoable edit.
void TMaster::NewFileClick() {
  if (Busy()) return;
  const QString folder = res_data_dir_.isEmpty() ? QDir::currentPath() : res_data_dir_;
  const std::optional<QString> target =
      Dialogs1->pickFile(this, tr("New .dat file"), QLatin1String(kDatFilter), QDir(folder).filePath(QStringLiteral("new.dat")), true);
  if (!target) return;
  // Unsaved edits are asked about before anything is written.
  if (!ConfirmDiscard()) return;
  QString path = *target;
  if (!path.endsWith(QStringLiteral(".dat"), Qt::CaseInsensitive)) path += QStringLiteral(".dat");
  // An empty file (header and nothing else) is a valid one to fill.
  const datfile::DatWriteResult written = datfile::WriteDatArchive(nullptr, datfile::DatEditPlan(), ToFsPath(path));
  if (!written.ok()) {
    Dialogs1->inform(this, tr("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), Text(written.file.Message())));
    return;
  }
  OpenPath(path);
  StatusBar1->showMessage(tr("New file %1: Add image... (Insert) or pictures dropped on the tree fill it")
                              .arg(QDir::toNativeSeparators(path)),
                          kMessageMs);
}

}  // namespace velmora
