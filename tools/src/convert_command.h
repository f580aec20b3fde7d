// velmora-dat convert: chosen records of a file re-encoded, every other
// record copied byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <QString>

#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "dattool/commands.h"
#include "dattool/edit_commands.h"
#include "edit_support.h"

namespace dattool {

// One record re-encoded: what it decodes to, encoded in `target`, with its
// group, image and drawing offsets kept, and the new record decoded again to
// measure what was lost.
struct ConvertedRecord {
  std::vector<std::uint8_t> bytes;  // the new record, head to last pixel byte
  QString written_as;               // the encoding written (25 for a tiny BC7 picture)
  double squared_error = 0;         // over R, G, B and A of every pixel, as decoded
  std::uint64_t samples = 0;        // channel values compared
  bool dropped_channels = false;    // BC5: some blue was not 0 or some alpha not 255
  QString error;                    // why the record was not converted
};

ConvertedRecord ConvertRecord(std::span<const std::uint8_t> record, datfile::ImageEncoding target,
                              const BlockSettings& blocks, datfile::ThreadPool& pool);

// convert FILE -o OUT --encoding E [--quality Q] [--group G]... [--from LIST]
// [--jobs N].
int RunConvert(const Console& console, const QString& file, const EditOptions& options);

}  // namespace dattool
