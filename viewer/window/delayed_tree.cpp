#include "viewer/window/delayed_tree.h"

#include <algorithm>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace velmora {

DelayedTreeWidget::DelayedTreeWidget(QWidget* parent) : QTreeWidget(parent) {
  delay_.setSingleShot(true);
  connect(&delay_, &QTimer::timeout, this, [this] { emit delayedChange(currentItem()); });
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { OnCurrentChanged(current); });
  connect(this, &QTreeWidget::itemCollapsed, this, &DelayedTreeWidget::OnCollapsed);
  // Any node added or removed cancels the report.
  connect(model(), &QAbstractItemModel::rowsInserted, &delay_, &QTimer::stop);
  connect(model(), &QAbstractItemModel::rowsRemoved, &delay_, &QTimer::stop);
  connect(model(), &QAbstractItemModel::modelReset, &delay_, &QTimer::stop);
}

int DelayedTreeWidget::Level(const QTreeWidgetItem* item) {
  int level = 0;
  for (const QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent()) ++level;
  return level;
}

void DelayedTreeWidget::reportNow() {
  if (!delay_.isActive()) return;
  delay_.stop();
  emit delayedChange(currentItem());
}

QTreeWidgetItem* DelayedTreeWidget::currentFile() const {
  QTreeWidgetItem* current = currentItem();
  const int level = Level(current);
  return level == 1 ? current : level == 2 ? current->parent() : nullptr;
}

bool DelayedTreeWidget::InCurrentFile(const QTreeWidgetItem* item) const {
  return item && Level(item) == 2 && item->parent() == currentFile();
}

QList<QTreeWidgetItem*> DelayedTreeWidget::selectedImages() const {
  // From the selection's rows, not from each image asked in turn: a file of
  // a thousand images with one selected costs one row.
  QList<QTreeWidgetItem*> images;
  QTreeWidgetItem* file = currentFile();
  if (!file) return images;
  const QModelIndex parent = indexFromItem(file);
  QList<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    if (index.parent() == parent) rows.append(index.row());
  }
  std::sort(rows.begin(), rows.end());
  for (const int row : rows) images.append(file->child(row));
  return images;
}

void DelayedTreeWidget::selectImagesOfCurrentFile() {
  QTreeWidgetItem* file = currentFile();
  if (!file || file->childCount() == 0) return;
  file->setExpanded(true);
  // A file node's images: the first becomes current, a change as a click
  // makes it.
  if (currentItem() == file) setCurrentItem(file->child(0));
  const QItemSelection all(indexFromItem(file->child(0)), indexFromItem(file->child(file->childCount() - 1)));
  selectionModel()->select(all, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void DelayedTreeWidget::selectAlso(const QList<QTreeWidgetItem*>& images) {
  // One range per run of neighbours: a thousand images in a row are one
  // range, not a thousand the model merges one by one.
  QList<QModelIndex> rows;
  for (QTreeWidgetItem* image : images) rows.append(indexFromItem(image));
  std::sort(rows.begin(), rows.end());
  QItemSelection also;
  for (qsizetype k = 0; k < rows.size();) {
    qsizetype end = k + 1;
    while (end < rows.size() && rows[end].parent() == rows[k].parent() && rows[end].row() == rows[end - 1].row() + 1) ++end;
    also.select(rows[k], rows[end - 1]);
    k = end;
  }
  selectionModel()->select(also, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void DelayedTreeWidget::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll)) {
    selectImagesOfCurrentFile();
    event->accept();
    return;
  }
  gesture_ = event->modifiers();
  QTreeWidget::keyPressEvent(event);
  gesture_ = Qt::NoModifier;
}

void DelayedTreeWidget::mousePressEvent(QMouseEvent* event) {
  gesture_ = event->modifiers();
  QTreeWidget::mousePressEvent(event);
  gesture_ = Qt::NoModifier;
}

void DelayedTreeWidget::OnCurrentChanged(QTreeWidgetItem* current) {
  if (quiet_) return;
  // Keep the one selected node and the current node the same, unless a
  // Ctrl or Shift gesture is choosing the selection itself.
  if (current && !current->isSelected() && !(gesture_ & (Qt::ControlModifier | Qt::ShiftModifier))) {
    quiet_ = true;
    setCurrentItem(current, 0, QItemSelectionModel::ClearAndSelect);
    quiet_ = false;
  }
  delay_.start();
}

void DelayedTreeWidget::OnCollapsed(QTreeWidgetItem* item) {
  // A node hidden by collapsing its parent cannot stay selected: the
  // selection moves to the collapsed node, as a change like any other.
  for (const QTreeWidgetItem* p = currentItem(); p; p = p->parent()) {
    if (p->parent() == item) {
      setCurrentItem(item);
      return;
    }
  }
}

void DelayedTreeWidget::focusInEvent(QFocusEvent* event) {
  // Qt makes the first node current when a view without a current node gets
  // the focus from the keyboard; here nothing is selected until the user
  // picks a node.
  const bool hadCurrent = currentIndex().isValid();
  quiet_ = true;
  QTreeWidget::focusInEvent(event);
  if (!hadCurrent && currentIndex().isValid()) {
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  quiet_ = false;
}

QItemSelectionModel::SelectionFlags DelayedTreeWidget::selectionCommand(
    const QModelIndex& index, const QEvent* event) const {
  using Flags = QItemSelectionModel::SelectionFlags;
  const Flags alone = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
  const QEvent::Type type = event ? event->type() : QEvent::None;
  const bool input = type == QEvent::KeyPress || type == QEvent::MouseButtonPress ||
                     type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick;
  const Qt::KeyboardModifiers modifiers = input ? static_cast<const QInputEvent*>(event)->modifiers() : Qt::NoModifier;
  // A drag moves the current node, which selects it alone: as a click.
  if (type == QEvent::MouseMove) return QItemSelectionModel::NoUpdate;
  // Ctrl+arrows move as the arrows do (Ctrl+Space still toggles).
  if (type == QEvent::KeyPress && (modifiers & Qt::ControlModifier) && !(modifiers & Qt::ShiftModifier) &&
      static_cast<const QKeyEvent*>(event)->key() != Qt::Key_Space) {
    return alone;
  }
  // Several images of one file, from an image of it, or the node reached
  // alone.
  if ((modifiers & (Qt::ControlModifier | Qt::ShiftModifier)) &&
      (Level(currentItem()) != 2 || !InCurrentFile(itemFromIndex(index)))) {
    return alone;
  }
  const Flags flags = QTreeWidget::selectionCommand(index, event);
  // Nothing left selected: the one selected node stays (Ctrl+click on it).
  const bool removes = (flags & QItemSelectionModel::Deselect) ||
                       ((flags & QItemSelectionModel::Toggle) && selectionModel()->isSelected(index));
  if (removes && selectedItems().size() <= 1) return QItemSelectionModel::NoUpdate;
  return flags;
}

}  // namespace velmora
