// A tree widget whose change notification waits until the selection rests:
// every change of the current node restarts the wait, and only the node
// where the selection rests is reported, once. Adding or removing nodes
// cancels a pending report; clicking the node that is already selected is no
// change, and filling the tree selects nothing (not even when it gets focus).
//
// Without a modifier the selection is the current node alone. Ctrl+click,
// Shift+click, Shift+arrows and Ctrl+A select several images of one file
// (the current node's); a gesture that would reach beyond them selects the
// node it reaches alone, and one that would leave nothing selected does
// nothing. The current node is still the one reported.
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

  // The file node of the current node (itself, or an image's parent).
  QTreeWidgetItem* currentFile() const;
  // The image nodes selected under currentFile(), in their order.
  QList<QTreeWidgetItem*> selectedImages() const;
  // Ctrl+A: every image of the current file, the current node among them
  // (the first image when the file node was current).
  void selectImagesOfCurrentFile();
  // Selects `images` (children of one file) besides the current node,
  // which stays as it is.
  void selectAlso(const QList<QTreeWidgetItem*>& images);

 signals:
  // The selection rested on `node` (nullptr: no node) for changeDelay() ms.
  void delayedChange(QTreeWidgetItem* node);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;

 private:
  void OnCurrentChanged(QTreeWidgetItem* current);
  void OnCollapsed(QTreeWidgetItem* item);
  // Whether `item` is an image of the file the current node belongs to.
  bool InCurrentFile(const QTreeWidgetItem* item) const;

  QTimer delay_;
  bool quiet_ = false;  // current-node changes that are not the user's
  // The modifiers of the click or key being handled: with Ctrl or Shift the
  // gesture decides the selection itself.
  Qt::KeyboardModifiers gesture_ = Qt::NoModifier;
};

}  // namespace velmora
