/*
 * Decodes a group's frames on worker threads into a looping window of cached images, and shows
 * them against a clock. The player picks a target frame and calls Want; the cache evicts what has
 * left the window and starts workers. Each result returns as a queued call to Deliver, whose
 * signal lets the player show the frame if it is still the target. A generation number ties a
 * result to the SetFrames call it was made for. SetFrames only empties the cache: nothing is
 * decoded until the next Want, which Reset makes.
 */
#include "workbench/animation_player.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace velmora {

FrameCache::FrameCache(std::int64_t budget_bytes, int threads, QObject* parent)
    : QObject(parent), budget_(budget_bytes) {
  // One core stays with the GUI thread, so that painting never waits.
  pool_.setMaxThreadCount(threads > 0 ? threads : std::max(1, QThread::idealThreadCount() - 1));
}

FrameCache::~FrameCache() {
  // No worker outlives the cache it reports to: queued work is dropped,
  // running work finishes (its report dies with the cache).
  pool_.clear();
  pool_.waitForDone();
}

void FrameCache::SetFrames(GroupFrames frames, CanvasLayout layout, Background background) {
  pool_.clear();
  ++generation_;
  frames_ = std::move(frames);
  layout_ = std::move(layout);
  background_ = background;
  images_.clear();
  failed_.clear();
  // Old workers may still hold threads, but their marks must go: a mark left here would keep
  // Dispatch from asking for the same index among the new frames.
  running_.clear();
  bytes_ = 0;
  current_ = 0;
}

void FrameCache::SetBackground(Background background) {
  if (background == background_) return;
  SetFrames(std::move(frames_), std::move(layout_), background);
}

const QImage* FrameCache::Find(std::size_t k) const {
  const auto found = images_.constFind(k);
  return found == images_.cend() ? nullptr : &found.value();
}

// With 256 MiB and a 1024 x 1024 canvas of 4 MiB this gives 64, or 10 for a group of 10. An empty
// group returns early, since a clamp from 1 to 0 is undefined.
std::size_t FrameCache::WindowFrames() const {
  const std::size_t count = frames_.size();
  const std::int64_t canvas = std::int64_t{layout_.width} * layout_.height * 4;
  if (count == 0 || canvas <= 0) return count;
  return std::clamp<std::size_t>(static_cast<std::size_t>(budget_ / canvas), 1, count);
}

bool FrameCache::InWindow(std::size_t k) const {
  const std::size_t count = frames_.size();
  // The distance from current_ going forward round the loop: with 10 frames and current_ 8, frame
  // 1 is 3 ahead. Adding count first keeps the unsigned subtraction from wrapping.
  return count > 0 && (k + count - current_ % count) % count < WindowFrames();
}

void FrameCache::Want(std::size_t current) {
  if (frames_.empty()) return;
  current_ = current % frames_.size();
  for (auto it = images_.begin(); it != images_.end();) {
    if (InWindow(it.key())) {
      ++it;
      continue;
    }
    bytes_ -= it.value().sizeInBytes();
    it = images_.erase(it);
  }
  Dispatch();
}

// Starts no more work than there are threads, so after a jump the new window does not wait behind
// a queue for the old one. Failed frames are not tried again until SetFrames clears them.
void FrameCache::Dispatch() {
  const std::size_t count = frames_.size();
  const std::size_t window = WindowFrames();
  for (std::size_t d = 0; d < window && running_.size() < static_cast<qsizetype>(pool_.maxThreadCount()); ++d) {
    const std::size_t k = (current_ + d) % count;
    if (images_.contains(k) || failed_.contains(k) || running_.contains(k)) continue;
    running_.insert(k);
    const QPointer<FrameCache> self(this);
    pool_.start([self, frames = frames_, layout = layout_, background = background_, generation = generation_, k] {
      const DecodedFrame decoded = DecodeFrame(frames, k);
      QImage image;
      if (decoded.error.isEmpty()) image = OverBackground(FrameOnCanvas(decoded.rgba, layout, k), background);
      // Queued to the cache's thread, and dropped there if the cache is gone.
      QMetaObject::invokeMethod(
          self.data(),
          [self, generation, k, image = std::move(image), error = decoded.error]() mutable {
            if (self) self->Deliver(generation, k, std::move(image), std::move(error));
          },
          Qt::QueuedConnection);
    });
  }
}

void FrameCache::Deliver(int generation, std::size_t k, QImage image, QString error) {
  // Must come before the remove: a stale result for k would otherwise erase the mark of the new
  // worker on the same index.
  if (generation != generation_) return;
  running_.remove(k);
  if (!InWindow(k)) {
    Dispatch();
    return;
  }
  if (!error.isEmpty() || image.isNull()) {
    // The text may not be empty, because an empty Failure means that the frame has not failed.
    failed_.insert(k, error.isEmpty() ? QStringLiteral("no pixels") : error);
  } else {
    bytes_ += image.sizeInBytes();
    images_.insert(k, std::move(image));
  }
  emit frameReady(k);
  Dispatch();
}

AnimationPlayer::AnimationPlayer(FrameCache* cache, QObject* parent) : QObject(parent), cache_(cache) {
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &AnimationPlayer::Tick);
  connect(cache_, &FrameCache::frameReady, this, [this](std::size_t k) {
    if (k == target_) ShowIfReady();
  });
}

// Count comes from the cache, so SetFrames has to run first. Clearing any_shown_ makes ShowIfReady
// announce the target even though shown_ already equals it.
void AnimationPlayer::Reset(std::size_t first) {
  timer_.stop();
  target_ = Count() == 0 ? 0 : first % Count();
  shown_ = target_;
  any_shown_ = false;
  due_ms_ = 0;
  cache_->Want(target_);
  ShowIfReady();
  emit stateChanged();
}

void AnimationPlayer::Play() {
  if (Count() == 0 || Playing()) return;
  // From the frame on display: it counts as shown on time.
  start_ = target_;
  clock_.start();
  due_ms_ = 0;
  // A few ticks per period: a frame is shown within a quarter period (at
  // most 10 ms) of falling due, or of arriving when it was not ready.
  const int period_ms = 1000 / fps_;
  timer_.start(std::clamp(period_ms / 4, 1, 10));
  emit stateChanged();
}

void AnimationPlayer::Pause() {
  if (!Playing()) return;
  timer_.stop();
  emit stateChanged();
}

std::size_t AnimationPlayer::DueFrame() const {
  // Whole periods since the start: at 24 fps, half a second gives 12, so a run from frame 5 of 10
  // is due at frame 7.
  const qint64 periods = clock_.nsecsElapsed() * fps_ / 1000000000;
  return static_cast<std::size_t>((static_cast<qint64>(start_) + periods) % static_cast<qint64>(Count()));
}

void AnimationPlayer::Tick() {
  const qint64 periods = clock_.nsecsElapsed() * fps_ / 1000000000;
  const std::size_t due = DueFrame();
  if (due != target_) {
    target_ = due;
    due_ms_ = periods * 1000 / fps_;
    cache_->Want(target_);
  }
  // Runs even when the due frame has not changed.
  ShowIfReady();
}

void AnimationPlayer::ShowIfReady() {
  if (Count() == 0 || (any_shown_ && shown_ == target_)) return;
  // A failed frame counts as shown, so its failure is announced too; one still being made leaves
  // the previous frame on display.
  if (!cache_->Find(target_) && cache_->Failure(target_).isEmpty()) return;
  shown_ = target_;
  any_shown_ = true;
  if (onShown) onShown(shown_, Playing() ? static_cast<double>(clock_.elapsed() - due_ms_) : 0.0);
  emit frameShown(shown_);
}

void AnimationPlayer::GoTo(std::size_t k) {
  if (Count() == 0) return;
  // Pausing first keeps the next tick from replacing the target, and makes the reported lateness
  // 0.
  Pause();
  target_ = k % Count();
  cache_->Want(target_);
  ShowIfReady();
}

void AnimationPlayer::Step(int frames) {
  const auto count = static_cast<qint64>(Count());
  if (count == 0) return;
  // Counts from target_, so quick steps add up while frames are still being made. The second
  // modulo handles going back: from 0 by -1 of 10, -1 becomes 9.
  GoTo(static_cast<std::size_t>(((static_cast<qint64>(target_) + frames) % count + count) % count));
}

void AnimationPlayer::First() { GoTo(0); }
void AnimationPlayer::Last() { GoTo(Count() == 0 ? 0 : Count() - 1); }

void AnimationPlayer::ChangeFps(int steps) {
  const auto* begin = std::begin(kFpsSteps);
  const auto* end = std::end(kFpsSteps);
  // The step at or above the rate now, then `steps` on; from between two
  // steps, the upper is the first one up.
  auto at = std::lower_bound(begin, end, fps_) - begin;
  // At 27 the search finds 30, so one step up must add nothing, while one down lands on 25. The
  // end test comes first because kFpsSteps[at] would read past the array.
  if (steps > 0 && (at == end - begin || kFpsSteps[at] != fps_)) --steps;
  at = std::clamp<std::ptrdiff_t>(at + steps, 0, (end - begin) - 1);
  SetFps(kFpsSteps[at]);
}

void AnimationPlayer::SetFps(int fps) {
  fps = std::clamp(fps, kMinFps, kMaxFps);
  if (fps == fps_) return;
  fps_ = fps;
  if (Playing()) {
    // The run goes on from the frame it shows, at the new rate.
    timer_.stop();
    // Play starts from target_, which may be ahead of the frame on display, and does nothing while
    // the timer still runs.
    target_ = shown_;
    Play();
    return;
  }
  emit stateChanged();
}

}  // namespace velmora
