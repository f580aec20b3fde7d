// Where the shown picture sits in Panel1 and at what scale: actual size
// (the window's first placement, centred and cut off evenly), fitted, or
// zoomed in steps about a point and panned. No widgets, so tests drive it
// directly; PictureLabel paints what it says and routes events to it.
//
// Coordinates are the panel's (its frame included, as CenterImage places);
// the picture's top-left corner is an integer point of the panel, so that a
// placement never blurs at 100 % and up.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

namespace velmora {

class ViewGeometry {
 public:
  // Zoom steps are 2^(k/3), about 1.26x apart, with 100 %, 200 %, 400 %...
  // and 50 %, 25 %... among them: from 1/16 (k = -12) to 32x (k = 15).
  static constexpr int kMinStep = -12;
  static constexpr int kMaxStep = 15;
  static double StepScale(int step);

  // The panel's size and the width of its frame: a fitted picture stays
  // inside the frame.
  void SetPanel(QSize panel, int frame);
  // A new picture (or none: an empty size). The scale stays as it was, or the
  // fit when fitting; the picture is centred.
  void SetPicture(QSize picture);

  // Fits the picture into the panel, scaled down only, never past 100 %,
  // centred; in force for later pictures and resizes until ActualSize or a
  // zoom step.
  void Fit();
  // 100 %, centred: the first placement exactly.
  void ActualSize();
  // One step in (+1) or out (-1), or several: about `anchor` (a panel point,
  // which keeps showing the same picture point where the scale allows).
  // False when the scale is at its limit already.
  bool Zoom(int steps, QPointF anchor);
  // The panel's centre, the anchor of the zoom keys.
  QPointF PanelCentre() const;
  // Moves the picture by `delta` within the pan limits: a picture wider
  // (taller) than the panel keeps the panel covered along that axis; one
  // that fits stays centred. False when nothing moved.
  bool Pan(QPoint delta);

  bool Fitting() const { return fitting_; }
  double Scale() const { return scale_; }
  // The scale in percent, rounded: what the status bar shows.
  int ZoomPercent() const;
  // The picture's rectangle in the panel: its placement and scaled size.
  QRect Placement() const;
  // Whether a drag or an arrow key can move the picture.
  bool CanPan() const;
  // The picture pixel under a panel point, or (-1, -1) outside the picture.
  QPoint PictureAt(QPointF panelPoint) const;
  // The part of the picture that `target` (a rectangle relative to the
  // placement's top-left corner) shows.
  QRectF SourceOf(const QRectF& target) const;

 private:
  QSize ScaledSize() const;
  void ApplyFit();
  // Clamps origin_ to the pan limits; centres the axes that fit.
  void Limit();

  QSize panel_;
  int frame_ = 0;
  QSize picture_;
  double scale_ = 1.0;
  int step_ = 0;          // the step of scale_ unless fitting
  bool fitting_ = false;
  bool centred_ = true;   // centred until panned or zoomed about a point
  QPoint origin_;         // the picture's top-left corner in the panel
};

}  // namespace velmora
