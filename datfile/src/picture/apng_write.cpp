#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "datfile/apng.h"
#include "picture/png_chunks.h"

namespace datfile {
namespace {

constexpr std::size_t kBytesPerPixel = 4;

std::int64_t AreaOf(std::int32_t width, std::int32_t height) { return std::int64_t{width} * height; }

// Everything EncodeApng refuses, in the order a caller would fix it: the
// canvas, the frame count, each frame's region and ops, and only then the
// pixels, so that regions alone (no pixels made yet) find their faults.
ApngStatus CheckAnimation(const ApngAnimation& animation) {
  const ApngLimits limits;
  if (animation.frames.empty()) return ApngStatus::NoFrames;
  if (animation.width <= 0 || animation.height <= 0) return ApngStatus::NoPixels;
  if (animation.width > kMaxDimension || animation.height > kMaxDimension ||
      AreaOf(animation.width, animation.height) > limits.max_canvas_pixels) {
    return ApngStatus::ImageTooLarge;
  }
  if (animation.frames.size() > limits.max_frames) return ApngStatus::TooManyFrames;
  if (animation.loops > kMaxPngNumber) return ApngStatus::LoopCountTooLarge;
  // The first frame is written padded to the canvas.
  std::int64_t total = AreaOf(animation.width, animation.height);
  for (std::size_t k = 0; k < animation.frames.size(); ++k) {
    const ApngFrame& frame = animation.frames[k];
    const RgbaImage& image = frame.image;
    if (image.width <= 0 || image.height <= 0) return ApngStatus::NoPixels;
    if (frame.x < 0 || frame.y < 0 || std::int64_t{frame.x} + image.width > animation.width ||
        std::int64_t{frame.y} + image.height > animation.height) {
      return ApngStatus::FrameOutsideCanvas;
    }
    if (k > 0) total += AreaOf(image.width, image.height);
    if (total > limits.max_total_pixels) return ApngStatus::TooManyPixels;
    if (static_cast<std::uint8_t>(frame.dispose) > static_cast<std::uint8_t>(ApngDispose::Previous) ||
        static_cast<std::uint8_t>(frame.blend) > static_cast<std::uint8_t>(ApngBlend::Over)) {
      return ApngStatus::BadFrameOps;
    }
  }
  for (const ApngFrame& frame : animation.frames) {
    const RgbaImage& image = frame.image;
    if (image.pixels.size() != static_cast<std::size_t>(AreaOf(image.width, image.height)) * kBytesPerPixel) {
      return ApngStatus::ShortPixelData;
    }
  }
  return ApngStatus::Ok;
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
// The region written is the picture's, at (x, y).
void PutFrameControl(std::vector<std::uint8_t>& out, std::uint32_t sequence, const RgbaImage& image, std::int32_t x,
                     std::int32_t y, const ApngFrame& frame) {
  std::vector<std::uint8_t> data;
  PutBigEndian32(data, sequence);
  PutBigEndian32(data, static_cast<std::uint32_t>(image.width));
  PutBigEndian32(data, static_cast<std::uint32_t>(image.height));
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
    const bool padded = k == 0 && (frame.x != 0 || frame.y != 0 || frame.image.width != animation.width ||
                                   frame.image.height != animation.height);
    const RgbaImage canvas = padded ? PaddedToCanvas(frame, animation.width, animation.height) : RgbaImage{};
    const RgbaImage& image = padded ? canvas : frame.image;
    PutFrameControl(out, sequence++, image, padded ? 0 : frame.x, padded ? 0 : frame.y, frame);
    const PngPictureStream stream(image);
    if (stream.bytes().empty()) {
      result.value.clear();
      result.status = ApngStatus::OutOfMemory;
      return result;
    }
    PutPngImageData(out, stream.bytes(), k == 0 ? nullptr : &sequence);
    if (k == 0) out.reserve(EstimatedSize(animation, out.size()));
  }
  PutPngChunk(out, "IEND", {});
  return result;
}

}  // namespace datfile
