/*
 * Shows either a still pixmap or a player's frame, zoomed and panned inside its panel. Mouse drags
 * and arrow keys change geometry_ through PanBy, and Apply carries the resulting placement to the
 * widget. The label itself is as large as the zoomed picture, so painting compares its size with
 * the picture's to choose a plain copy, a smooth reduction or nearest neighbour. A non-null frame_
 * takes precedence over the pixmap, and reduced_ caches the reduction of whichever is shown.
 */
#include "viewer/look/picture_label.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace velmora {

PictureLabel::PictureLabel(QWidget* panel) : QLabel(panel) {
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
}

void PictureLabel::ShowPicture(const QPixmap& picture) {
  reduced_ = QImage();
  // paintEvent prefers frame_, so a frame left here would hide the new pixmap.
  frame_ = QImage();
  if (picture.isNull()) {
    clear();
    Apply();
    return;
  }
  setPixmap(picture);
  geometry_.SetPicture(picture.size());
  Apply();
}

void PictureLabel::ShowFrame(const QImage& frame) {
  reduced_ = QImage();
  const bool same_size = !frame_.isNull() && frame_.size() == frame.size();
  frame_ = frame;
  // A frame of the same size keeps the placement: a repaint is enough, and viewChanged is not sent
  // for it.
  if (same_size) {
    update();
    return;
  }
  geometry_.SetPicture(frame.size());
  Apply();
}

void PictureLabel::Apply() {
  const QRect placement = geometry_.Placement();
  // A pan keeps the size and so the cached reduction; a zoom changes the size, and the copy is
  // dropped until a paint needs it again.
  if (!reduced_.isNull() && reduced_.size() != placement.size()) reduced_ = QImage();
  setGeometry(placement);
  update();
  emit viewChanged();
}

void PictureLabel::paintEvent(QPaintEvent* event) {
  if (!frame_.isNull()) {
    PaintFrame(event->rect() & rect());
    return;
  }
  const QPixmap shown = pixmap();
  if (shown.isNull() || shown.size() == size()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  const QRect exposed = event->rect() & rect();
  if (size().width() < shown.width() || size().height() < shown.height()) {
    // Below 100 %: each shown pixel averages the picture pixels it covers.
    if (reduced_.isNull()) {
      reduced_ = shown.toImage().scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    painter.drawImage(exposed.topLeft(), reduced_, exposed);
    return;
  }
  // 100 % and up: nearest neighbour, only the exposed part's source pixels.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // At 200 % an exposed area of 40 x 30 at (10, 20) is drawn from 20 x 15 picture pixels at (5,
  // 10).
  painter.drawPixmap(QRectF(exposed), shown, geometry_.SourceOf(QRectF(exposed)));
}

// As the pixmap is painted, from the frame's image.
void PictureLabel::PaintFrame(const QRect& exposed) {
  QPainter painter(this);
  if (frame_.size() == size()) {
    painter.drawImage(exposed.topLeft(), frame_, exposed);
    return;
  }
  if (size().width() < frame_.width() || size().height() < frame_.height()) {
    if (reduced_.isNull()) reduced_ = frame_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(exposed.topLeft(), reduced_, exposed);
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRectF(exposed), frame_, geometry_.SourceOf(QRectF(exposed)));
}

void PictureLabel::PanBy(QPoint delta) {
  if (geometry_.Pan(delta)) Apply();
}

void PictureLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && geometry_.CanPan()) {
    drag_ = mapToParent(event->position().toPoint());
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

void PictureLabel::mouseMoveEvent(QMouseEvent* event) {
  // In panel coordinates: the label moves under the cursor while it drags.
  const QPoint at = mapToParent(event->position().toPoint());
  if (drag_ && (event->buttons() & Qt::LeftButton)) {
    const QPoint delta = at - *drag_;
    // Moved on with each event, so delta is the step since the last one: 100 to 107 gives 7, then
    // 107 to 110 gives 3.
    drag_ = at;
    PanBy(delta);
  }
  emit hovered(geometry_.PictureAt(QPointF(at)));
  QLabel::mouseMoveEvent(event);
}

void PictureLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_.reset();
  QLabel::mouseReleaseEvent(event);
}

void PictureLabel::leaveEvent(QEvent* event) {
  emit hovered(QPoint(-1, -1));
  QLabel::leaveEvent(event);
}

void PictureLabel::keyPressEvent(QKeyEvent* event) {
  QPoint delta;
  switch (event->key()) {
    // The view moves the way the arrow points: the picture the other way.
    case Qt::Key_Left: delta = QPoint(kArrowStep, 0); break;
    case Qt::Key_Right: delta = QPoint(-kArrowStep, 0); break;
    case Qt::Key_Up: delta = QPoint(0, kArrowStep); break;
    case Qt::Key_Down: delta = QPoint(0, -kArrowStep); break;
    // Other keys go on to QLabel, so that they can still reach the parent widgets.
    default: QLabel::keyPressEvent(event); return;
  }
  PanBy(delta);
  event->accept();
}

}  // namespace velmora
