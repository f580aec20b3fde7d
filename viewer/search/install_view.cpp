/*
 * Adds to the main window a search over the .dat files of a folder, a line telling which file's
 * record the game draws, and a comparison of one file with another. Searching, indexing and
 * comparing run as background jobs, and the single timer poll_ collects their results on the
 * window's thread. The search worker hands rows over through pending_ under mutex_, the index
 * worker fills a shared pair, and the compare worker writes into the Compare object, which is read
 * once its job is gone. Refilling the tree ends the comparison, clears the search and starts a new
 * index.
 */
#include "viewer/search/install_view.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "viewer/window/delayed_tree.h"
#include "viewer/window/master.h"
#include "workbench/picture.h"
#include "workbench/records.h"

namespace velmora {
namespace {

// A typed query waits this long for the next key before it searches.
constexpr int kPauseMs = 300;
// The workers' results are taken this often, and at most this many rows a
// time, so that the window never waits long on a large result.
constexpr int kPollMs = 25;
constexpr std::size_t kRowsPerPoll = 2000;
// The left pane's width while results are listed.
constexpr int kResultsWidth = 430;

// Where a compared node keeps its mark and its entry.
constexpr int kCompareKindRole = Qt::UserRole + 20;
// An index into the report's list for the node's mark (removed, changed or added), so it means
// nothing without kCompareKindRole.
constexpr int kCompareEntryRole = Qt::UserRole + 21;
// The row's index in rows_. It stays right because rows_ only grows until a new search clears both
// it and the list.
constexpr int kResultRowRole = Qt::UserRole + 22;

const QColor kRemovedColour(0xB0, 0x10, 0x10);
const QColor kChangedColour(0xB0, 0x60, 0x00);
const QColor kAddedColour(0x10, 0x80, 0x30);

// "1 record", "2 records".
QString Counted(std::size_t n, const char* thing) {
  return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(thing)).arg(n == 1 ? "" : "s");
}

// A status line, whole in its tooltip when the bar cuts it.
void Say(QLabel* label, const QString& text) {
  label->setText(text);
  label->setToolTip(text);
}

QString SizeText(const datfile::DatImageEntry& entry) {
  return QStringLiteral("%1 x %2").arg(entry.width).arg(entry.height);
}

QString SideText(const DiffSide& side) {
  return QStringLiteral("#%1 %2 x %3 %4")
      .arg(side.ordinal)
      .arg(side.head.width)
      .arg(side.head.height)
      .arg(EncodingText(side.encoding));
}

}  // namespace

// One comparison, from CompareWith to EndCompare. A set job means the worker may still be writing
// result, so result is read once job has been reset. The job works through a raw pointer to this
// object and has to go first; members are destroyed in reverse order, which would take result
// before job, so job is reset by hand beforehand.
struct InstallView::Compare {
  QTreeWidgetItem* file = nullptr;  // A's node
  QString a;
  QString b;
  std::unique_ptr<BackgroundJob> job;
  DiffResult result;
  // The changed image shown: its entry and both pictures decoded.
  const DiffEntry* shown = nullptr;
  std::optional<datfile::RgbaImage> picture_a;
  std::optional<datfile::RgbaImage> picture_b;
  PixelDifference stats;
  QString why;  // the pictures could not both be had
};

InstallView::InstallView(TMaster* window, QWidget* tree) : QObject(window), window_(window), tree_(tree) {
  pane_ = new QWidget;
  pane_->setObjectName(QStringLiteral("SearchPane"));
  auto* column = new QVBoxLayout(pane_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* bar = new QHBoxLayout;
  bar->setSpacing(2);
  FilterEdit = new QLineEdit;
  FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
  FilterEdit->setPlaceholderText(tr("Search all files (Ctrl+F)"));
  FilterEdit->setClearButtonEnabled(true);
  FilterEdit->setToolTip(
      tr("Terms, all of which must hold:\n"
         "group:6104  group:6100-6199  image:0  encoding:BC7\n"
         "size:>=2048 (the larger side)  file:planet  edited"));
  StopButton = new QToolButton;
  StopButton->setObjectName(QStringLiteral("StopButton"));
  StopButton->setText(tr("Stop"));
  StopButton->setVisible(false);
  bar->addWidget(FilterEdit, 1);
  bar->addWidget(StopButton);
  column->addLayout(bar);

  SearchLine = new QLabel;
  SearchLine->setObjectName(QStringLiteral("SearchLine"));
  SearchLine->setWordWrap(true);
  SearchLine->setVisible(false);
  column->addWidget(SearchLine);

  ResultList = new QTreeWidget;
  ResultList->setObjectName(QStringLiteral("ResultList"));
  ResultList->setColumnCount(5);
  ResultList->setHeaderLabels({tr("File"), tr("Group"), tr("Image"), tr("Size"), tr("Encoding")});
  ResultList->setRootIsDecorated(false);
  ResultList->setUniformRowHeights(true);
  ResultList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ResultList->header()->setStretchLastSection(false);
  ResultList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  ResultList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  ResultList->setVisible(false);
  column->addWidget(ResultList, 1);
  column->addWidget(tree_, 1);

  // Long lines must not widen the window: the labels take the room the
  // status bar has and show the rest in their tooltips.
  GameStatus = new QLabel(window_->StatusBar1);
  GameStatus->setObjectName(QStringLiteral("GameStatus"));
  GameStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  GameStatus->setMinimumWidth(0);
  window_->StatusBar1->addPermanentWidget(GameStatus, 1);

  CompareButton = new QToolButton(window_->Panel2);
  CompareButton->setObjectName(QStringLiteral("CompareButton"));
  CompareButton->setGeometry(601, 5, 140, 28);
  CompareButton->setText(tr("Compare with..."));
  CompareButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  CompareButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
  CompareButton->setToolTip(tr("Compare the selected file with another .dat file (Ctrl+K)"));

  pause_ = new QTimer(this);
  // Single shot and restarted by each edit, so a query typed without a pause of 300 ms runs once,
  // after the last key.
  pause_->setSingleShot(true);
  pause_->setInterval(kPauseMs);
  poll_ = new QTimer(this);
  poll_->setInterval(kPollMs);

  auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), window_);
  connect(find, &QShortcut::activated, this, [this] {
    FilterEdit->setFocus(Qt::ShortcutFocusReason);
    FilterEdit->selectAll();
  });
  // Tab only while a changed image is shown; elsewhere it moves the focus.
  tab_ = new QShortcut(QKeySequence(Qt::Key_Tab), window_);
  tab_->setObjectName(QStringLiteral("CompareTab"));
  tab_->setEnabled(false);
  connect(tab_, &QShortcut::activated, this, &InstallView::NextCompareView);
  connect(poll_, &QTimer::timeout, this, [this] {
    PollSearch();
    PollIndex();
    // The job is dropped before anything reads the result, because CompareReport and NodeChanged
    // take a set job to mean that the comparison is still running.
    if (compare_ && compare_->job && compare_->job->Finished()) {
      compare_->job.reset();
      const QString other = compare_->b;
      if (compare_->result.status != datfile::DatStatus::Ok) {
        // Copied out, as other is, because EndCompare destroys the result they come from before
        // the message is built.
        const QString failed = compare_->result.failed_file;
        const auto status = compare_->result.status;
        EndCompare();
        window_->Dialogs1->inform(window_, tr("%1 cannot be compared: %2")
                                               .arg(QDir::toNativeSeparators(failed.isEmpty() ? other : failed),
                                                    Text(datfile::DatStatusText(status))));
        return;
      }
      MarkCompared();
    }
    // One timer serves the three jobs and stops when none is left. A failed comparison returns
    // above, so the stop then falls to the next tick.
    if (!search_ && !index_job_ && !(compare_ && compare_->job)) poll_->stop();
  });
  connect(pause_, &QTimer::timeout, this, [this] { Search(FilterEdit->text()); });
  connect(FilterEdit, &QLineEdit::textEdited, this, [this] { pause_->start(); });
  connect(FilterEdit, &QLineEdit::returnPressed, this, [this] { Search(FilterEdit->text()); });
  // The clear button empties the text without an edit of the user's.
  connect(FilterEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.isEmpty()) Search(QString());
  });
  FilterEdit->installEventFilter(this);
  connect(StopButton, &QToolButton::clicked, this, &InstallView::StopSearch);
  connect(ResultList, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* item) { OpenResult(item->data(0, kResultRowRole).toInt()); });
  connect(CompareButton, &QToolButton::clicked, this, &InstallView::CompareClick);
  connect(window_, &TMaster::treeFilled, this, &InstallView::FolderFilled);
  connect(window_, &TMaster::datImageShown, this, &InstallView::ShowGameView);
  connect(window_->TreeView1, &DelayedTreeWidget::delayedChange, this, &InstallView::NodeChanged);
  tree_viewport_ = window_->TreeView1->viewport();
  tree_viewport_->installEventFilter(this);
}

InstallView::~InstallView() {
  // The jobs go first, while the members their functions write to still exist: the search job
  // holds this and fills pending_ and summary_, and the compare job fills compare_'s result.
  search_.reset();
  index_job_.reset();
  if (compare_) compare_->job.reset();
}

// --- the search bar -----------------------------------------------------------

void InstallView::Search(const QString& query) {
  // The delay is stopped so that pressing Return does not lead to a second run, and the old worker
  // is ended before rows_ and the list are cleared, so that none of its rows reach the new list.
  pause_->stop();
  CancelSearch();
  StopButton->setVisible(false);
  rows_.clear();
  problems_.clear();
  ResultList->clear();
  const QString trimmed = query.trimmed();
  if (trimmed.isEmpty()) {
    // Without a filter the tree is as it always is.
    ShowResults(false);
    SearchLine->setVisible(false);
    return;
  }
  // The query is parsed untrimmed so that an error's position counts from the start of the field's
  // text: position 6 is told as column 7 and puts the cursor after six characters.
  const ParsedFilter parsed = ParseFilter(query);
  SearchLine->setVisible(true);
  if (!parsed.ok()) {
    ShowResults(false);
    SearchLine->setText(tr("Column %1: %2").arg(parsed.error->position + 1).arg(parsed.error->message));
    FilterEdit->setCursorPosition(static_cast<int>(parsed.error->position));
    emit searchFinished();
    return;
  }
  ShowResults(true);
  SearchLine->setText(tr("Searching..."));
  StopButton->setVisible(true);

  // The records with unsaved edits, by pair, taken here: the worker must not
  // touch the session.
  std::set<std::pair<std::uint16_t, std::uint16_t>> edited;
  QString edited_file;
  if (const EditSession* session = window_->Session()) {
    // Made relative to the folder because the edited hook compares it with a found record's file.
    // Without a session both this and the set stay empty, and no record counts as edited.
    edited_file = QDir(folder_.isEmpty() ? QStringLiteral(".") : folder_).relativeFilePath(session->path());
    for (std::size_t k = 0; k < session->records().size(); ++k) {
      if (session->IsRecordEdited(k)) {
        edited.emplace(session->records()[k]->head.GroupId, session->records()[k]->head.ImageId);
      }
    }
  }
  summary_ = {};
  const QString folder = folder_;
  // Runs on the worker: folder, filter and the edited pairs are copies, and what it shares with
  // the window (pending_, pending_problems_, summary_) is written under mutex_. It touches no
  // widget; PollSearch and TakeBatches turn its output into rows.
  search_ = std::make_unique<BackgroundJob>([this, folder, filter = parsed.filter, edited, edited_file](
                                                JobControl& control) {
    InstallSearchHooks hooks;
    hooks.found = [this](std::vector<FoundRecord> records) {
      const std::lock_guard lock(mutex_);
      pending_.insert(pending_.end(), std::make_move_iterator(records.begin()),
                      std::make_move_iterator(records.end()));
    };
    hooks.problem = [this](const SearchProblem& problem) {
      const std::lock_guard lock(mutex_);
      pending_problems_.push_back(problem);
    };
    hooks.cancelled = [&control] { return control.Cancelled(); };
    hooks.progress = [&control](std::size_t done, std::size_t total) {
      control.Progress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
    };
    hooks.edited = [&](const FoundRecord& r) {
      return r.file == edited_file && edited.count({r.entry.GroupId, r.entry.ImageId}) > 0;
    };
    const InstallSearchSummary summary = SearchInstall(folder, filter, hooks);
    const std::lock_guard lock(mutex_);
    summary_ = summary;
  });
  search_->Start();
  poll_->start();
}

// Ends the search and throws away what is still waiting. Clearing comes after Wait, when the
// worker can add no more; records left in pending_ would otherwise turn up in the next search's
// list.
void InstallView::CancelSearch() {
  if (!search_) return;
  search_->Cancel();
  search_->Wait();
  search_.reset();
  const std::lock_guard lock(mutex_);
  pending_.clear();
  pending_problems_.clear();
}

// Ends the search but keeps what it found. After Wait nothing more can arrive, so the loop empties
// pending_ in portions of kRowsPerPoll. The lock is taken after TakeBatches and released at the
// end of the pass, since TakeBatches locks mutex_ itself.
void InstallView::StopSearch() {
  if (!search_) return;
  search_->Cancel();
  search_->Wait();
  while (true) {
    TakeBatches();
    const std::lock_guard lock(mutex_);
    if (pending_.empty()) break;
  }
  search_.reset();
  StopButton->setVisible(false);
  SearchLine->setText(tr("Stopped: %1 found").arg(Counted(rows_.size(), "record")));
  emit searchFinished();
}

// Moves at most kRowsPerPoll records, and all waiting problems, from the worker's side to the
// window's. The lock covers just the moves; the list items are built after it is released, so they
// do not hold up the worker.
void InstallView::TakeBatches() {
  std::vector<FoundRecord> records;
  std::vector<SearchProblem> problems;
  {
    const std::lock_guard lock(mutex_);
    const std::size_t n = std::min(pending_.size(), kRowsPerPoll);
    records.assign(std::make_move_iterator(pending_.begin()),
                   std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(n)));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    problems.swap(pending_problems_);
  }
  for (const SearchProblem& problem : problems) {
    problems_ << (problem.path.isEmpty() ? tr("the folder") : problem.path) + QStringLiteral(": ") + problem.text;
  }
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(records.size()));
  for (FoundRecord& record : records) {
    auto* item = new QTreeWidgetItem({record.file, QString::number(record.entry.GroupId),
                                      QString::number(record.entry.ImageId), SizeText(record.entry),
                                      EncodingText(record.encoding)});
    // Taken before the push, so it is the index the record is about to get: the first row is 0.
    item->setData(0, kResultRowRole, static_cast<int>(rows_.size()));
    rows_.push_back(std::move(record));
    items.append(item);
  }
  ResultList->addTopLevelItems(items);
}

void InstallView::PollSearch() {
  if (!search_) return;
  // Read before TakeBatches, so that when it is true the batch taken next includes the worker's
  // last problems. pending_ is checked again for leftovers below, but pending_problems_ is not.
  const bool finished = search_->Finished();
  TakeBatches();
  const std::int64_t done = search_->control().done();
  const std::int64_t total = search_->control().total();
  QString text = tr("%1 found").arg(Counted(rows_.size(), "record"));
  bool more = !finished;
  if (finished) {
    const std::lock_guard lock(mutex_);
    // The worker may be done with more rows waiting than one poll takes: if 5000 were waiting at
    // this poll, two more polls pass before the final line is shown.
    more = !pending_.empty();
  }
  if (more) {
    SearchLine->setText(tr("Searching %1 of %2 files: %3").arg(done).arg(total).arg(text));
    return;
  }
  search_.reset();
  StopButton->setVisible(false);
  std::size_t files = 0;
  {
    const std::lock_guard lock(mutex_);
    files = summary_.files;
  }
  text = tr("%1 in %2").arg(text, Counted(files, "file"));
  if (!problems_.isEmpty()) {
    text += tr("; %1 could not be read: ").arg(problems_.size()) + problems_.first();
    if (problems_.size() > 1) text += QStringLiteral(", ...");
    SearchLine->setToolTip(problems_.join(u'\n'));
  } else {
    SearchLine->setToolTip(QString());
  }
  SearchLine->setText(text);
  emit searchFinished();
}

// Finds the record's file node, then its image node, listing the file's images first if that has
// not been done. A row outside rows_, or a record the tree does not hold, ends it early.
void InstallView::OpenResult(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  // A copy, because opening another folder refills the tree, and FolderFilled then clears rows_
  // while the record is still needed.
  const FoundRecord record = rows_[static_cast<std::size_t>(row)];
  auto* tree = window_->TreeView1;
  QTreeWidgetItem* root = tree->topLevelItem(0);
  QTreeWidgetItem* file = nullptr;
  for (int i = 0; root && i < root->childCount(); ++i) {
    if (root->child(i)->data(0, kFileNameRole).toString() == record.file) file = root->child(i);
  }
  if (!file) {
    // A file of a subfolder: its folder is opened with it selected, which
    // starts afresh (the search too).
    if (!window_->OpenPath(QDir(folder_.isEmpty() ? QStringLiteral(".") : folder_).filePath(record.file))) return;
    // The tree was filled again, so the file is the node OpenPath left selected, accepted if it
    // sits at the file level.
    file = tree->currentItem();
    if (!file || DelayedTreeWidget::Level(file) != 1) return;
  }
  if (file->childCount() == 0) window_->ListDatImages(file, window_->ResDataDir() + file->data(0, kFileNameRole).toString());
  // Ordinals count from 1, so ordinal 3 is child 2. The guess is checked by group and image id;
  // when it fails, or the child does not exist, the loop below tries the children in turn.
  QTreeWidgetItem* image = file->child(record.entry.ordinal - 1);
  const auto holds = [&record](const QTreeWidgetItem* node) {
    return node && node->data(0, kGroupIdRole).toUInt() == record.entry.GroupId &&
           node->data(0, kImageIdRole).toUInt() == record.entry.ImageId;
  };
  for (int i = 0; !holds(image) && i < file->childCount(); ++i) image = file->child(i);
  if (!holds(image)) return;
  ShowResults(false);
  file->setExpanded(true);
  tree->setCurrentItem(image);
  tree->scrollToItem(image);
  tree->setFocus(Qt::OtherFocusReason);
  tree->reportNow();
}

void InstallView::ShowResults(bool show) {
  // isVisibleTo asks whether the list is hidden within the pane, which also works while the window
  // itself is not shown. Returning when nothing changes keeps a second search from saving the
  // widened sizes over the tree's own.
  if (show == ResultList->isVisibleTo(pane_)) return;
  QSplitter* splitter = window_->Splitter1;
  if (show) {
    // The list's five columns want more room than the tree's 201 pixels; the
    // tree gets its width back with the tree.
    tree_sizes_ = splitter->sizes();
    // With sizes 201 and 799 the panes become 430 and 570. A left pane already wider than 430
    // keeps its width, and a splitter of 430 or less in total is left alone.
    const int wanted = std::max(tree_sizes_.value(0), kResultsWidth);
    const int total = tree_sizes_.value(0) + tree_sizes_.value(1);
    if (total > wanted) splitter->setSizes({wanted, total - wanted});
  } else if (!tree_sizes_.isEmpty()) {
    splitter->setSizes(tree_sizes_);
    tree_sizes_.clear();
  }
  ResultList->setVisible(show);
  tree_->setVisible(!show);
}

bool InstallView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FilterEdit && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Clearing changes the text, which runs an empty Search and brings the tree back before it
    // gets the focus. On a field already empty it changes nothing.
    FilterEdit->clear();
    window_->TreeView1->setFocus(Qt::OtherFocusReason);
    return true;
  }
  // Compared with the viewport kept, not asked of the window: the window
  // may be part way through its destruction when its tree sends events.
  if (watched == tree_viewport_ && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QTreeWidgetItem* node = window_->TreeView1->itemAt(help->pos());
    // One tooltip is put together from up to three parts: the node's own, the group's and the
    // game's view. Returning true keeps the tree from handling the event itself.
    QStringList lines;
    if (node && !node->toolTip(0).isEmpty()) lines << node->toolTip(0);
    if (const QString group = window_->GroupToolTip(node); !group.isEmpty()) lines << group;
    const QString game = GameTooltip(node);
    if (!game.isEmpty()) lines << game;
    if (lines.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), lines.join(u'\n'), window_->TreeView1->viewport());
    }
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// --- the game's view -------------------------------------------------------------

void InstallView::FolderFilled(const QString& folder) {
  EndCompare();
  folder_ = folder;
  FilterEdit->clear();
  // clear() sends no signal when the field is already empty, so the empty search is run here as
  // well; it also stops a search still waiting on its delay.
  Search(QString());
  Say(GameStatus, QString());
  StartIndex(folder);
}

// Reads the whole folder in the background to learn which files hold each record, together with
// the resource list. Until PollIndex takes the result, index_ready_ is false and GameViewFor gives
// nothing, so no answer comes from the previous folder's index.
void InstallView::StartIndex(const QString& folder) {
  index_job_.reset();
  index_ready_ = false;
  index_ = {};
  resdata_ = {};
  // Each run has a pair of its own, owned jointly by the worker and index_built_. The window looks
  // into it after Finished(), so it needs no lock.
  auto built = std::make_shared<std::pair<InstallIndex, ResdataList>>();
  index_job_ = std::make_unique<BackgroundJob>([folder, built](JobControl& control) {
    InstallSearchHooks hooks;
    hooks.found = [&built](std::vector<FoundRecord> records) {
      for (const FoundRecord& r : records) built->first.Add(r);
    };
    hooks.cancelled = [&control] { return control.Cancelled(); };
    const InstallSearchSummary summary = SearchInstall(folder, {}, hooks);
    if (summary.cancelled) return;
    const QString list = FindResdataList(folder);
    if (!list.isEmpty()) built->second = ReadResdata(list);
  });
  index_built_ = built;
  index_job_->Start();
  poll_->start();
}

void InstallView::PollIndex() {
  if (!index_job_ || !index_job_->Finished()) return;
  index_job_.reset();
  index_ = std::move(index_built_->first);
  resdata_ = std::move(index_built_->second);
  index_built_.reset();
  index_ready_ = true;
  // The search has first claim on this line, so problems in the list are told when no search is
  // running and no rows are listed.
  if (!resdata_.problems.empty() && !search_ && rows_.empty()) {
    QStringList said;
    for (const ResdataProblem& problem : resdata_.problems) {
      said << (problem.line > 0 ? tr("RESDATA.TXT line %1: %2").arg(problem.line).arg(problem.text)
                                : tr("RESDATA.TXT: %1").arg(problem.text));
    }
    SearchLine->setText(said.first() + (said.size() > 1 ? tr(" (and %1 more)").arg(said.size() - 1) : QString()));
    SearchLine->setToolTip(said.join(u'\n'));
    SearchLine->setVisible(true);
  }
  // An image selected before the index was ready got an empty game line, so it is filled in now.
  if (QTreeWidgetItem* node = window_->TreeView1->currentItem(); node && DelayedTreeWidget::Level(node) == 2) {
    ShowGameView(static_cast<std::uint16_t>(node->data(0, kGroupIdRole).toUInt()),
                 static_cast<std::uint16_t>(node->data(0, kImageIdRole).toUInt()));
  }
  emit indexReady();
}

std::optional<GameView> InstallView::GameViewFor(std::uint16_t group, std::uint16_t image) const {
  if (!index_ready_) return std::nullopt;
  return GameViewOf(index_, resdata_, folder_, group, image);
}

// Empty for anything but an image node; levels run from the root (0) through files (1) to images
// (2).
QString InstallView::FileOf(const QTreeWidgetItem* imageNode) const {
  if (!imageNode || DelayedTreeWidget::Level(imageNode) != 2) return QString();
  return imageNode->parent()->data(0, kFileNameRole).toString();
}

QString InstallView::GameTooltip(const QTreeWidgetItem* node) const {
  const QString file = FileOf(node);
  // A node marked added stands for a record of the other file, not of the file above it in the
  // tree, so the folder's view would not describe it.
  if (file.isEmpty() || CompareMark(node) == u"added") return QString();
  const auto view = GameViewFor(static_cast<std::uint16_t>(node->data(0, kGroupIdRole).toUInt()),
                                static_cast<std::uint16_t>(node->data(0, kImageIdRole).toUInt()));
  if (!view || view->files.size() < 2) return QString();
  QString text = tr("Also in other files: %1").arg(GameViewText(*view));
  if (IsShadowed(*view, file)) {
    text = tr("Shadowed: the game draws %1's record").arg(view->files[*view->winner].file) + u'\n' + text;
  }
  return text;
}

// The file comes from the current tree node and the ids from the arguments, so the two have to
// belong together. The line is emptied when the index is not ready or fewer than two files hold
// the record.
void InstallView::ShowGameView(std::uint16_t group, std::uint16_t image) {
  const QString file = FileOf(window_->TreeView1->currentItem());
  const auto view = GameViewFor(group, image);
  if (file.isEmpty() || !view || view->files.size() < 2) {
    Say(GameStatus, QString());
    return;
  }
  QString text = tr("Game: %1").arg(GameViewText(*view));
  // Who wins first: the bar cuts the end of a long line.
  if (IsShadowed(*view, file)) {
    const GameViewFile& drawn = view->files[*view->winner];
    text = tr("Shadowed by %1 (line %2). ").arg(drawn.file).arg(drawn.list_line) + text;
  }
  Say(GameStatus, text);
}

// --- compare ---------------------------------------------------------------------

void InstallView::SayCompare(const QString& text) {
  // A message of the bar's own: it takes the fixed line's room while the
  // comparison lasts, and the fixed line comes back with clearMessage.
  if (text.isEmpty()) {
    window_->StatusBar1->clearMessage();
  } else {
    window_->StatusBar1->showMessage(text);
  }
}

QString InstallView::CompareMark(const QTreeWidgetItem* node) {
  return node ? node->data(0, kCompareKindRole).toString() : QString();
}

// Null while the worker runs as well as without a comparison, so callers do not see a half-written
// report.
const DiffReport* InstallView::CompareReport() const {
  return compare_ && !compare_->job ? &compare_->result.report : nullptr;
}

void InstallView::CompareClick() {
  if (compare_) {
    EndCompare();
    return;
  }
  QTreeWidgetItem* node = window_->TreeView1->currentItem();
  if (!node || DelayedTreeWidget::Level(node) == 0) {
    window_->Dialogs1->inform(window_, tr("Select a file (or one of its images) to compare first."));
    return;
  }
  QTreeWidgetItem* file = DelayedTreeWidget::Level(node) == 1 ? node : node->parent();
  const QString path = window_->ResDataDir() + file->data(0, kFileNameRole).toString();
  const std::optional<QString> other = window_->Dialogs1->pickFile(
      window_, tr("Compare %1 with").arg(file->text(0)), tr("X-Wing Alliance data (*.dat *.DAT);;All files (*)"),
      path, false);
  if (!other || other->isEmpty()) return;
  CompareWith(file, *other);
}

// Starts comparing the node's file (A) with other (B). A running comparison is ended first, even
// if fileNode is then refused; fileNode survives that, because EndCompare deletes the image nodes
// added by MarkCompared and no file nodes.
bool InstallView::CompareWith(QTreeWidgetItem* fileNode, const QString& other) {
  EndCompare();
  if (!fileNode || DelayedTreeWidget::Level(fileNode) != 1) return false;
  compare_ = std::make_unique<Compare>();
  compare_->file = fileNode;
  compare_->a = window_->ResDataDir() + fileNode->data(0, kFileNameRole).toString();
  compare_->b = other;
  // The worker gets the object's address, not compare_ itself. The object stays put on the heap
  // until EndCompare has dropped the job, so a, b and result remain valid for it.
  Compare* compare = compare_.get();
  compare_->job = std::make_unique<BackgroundJob>([compare](JobControl& control) {
    compare->result = DiffFiles(compare->a, compare->b, {false, [&control] { return control.Cancelled(); }});
  });
  SayCompare(tr("Comparing with %1...").arg(QDir::toNativeSeparators(other)));
  // The comparison's lines need the bar's room.
  GameStatus->setVisible(false);
  CompareButton->setText(tr("End compare"));
  compare_->job->Start();
  poll_->start();
  return true;
}

// Lays the report over the tree: A's nodes are marked in place and B's extra records become new
// nodes. The images have to be listed first, as marks go on existing children.
void InstallView::MarkCompared() {
  Compare& compare = *compare_;
  QTreeWidgetItem* file = compare.file;
  auto* tree = window_->TreeView1;
  if (file->childCount() == 0) window_->ListDatImages(file, compare.a);
  const DiffReport& report = compare.result.report;
  const auto mark = [](QTreeWidgetItem* node, const QString& kind, int entry, const QColor& colour,
                       const QString& tip) {
    node->setData(0, kCompareKindRole, kind);
    node->setData(0, kCompareEntryRole, entry);
    node->setForeground(0, colour);
    QFont font = node->font(0);
    font.setStrikeOut(kind == u"removed");
    node->setFont(0, font);
    node->setToolTip(0, tip);
  };
  for (std::size_t k = 0; k < report.removed.size(); ++k) {
    // Ordinal 4 is child 3; a child that is not there gives null and is skipped.
    if (QTreeWidgetItem* node = file->child(report.removed[k].a->ordinal - 1)) {
      mark(node, QStringLiteral("removed"), static_cast<int>(k), kRemovedColour, tr("Not in B"));
    }
  }
  for (std::size_t k = 0; k < report.changed.size(); ++k) {
    const DiffEntry& entry = report.changed[k];
    if (QTreeWidgetItem* node = file->child(entry.a->ordinal - 1)) {
      mark(node, QStringLiteral("changed"), static_cast<int>(k), kChangedColour,
           tr("Changed in B (%1): %2. Tab shows A, B and the difference.")
               .arg(entry.what.join(QStringLiteral(", ")), SideText(*entry.b)));
    }
  }
  QList<QTreeWidgetItem*> added;
  for (std::size_t k = 0; k < report.added.size(); ++k) {
    const DiffSide& side = *report.added[k].b;
    auto* node = new QTreeWidgetItem(
        {QString::asprintf("%d  %d x %d", side.ordinal, side.head.width, side.head.height)});
    node->setData(0, kGroupIdRole, report.added[k].group);
    node->setData(0, kImageIdRole, report.added[k].image);
    mark(node, QStringLiteral("added"), static_cast<int>(k), kAddedColour, tr("Only in B"));
    added.append(node);
  }
  // Appended after A's images, so the places of those, which follow their ordinals, do not shift.
  file->addChildren(added);
  file->setExpanded(true);
  tree->scrollToItem(file);
  SayCompare(tr("Compared with %1: %2 removed, %3 added, %4 changed")
                             .arg(QFileInfo(compare.b).fileName())
                             .arg(report.removed.size())
                             .arg(report.added.size())
                             .arg(report.changed.size()));
  emit compared();
}

// Undoes CompareWith and MarkCompared at whatever stage the comparison is; without one it does
// nothing. The job goes first, since it writes into the object destroyed further down.
void InstallView::EndCompare() {
  if (!compare_) return;
  compare_->job.reset();
  QTreeWidgetItem* root = window_->TreeView1->topLevelItem(0);
  QTreeWidgetItem* file = compare_->file;
  // The node is gone when the tree was filled again.
  if (root && root->indexOfChild(file) >= 0) {
    // From the end, because takeChild moves the later children down by one.
    for (int i = file->childCount() - 1; i >= 0; --i) {
      QTreeWidgetItem* node = file->child(i);
      const QString kind = CompareMark(node);
      if (kind.isEmpty()) continue;
      if (kind == u"added") {
        delete file->takeChild(i);
        continue;
      }
      node->setData(0, kCompareKindRole, QVariant());
      node->setData(0, kCompareEntryRole, QVariant());
      node->setForeground(0, QBrush());
      QFont font = node->font(0);
      font.setStrikeOut(false);
      node->setFont(0, font);
      node->setToolTip(0, QString());
    }
  }
  compare_.reset();
  compare_view_ = -1;
  tab_->setEnabled(false);
  SayCompare(QString());
  GameStatus->setVisible(true);
  CompareButton->setText(tr("Compare with..."));
}

// Shows what the comparison knows about the newly selected node. Tab is switched off first and
// comes back for changed images alone, so that it moves the focus elsewhere. Nodes outside the
// compared file, and any node while the job runs, get nothing more.
void InstallView::NodeChanged(QTreeWidgetItem* node) {
  compare_view_ = -1;
  tab_->setEnabled(false);
  if (!compare_ || compare_->job || !node || node->parent() != compare_->file) return;
  const QString kind = CompareMark(node);
  const DiffReport& report = compare_->result.report;
  const auto entry_index = static_cast<std::size_t>(node->data(0, kCompareEntryRole).toInt());
  datfile::ThreadPool& pool = Pool();
  QString why;
  if (kind == u"added") {
    const auto picture = DecodeRecordAt(compare_->b, *report.added[entry_index].b, pool, &why);
    if (picture) ShowRgba(*picture);
    SayCompare(tr("Only in B: %1").arg(SideText(*report.added[entry_index].b)));
    return;
  }
  if (kind == u"removed") {
    SayCompare(tr("Not in B: %1").arg(SideText(*report.removed[entry_index].a)));
    return;
  }
  if (kind != u"changed") return;
  Compare& compare = *compare_;
  // Points into the report, which is not changed until the comparison ends.
  compare.shown = &report.changed[entry_index];
  compare.picture_a = DecodeRecordAt(compare.a, *compare.shown->a, pool, &why);
  // Kept before the next decode can write why again; when both fail, A's reason is the one told.
  compare.why = compare.picture_a ? QString() : tr("A: ") + why;
  compare.picture_b = DecodeRecordAt(compare.b, *compare.shown->b, pool, &why);
  if (!compare.picture_b && compare.why.isEmpty()) compare.why = tr("B: ") + why;
  // Reset so that the statistics of the image shown before are not used when these two cannot be
  // compared.
  compare.stats = {};
  if (compare.picture_a && compare.picture_b) {
    if (compare.picture_a->width == compare.picture_b->width &&
        compare.picture_a->height == compare.picture_b->height) {
      compare.stats = ComparePixels(*compare.picture_a, *compare.picture_b);
    } else {
      compare.why = tr("the pictures differ in size");
    }
  }
  compare_view_ = 2;  // the next view is A
  NextCompareView();
  tab_->setEnabled(true);
}

void InstallView::NextCompareView() {
  // compare_view_ is -1 unless a changed image is selected, which also covers a shown left over
  // from an earlier node.
  if (!compare_ || !compare_->shown || compare_view_ < 0) return;
  Compare& compare = *compare_;
  // The difference only where both pictures are of one size.
  const int views = compare.stats.compared ? 3 : 2;
  compare_view_ = (compare_view_ + 1) % views;
  const DiffEntry& entry = *compare.shown;
  QString text;
  if (compare_view_ == 0) {
    if (compare.picture_a) ShowRgba(*compare.picture_a);
    text = tr("A %1").arg(SideText(*entry.a));
  } else if (compare_view_ == 1) {
    if (compare.picture_b) ShowRgba(*compare.picture_b);
    text = tr("B %1").arg(SideText(*entry.b));
  } else {
    // Amplified so that the largest difference is bright.
    const int gain = std::clamp(255 / std::max(1, compare.stats.max_delta), 1, 64);
    ShowRgba(DifferencePicture(*compare.picture_a, *compare.picture_b, gain));
    text = tr("Difference x%1").arg(gain);
  }
  // The statistics first: the bar cuts the end of a long line.
  if (compare.stats.compared) {
    text += tr(": max delta %1, PSNR %2, %3 changed")
                .arg(compare.stats.max_delta)
                .arg(std::isfinite(compare.stats.psnr) ? tr("%1 dB").arg(compare.stats.psnr, 0, 'f', 2)
                                                       : tr("infinite"))
                .arg(Counted(compare.stats.changed_pixels, "pixel"));
  } else if (!compare.why.isEmpty()) {
    text += tr(": pixels not compared, %1").arg(compare.why);
  }
  // Indexed by the view now shown: after A comes B, after B the difference or, without one, A
  // again, and after the difference A.
  const char* next[] = {"B", views == 3 ? "difference" : "A", "A"};
  text += tr(" (%1). Tab: %2").arg(entry.what.join(QStringLiteral(", ")), QLatin1String(next[compare_view_]));
  SayCompare(text);
}

// Made at first need and then kept, so that viewing does not start new threads for each picture.
datfile::ThreadPool& InstallView::Pool() {
  if (!pool_) pool_ = std::make_unique<datfile::ThreadPool>();
  return *pool_;
}

void InstallView::ShowRgba(const datfile::RgbaImage& picture) {
  const QImage shown = OverBackground(picture, window_->ImageBackground(), &Pool());
  window_->Image1->ShowPicture(shown.isNull() ? QPixmap() : QPixmap::fromImage(shown));
  window_->CenterImage();
}

}  // namespace velmora
