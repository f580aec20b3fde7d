// A group of a .dat file as an animation: its images are its frames, in
// image order (the file holds no timing; MikeG621/ImageFormat-Dat,
// DAT_Image_File.txt), each placed on one canvas. What the window's player,
// velmora-dat export-animation and the exports share; no widgets.
//
// Placement. The front end draws a picture with its top-left corner at its
// anchor + (OffsetX, OffsetY) (JeremyAnsel/xwa_hooks, hook_concourse_net
// Main.cs), so a group whose frames carry offsets is laid out by them. The
// in-flight effects are sprites drawn about their centre: their frames
// carry zero offsets while their sizes change (the real ANIMATIONS.DAT's
// weapon impacts grow from 8 x 8 to 64 x 64 and back), so a group with no
// offset at all is laid out centred on a common centre. Either way the
// canvas is the union of the placed frames.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <QString>

#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "workbench/edit_session.h"

namespace velmora {

// The frames per second the window and the tool play and export at unless
// told otherwise: the community renderer's default for the material
// animations it plays from a .dat group (Prof-Butts/xwa_ddraw_d3d11,
// impl11/ddraw/Materials.cpp).
inline constexpr int kDefaultFps = 30;
inline constexpr int kMinFps = 1;
inline constexpr int kMaxFps = 100;

enum class Placement { Offsets, Centre };
// "offsets" or "centre", as the tool's --placement takes them.
QString PlacementName(Placement placement);
std::optional<Placement> ParsePlacement(const QString& text);

// One frame: the pair, size and drawing offsets of its record.
struct FrameHead {
  std::uint16_t group = 0;
  std::uint16_t image = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
};

// Offsets when any frame has a non-zero offset, else Centre.
Placement DefaultPlacement(std::span<const FrameHead> frames);

// Where each frame's top-left corner lies on the canvas. A frame without
// pixels (a side of 0 or less) widens nothing and lies at 0, 0.
struct CanvasLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
  };
  std::vector<Point> at;  // one per frame
  bool too_large = false;  // a side above kMaxDimension or more than kMaxPixels: no canvas
};
// Offsets: frame k at (OffsetX_k - min OffsetX, OffsetY_k - min OffsetY)
// over the frames with pixels. Centre: the canvas as wide as the widest
// frame and as high as the highest, each frame at ((W - w) / 2, (H - h) / 2)
// rounded down.
CanvasLayout LayOutFrames(std::span<const FrameHead> frames, Placement placement);

// A group's records in image order (the first record of a repeated pair,
// the one a lookup shows) and where to read them: the file at `path`, whose
// records are on disk or, for a file being edited, pending edits in memory.
struct GroupFrames {
  QString path;
  std::uint16_t group = 0;
  std::vector<Content> records;
  std::vector<FrameHead> heads;  // heads[k] of records[k]

  std::size_t size() const { return records.size(); }
  bool empty() const { return records.empty(); }
};
GroupFrames FramesOfGroup(const QString& path, const std::vector<Content>& records, std::uint16_t group);

// A file's records by their heads (nothing of their pixels read), or why
// not; a chain cut short keeps the records before the cut.
std::optional<std::vector<Content>> RecordsOfFile(const QString& path, QString* error);
// The groups the records hold, ascending.
std::vector<std::uint16_t> GroupsOf(const std::vector<Content>& records);

// Frame k decoded to straight RGBA (formats 7, 23 and 24 as the PNG export
// decodes them), or why not. Any thread; a large picture splits across
// pool's threads when one is given.
struct DecodedFrame {
  datfile::RgbaImage rgba;
  QString error;
};
DecodedFrame DecodeFrame(const GroupFrames& frames, std::size_t k, datfile::ThreadPool* pool = nullptr);

// `frame` drawn over `canvas` at (x, y), its pixels replacing the canvas's
// (alpha included); the parts outside the canvas are cut.
void PlaceFrame(const datfile::RgbaImage& frame, std::int32_t x, std::int32_t y, datfile::RgbaImage& canvas);
// A canvas of the layout's size holding frame k alone, transparent elsewhere.
datfile::RgbaImage FrameOnCanvas(const datfile::RgbaImage& frame, const CanvasLayout& layout, std::size_t k);

}  // namespace velmora
