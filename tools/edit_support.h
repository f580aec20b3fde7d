// What the editing commands (edit_commands.cpp) share with convert
// (convert_command.cpp): the file read whole, the records' encodings, new
// records encoded from pictures, and the new file written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QString>

#include "datfile/block_encode.h"
#include "datfile/byte_source.h"
#include "datfile/dat_archive.h"
#include "datfile/dat_edit.h"
#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "tools/edit_commands.h"
#include "tools/messages.h"
#include "workbench/records.h"

namespace dattool {

// A file opened and its heads read, never its pixel data.
struct LoadedArchive {
  std::unique_ptr<datfile::ByteSource> source;
  datfile::Result<datfile::DatArchiveLayout> layout;
};

// Nothing after its message when the file cannot be read, or (need_walk)
// its chain of records cannot be walked to the end.
std::optional<LoadedArchive> LoadArchive(const Console& console, const QString& file, bool need_walk);

// Nothing after a usage message when the quality is not one the tool takes;
// without --quality, default.
std::optional<BlockSettings> ParseBlockSettings(const Console& console, const EditOptions& options);

// --encoding E: `encoding` empty without it; not `ok`, after a usage message,
// when E names no encoding.
struct AskedEncoding {
  bool ok = true;
  std::optional<datfile::ImageEncoding> encoding;
};
AskedEncoding ParseAskedEncoding(const Console& console, const EditOptions& options);

// Streams the plan's file to out (atomically): the exit status, after a
// message when it fails.
int WriteArchive(const Console& console, const QString& out,
                 std::unique_ptr<datfile::ByteSource> source, const datfile::DatEditPlan& plan);
// The exit status of a write already made, after its message when it failed.
int ReportWrite(const Console& console, const QString& out, const datfile::DatWriteResult& written);

// X,Y as --offset and --shift take it (two whole numbers); empty for 0,0.
std::optional<std::pair<std::int32_t, std::int32_t>> ParseOffset(const QString& text);

// The bytes of one record the layout walked, or nothing when they cannot be
// read.
std::optional<std::vector<std::uint8_t>> ReadRecord(datfile::ByteSource& source,
                                                    const datfile::DatArchiveRecord& record);

}  // namespace dattool
