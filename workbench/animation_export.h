// A group's frames out to one animated picture or a sprite sheet:
// velmora-dat export-animation and the window's Export animation... call
// ExportAnimation. The frames are decoded on the pool's threads; the file is
// written whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <QByteArray>
#include <QString>

#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "workbench/animation.h"

namespace velmora {

enum class AnimationFormat {
  Apng,   // acTL/fcTL/fdAT: every frame in its place on the canvas
  Gif,    // GIF89a: a palette per frame, one transparent index
  Sheet,  // the frames in a grid in one PNG, their rectangles in a JSON beside it
};
// By the name's extension: .png an APNG, .gif a GIF; nullopt otherwise.
std::optional<AnimationFormat> AnimationFormatOfName(const QString& name);

struct AnimationOptions {
  int fps = kDefaultFps;
  int loops = 0;                        // times to play; 0 forever
  std::optional<Placement> placement;   // nullopt: DefaultPlacement
};

// --- the sprite sheet -------------------------------------------------------

// The frames in a grid of cells as large as the largest frame, row by row in
// image order, as many columns as the square root of the count rounded up;
// each frame at its cell's top-left corner at its own size.
struct SheetLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<CanvasLayout::Point> at;
  bool too_large = false;
};
SheetLayout LayOutSheet(std::span<const FrameHead> frames);

// The JSON beside the sheet, in image order, x/y/width/height each frame's
// rectangle in the sheet (the layout texture packers use):
//   {"fps": N, "frames": [
//   {"group": G, "image": I, "x": X, "y": Y, "width": W, "height": H, "offset_x": OX, "offset_y": OY},
//   ...
//   ]}
QByteArray SheetJson(std::span<const FrameHead> frames, const SheetLayout& layout, int fps);
// OUT.png's companion: the same name ending in .json instead.
QString SheetJsonName(const QString& png);

// --- the export -------------------------------------------------------------

struct AnimationExport {
  QString error;       // empty when written
  QString error_file;  // the file the error is about: the output, or the .dat file
  std::size_t frames = 0;
  std::int32_t width = 0;  // the canvas (the sheet's size for a sheet)
  std::int32_t height = 0;
  Placement placement = Placement::Centre;
  bool ok() const { return error.isEmpty(); }
};

// Writes the animation of `frames` to `out` (a sheet: out and
// SheetJsonName(out)). progress(done, total) after each frame decoded, from
// the pool's threads one at a time; false cancels, nothing written.
AnimationExport ExportAnimation(const GroupFrames& frames, AnimationFormat format, const QString& out,
                                const AnimationOptions& options, datfile::ThreadPool& pool,
                                const std::function<bool(std::size_t, std::size_t)>& progress = {});

// Every frame decoded, in image order, on the pool's threads, or the first
// error ("image N: why").
struct DecodedFrames {
  std::vector<datfile::RgbaImage> frames;
  QString error;
  bool cancelled = false;
};
DecodedFrames DecodeFrames(const GroupFrames& frames, datfile::ThreadPool& pool,
                           const std::function<bool(std::size_t, std::size_t)>& progress = {});

}  // namespace velmora
