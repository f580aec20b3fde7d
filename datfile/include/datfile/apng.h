// Animated PNG (APNG) files, out and in: a group's images as the frames of
// one animation, each keeping its own size and place on a shared canvas.
//
// An APNG is a PNG whose IHDR gives the canvas size, with an acTL (frame and
// loop counts) before the image data and an fcTL (region, delay, dispose and
// blend ops) before each frame's data; the first frame's data is the IDAT
// stream every PNG reader shows, later frames' are fdAT chunks. fcTL and fdAT
// share one sequence-number count.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "datfile/limits.h"
#include "datfile/rgba.h"
#include "datfile/status.h"

namespace datfile {

enum class ApngStatus {
  Ok,
  // Writing and reading.
  ImageTooLarge,        // a canvas side above kMaxDimension, or its area above the limits
  TooManyFrames,        // more frames than the limits allow
  TooManyPixels,        // the frames' areas add up to more than the limits allow
  FrameOutsideCanvas,   // a frame's region is not inside the canvas
  // Writing.
  NoFrames,             // an animation without frames
  NoPixels,             // the canvas or a frame has a side of 0 or less
  ShortPixelData,       // a frame's pixels do not fill its width x height
  BadFrameOps,          // a dispose or blend op that is none of those below
  LoopCountTooLarge,    // a loop count above 2^31 - 1
  OutOfMemory,          // the compressor's or the inflater's working memory
  // Reading.
  NotPng,               // shorter than the 8-byte signature, or another signature
  Truncated,            // the file ends inside a chunk, or before IEND
  BadCrc,               // a chunk's CRC-32 disagrees with its type and data
  BadChunkLength,       // a length above 2^31 - 1, or a fixed-size chunk of another size
  BadChunkOrder,        // IHDR not first, a chunk that belongs before IDAT after it, a chunk twice, IDAT not in one run
  UnknownCriticalChunk, // a chunk every reader must understand that this one does not
  BadHeader,            // IHDR: a side of 0 or above 2^31 - 1, an unknown colour type and bit depth, a method not 0
  SixteenBitNotSupported,  // 16 bits per sample
  InterlaceNotSupported,   // Adam7 interlacing
  BadPalette,           // no PLTE for colour type 3, or one of 0 or over 256 entries, or not whole entries
  BadTransparency,      // tRNS longer than the palette, or of the wrong size for grey or RGB
  BadAnimationControl,  // acTL: a frame count of 0, or a count above 2^31 - 1
  BadFrameControl,      // fcTL: an empty region, a first frame that is not the whole canvas, an unknown op
  BadSequence,          // fcTL and fdAT sequence numbers are not 0, 1, 2... in file order
  FrameCountMismatch,   // the fcTL chunks are more or fewer than acTL counts
  NoImageData,          // no IDAT, or a frame without data
  CorruptImageData,     // the zlib stream is invalid, or cut short
  ImageDataSizeMismatch,  // the stream inflates to fewer or more bytes than the frame's rows
  BadFilter,            // a row filter type above 4
};

// A short English description, for messages of the programs.
std::string_view ApngStatusText(ApngStatus status);

// What the canvas holds after a frame's delay, before the next frame is drawn.
enum class ApngDispose : std::uint8_t {
  None = 0,        // left as it is
  Background = 1,  // the frame's region cleared to transparent black
  Previous = 2,    // the region restored to what it was before the frame
};
// How a frame is drawn into its region.
enum class ApngBlend : std::uint8_t {
  Source = 0,  // its pixels replace the region's, alpha and all
  Over = 1,    // alpha-composited over the region
};

// One frame: its picture (RGBA, straight alpha) with its top-left corner at
// (x, y) on the canvas, shown for delay_numerator / delay_denominator seconds
// (a denominator of 0 means hundredths). The default ops make frames that
// never smear into each other: each replaces its region and leaves it clear.
struct ApngFrame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  RgbaImage image;
  std::uint16_t delay_numerator = 0;
  std::uint16_t delay_denominator = 100;
  ApngDispose dispose = ApngDispose::Background;
  ApngBlend blend = ApngBlend::Source;
};

struct ApngAnimation {
  std::int32_t width = 0;   // the canvas
  std::int32_t height = 0;
  std::uint32_t loops = 0;  // times to play; 0 plays forever
  std::vector<ApngFrame> frames;
};

// What a reader accepts, checked before anything is allocated for a frame:
// every canvas side at most kMaxDimension too. The defaults take whatever
// EncodeApng writes; a fuzzer or a thumbnailer passes less.
struct ApngLimits {
  std::int64_t max_canvas_pixels = kMaxPixels;
  std::uint32_t max_frames = 1u << 16;
  std::int64_t max_total_pixels = kMaxPixels;  // the sum of the frames' areas
};

// The bytes of an APNG file of the animation: 8-bit RGBA, every frame's rows
// filtered and compressed as EncodePng does, frames in order with their own
// delays and ops. Each frame must lie inside the canvas. The first frame is
// also the picture a reader without APNG shows, which the format makes cover
// the whole canvas: a smaller one is written padded with transparent black
// (reading it back gives the canvas-sized picture). The animation must be
// within the default ApngLimits, so that ReadApng takes what this writes.
Result<std::vector<std::uint8_t>, ApngStatus> EncodeApng(const ApngAnimation& animation);
class ThreadPool;
// EncodeApng's bytes made a few frames at a time, for a caller that makes
// its frames as it goes and writes the file in pieces, so that a long
// animation is never held whole, and that compresses frames on several
// threads: Start, then AddFrames until frame_count frames are in, then
// Finish, each appending to out. The checks are EncodeApng's, made as the
// frames come (FrameCountMismatch: more or fewer frames than announced);
// after a failure every call repeats it.
class ApngWriter {
 public:
  ApngWriter(std::int32_t width, std::int32_t height, std::uint32_t frame_count, std::uint32_t loops);
  ApngStatus status() const { return status_; }
  // The signature, IHDR and acTL.
  ApngStatus Start(std::vector<std::uint8_t>& out);
  // Each frame's fcTL and image data, the frames' rows filtered and
  // compressed on pool's threads, a frame to a thread (the bytes do not
  // depend on the count); nothing appended when a frame is refused.
  ApngStatus AddFrames(std::span<const ApngFrame> frames, ThreadPool& pool, std::vector<std::uint8_t>& out);
  // IEND.
  ApngStatus Finish(std::vector<std::uint8_t>& out);

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::uint32_t frame_count_;
  std::uint32_t loops_;
  ApngStatus status_;
  std::uint32_t added_ = 0;
  std::uint32_t sequence_ = 0;
  std::int64_t total_pixels_ = 0;
};

// Reads an APNG file held in memory, or a plain PNG as one frame covering the
// canvas (delay 0, loops 0). Frames come as the file stores them: each its
// own region's RGBA pixels, place, delay and ops, not composited. When the
// default image is not part of the animation (no fcTL before IDAT), only the
// animation's frames are returned. Colour types 0, 2, 3, 4 and 6 at 8 bits
// (grey and palette also at 1, 2 and 4), with tRNS; palette indices past the
// palette read as opaque black, as libpng reads them. Every size is checked
// against the file and the limits before anything is allocated; chunk CRCs
// are checked; nothing is read outside bytes.
Result<ApngAnimation, ApngStatus> ReadApng(std::span<const std::uint8_t> bytes, const ApngLimits& limits = {});

}  // namespace datfile
