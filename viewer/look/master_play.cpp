// TMaster's player: its actions and keys, starting and stopping it, the tree
// following the frame shown while it is paused, the group's name in a
// tooltip, and Export animation... and Import animation.... What plays and
// how it is painted is AnimationView's; the frames and files are the
// workbench's (animation.h, animation_export.h, animation_import.h), which
// velmora-dat calls too.
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <memory>

#include "datfile/thread_pool.h"
#include "viewer/look/animation_view.h"
#include "viewer/window/delayed_tree.h"
#include "viewer/window/master.h"
#include "workbench/animation_export.h"
#include "workbench/animation_import.h"
#include "workbench/group_names.h"

namespace velmora {
namespace {

constexpr char kFpsKey[] = "play/fps";
constexpr char kAnimationFilter[] = "APNG (*.png);;GIF (*.gif);;Sprite sheet, PNG and JSON (*.json)";
constexpr char kAnimationInFilter[] = "Animations (*.png *.gif *.json)";
constexpr int kMessageMs = 8000;

std::uint16_t GroupOfNode(const QTreeWidgetItem* node) {
  return static_cast<std::uint16_t>(node->data(0, kGroupIdRole).toUInt());
}
std::uint16_t ImageOfNode(const QTreeWidgetItem* node) {
  return static_cast<std::uint16_t>(node->data(0, kImageIdRole).toUInt());
}

// Keys the remembered placement. The path is made absolute and cleaned, so that "a/../x" and "x"
// share one entry; the group follows after a bar, as in "/d/x|200".
QString PlacementKey(const QString& path, std::uint16_t group) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath()) + u'|' + QString::number(group);
}

// Every core but one, which stays with the GUI thread.
unsigned ExportThreads() { return std::max(1u, datfile::ThreadPool::CoreCount() - 1); }

}  // namespace

void TMaster::CreatePlayActions() {
  Player1 = new AnimationView(Image1, PlayCacheBytes, this);
  Player1->setObjectName(QStringLiteral("Player1"));
  // Fills the member passed by reference. Adding the action to the window makes its shortcut work
  // even while it is in no menu; an empty key, as Export and Import pass, leaves it without one.
  auto make = [this](QAction*& action, const char* name, const QString& text, QKeySequence key, auto handler) {
    action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    if (!key.isEmpty()) action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    connect(action, &QAction::triggered, this, handler);
  };
  make(PlayAction, "PlayAction", tr("Play"), QKeySequence(Qt::Key_Space), [this] { PlayClick(); });
  make(StopAction, "StopAction", tr("Stop playing"), QKeySequence(Qt::Key_Escape), [this] { StopPlaying(); });
  make(PreviousFrameAction, "PreviousFrameAction", tr("Previous frame"), QKeySequence(Qt::Key_Comma),
       [this] { Player1->Player().Step(-1); });
  make(NextFrameAction, "NextFrameAction", tr("Next frame"), QKeySequence(Qt::Key_Period),
       [this] { Player1->Player().Step(1); });
  make(SlowerAction, "SlowerAction", tr("Slower"), QKeySequence(Qt::Key_BracketLeft), [this] {
    // Stored as the player reports it after the change, so whatever limit the player applies is
    // kept in the setting too.
    Player1->Player().ChangeFps(-1);
    UserSettings().setValue(QLatin1String(kFpsKey), Player1->Player().Fps());
  });
  make(FasterAction, "FasterAction", tr("Faster"), QKeySequence(Qt::Key_BracketRight), [this] {
    Player1->Player().ChangeFps(1);
    UserSettings().setValue(QLatin1String(kFpsKey), Player1->Player().Fps());
  });
  make(FirstFrameAction, "FirstFrameAction", tr("First frame"), QKeySequence(Qt::Key_Home),
       [this] { Player1->Player().First(); });
  make(LastFrameAction, "LastFrameAction", tr("Last frame"), QKeySequence(Qt::Key_End),
       [this] { Player1->Player().Last(); });
  make(PlacementAction, "PlacementAction", tr("Frames at their offsets or centred"), QKeySequence(Qt::Key_O),
       [this] { TogglePlacement(); });
  make(ExportAnimationAction, "ExportAnimationAction", tr("Export animation..."), QKeySequence(),
       [this] { ExportAnimationClick(); });
  make(ImportAnimationAction, "ImportAnimationAction", tr("Import animation..."), QKeySequence(),
       [this] { ImportAnimationClick(); });

  // Reached on each frame shown and each change of state. Playing() is true for a paused run too,
  // so the outer test means: started, but not running now.
  connect(Player1, &AnimationView::changed, this, [this] {
    // Paused, the tree follows the frame shown (its report then changes
    // nothing); playing, it stays where the run started.
    if (Playing() && !Player1->Player().Playing()) {
      if (QTreeWidgetItem* node = FrameNode(); node && TreeView1->currentItem() != node) {
        TreeView1->setCurrentItem(node);
        TreeView1->scrollToItem(node);
      }
    }
    UpdatePlayActions();
    UpdatePictureStatus();
  });
  connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { UpdatePlayActions(); });
  connect(this, &TMaster::jobStarted, this, [this] { UpdatePlayActions(); });
  connect(this, &TMaster::jobFinished, this, [this] { UpdatePlayActions(); });
  // Mouse and tooltip events of an item view arrive at its viewport; a filter on the tree itself
  // would miss them.
  TreeView1->viewport()->installEventFilter(this);
  UpdatePlayActions();
}

// True from a start until the stop, paused or not. The null test covers calls made before
// CreatePlayActions has built the view.
bool TMaster::Playing() const { return Player1 && Player1->Active(); }

// Recomputes each state from the run, the selection and the job, so callers need not say what
// changed. Until CreatePlayActions has made the actions it returns at once.
void TMaster::UpdatePlayActions() {
  if (!PlayAction) return;
  const bool on = Playing();
  const bool image = !Busy() && SelectedImageNode();
  // A run can be paused or resumed during a job; starting one needs a selected image and no job.
  PlayAction->setEnabled(on || image);
  PlayAction->setText(on && Player1->Player().Playing() ? tr("Pause") : tr("Play"));
  for (QAction* action : {StopAction, PreviousFrameAction, NextFrameAction, SlowerAction, FasterAction,
                          FirstFrameAction, LastFrameAction, PlacementAction}) {
    // A disabled action's shortcut does not fire, so with nothing playing Escape, Home, End and
    // the rest are left to whatever else handles them.
    action->setEnabled(on);
  }
  ExportAnimationAction->setEnabled(!Busy() && (on || image));
  ImportAnimationAction->setEnabled(!Busy() && SelectedFileNode());
}

// The level is the tree depth: 0 the root, 1 a file, 2 an image. Play and Export are offered on an
// image or during a run, Import from a file downwards.
void TMaster::AddAnimationEntries(QMenu* menu, int level) {
  UpdatePlayActions();
  menu->addSeparator();
  if (level == 2 || Playing()) menu->addActions({PlayAction, ExportAnimationAction});
  if (Playing()) menu->addAction(StopAction);
  if (level >= 1) menu->addAction(ImportAnimationAction);
}

// Gives nothing when the file cannot be read, after saying why in the status bar. A result can
// also hold no frames, so callers test for both.
std::optional<GroupFrames> TMaster::GroupFramesOf(const QString& path, std::uint16_t group) {
  // The file being edited as it will be saved; any other as on disk.
  if (session_ && SamePath(session_->path(), path)) return FramesOfGroup(path, session_->records(), group);
  QString error;
  const std::optional<std::vector<Content>> records = RecordsOfFile(path, &error);
  if (!records) {
    StatusBar1->showMessage(tr("%1: %2").arg(QDir::toNativeSeparators(path), error), kMessageMs);
    return std::nullopt;
  }
  return FramesOfGroup(path, *records, group);
}

Placement TMaster::PlacementOf(const GroupFrames& frames) const {
  return placements_.value(PlacementKey(frames.path, frames.group), DefaultPlacement(frames.heads));
}

// Starts a run from the selected image, or pauses and resumes the one under way. A new run is
// refused while a job works.
void TMaster::PlayClick() {
  if (Playing()) {
    Player1->Player().TogglePlay();
    return;
  }
  QTreeWidgetItem* node = SelectedImageNode();
  if (!node || Busy()) return;
  const std::uint16_t image = ImageOfNode(node);
  std::optional<GroupFrames> frames = GroupFramesOf(FilePath(node->parent()), GroupOfNode(node));
  if (!frames || frames->empty()) return;
  // Where the run begins: with images 0, 1, 3 and 5 in the group and 3 selected, this finds index
  // 2. Should a number occur twice, the first is taken.
  const auto first = std::find_if(frames->heads.begin(), frames->heads.end(),
                                  [image](const FrameHead& head) { return head.image == image; });
  const Placement placement = PlacementOf(*frames);
  const int fps = UserSettings().value(QLatin1String(kFpsKey), kDefaultFps).toInt();
  const std::uint16_t group = frames->group;
  if (const QString why = Player1->Start(std::move(*frames), static_cast<std::size_t>(first - frames->heads.begin()),
                                         placement, background_, std::clamp(fps, kMinFps, kMaxFps));
      !why.isEmpty()) {
    StatusBar1->showMessage(tr("Group %1 not played: %2").arg(group).arg(why), kMessageMs);
    return;
  }
  // The picture shown until now is not what Save as would save any more.
  Button1->setEnabled(false);
  // Start leaves the player paused on the first frame, so the run is set going here.
  Player1->Player().Play();
}

// The tree item of the frame on display, found by file, then by group and image number. Null when
// nothing plays or the tree does not list the frame.
QTreeWidgetItem* TMaster::FrameNode() const {
  if (!Playing()) return nullptr;
  const FrameHead& head = Player1->ShownHead();
  const QTreeWidgetItem* root = TreeView1->topLevelItem(0);
  for (int f = 0; root && f < root->childCount(); ++f) {
    const QTreeWidgetItem* file = root->child(f);
    if (!SamePath(FilePath(file), Player1->Frames().path)) continue;
    for (int k = 0; k < file->childCount(); ++k) {
      QTreeWidgetItem* image = file->child(k);
      if (GroupOfNode(image) == head.group && ImageOfNode(image) == head.image) return image;
    }
  }
  return nullptr;
}

// The test of node matters: with nothing playing FrameNode is null, and a null node would
// otherwise count as following.
bool TMaster::FollowsPlayer(const QTreeWidgetItem* node) const { return node && node == FrameNode(); }

void TMaster::StopPlaying() {
  if (!Playing()) return;
  // Looked up before Stop, which empties the frames that FrameNode reads.
  QTreeWidgetItem* node = FrameNode();
  Player1->Stop();
  if (!node) return;
  // The frame stopped on, selected and shown as any image.
  if (TreeView1->currentItem() != node) {
    TreeView1->setCurrentItem(node);
    TreeView1->scrollToItem(node);
  }
  // Selecting a node can leave a delayed report, which is sent now; a node that was current
  // already need not have one, so the handler is called directly. Either way the node is handled
  // without waiting.
  if (TreeView1->changePending()) {
    TreeView1->reportNow();
  } else {
    TreeView1Change(TreeView1, node);
  }
}

void TMaster::TogglePlacement() {
  if (!Playing()) return;
  const Placement placement =
      Player1->CurrentPlacement() == Placement::Offsets ? Placement::Centre : Placement::Offsets;
  // A refused placement is not remembered, so the next run does not ask for it again.
  if (const QString why = Player1->SetPlacement(placement); !why.isEmpty()) {
    StatusBar1->showMessage(tr("Not %1: %2").arg(PlacementName(placement), why), kMessageMs);
    return;
  }
  placements_.insert(PlacementKey(Player1->Frames().path, Player1->Frames().group), placement);
}

QString TMaster::GroupToolTip(const QTreeWidgetItem* node) const {
  if (!node || DelayedTreeWidget::Level(node) != 2) return QString();
  const QString name = GroupName(GroupOfNode(node));
  return name.isEmpty() ? QString() : tr("group %1: %2").arg(GroupOfNode(node)).arg(name);
}

void TMaster::ExportAnimationClick() {
  if (Busy()) return;
  std::optional<GroupFrames> frames;
  if (Playing()) {
    // A copy of what is playing, so the export matches the run even if the selection has moved
    // elsewhere.
    frames = Player1->Frames();
  } else if (QTreeWidgetItem* node = SelectedImageNode()) {
    frames = GroupFramesOf(FilePath(node->parent()), GroupOfNode(node));
  }
  if (!frames || frames->empty()) return;
  const QString proposed = QDir(last_folder_).filePath(QStringLiteral("%1.png").arg(frames->group));
  const std::optional<QString> chosen =
      Dialogs1->pickFile(this, tr("Export group %1 as").arg(frames->group), QLatin1String(kAnimationFilter), proposed, true);
  if (!chosen) return;
  // By the name: .png an APNG, .gif a GIF, .json a sprite sheet beside it.
  QString out = *chosen;
  std::optional<AnimationFormat> format = AnimationFormatOfName(out);
  if (out.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)) {
    // The name handed on is the image's: "walk.json" loses its last 5 characters and becomes
    // "walk.png". The Sheet format set here is what tells it from an APNG of that name.
    out = out.left(out.size() - 5) + QStringLiteral(".png");
    format = AnimationFormat::Sheet;
  }
  if (!format) {
    Dialogs1->inform(this, tr("%1: an animation is written as .png (APNG), .gif or .json (a sprite sheet)")
                               .arg(QDir::toNativeSeparators(out)));
    return;
  }
  last_folder_ = QFileInfo(out).absolutePath();
  AnimationOptions options;
  options.fps = Playing() ? Player1->Player().Fps() : UserSettings().value(QLatin1String(kFpsKey), kDefaultFps).toInt();
  options.fps = std::clamp(options.fps, kMinFps, kMaxFps);
  options.placement = Playing() ? Player1->CurrentPlacement() : PlacementOf(*frames);
  // Shared with the job, which fills it. It is read as soon as RunJob returns, so RunJob must not
  // return before the work is done.
  auto result = std::make_shared<AnimationExport>();
  RunJob(tr("Exporting group %1").arg(frames->group),
         [frames = *frames, format = *format, out, options, result](JobControl& control) {
           datfile::ThreadPool pool(ExportThreads());
           *result = ExportAnimation(frames, format, out, options, pool, [&control](std::size_t done, std::size_t total) {
             control.Progress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
             // False asks the export to stop. A cancelled export is told by the error "cancelled",
             // which is passed over below without a message.
             return !control.Cancelled();
           });
         });
  if (!result->ok()) {
    if (result->error != QLatin1String("cancelled")) {
      Dialogs1->inform(this, tr("Group %1 not exported: %2: %3")
                                 .arg(frames->group)
                                 .arg(QDir::toNativeSeparators(result->error_file), result->error));
    }
    return;
  }
  StatusBar1->showMessage(tr("Exported group %1: %2 frames to %3")
                              .arg(frames->group)
                              .arg(result->frames)
                              .arg(QDir::toNativeSeparators(out)),
                          kMessageMs);
}

// Works in three stages: the dialogs choose group and file, a job reads and encodes the frames,
// and back here the group is replaced in the edit session. Until that last stage a cancelled
// dialog or an error leaves the session's records untouched.
void TMaster::ImportAnimationClick() {
  if (Busy() || !SelectedFileNode()) return;
  const QTreeWidgetItem* selected = SelectedImageNode();
  EditSession* session = SelectedSession();
  if (!session) return;
  // Proposes the selected image's group or, with no image selected, the group of the session's
  // next free pair.
  const std::uint16_t proposed = selected ? GroupOfNode(selected) : session->NextFreePair().first;
  const std::optional<EditDialogs::ImportAnimationChoice> choice = Dialogs1->askImportAnimation(this, proposed);
  if (!choice) return;
  const std::optional<QString> in = Dialogs1->pickFile(this, tr("Import group %1 from").arg(choice->group),
                                                       QLatin1String(kAnimationInFilter), last_folder_, false);
  if (!in) return;
  last_folder_ = QFileInfo(*in).absolutePath();
  struct Made {
    ImportedRecords records;
    QString error;
    std::size_t frames = 0;
  };
  auto made = std::make_shared<Made>();
  RunJob(tr("Reading %1").arg(QFileInfo(*in).fileName()), [path = *in, choice = *choice, made](JobControl&) {
    const ImportedAnimation animation = ReadAnimation(path, choice.crop);
    if (!animation.ok()) {
      made->error = QDir::toNativeSeparators(animation.error_file) + QStringLiteral(": ") + animation.error;
      return;
    }
    made->frames = animation.frames.size();
    datfile::ThreadPool pool(ExportThreads());
    made->records = RecordsOfFrames(animation.frames, choice.group, choice.encoding, {}, pool);
  });
  // One message for both stages: a failed read keeps its own error and never reached the encoding;
  // otherwise the encoding's error, if there is one, is taken over.
  if (made->error.isEmpty()) made->error = made->records.error;
  if (!made->error.isEmpty()) {
    Dialogs1->inform(this, tr("Group %1 not imported: %2").arg(choice->group).arg(made->error));
    return;
  }
  // Only the records are moved out; the report beside them is still read for the message below.
  const std::size_t index =
      session->ReplaceGroup(choice->group, std::move(made->records.records), tr("Import animation %1").arg(choice->group));
  AfterStep(index);
  StatusBar1->showMessage(tr("Group %1: %2 frames imported as %3 (not saved yet)")
                              .arg(choice->group)
                              .arg(made->frames)
                              .arg(made->records.report),
                          kMessageMs);
}

}  // namespace velmora
