#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "datfile/apng.h"
#include "datfile/thread_pool.h"
#include "picture/png_chunks.h"

namespace datfile {
namespace {

constexpr std::size_t kBytesPerPixel = 4;

std::int64_t AreaOf(std::int32_t width, std::int32_t height) { return std::int64_t{width} * height; }

// The animation as a whole: its canvas, frame count and loops.
ApngStatus CheckCanvas(std::int32_t width, std::int32_t height, std::size_t frames, std::uint32_t loops) {
  const ApngLimits limits;
  if (frames == 0) return ApngStatus::NoFrames;
  if (width <= 0 || height <= 0) return ApngStatus::NoPixels;
  if (width > kMaxDimension || height > kMaxDimension || AreaOf(width, height) > limits.max_canvas_pixels) {
    return ApngStatus::ImageTooLarge;
  }
  if (frames > limits.max_frames) return ApngStatus::TooManyFrames;
  if (loops > kMaxPngNumber) return ApngStatus::LoopCountTooLarge;
  return ApngStatus::Ok;
}

// Frame k's region and ops; `total` counts the pixels written so far, the
// first frame's as the canvas (it is written padded to it).
ApngStatus CheckRegion(const ApngFrame& frame, std::size_t k, std::int32_t width, std::int32_t height,
                       std::int64_t& total) {
  const RgbaImage& image = frame.image;
  if (image.width <= 0 || image.height <= 0) return ApngStatus::NoPixels;
  if (frame.x < 0 || frame.y < 0 || std::int64_t{frame.x} + image.width > width ||
      std::int64_t{frame.y} + image.height > height) {
    return ApngStatus::FrameOutsideCanvas;
  }
  total += k == 0 ? AreaOf(width, height) : AreaOf(image.width, image.height);
  if (total > ApngLimits{}.max_total_pixels) return ApngStatus::TooManyPixels;
  if (static_cast<std::uint8_t>(frame.dispose) > static_cast<std::uint8_t>(ApngDispose::Previous) ||
      static_cast<std::uint8_t>(frame.blend) > static_cast<std::uint8_t>(ApngBlend::Over)) {
    return ApngStatus::BadFrameOps;
  }
  return ApngStatus::Ok;
}

ApngStatus CheckPixels(const ApngFrame& frame) {
  const RgbaImage& image = frame.image;
  return image.pixels.size() == static_cast<std::size_t>(AreaOf(image.width, image.height)) * kBytesPerPixel
             ? ApngStatus::Ok
             : ApngStatus::ShortPixelData;
}

// Everything EncodeApng refuses, in the order a caller would fix it: the
// canvas, the frame count, each frame's region and ops, and only then the
// pixels, so that regions alone (no pixels made yet) find their faults.
ApngStatus CheckAnimation(const ApngAnimation& animation) {
  ApngStatus status = CheckCanvas(animation.width, animation.height, animation.frames.size(), animation.loops);
  std::int64_t total = 0;
  for (std::size_t k = 0; k < animation.frames.size() && status == ApngStatus::Ok; ++k) {
    status = CheckRegion(animation.frames[k], k, animation.width, animation.height, total);
  }
  for (std::size_t k = 0; k < animation.frames.size() && status == ApngStatus::Ok; ++k) {
    status = CheckPixels(animation.frames[k]);
  }
  return status;
}

// The first frame on a canvas of transparent black.
RgbaImage PaddedToCanvas(const ApngFrame& frame, std::int32_t width, std::int32_t height) {
  RgbaImage canvas{width, height, {}};
  canvas.pixels.assign(static_cast<std::size_t>(AreaOf(width, height)) * kBytesPerPixel, 0);
  const std::size_t row = static_cast<std::size_t>(frame.image.width) * kBytesPerPixel;
  for (std::int32_t y = 0; y < frame.image.height; ++y) {
    const std::size_t at = (static_cast<std::size_t>(frame.y + y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(frame.x)) * kBytesPerPixel;
    std::memcpy(canvas.pixels.data() + at, frame.image.pixels.data() + static_cast<std::size_t>(y) * row, row);
  }
  return canvas;
}

// acTL, 8 bytes: number of frames 4, number of plays 4 (0: forever).
void PutAnimationControl(std::vector<std::uint8_t>& out, std::size_t frames, std::uint32_t loops) {
  std::vector<std::uint8_t> data;
  PutBigEndian32(data, static_cast<std::uint32_t>(frames));
  PutBigEndian32(data, loops);
  PutPngChunk(out, "acTL", data);
}

// fcTL, 26 bytes: sequence number 4, width 4, height 4, x offset 4,
// y offset 4, delay numerator 2, delay denominator 2, dispose op 1 (0 none,
// 1 background, 2 previous), blend op 1 (0 source, 1 over).
// The region written: width x height at (x, y).
void PutFrameControl(std::vector<std::uint8_t>& out, std::uint32_t sequence, std::int32_t width, std::int32_t height,
                     std::int32_t x, std::int32_t y, const ApngFrame& frame) {
  std::vector<std::uint8_t> data;
  PutBigEndian32(data, sequence);
  PutBigEndian32(data, static_cast<std::uint32_t>(width));
  PutBigEndian32(data, static_cast<std::uint32_t>(height));
  PutBigEndian32(data, static_cast<std::uint32_t>(x));
  PutBigEndian32(data, static_cast<std::uint32_t>(y));
  PutBigEndian16(data, frame.delay_numerator);
  PutBigEndian16(data, frame.delay_denominator);
  data.push_back(static_cast<std::uint8_t>(frame.dispose));
  data.push_back(static_cast<std::uint8_t>(frame.blend));
  PutPngChunk(out, "fcTL", data);
}

// The whole file's size from the part written with the first frame: the
// later frames taken to compress as well as it, and a quarter more. Growing a vector of
// tens of megabytes by doubling copies it and faults fresh pages in each
// time: 30 frames of 1024 x 1024 took 1.7x the time of 30 PNG files without
// this, 1.1x with it. Pages the estimate reserves past the end are never
// touched; at most 1 GiB is reserved (a noisy first frame of a long
// animation would ask for more), past that the vector grows as it will.
std::size_t EstimatedSize(const ApngAnimation& animation, std::size_t first_size) {
  double later_pixels = 0;
  for (std::size_t k = 1; k < animation.frames.size(); ++k) {
    later_pixels += static_cast<double>(AreaOf(animation.frames[k].image.width, animation.frames[k].image.height));
  }
  const double per_pixel =
      static_cast<double>(first_size) / static_cast<double>(AreaOf(animation.width, animation.height));
  const double framing = static_cast<double>(kPngChunkFraming * 2 * animation.frames.size());
  const double estimate = static_cast<double>(first_size) + 1.25 * per_pixel * later_pixels + framing;
  return static_cast<std::size_t>(std::min(estimate, static_cast<double>(kMaxPngChunkData)));
}

// Whether frame k is written padded: the first, which the format makes the
// whole canvas of width x height, when it does not cover it.
bool Padded(const ApngFrame& frame, std::size_t k, std::int32_t width, std::int32_t height) {
  return k == 0 && (frame.x != 0 || frame.y != 0 || frame.image.width != width || frame.image.height != height);
}

// Frame k's picture as written; `canvas` holds the padding.
const RgbaImage& WrittenImage(const ApngFrame& frame, std::size_t k, std::int32_t width, std::int32_t height,
                              RgbaImage& canvas) {
  if (!Padded(frame, k, width, height)) return frame.image;
  canvas = PaddedToCanvas(frame, width, height);
  return canvas;
}

// Frame k's fcTL and its data (IDAT for the first, fdAT for the others).
void PutFrame(std::vector<std::uint8_t>& out, std::uint32_t& sequence, const ApngFrame& frame, std::size_t k,
              std::int32_t width, std::int32_t height, std::span<const std::uint8_t> stream) {
  if (Padded(frame, k, width, height)) {
    PutFrameControl(out, sequence++, width, height, 0, 0, frame);
  } else {
    PutFrameControl(out, sequence++, frame.image.width, frame.image.height, frame.x, frame.y, frame);
  }
  PutPngImageData(out, stream, k == 0 ? nullptr : &sequence);
}

}  // namespace

// Layout: the signature; IHDR of the canvas; acTL; per frame its fcTL, then
// its data: IDAT for the first frame (the default image is the first frame),
// fdAT for the others; an empty IEND. fcTL and fdAT chunks number 0, 1, 2...
// in file order.
Result<std::vector<std::uint8_t>, ApngStatus> EncodeApng(const ApngAnimation& animation) {
  Result<std::vector<std::uint8_t>, ApngStatus> result;
  result.status = CheckAnimation(animation);
  if (!result.ok()) return result;
  std::vector<std::uint8_t>& out = result.value;
  PutPngHeader(out, static_cast<std::uint32_t>(animation.width), static_cast<std::uint32_t>(animation.height));
  PutAnimationControl(out, animation.frames.size(), animation.loops);
  std::uint32_t sequence = 0;
  for (std::size_t k = 0; k < animation.frames.size(); ++k) {
    const ApngFrame& frame = animation.frames[k];
    RgbaImage canvas;
    const PngPictureStream stream(WrittenImage(frame, k, animation.width, animation.height, canvas));
    if (stream.bytes().empty()) {
      result.value.clear();
      result.status = ApngStatus::OutOfMemory;
      return result;
    }
    PutFrame(out, sequence, frame, k, animation.width, animation.height, stream.bytes());
    if (k == 0) out.reserve(EstimatedSize(animation, out.size()));
  }
  PutPngChunk(out, "IEND", {});
  return result;
}

ApngWriter::ApngWriter(std::int32_t width, std::int32_t height, std::uint32_t frame_count, std::uint32_t loops)
    : width_(width), height_(height), frame_count_(frame_count), loops_(loops),
      status_(CheckCanvas(width, height, frame_count, loops)) {}

ApngStatus ApngWriter::Start(std::vector<std::uint8_t>& out) {
  if (status_ != ApngStatus::Ok) return status_;
  PutPngHeader(out, static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_));
  PutAnimationControl(out, frame_count_, loops_);
  return status_;
}

// Each frame's stream is made on a thread of its own and kept, compressed
// (its working memory goes back to the thread for its next frame), then the
// frames' chunks are appended in order. A frame's stream depends on its
// pixels alone, so the bytes are the serial writer's.
ApngStatus ApngWriter::AddFrames(std::span<const ApngFrame> frames, ThreadPool& pool, std::vector<std::uint8_t>& out) {
  if (status_ != ApngStatus::Ok) return status_;
  if (frames.size() > frame_count_ - added_) return status_ = ApngStatus::FrameCountMismatch;
  for (std::size_t k = 0; k < frames.size() && status_ == ApngStatus::Ok; ++k) {
    status_ = CheckRegion(frames[k], added_ + k, width_, height_, total_pixels_);
  }
  for (std::size_t k = 0; k < frames.size() && status_ == ApngStatus::Ok; ++k) status_ = CheckPixels(frames[k]);
  if (status_ != ApngStatus::Ok) return status_;
  std::vector<std::vector<std::uint8_t>> streams(frames.size());
  std::vector<char> failed(frames.size(), 0);
  pool.ForEach(frames.size(), [&](std::size_t k) {
    RgbaImage canvas;
    const PngPictureStream stream(WrittenImage(frames[k], added_ + k, width_, height_, canvas));
    if (stream.bytes().empty()) {
      failed[k] = 1;
      return;
    }
    streams[k].assign(stream.bytes().begin(), stream.bytes().end());
  });
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return status_ = ApngStatus::OutOfMemory;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    PutFrame(out, sequence_, frames[k], added_ + k, width_, height_, streams[k]);
    std::vector<std::uint8_t>().swap(streams[k]);
  }
  added_ += static_cast<std::uint32_t>(frames.size());
  return status_;
}

ApngStatus ApngWriter::Finish(std::vector<std::uint8_t>& out) {
  if (status_ == ApngStatus::Ok && added_ != frame_count_) status_ = ApngStatus::FrameCountMismatch;
  if (status_ == ApngStatus::Ok) PutPngChunk(out, "IEND", {});
  return status_;
}

}  // namespace datfile
