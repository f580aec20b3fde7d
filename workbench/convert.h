// Convert: the chosen records of a file re-encoded into a new file, every
// other record copied byte for byte, streamed through the library's edit plan
// and atomic writer (one new record in memory at a time, whatever the file's
// size). velmora-dat convert prints its outcomes; a front end that holds a
// file's records for undo re-encodes them one by one with ConvertRecord
// (records.h) instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <QString>

#include "datfile/byte_source.h"
#include "datfile/dat_archive.h"
#include "datfile/dat_edit.h"
#include "workbench/records.h"

namespace velmora {

// Which records: of the groups given (all when empty) and of the encodings
// given (all when empty); a record already in the target encoding is kept
// as it is, since decoding and encoding it again would only lose more.
struct ConvertChoice {
  datfile::ImageEncoding target = datfile::ImageEncoding::Bc7;
  std::set<std::uint16_t> groups;
  std::set<datfile::ImageEncoding> from;
  BlockSettings blocks;
};

// One chosen record's outcome, in file order.
struct ConvertOutcome {
  enum class Kind {
    Converted,   // squared_error over samples, as decoded again
    Kept,        // why: it cannot be converted; written as it was
    Unreadable,  // its bytes cannot be read: the write stops
  };
  Kind kind = Kind::Converted;
  std::size_t record = 0;  // index in the layout
  QString why;
  bool dropped_channels = false;  // BC5: some blue or alpha was lost
  double squared_error = 0;
  std::uint64_t samples = 0;
};

struct ConvertHooks {
  // Before each chosen record (done of total): false cancels the write,
  // which then leaves the target as it was.
  std::function<bool(std::size_t done, std::size_t total)> progress;
  // Each chosen record's outcome as it is made, in file order.
  std::function<void(const ConvertOutcome&)> outcome;
};

struct ConvertReport {
  std::size_t chosen = 0;
  int already = 0;  // in the target encoding already
  int converted = 0;
  int kept = 0;
  std::int64_t bytes_before = 0;
  std::int64_t bytes_after = 0;
  double squared_error = 0;  // over every converted record
  std::uint64_t samples = 0;
  // The converted record that lost most (lowest PSNR), when any lost some.
  std::optional<std::size_t> worst;
  double worst_psnr = 0;
  // The new file's write; a cancel stops it at the record it was asked at,
  // with the target as it was.
  datfile::DatWriteResult written;
  bool cancelled = false;
};

// PSNR in dB of a squared error over samples 8-bit values (not for 0).
double Psnr(double squared_error, std::uint64_t samples);

// Re-encodes the chosen records of the file whose heads `layout` holds,
// read from `source`, into `target` (which may be the file itself).
ConvertReport ConvertFile(std::unique_ptr<datfile::ByteSource> source, const datfile::DatArchiveLayout& layout,
                          const QString& target, const ConvertChoice& choice, const ConvertHooks& hooks);

}  // namespace velmora
