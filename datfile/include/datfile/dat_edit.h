// Editing a .dat file without holding it: a plan of edits over the records
// of a file read by their heads (ReadDatArchive), and the one writer that
// makes the new file from it. The records the plan keeps are copied from the
// old file in bounded pieces, file to file; only the new records pass
// through memory, each made when the writer reaches it. The header and group
// table are filled from the records written.
//
// The write is atomic as WriteFileAtomically's: the target may be the file
// the plan was read from, and it stays as it was unless the new file is
// whole on disk. A failure, a record that cannot be made, or a cancel leaves
// no temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datfile/atomic_file.h"
#include "datfile/byte_source.h"
#include "datfile/dat_archive.h"

namespace datfile {

// A new record's bytes (head, palette, pixels, as DatWriter::RecordBytes lays
// them out), or why it cannot be made.
struct MadeRecord {
  std::vector<std::uint8_t> bytes;
  std::string error;  // non-empty: the write stops, nothing is written
};
// Makes a new record when the writer reaches it: the plan holds the recipe,
// not the bytes, so that a plan of many new records (pack, re-encoding) holds
// one at a time.
using RecordMaker = std::function<MadeRecord()>;

class DatEditPlan {
 public:
  // One record of the new file, in order: a record of the old file kept as
  // it is, or a new one.
  struct Record {
    std::uint16_t GroupId = 0;
    std::uint16_t ImageId = 0;
    // The kept record's place in the old file; its bytes are copied.
    std::int64_t source_offset = 0;
    std::int64_t source_size = 0;
    std::int32_t source_colours = 0;  // StoredColours of its head
    RecordMaker make;                 // set for a new record
  };

  // No records: a file made of new ones only.
  DatEditPlan() = default;
  // Every record of the layout kept, in file order.
  explicit DatEditPlan(const DatArchiveLayout& layout);

  const std::vector<Record>& records() const { return records_; }
  // The first record carrying (GroupId, ImageId).
  std::optional<std::size_t> Find(std::uint16_t GroupId, std::uint16_t ImageId) const;
  // Where a new (GroupId, ImageId) goes: InsertionIndex's rule.
  std::size_t InsertionIndex(std::uint16_t GroupId, std::uint16_t ImageId) const;

  // The record at index becomes a new one with the same pair.
  void Replace(std::size_t index, RecordMaker make);
  void Replace(std::size_t index, std::vector<std::uint8_t> bytes);
  // A new record before index (records().size() for the end).
  void Insert(std::size_t index, std::uint16_t GroupId, std::uint16_t ImageId, RecordMaker make);
  void Insert(std::size_t index, std::uint16_t GroupId, std::uint16_t ImageId,
              std::vector<std::uint8_t> bytes);
  void Remove(std::size_t index);

 private:
  std::vector<Record> records_;
};

// How far a write is, after each record and each piece of a long copy.
struct WriteProgress {
  std::int64_t bytes_written = 0;
  std::size_t records_written = 0;
  std::size_t record_count = 0;
};
// Returns false to cancel the write: the target stays as it was.
using ProgressHook = std::function<bool(const WriteProgress&)>;

struct DatWriteResult {
  // Not Ok: the plan makes no valid file (or a new record is wrong or could
  // not be made, see record and record_error); the target is untouched.
  ArchiveWriteStatus status = ArchiveWriteStatus::Ok;
  std::size_t record = 0;    // the plan's index of the record at fault
  std::string record_error;  // RecordNotMade: its maker's reason
  // The file could not be written (or the read of a kept record failed, step
  // "read", or the caller cancelled, step "cancel").
  FileWriteResult file;

  bool ok() const { return status == ArchiveWriteStatus::Ok && file.ok(); }
  bool cancelled() const { return file.step == "cancel"; }
};

// The pieces in which kept records are copied (and progress reported): the
// copy's memory is at most AtomicFileWriter::kCopyBufferSize whatever the
// file's size.
inline constexpr std::int64_t kCopyPieceSize = std::int64_t{16} << 20;

// Writes the new file of `plan` to target, copying kept records from
// `source` (the file the plan was read from; a kept record whose head no
// longer carries its pair and length there is SourceChanged). The source is
// closed before the new file replaces the target, as
// Windows cannot replace a file that is open. Each new record must be whole
// (18 + PayloadLength bytes) and carry its place's pair, else BadNewRecord.
DatWriteResult WriteDatArchive(std::unique_ptr<ByteSource> source, const DatEditPlan& plan,
                               const std::filesystem::path& target,
                               const ProgressHook& progress = {}, SyncMode sync = SyncMode::Sync);

}  // namespace datfile
