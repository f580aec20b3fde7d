// Image1: the label that shows the picture in Panel1. At 100 % it is the
// plain label the window always had, sized to its picture; scaled, it is
// sized to the scaled picture and paints only its exposed part, from the
// picture itself (nearest neighbour, 100 % and up) or from one area-averaged
// copy made when the scale changes (below 100 %), so that a repaint never
// scales the whole picture. Where it sits and at what scale, ViewGeometry
// decides; the label routes drags, arrow keys and the cursor's position.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPoint>

#include <optional>

#include "viewer/look/view_geometry.h"

namespace velmora {

class PictureLabel : public QLabel {
  Q_OBJECT

 public:
  explicit PictureLabel(QWidget* panel);

  ViewGeometry& Geometry() { return geometry_; }
  const ViewGeometry& Geometry() const { return geometry_; }
  // Places the label as Geometry says and repaints it; call after every
  // change of the geometry.
  void Apply();
  // Shows `picture` (null: keeps the label's size and clears it) and
  // places it.
  void ShowPicture(const QPixmap& picture);
  // Shows a frame of a playing animation, painted from the image as it is
  // (shared, never copied or converted on the way); frames of one size keep
  // the placement and scale, and a frame of another size is placed anew.
  void ShowFrame(const QImage& frame);
  bool ShowsFrame() const { return !frame_.isNull(); }
  // QLabel's clear, the frame too.
  void clear() {
    frame_ = QImage();
    QLabel::clear();
  }

  // Pixels an arrow key moves the picture.
  static constexpr int kArrowStep = 40;

 signals:
  // The placement or scale changed.
  void viewChanged();
  // The cursor is over picture pixel `pixel`, or (-1, -1): off the picture.
  void hovered(QPoint pixel);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void PanBy(QPoint delta);
  void PaintFrame(const QRect& exposed);

  ViewGeometry geometry_;
  QImage frame_;  // the frame shown in place of the label's pixmap, or null
  // The area-averaged copy of the picture at the current scale below 100 %;
  // made on the first paint that needs it.
  QImage reduced_;
  std::optional<QPoint> drag_;  // the last drag position, in panel coordinates
};

}  // namespace velmora
