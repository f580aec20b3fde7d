#include "viewer/look/thumbnail_grid.h"

#include <QScrollBar>
#include <QStyledItemDelegate>

#include "workbench/thumbnail_model.h"

namespace velmora {
namespace {

// Every cell as large as a full thumbnail and its label, whether the
// thumbnail has come yet or not: the grid does not move as they arrive.
class CellDelegate : public QStyledItemDelegate {
 public:
  CellDelegate(QSize cell, QObject* parent) : QStyledItemDelegate(parent), cell_(cell) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return cell_; }

 private:
  QSize cell_;
};

}  // namespace

ThumbnailGrid::ThumbnailGrid(ThumbnailModel* model, QWidget* parent) : QListView(parent), model_(model) {
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);
  setWrapping(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setIconSize(QSize(kThumbnailSide, kThumbnailSide));
  const QSize cell(kThumbnailSide + 16, kThumbnailSide + fontMetrics().height() + 8);
  setItemDelegate(new CellDelegate(cell, this));
  setGridSize(cell + QSize(8, 8));
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setModel(model);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ThumbnailGrid::ReportVisibleRows);
  connect(model, &QAbstractItemModel::modelReset, this, &ThumbnailGrid::ReportVisibleRows);
}

void ThumbnailGrid::ReportVisibleRows() {
  const QRect area = viewport()->rect();
  const int count = model_->rowCount();
  if (count == 0) return;
  const QModelIndex first = indexAt(area.topLeft() + QPoint(1, 1));
  // The last row in view: the bottom-right cell, or the last row when the
  // grid ends above the bottom.
  QModelIndex last;
  for (int x = area.right() - 1; !last.isValid() && x > 0; x -= gridSize().width()) {
    last = indexAt(QPoint(x, area.bottom() - 1));
  }
  model_->SetVisibleRows(first.isValid() ? first.row() : 0, last.isValid() ? last.row() : count - 1);
}

void ThumbnailGrid::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  ReportVisibleRows();
}

}  // namespace velmora
