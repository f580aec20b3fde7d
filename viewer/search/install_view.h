// The install as a whole in the window: the search bar above the tree, the
// game's view of the shown picture, and the comparison of a file with a
// second one. TMaster makes one (Install1) and hands it its left pane; the
// work is the workbench's (search/, diff.h), this only shows it.
//
//   FilterEdit     line edit above the tree, Ctrl+F: the language of
//                  workbench/search/filter.h; a pause of 300 ms or Enter
//                  searches every .dat under the open folder, Esc clears it
//   ResultList     in the tree's place while a filter is set: one row per
//                  record (file, group, image, size, encoding), filled file
//                  by file as they are read; activating a row opens its file
//                  node and image
//   SearchLine     under the bar: how far the search is and what it found,
//                  the place and reason of a bad query, what could not be read
//   StopButton     stops the running search
//   GameStatus     status bar: the files holding the shown picture's pair in
//                  RESDATA.TXT's order, the one the game draws, "shadowed"
//                  when another file's record is drawn (also the image
//                  node's tooltip)
//   (compare line) the status bar's message while comparing, in the fixed
//                  line's place: the comparison's counts, a compared image's
//                  view and statistics
//   CompareButton  Panel2, Ctrl+K, "Compare with...": the selected file
//                  against a second one; the tree marks its images removed
//                  or changed and appends B's added ones; on a changed image
//                  Tab shows A, B and their amplified difference in turn, the
//                  statistics in the compare line. Again: the comparison ends.
#pragma once

#include <QObject>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "workbench/background_job.h"
#include "workbench/diff.h"
#include "workbench/discovery/resdata.h"
#include "workbench/search/game_view.h"
#include "workbench/search/install_search.h"

class QLabel;
class QLineEdit;
class QShortcut;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace velmora {

class TMaster;

class InstallView : public QObject {
  Q_OBJECT

 public:
  // Builds the controls: the left pane (returned by LeftPane) holds the bar,
  // the result list and `tree`; the status bar gets GameStatus; Panel2 gets
  // CompareButton.
  InstallView(TMaster* window, QWidget* tree);
  ~InstallView() override;

  QWidget* LeftPane() const { return pane_; }

  QLineEdit* FilterEdit = nullptr;
  QTreeWidget* ResultList = nullptr;
  QLabel* SearchLine = nullptr;
  QToolButton* StopButton = nullptr;
  QLabel* GameStatus = nullptr;
  QToolButton* CompareButton = nullptr;

  // Searches the open folder with `query` now (what Enter does).
  void Search(const QString& query);
  void StopSearch();
  bool Searching() const { return search_ != nullptr; }
  // Opens the result at `row`: its file node listed, its image selected.
  void OpenResult(int row);

  // Whether the index of the game's view is built for the open folder.
  bool IndexReady() const { return index_ready_; }
  // The game's view of (group, image) as the window shows it; nullopt until
  // the index is ready.
  std::optional<GameView> GameViewFor(std::uint16_t group, std::uint16_t image) const;
  // What an image node's tooltip says of the game's view, or empty.
  QString GameTooltip(const QTreeWidgetItem* node) const;

  // Compare with...: asks for B and compares the selected file (or the
  // selected image's) with it; again while comparing, ends the comparison.
  void CompareClick();
  // Compares the file of `fileNode` with `other` (the work of CompareClick
  // after its question); false when nothing was compared.
  bool CompareWith(QTreeWidgetItem* fileNode, const QString& other);
  void EndCompare();
  bool Comparing() const { return compare_ != nullptr; }
  const DiffReport* CompareReport() const;
  // Tab on a changed image: A, B, difference, A...
  void NextCompareView();
  // 0: A, 1: B, 2: the difference; -1 when no changed image is shown.
  int CompareViewIndex() const { return compare_view_; }

  // The node's mark while comparing: "removed", "added", "changed" or empty.
  static QString CompareMark(const QTreeWidgetItem* node);

 signals:
  // A search ended (done, stopped or refused), its rows all in ResultList.
  void searchFinished();
  // The index of the game's view is ready.
  void indexReady();
  // A comparison's marks are in the tree.
  void compared();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Compare;

  // The result list in the tree's place (the pane widened), or the tree.
  void ShowResults(bool show);
  // Drops the running search and what it found, saying nothing.
  void CancelSearch();
  void FolderFilled(const QString& folder);
  void StartIndex(const QString& folder);
  void PollIndex();
  void PollSearch();
  void TakeBatches();
  void ShowGameView(std::uint16_t group, std::uint16_t image);
  void FilterChanged();
  void NodeChanged(QTreeWidgetItem* node);
  void MarkCompared();
  void ShowRgba(const datfile::RgbaImage& picture);
  void SayCompare(const QString& text);
  QString FileOf(const QTreeWidgetItem* imageNode) const;

  TMaster* window_;
  QWidget* tree_;
  QObject* tree_viewport_ = nullptr;  // the tree's, whose tooltips this answers
  QWidget* pane_ = nullptr;
  QTimer* pause_ = nullptr;  // the 300 ms after typing
  QTimer* poll_ = nullptr;   // takes the workers' results on the GUI thread
  QShortcut* tab_ = nullptr; // enabled while a changed image is shown
  QString folder_;
  QList<int> tree_sizes_;  // the splitter's sizes before the results widened it

  // The running search and what it found not yet shown.
  std::unique_ptr<BackgroundJob> search_;
  std::mutex mutex_;
  std::vector<FoundRecord> pending_;
  std::vector<SearchProblem> pending_problems_;
  InstallSearchSummary summary_;
  std::vector<FoundRecord> rows_;  // ResultList's rows, in order
  QStringList problems_;

  // The game's view: the index of the open folder and its list.
  std::unique_ptr<BackgroundJob> index_job_;
  std::shared_ptr<std::pair<InstallIndex, ResdataList>> index_built_;  // the job's
  InstallIndex index_;
  ResdataList resdata_;
  bool index_ready_ = false;

  std::unique_ptr<Compare> compare_;
  int compare_view_ = -1;
  // Decodes the compared pictures; made on first use.
  std::unique_ptr<datfile::ThreadPool> pool_;
  datfile::ThreadPool& Pool();
};

}  // namespace velmora
