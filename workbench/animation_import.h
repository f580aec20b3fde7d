// An animation brought into a group: velmora-dat import-animation and the
// window's Import animation... read it here, turn its frames into records,
// and replace the group whole with them in one edit.
//
// What can be read (ReadAnimation):
//   an APNG or GIF: each frame as the file shows it, its own region at the
//     offset the file places it (the whole canvas at 0, 0 when what shows
//     lies outside that region, as in a file that draws frames over earlier
//     ones);
//   a sprite sheet with its JSON (as export-animation --sheet writes them),
//     named by its JSON or by its PNG when that is not an APNG of several
//     frames: each rectangle, with the image number and offsets the JSON
//     gives;
//   a folder of numbered pictures (PNG, BMP or DDS, the last digits of each
//     name its number): each picture whole at offset 0, 0.
// Image numbers run from 0 in frame order unless the JSON gives them. With
// crop, each frame is cut to its box of pixels with alpha above 0, its
// offsets moved so that it stays where it was.
#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "datfile/dat_edit.h"
#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "workbench/records.h"

namespace velmora {

struct ImportedFrame {
  std::uint16_t image = 0;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  datfile::RgbaImage rgba;
};

struct ImportedAnimation {
  std::vector<ImportedFrame> frames;
  QString kind;        // "APNG", "GIF", "sprite sheet" or "folder"
  QString error;       // why nothing can be imported, or empty
  QString error_file;  // the file the error is about
  bool ok() const { return error.isEmpty(); }
};

ImportedAnimation ReadAnimation(const QString& in, bool crop);

// One frame as it is drawn on a canvas, for the APNG and GIF readers'
// frames: how it meets what is there, and what is left of it afterwards.
struct CanvasFrame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  datfile::RgbaImage rgba;
  enum class Blend { Replace, Over } blend = Blend::Replace;
  enum class Dispose { Keep, Clear, Restore } dispose = Dispose::Keep;
};
// Each frame as the file shows it (see above), drawn in order on a canvas
// of width x height that starts transparent.
std::vector<ImportedFrame> FramesAsShown(std::int32_t width, std::int32_t height,
                                         const std::vector<CanvasFrame>& frames);

// Why the frames cannot become a group of the game's, or empty: none, more
// than the images a group can hold (kGameMaxImagesPerGroup), a frame wider
// or higher than a record's 16-bit size (kMaxDimension), or an image number
// twice.
QString CheckFrames(const std::vector<ImportedFrame>& frames);

// The frames as records of `group` in `encoding`, in frame order, or the
// first error. The encoders run on pool's threads.
struct ImportedRecords {
  std::vector<std::vector<std::uint8_t>> records;
  QString report;  // what was written: the encoding of the first frame's record
  QString error;
};
ImportedRecords RecordsOfFrames(const std::vector<ImportedFrame>& frames, std::uint16_t group,
                                datfile::ImageEncoding encoding, const BlockSettings& blocks,
                                datfile::ThreadPool& pool);

// The plan's records of `group` removed and `records` put in their place
// (where the group's first record was, or where the library's rule puts a
// new group).
void ReplaceGroup(datfile::DatEditPlan& plan, std::uint16_t group, std::vector<std::vector<std::uint8_t>> records);

}  // namespace velmora
