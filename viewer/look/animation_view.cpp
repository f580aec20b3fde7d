/*
 * Plays one group's frames into a picture label. Start and SetPlacement lay the frames out on one
 * canvas, refuse a canvas the cache could not hold, then hand frames and layout to the cache and
 * reset the player; SetBackground needs no such check because the size stays. The player reports
 * back through frameShown, and ShowFrame takes the image from the cache and paints it. While
 * active_ is false, frames that arrive are ignored and the status text is empty.
 */
#include "viewer/look/animation_view.h"

#include "datfile/limits.h"
#include "viewer/look/picture_label.h"
#include "workbench/group_names.h"

namespace velmora {

AnimationView::AnimationView(PictureLabel* picture, std::int64_t cache_bytes, QObject* parent)
    : QObject(parent), picture_(picture), cache_(cache_bytes, 0, this), player_(&cache_, this) {
  connect(&player_, &AnimationPlayer::frameShown, this, [this](std::size_t k) { ShowFrame(k); });
  connect(&player_, &AnimationPlayer::stateChanged, this, &AnimationView::changed);
}

// Each frame is made whole on its canvas: a group whose frames lie far
// apart would take a canvas of up to kMaxPixels a frame.
QString AnimationView::TooLarge(const CanvasLayout& layout) const {
  if (layout.too_large) return tr("the frames placed so span more than %1 pixels a side").arg(datfile::kMaxDimension);
  // Four bytes a pixel, multiplied in 64 bits so that large sides cannot overflow: 1000 x 500
  // needs 2,000,000 bytes. A canvas exactly as large as the budget still passes.
  if (std::int64_t{layout.width} * layout.height * 4 <= cache_.Budget()) return {};
  return tr("%1 x %2: a canvas too large to play (the frames lie far apart)").arg(layout.width).arg(layout.height);
}

QString AnimationView::Start(GroupFrames frames, std::size_t first, Placement placement, Background background,
                             int fps) {
  CanvasLayout layout = LayOutFrames(frames.heads, placement);
  if (QString why = TooLarge(layout); !why.isEmpty()) return why;
  placement_ = placement;
  cache_.SetFrames(std::move(frames), std::move(layout), background);
  // Set before Reset: ShowFrame drops a frame reported while this is false.
  active_ = true;
  player_.SetFps(fps);
  player_.Reset(first);
  return {};
}

void AnimationView::Stop() {
  if (!active_) return;
  active_ = false;
  player_.Pause();
  // Work under way is dropped as it arrives; the frames go.
  cache_.SetFrames({}, {}, Background::Checkerboard);
  emit changed();
}

QString AnimationView::SetPlacement(Placement placement) {
  if (!active_ || placement == placement_) return {};
  // A copy, because SetFrames below replaces the cache's own; a refusal leaves the running group
  // as it was.
  GroupFrames frames = cache_.Frames();
  CanvasLayout layout = LayOutFrames(frames.heads, placement);
  if (QString why = TooLarge(layout); !why.isEmpty()) return why;
  placement_ = placement;
  // Read before the frames are replaced, so that the run resumes at the frame it was heading for.
  const bool playing = player_.Playing();
  const std::size_t at = player_.Target();
  cache_.SetFrames(std::move(frames), std::move(layout), cache_.CurrentBackground());
  player_.Reset(at);
  if (playing) player_.Play();
  return {};
}

void AnimationView::SetBackground(Background background) {
  if (!active_) return;
  const bool playing = player_.Playing();
  const std::size_t at = player_.Target();
  cache_.SetBackground(background);
  player_.Reset(at);
  if (playing) player_.Play();
}

void AnimationView::ShowFrame(std::size_t k) {
  if (!active_) return;
  const QImage* image = cache_.Find(k);
  if (image) {
    picture_->ShowFrame(*image);
  } else {
    picture_->clear();
  }
  emit changed();
}

QString AnimationView::StatusText(int zoom_percent) const {
  if (!active_ || Frames().empty()) return {};
  const std::size_t k = player_.Shown();
  const FrameHead& head = Frames().heads[k];
  QString text = QStringLiteral("frame %1 / %2   %3 %4").arg(k + 1).arg(Frames().size()).arg(head.group).arg(head.image);
  const QString name = GroupName(head.group);
  // The name is put in by itself, so a % in it is never taken for a place marker of the later
  // arguments.
  if (!name.isEmpty()) text += QStringLiteral(" (%1)").arg(name);
  text += QStringLiteral("   %1 x %2 on %3 x %4   %5   %6 fps")
              .arg(head.width)
              .arg(head.height)
              .arg(cache_.Layout().width)
              .arg(cache_.Layout().height)
              .arg(PlacementName(placement_))
              .arg(player_.Fps());
  if (!player_.Playing()) text += QStringLiteral("   paused");
  if (const QString failure = cache_.Failure(k); !failure.isEmpty()) text += QStringLiteral("   ") + failure;
  return text + QStringLiteral("   %1 %").arg(zoom_percent);
}

}  // namespace velmora
