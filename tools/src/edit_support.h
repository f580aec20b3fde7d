// What the editing commands (edit_commands.cpp) share with convert
// (convert_command.cpp): the file read whole, the records' encodings, new
// records encoded from pictures, and the new file written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QString>

#include "datfile/block_encode.h"
#include "datfile/byte_source.h"
#include "datfile/dat_archive.h"
#include "datfile/dat_edit.h"
#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "dattool/edit_commands.h"

namespace dattool {

// A file opened and its heads read, never its pixel data.
struct LoadedArchive {
  std::unique_ptr<datfile::ByteSource> source;
  datfile::Result<datfile::DatArchiveLayout> layout;
};

// Nothing after its message when the file cannot be read, or (need_walk)
// its chain of records cannot be walked to the end.
std::optional<LoadedArchive> LoadArchive(const Console& console, const QString& file, bool need_walk);

datfile::ImageEncoding EncodingOfHead(const datfile::DatFullRecordHead& head);
QString EncodingText(datfile::ImageEncoding encoding);

// The decoders' view of a record that was walked (inside the file, head
// whole): palette and pixels cut from its bytes, or nothing when its counts
// disagree with its length.
std::optional<datfile::DatImage> ImageOfRecord(std::span<const std::uint8_t> record);

// The name an encoding goes by on the command line, or nullopt.
std::optional<datfile::ImageEncoding> ParseEncoding(const QString& text);

inline constexpr char kWritableEncodings[] = "25, 25C, 24, BC7, BC3, BC5";
inline bool IsBlockEncoding(datfile::ImageEncoding encoding) {
  return encoding == datfile::ImageEncoding::Bc7 || encoding == datfile::ImageEncoding::Bc3 ||
         encoding == datfile::ImageEncoding::Bc5;
}
bool IsWritable(datfile::ImageEncoding encoding);
QString NotWritable(datfile::ImageEncoding encoding);

// --quality and --jobs: how hard the block encoders search and on how many
// threads (a picture's rows of tiles are shared among them; 0: one per core).
struct BlockSettings {
  datfile::EncodeQuality quality = datfile::EncodeQuality::Default;
  unsigned jobs = 0;
};
// Nothing after a usage message when the quality is not one the tool takes;
// without --quality, default.
std::optional<BlockSettings> ParseBlockSettings(const Console& console, const EditOptions& options);

// A new record's bytes, or why there are none (exit status 1: a problem of
// this one picture).
struct NewRecord {
  std::vector<std::uint8_t> bytes;
  QString report;  // what was written, for stdout
  QString error;
};

NewRecord EncodeRecord(const datfile::RgbaImage& picture, datfile::ImageEncoding encoding,
                       std::uint16_t group, std::uint16_t image, std::int32_t offset_x,
                       std::int32_t offset_y, const BlockSettings& blocks, datfile::ThreadPool& pool);

// Streams the plan's file to out (atomically): the exit status, after a
// message when it fails.
int WriteArchive(const Console& console, const QString& out,
                 std::unique_ptr<datfile::ByteSource> source, const datfile::DatEditPlan& plan);

// The bytes of one record the layout walked, or nothing when they cannot be
// read.
std::optional<std::vector<std::uint8_t>> ReadRecord(datfile::ByteSource& source,
                                                    const datfile::DatArchiveRecord& record);

}  // namespace dattool
