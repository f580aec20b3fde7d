// A tree widget whose change notification waits until the selection rests:
// every change of the current node restarts the wait, and only the node
// where the selection rests is reported, once. Adding or removing nodes
// cancels a pending report; clicking the node that is already selected is no
// change, and filling the tree selects nothing (not even when it gets focus).
#pragma once

#include <QTimer>
#include <QTreeWidget>

namespace velmora {

class DelayedTreeWidget : public QTreeWidget {
  Q_OBJECT

 public:
  explicit DelayedTreeWidget(QWidget* parent = nullptr);

  void setChangeDelay(int ms) { delay_.setInterval(ms); }
  int changeDelay() const { return delay_.interval(); }
  // True while a change waits to be reported.
  bool changePending() const { return delay_.isActive(); }
  // Reports a waiting change at once, as if the selection had rested.
  void reportNow();

  // 0 for a top-level node, 1 for its children, and so on.
  static int Level(const QTreeWidgetItem* item);

 signals:
  // The selection rested on `node` (nullptr: no node) for changeDelay() ms.
  void delayedChange(QTreeWidgetItem* node);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;

 private:
  void OnCurrentChanged(QTreeWidgetItem* current);
  void OnCollapsed(QTreeWidgetItem* item);

  QTimer delay_;
  bool quiet_ = false;  // current-node changes that are not the user's
};

}  // namespace velmora
