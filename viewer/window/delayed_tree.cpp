#include "viewer/window/delayed_tree.h"

#include <QFocusEvent>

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

void DelayedTreeWidget::OnCurrentChanged(QTreeWidgetItem* current) {
  if (quiet_) return;
  // Keep the one selected node and the current node the same.
  if (current && !current->isSelected()) {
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
  // Single selection that the user cannot clear: Ctrl+click on the selected
  // node keeps it selected.
  const auto flags = QTreeWidget::selectionCommand(index, event);
  if (flags & QItemSelectionModel::Deselect) return QItemSelectionModel::NoUpdate;
  return flags;
}

}  // namespace velmora
