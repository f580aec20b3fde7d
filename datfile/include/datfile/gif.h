// Animated GIF files (GIF89a) out and in: what the programs export a group of
// images to, one frame per image, and import back.
//
// A GIF is a canvas (the logical screen) on which frames are drawn one after
// the other, each in its own region with its own palette of at most 256
// colours, one index of which may be transparent. Before the next frame is
// drawn, a frame's disposal method says what becomes of its region. The
// writer takes frames already indexed (a quantizer, or IndexGifFrame for a
// picture that has few enough colours); the reader gives each frame's region
// as RGBA and leaves drawing them on a canvas to the caller, so that a frame
// keeps its own size and offset.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "datfile/limits.h"
#include "datfile/rgba.h"
#include "datfile/status.h"

namespace datfile {

enum class GifStatus {
  Ok,
  // Writing, and IndexGifFrame.
  NoFrames,             // no frames to write (also: a file with no image in it)
  EmptyCanvas,          // canvas width or height 0 or less (also: a file's logical screen)
  SizeOverGifLimit,     // a canvas side above 65535, what the format's 16-bit fields hold
  RegionOutsideCanvas,  // a frame's region is not inside the canvas (also: in a file)
  EmptyRegion,          // a frame's region has no pixels, which many readers (Pillow) refuse
  BadPalette,           // a frame's palette has no colours, or more than 256
  IndexCountMismatch,   // a frame's indices are not width x height
  IndexOutsidePalette,  // an index, or the transparent index, is not below the palette's size
  TooManyColours,       // IndexGifFrame: more than 256 colours (alpha 0 counted as one)
  PartialAlpha,         // IndexGifFrame: an alpha other than 0 or 255, which GIF cannot hold
  // Reading.
  NotGif,               // no "GIF87a" or "GIF89a" signature
  Truncated,            // the bytes end inside a block: header, colour table, extension or image
  CanvasTooLarge,       // the logical screen has more pixels than the limits allow
  TooManyFrames,        // more frames than the limits allow
  TooManyPixels,        // the frames' regions together have more pixels than the limits allow
  NoColourTable,        // an image with neither a local nor a global colour table
  BadLzwCodeSize,       // an image's LZW minimum code size is below 2 or above 8
  CorruptLzwCode,       // a code not yet in the LZW table
  BadBlock,             // a byte where a block must start that is not '!', ',' or ';'
};

// A short English description, for messages of the programs.
std::string_view GifStatusText(GifStatus status);

// What becomes of a frame's region before the next frame is drawn.
enum class GifDisposal : std::uint8_t {
  Unspecified = 0,  // the decoder chooses; every common one keeps the frame
  Keep = 1,         // the frame stays; the next is drawn over it
  Background = 2,   // the region is cleared (to transparent, as browsers do)
  Previous = 3,     // the region goes back to what it held before the frame
};

using GifColour = std::array<std::uint8_t, 3>;  // red, green, blue

// One frame for the writer.
struct GifIndexedFrame {
  // The region on the canvas, at least 1 x 1 (a frame that only waits its
  // delay can be one transparent pixel).
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<GifColour> palette;       // 1 to 256 colours, the frame's own
  std::vector<std::uint8_t> indices;    // width x height, row by row, top first
  int transparent = -1;                 // the index drawn as nothing; -1: none
  std::uint16_t delay = 0;              // hundredths of a second
  GifDisposal disposal = GifDisposal::Keep;
};

// The bytes of a GIF89a file of these frames, in order, on a canvas of width
// x height, with loop_count in its NETSCAPE2.0 extension (0: loop forever;
// n: repeat n times). The frames are written as given, each with its own
// colour table and a graphic control extension, never interlaced. Fails,
// writing nothing, on the first frame that cannot be written as it is.
Result<std::vector<std::uint8_t>, GifStatus> EncodeGif(std::int32_t width, std::int32_t height,
                                                      std::uint16_t loop_count,
                                                      std::span<const GifIndexedFrame> frames);

// A picture of at most 256 colours as an indexed frame, exactly: each
// distinct colour an index in order of first appearance (row by row), every
// pixel of alpha 0 the one transparent index whatever its RGB. Region x, y =
// 0, 0 and the size of the picture, delay 0, disposal Keep: the caller sets
// these. TooManyColours or PartialAlpha when it cannot be exact.
Result<GifIndexedFrame, GifStatus> IndexGifFrame(const RgbaImage& image);

// The reader's caps, checked before anything is allocated for what they
// count. A caller that wants less (a fuzz target, a thumbnailer) passes its
// own.
struct GifLimits {
  std::int64_t max_canvas_pixels = kMaxPixels;
  std::int32_t max_frames = 65535;
  // Over all frames' regions: the RGBA the result holds (4 bytes a pixel).
  std::int64_t max_total_pixels = kMaxPixels;
};

// One frame as read.
struct GifFrame {
  // The region's offset on the canvas; its size is the image's, which may be
  // 0 x 0 (some writers make such frames to wait).
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The region's pixels, straight RGBA; the transparent index, and pixels
  // the data never reached, are (0, 0, 0, 0). An index past the colour table
  // is opaque black (the table padded with black, as most decoders do).
  RgbaImage image;
  std::uint16_t delay = 0;  // hundredths of a second; 0 without a graphic control extension
  GifDisposal disposal = GifDisposal::Unspecified;
  bool interlaced = false;  // stored in interlaced row order (de-interlaced here)
  // False when the code stream ended (end code, or its last sub-block) before
  // every pixel had a value, or when it broke off (see ReadGif).
  bool complete = true;
};

struct GifAnimation {
  std::int32_t width = 0;  // the canvas
  std::int32_t height = 0;
  // The NETSCAPE2.0 loop count (0: forever); none when the file has none,
  // which browsers play once.
  std::optional<std::uint16_t> loop_count;
  std::vector<GifFrame> frames;
};

// Reads a GIF87a or GIF89a file held in memory. Nothing is read outside
// bytes, and every size is checked against limits before it is allocated.
//
// Browsers show what a damaged file holds, and so does this reader:
//  - a code stream that ends early (end code, or the sub-blocks run out, in an
//    otherwise whole file) is no error: the frame is kept, the pixels it did
//    not reach transparent, complete = false;
//  - a code stream that breaks off (CorruptLzwCode, or Truncated inside the
//    image data) fails, and value holds the frames before it and that frame
//    as far as it was decoded (complete = false);
//  - any other failure leaves value with the whole frames read before it;
//  - the bytes ending where a block would start is the end of the file, as
//    if the trailer were there.
// Extensions other than the graphic control and NETSCAPE2.0 (or ANIMEXTS1.0)
// extensions are skipped; a graphic control extension applies to the next
// image only, and the first loop count found is the file's. Disposal 4, which some encoders write for Previous, reads as
// Previous; 5 to 7 as Unspecified.
Result<GifAnimation, GifStatus> ReadGif(std::span<const std::uint8_t> bytes, const GifLimits& limits = {});

}  // namespace datfile
