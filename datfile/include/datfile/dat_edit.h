// Editing a .dat file without holding it: a plan of edits over the records
// of a file read by their heads (ReadDatArchive), and the one writer that
// makes the new file from it. The records the plan keeps are copied from the
// old file in bounded pieces, file to file; only the new records pass
// through memory, each made when the writer reaches it. A kept record may
// get new head fields (its pair, its drawing offsets) and a new place: its
// head is rewritten as it is copied, the rest still streams from the old
// file, so that renumbering or sorting a file of records of a GB each holds
// none of them. The header and group table are filled from the records
// written.
//
// What the writer checks, in this order, and the status each gives:
//   before the target is touched, from the plan's order alone: a group's
//     records together (GroupsNotContiguous), at most kMaxGroupCount groups
//     and kMaxImageCount records (TooManyGroups, TooManyImages), the kept
//     records within kMaxArchiveDataSize (TooLarge);
//   each kept record, before its bytes are copied: its head in the old file
//     still carries the pair and length the plan read (SourceChanged);
//   each new record, when made: its maker's error (RecordNotMade), bytes as
//     long as its head says, carrying its place's pair (BadNewRecord);
//   at the end, with every size known: the records within
//     kMaxArchiveDataSize (TooLarge).
// A pair that repeats another record's is not refused here: files in the
// wild hold such pairs, and a rewrite keeps them. Callers that make or
// renumber records refuse repeats themselves (workbench/record_edits.h).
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
#include <span>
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
// The head fields an edit may change on a record it keeps.
struct HeadFields {
  std::uint16_t GroupId = 0;  // head offset 10
  std::uint16_t ImageId = 0;  // 12
  std::int32_t OffsetX = 0;   // 42
  std::int32_t OffsetY = 0;   // 46
  bool operator==(const HeadFields&) const = default;
};
HeadFields HeadFieldsOf(const DatFullRecordHead& head);
// Writes the fields into a record head's bytes, the other 54 bytes as they
// are.
void RewriteHead(std::span<std::uint8_t, kRecordHeadSize> head, const HeadFields& fields);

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
    // The pair its head carries there, which the writer checks.
    std::uint16_t source_GroupId = 0;
    std::uint16_t source_ImageId = 0;
    // Set: the kept record's head gets these fields as it is copied.
    std::optional<HeadFields> new_head;
    RecordMaker make;  // set for a new record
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
  // The record's pair and drawing offsets become `fields`: a kept record's
  // head is rewritten as it is copied, a new record's when it is made.
  void SetHead(std::size_t index, const HeadFields& fields);
  // The record at `from` goes before the record now at `before`
  // (records().size() for the end).
  void Move(std::size_t from, std::size_t before);
  // The records in a new order: order[k] is the index, before the call, of
  // the record that goes to place k. False, nothing changed, unless order
  // holds each index once.
  bool Reorder(std::span<const std::size_t> order);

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
