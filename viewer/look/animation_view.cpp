#include "viewer/look/animation_view.h"

#include "viewer/look/picture_label.h"
#include "workbench/group_names.h"

namespace velmora {

AnimationView::AnimationView(PictureLabel* picture, std::int64_t cache_bytes, QObject* parent)
    : QObject(parent), picture_(picture), cache_(cache_bytes, 0, this), player_(&cache_, this) {
  connect(&player_, &AnimationPlayer::frameShown, this, [this](std::size_t k) { ShowFrame(k); });
  connect(&player_, &AnimationPlayer::stateChanged, this, &AnimationView::changed);
}

void AnimationView::Start(GroupFrames frames, std::size_t first, Placement placement, Background background,
                          int fps) {
  placement_ = placement;
  CanvasLayout layout = LayOutFrames(frames.heads, placement);
  cache_.SetFrames(std::move(frames), std::move(layout), background);
  active_ = true;
  player_.SetFps(fps);
  player_.Reset(first);
}

void AnimationView::Stop() {
  if (!active_) return;
  active_ = false;
  player_.Pause();
  // Work under way is dropped as it arrives; the frames go.
  cache_.SetFrames({}, {}, Background::Checkerboard);
  emit changed();
}

void AnimationView::SetPlacement(Placement placement) {
  if (!active_ || placement == placement_) return;
  placement_ = placement;
  const bool playing = player_.Playing();
  const std::size_t at = player_.Target();
  GroupFrames frames = cache_.Frames();
  CanvasLayout layout = LayOutFrames(frames.heads, placement);
  cache_.SetFrames(std::move(frames), std::move(layout), cache_.CurrentBackground());
  player_.Reset(at);
  if (playing) player_.Play();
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
