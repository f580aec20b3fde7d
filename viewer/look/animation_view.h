// The window's player: Image1 shows the frames of the playing group, each on
// the group's canvas over the window's background, as the workers make them
// (animation_player.h); F, zoom and panning apply as to any picture. The
// window binds the keys and says what to play; this paints and words the
// status line.
#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>

#include "workbench/animation.h"
#include "workbench/animation_player.h"
#include "workbench/picture.h"

namespace velmora {

class PictureLabel;

class AnimationView : public QObject {
  Q_OBJECT

 public:
  AnimationView(PictureLabel* picture, std::int64_t cache_bytes = kFrameCacheBytes, QObject* parent = nullptr);

  bool Active() const { return active_; }
  // Shows `frames` from frame `first` on, laid out by `placement`, paused;
  // or, with nothing started, says why not: one canvas alone would pass
  // the cache's budget (frames placed far apart).
  QString Start(GroupFrames frames, std::size_t first, Placement placement, Background background, int fps);
  // No more frames are shown; Image1 keeps the last until the window
  // shows something else.
  void Stop();
  // The same for another placement: why not, the placement unchanged.
  QString SetPlacement(Placement placement);
  void SetBackground(Background background);

  AnimationPlayer& Player() { return player_; }
  const AnimationPlayer& Player() const { return player_; }
  const FrameCache& Cache() const { return cache_; }
  Placement CurrentPlacement() const { return placement_; }
  const GroupFrames& Frames() const { return cache_.Frames(); }
  // The frame on display (or the one the player goes to before any is).
  const FrameHead& ShownHead() const { return Frames().heads[player_.Shown()]; }

  // "frame N / M  GROUP IMAGE (name)  W x H on W x H  placement  F fps
  // [paused]  ZOOM %", and the reason when the frame cannot be shown.
  QString StatusText(int zoom_percent) const;

 signals:
  // A frame was shown, or the player started, paused or changed speed.
  void changed();

 private:
  void ShowFrame(std::size_t k);
  // Why a canvas of this layout is not played, or empty.
  QString TooLarge(const CanvasLayout& layout) const;

  PictureLabel* picture_;
  FrameCache cache_;
  AnimationPlayer player_;
  Placement placement_ = Placement::Centre;
  bool active_ = false;
};

}  // namespace velmora
