// Playing a group in the window, without widgets: the frames decoded ahead
// on worker threads into a cache of bounded memory, each already on the
// canvas over the background, so that the GUI thread only paints; and the
// player's clock, position and speed, which the window's keys drive.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "workbench/animation.h"
#include "workbench/picture.h"

namespace velmora {

// The default cache: 64 canvases of 1024 x 1024, two loops of the largest
// animations the game has.
inline constexpr std::int64_t kFrameCacheBytes = std::int64_t{256} << 20;

// Frames on their canvas, made by workers in the order they will be shown:
// from the current frame on, looping, as many as the budget holds. Frames
// outside that window are dropped, so that the cache never holds more than
// the budget (the one frame asked for stays even when it alone is larger).
// GUI thread only; the workers touch nothing of it.
class FrameCache : public QObject {
  Q_OBJECT

 public:
  // `threads` workers (0: every core but one, at least one).
  explicit FrameCache(std::int64_t budget_bytes = kFrameCacheBytes, int threads = 0, QObject* parent = nullptr);
  ~FrameCache() override;

  // Starts over: these frames laid out so, over `background`. Work under
  // way for the old ones is left to finish and its results dropped.
  void SetFrames(GroupFrames frames, CanvasLayout layout, Background background);
  void SetBackground(Background background);
  const GroupFrames& Frames() const { return frames_; }
  const CanvasLayout& Layout() const { return layout_; }
  Background CurrentBackground() const { return background_; }

  // Frame k on its canvas (an opaque RGB32 image), or nullptr while it is
  // being made or when it failed.
  const QImage* Find(std::size_t k) const;
  // Why frame k failed, or empty.
  QString Failure(std::size_t k) const { return failed_.value(k); }
  // The frames from `current` on are the ones wanted next: the window
  // moves there, frames outside it are dropped and the missing ones asked
  // for, nearest first.
  void Want(std::size_t current);

  std::int64_t Bytes() const { return bytes_; }
  std::int64_t Budget() const { return budget_; }
  std::size_t Count() const { return images_.size(); }
  // How many frames the window holds: the budget over a canvas's bytes,
  // at least 1 and at most the frame count.
  std::size_t WindowFrames() const;

 signals:
  // Frame k is in the cache now, or failed (Failure says why).
  void frameReady(std::size_t k);

 private:
  void Dispatch();
  void Deliver(int generation, std::size_t k, QImage image, QString error);
  bool InWindow(std::size_t k) const;

  std::int64_t budget_;
  QThreadPool pool_;
  GroupFrames frames_;
  CanvasLayout layout_;
  Background background_ = Background::Checkerboard;
  int generation_ = 0;  // SetFrames' and SetBackground's count: older results are dropped
  std::size_t current_ = 0;
  QHash<std::size_t, QImage> images_;
  QHash<std::size_t, QString> failed_;
  QSet<std::size_t> running_;
  std::int64_t bytes_ = 0;
};

// The frame rates [ and ] step through.
inline constexpr int kFpsSteps[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 24, 25, 30, 40, 50, 60, 75, 100};

// Where a playing group is: which frame is shown, whether the clock runs and
// how fast. Frame k of a run started at frame s is due k - s periods after
// the start; each tick shows the frame due then as soon as the cache holds
// it, skipping any it has no time for, so that a slow frame makes the ones
// after it neither late nor slow. Paused, the keys step.
class AnimationPlayer : public QObject {
  Q_OBJECT

 public:
  explicit AnimationPlayer(FrameCache* cache, QObject* parent = nullptr);

  // Starts on frame `first`, paused; the cache is the caller's to fill.
  void Reset(std::size_t first);
  std::size_t Shown() const { return shown_; }
  // The frame the player goes to (shown once the cache holds it).
  std::size_t Target() const { return target_; }
  bool Playing() const { return timer_.isActive(); }
  int Fps() const { return fps_; }
  std::size_t Count() const { return cache_->Frames().size(); }

  void Play();
  void Pause();
  void TogglePlay() { Playing() ? Pause() : Play(); }
  // One frame on (+1) or back (-1), looping; pauses.
  void Step(int frames);
  void First();
  void Last();
  // To the next frame rate of kFpsSteps up (+1) or down (-1); a run goes on
  // from the frame it shows.
  void ChangeFps(int steps);
  void SetFps(int fps);

  // For the benchmarks: each frame as shown, with how long after it was
  // due (0 for a frame stepped to).
  std::function<void(std::size_t k, double late_ms)> onShown;

 signals:
  // Frame k is shown now (the cache holds it).
  void frameShown(std::size_t k);
  // Playing, paused or a new frame rate.
  void stateChanged();

 private:
  void Tick();
  void GoTo(std::size_t k);
  void ShowIfReady();
  // The frame due now in the running clock.
  std::size_t DueFrame() const;

  FrameCache* cache_;
  QTimer timer_;
  QElapsedTimer clock_;
  std::size_t start_ = 0;     // the frame the clock started from
  std::size_t target_ = 0;    // the frame to show
  std::size_t shown_ = 0;
  bool any_shown_ = false;    // shown_ is on display (not before the first frame arrives)
  qint64 due_ms_ = 0;         // when target_ fell due, on clock_
  int fps_ = kDefaultFps;
};

}  // namespace velmora
