/*
 * Keeps the scale and the top-left corner of one picture in a panel consistent as either size
 * changes or the user zooms and pans. Each change sets the scale first and ends in Limit, which
 * needs the final scaled size to centre or clamp the origin. While fitting_ is set, a new panel or
 * picture size recomputes the scale. Drawing and hit testing both work from origin_ and the
 * rounded ScaledSize, so they agree to the pixel.
 */
#include "viewer/look/view_geometry.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

// A scale counts as a step's when it is this close, so that a fit that
// happens to be 50 % steps on to 63 %, not to 50 % again.
constexpr double kSameScale = 1e-9;

}  // namespace

double ViewGeometry::StepScale(int step) { return std::exp2(step / 3.0); }

void ViewGeometry::SetPanel(QSize panel, int frame) {
  panel_ = panel;
  frame_ = frame;
  if (fitting_) ApplyFit();
  Limit();
}

void ViewGeometry::SetPicture(QSize picture) {
  picture_ = picture;
  centred_ = true;
  if (fitting_) ApplyFit();
  Limit();
}

void ViewGeometry::Fit() {
  fitting_ = true;
  centred_ = true;
  ApplyFit();
  Limit();
}

void ViewGeometry::ActualSize() {
  fitting_ = false;
  step_ = 0;
  scale_ = 1.0;
  centred_ = true;
  Limit();
}

void ViewGeometry::ApplyFit() {
  // A panel of 204 x 104 with a frame of 2 leaves 200 x 100, so a 400 x 100 picture gets 0.5. A
  // panel smaller than its frame gives a negative ratio, which the lowest step below replaces.
  const QSize box = panel_ - QSize(2 * frame_, 2 * frame_);
  double scale = 1.0;
  if (picture_.width() > 0 && picture_.height() > 0) {
    scale = std::min({1.0, double(box.width()) / picture_.width(), double(box.height()) / picture_.height()});
  }
  scale_ = std::max(scale, StepScale(kMinStep));
}

bool ViewGeometry::Zoom(int steps, QPointF anchor) {
  if (steps == 0) return false;
  // From a fitted scale, the first step goes to the nearest step beyond it.
  int step = steps > 0 ? kMinStep : kMaxStep;
  if (steps > 0) {
    while (step < kMaxStep && StepScale(step) <= scale_ * (1 + kSameScale)) ++step;
    // The loop has already taken the first step, hence the - 1: from 0.5, one step in gives k = -2
    // (0.63) and two give k = -1 (0.79).
    step = std::min(kMaxStep, step + steps - 1);
  } else {
    while (step > kMinStep && StepScale(step) >= scale_ * (1 - kSameScale)) --step;
    step = std::max(kMinStep, step + steps + 1);
  }
  const double scale = StepScale(step);
  if (std::abs(scale - scale_) <= scale_ * kSameScale) return false;

  // The picture point under the anchor stays under it.
  const QPointF under = (anchor - QPointF(origin_)) / scale_;
  // The point above needs the old scale and origin, so they change only now. With origin 10,
  // anchor 110 and a scale going from 1 to 2, the point is 100 and the new origin -90.
  scale_ = scale;
  step_ = step;
  fitting_ = false;
  centred_ = false;
  origin_ = (anchor - under * scale_).toPoint();
  Limit();
  return true;
}

QPointF ViewGeometry::PanelCentre() const { return QPointF(panel_.width() / 2.0, panel_.height() / 2.0); }

bool ViewGeometry::Pan(QPoint delta) {
  const QPoint before = origin_;
  const bool wasCentred = centred_;
  origin_ += delta;
  centred_ = false;
  Limit();
  // A pan that moved nothing must not end centring, or the next resize would stop recentring the
  // picture.
  if (origin_ == before) centred_ = wasCentred;
  return origin_ != before;
}

int ViewGeometry::ZoomPercent() const { return qRound(scale_ * 100); }

QSize ViewGeometry::ScaledSize() const {
  // A side of 3 at 1/16 rounds to 0 and is raised to 1, so a real picture never vanishes; an empty
  // side stays empty.
  auto scaled = [this](int length) { return length > 0 ? std::max(1, qRound(length * scale_)) : length; };
  QSize size(scaled(picture_.width()), scaled(picture_.height()));
  if (fitting_) {
    // Rounding never takes a fitted picture past the frame.
    const QSize box = panel_ - QSize(2 * frame_, 2 * frame_);
    size = size.boundedTo(box.expandedTo(QSize(1, 1)));
  }
  return size;
}

QRect ViewGeometry::Placement() const { return QRect(origin_, ScaledSize()); }

bool ViewGeometry::CanPan() const {
  const QSize scaled = ScaledSize();
  return scaled.width() > panel_.width() || scaled.height() > panel_.height();
}

void ViewGeometry::Limit() {
  const QSize scaled = ScaledSize();
  // Integer division truncates toward zero, as the first placement wants.
  auto limit = [this](int origin, int panel, int length) {
    if (centred_ || length <= panel) return (panel - length) / 2;
    // Length exceeds panel here, so the bounds are in order: 300 in a panel of 100 may sit from
    // -200 to 0.
    return std::clamp(origin, panel - length, 0);
  };
  origin_ = QPoint(limit(origin_.x(), panel_.width(), scaled.width()),
                   limit(origin_.y(), panel_.height(), scaled.height()));
}

QPoint ViewGeometry::PictureAt(QPointF panelPoint) const {
  const QSize scaled = ScaledSize();
  if (scaled.isEmpty()) return QPoint(-1, -1);
  const QPointF inside = panelPoint - QPointF(origin_);
  // Flooring sends a point just left of the picture to -1, which is rejected; truncation would
  // make it column 0.
  const int x = qFloor(inside.x() * picture_.width() / scaled.width());
  const int y = qFloor(inside.y() * picture_.height() / scaled.height());
  if (x < 0 || y < 0 || x >= picture_.width() || y >= picture_.height()) return QPoint(-1, -1);
  return QPoint(x, y);
}

QRectF ViewGeometry::SourceOf(const QRectF& target) const {
  const QSize scaled = ScaledSize();
  if (scaled.isEmpty()) return QRectF();
  const double sx = double(picture_.width()) / scaled.width();
  const double sy = double(picture_.height()) / scaled.height();
  return QRectF(target.x() * sx, target.y() * sy, target.width() * sx, target.height() * sy);
}

}  // namespace velmora
