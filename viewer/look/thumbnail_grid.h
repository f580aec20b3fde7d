// The grid of thumbnails that Ctrl+T puts in Panel1 (ThumbnailModel): it
// tells the model which rows it shows, so that those are decoded first.
#pragma once

#include <QListView>

namespace velmora {

class ThumbnailModel;

class ThumbnailGrid : public QListView {
  Q_OBJECT

 public:
  ThumbnailGrid(ThumbnailModel* model, QWidget* parent);

  ThumbnailModel* Model() const { return model_; }
  // Tells the model the rows in view; called on every scroll, resize and
  // new file.
  void ReportVisibleRows();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ThumbnailModel* model_;
};

}  // namespace velmora
