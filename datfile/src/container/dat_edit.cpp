#include "datfile/dat_edit.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "container/archive_table.h"
#include "container/little_endian.h"

namespace datfile {
namespace {

std::int32_t StoredColoursOf(const DatFullRecordHead& head) {
  return head.ColourCount < 0 ? 0 : StoredColours(head.ImageFormat, head.ColourCount);
}

// A maker of bytes already made. std::function wants a copyable maker, so
// the bytes are shared rather than copied into it.
RecordMaker MadeAlready(std::vector<std::uint8_t> bytes) {
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return [shared] { return MadeRecord{*shared, {}}; };
}

}  // namespace

HeadFields HeadFieldsOf(const DatFullRecordHead& head) {
  return {head.GroupId, head.ImageId, head.OffsetX, head.OffsetY};
}

// The four fields at their places in the head (dat_writer.cpp draws the
// whole head): GroupId at 10, ImageId at 12, OffsetX at 42, OffsetY at 46.
void RewriteHead(std::span<std::uint8_t, kRecordHeadSize> head, const HeadFields& fields) {
  Put16(head.data() + 10, fields.GroupId);
  Put16(head.data() + 12, fields.ImageId);
  Put32(head.data() + 42, static_cast<std::uint32_t>(fields.OffsetX));
  Put32(head.data() + 46, static_cast<std::uint32_t>(fields.OffsetY));
}

DatEditPlan::DatEditPlan(const DatArchiveLayout& layout) {
  records_.reserve(layout.records.size());
  for (const DatArchiveRecord& record : layout.records) {
    records_.push_back({record.head.GroupId, record.head.ImageId, record.offset, record.size,
                        StoredColoursOf(record.head), record.head.GroupId, record.head.ImageId,
                        std::nullopt, {}});
  }
}

std::optional<std::size_t> DatEditPlan::Find(std::uint16_t GroupId, std::uint16_t ImageId) const {
  for (std::size_t k = 0; k < records_.size(); ++k) {
    if (records_[k].GroupId == GroupId && records_[k].ImageId == ImageId) return k;
  }
  return std::nullopt;
}

std::size_t DatEditPlan::InsertionIndex(std::uint16_t GroupId, std::uint16_t ImageId) const {
  return InsertionIndexOf(records_, GroupId, ImageId);
}

void DatEditPlan::Replace(std::size_t index, RecordMaker make) {
  Record& record = records_.at(index);
  record.source_offset = 0;
  record.source_size = 0;
  record.source_colours = 0;
  record.new_head.reset();
  record.make = std::move(make);
}

void DatEditPlan::Replace(std::size_t index, std::vector<std::uint8_t> bytes) {
  Replace(index, MadeAlready(std::move(bytes)));
}

void DatEditPlan::Insert(std::size_t index, std::uint16_t GroupId, std::uint16_t ImageId,
                         RecordMaker make) {
  records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(std::min(index, records_.size())),
                  Record{GroupId, ImageId, 0, 0, 0, 0, 0, std::nullopt, std::move(make)});
}

void DatEditPlan::Insert(std::size_t index, std::uint16_t GroupId, std::uint16_t ImageId,
                         std::vector<std::uint8_t> bytes) {
  Insert(index, GroupId, ImageId, MadeAlready(std::move(bytes)));
}

void DatEditPlan::Remove(std::size_t index) {
  records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
}

void DatEditPlan::SetHead(std::size_t index, const HeadFields& fields) {
  Record& record = records_.at(index);
  record.GroupId = fields.GroupId;
  record.ImageId = fields.ImageId;
  if (!record.make) {
    record.new_head = fields;
    return;
  }
  // A new record is made whole: its head is set on the bytes made.
  record.make = [make = std::move(record.make), fields] {
    MadeRecord made = make();
    if (made.error.empty() && made.bytes.size() >= static_cast<std::size_t>(kRecordHeadSize)) {
      RewriteHead(std::span<std::uint8_t, kRecordHeadSize>(made.bytes.data(), kRecordHeadSize), fields);
    }
    return made;
  };
}

void DatEditPlan::Move(std::size_t from, std::size_t before) {
  Record moving = std::move(records_.at(from));
  records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(from));
  // The place named before the record left it.
  if (before > from) --before;
  records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(std::min(before, records_.size())),
                  std::move(moving));
}

bool DatEditPlan::Reorder(std::span<const std::size_t> order) {
  if (order.size() != records_.size()) return false;
  std::vector<bool> taken(records_.size(), false);
  for (const std::size_t k : order) {
    if (k >= records_.size() || taken[k]) return false;
    taken[k] = true;
  }
  std::vector<Record> reordered;
  reordered.reserve(records_.size());
  for (const std::size_t k : order) reordered.push_back(std::move(records_[k]));
  records_ = std::move(reordered);
  return true;
}

DatWriteResult WriteDatArchive(std::unique_ptr<ByteSource> source, const DatEditPlan& plan,
                               const std::filesystem::path& target, const ProgressHook& progress,
                               SyncMode sync) {
  DatWriteResult result;
  const std::vector<DatEditPlan::Record>& records = plan.records();
  // The order is known before any new record is made, so a plan that can
  // make no valid file (split groups, a repeated pair, too many records, or
  // kept records already too large) fails before anything is created. The
  // table's length depends on the order alone: its place is kept with zeros
  // and it is written last, from the sizes of the records written.
  std::vector<ArchiveTableRecord> table_records;
  table_records.reserve(records.size());
  for (const DatEditPlan::Record& record : records) {
    table_records.push_back({record.GroupId, record.ImageId, record.make ? 0 : record.source_size,
                             record.make ? 0 : record.source_colours});
  }
  const ArchiveTable order = ArchiveTableOf(table_records);
  if (order.status != ArchiveWriteStatus::Ok) {
    result.status = order.status;
    return result;
  }

  const std::unique_ptr<AtomicFileWriter> writer = AtomicFileWriter::Create(target, sync, result.file);
  if (!writer) return result;
  result.file = writer->Write(std::vector<std::uint8_t>(order.bytes.size()));
  if (!result.file.ok()) return result;

  WriteProgress state{static_cast<std::int64_t>(order.bytes.size()), 0, records.size()};
  // The writer removes its temporary file when it goes unfinished.
  const auto go_on = [&] {
    if (!progress || progress(state)) return true;
    result.file = {std::make_error_code(std::errc::operation_canceled), "cancel"};
    return false;
  };
  for (std::size_t k = 0; k < records.size(); ++k) {
    const DatEditPlan::Record& record = records[k];
    if (!record.make) {
      // The head still there, with its pair and length: a file rewritten
      // since its heads were read is refused, never copied in pieces.
      std::array<std::uint8_t, kRecordHeadSize> head_bytes;
      if (!source || source->ReadAt(record.source_offset, head_bytes.data(), head_bytes.size()) !=
                         kRecordHeadSize) {
        result.file = {std::make_error_code(std::errc::io_error), "read"};
        return result;
      }
      const DatFullRecordHead head = ParseFullRecordHead(head_bytes);
      if (head.GroupId != record.source_GroupId || head.ImageId != record.source_ImageId ||
          kRecordLeadIn + std::int64_t{head.PayloadLength} != record.source_size) {
        result.status = ArchiveWriteStatus::SourceChanged;
        result.record = k;
        return result;
      }
      // A rewritten head goes out from memory, the payload after it from
      // the old file as any kept record's.
      std::int64_t done = 0;
      if (record.new_head) {
        RewriteHead(head_bytes, *record.new_head);
        result.file = writer->Write(head_bytes);
        if (!result.file.ok()) return result;
        done = kRecordHeadSize;
        state.bytes_written += kRecordHeadSize;
      }
      while (done < record.source_size) {
        const std::int64_t piece = std::min(kCopyPieceSize, record.source_size - done);
        result.file = writer->CopyFrom(*source, record.source_offset + done, piece);
        if (!result.file.ok()) return result;
        done += piece;
        state.bytes_written += piece;
        if (done < record.source_size && !go_on()) return result;
      }
    } else {
      const MadeRecord made = record.make();
      result.record = k;
      if (!made.error.empty()) {
        result.status = ArchiveWriteStatus::RecordNotMade;
        result.record_error = made.error;
        return result;
      }
      const auto size = static_cast<std::int64_t>(made.bytes.size());
      if (size < kRecordHeadSize) {
        result.status = ArchiveWriteStatus::BadNewRecord;
        return result;
      }
      const DatFullRecordHead head =
          ParseFullRecordHead(std::span<const std::uint8_t, kRecordHeadSize>(made.bytes.data(), kRecordHeadSize));
      if (head.GroupId != record.GroupId || head.ImageId != record.ImageId ||
          kRecordLeadIn + std::int64_t{head.PayloadLength} != size) {
        result.status = ArchiveWriteStatus::BadNewRecord;
        return result;
      }
      table_records[k].size = size;
      table_records[k].stored_colours = StoredColoursOf(head);
      result.file = writer->Write(made.bytes);
      if (!result.file.ok()) return result;
      state.bytes_written += size;
    }
    ++state.records_written;
    if (!go_on()) return result;
  }

  const ArchiveTable table = ArchiveTableOf(table_records);
  if (table.status != ArchiveWriteStatus::Ok) {
    result.status = table.status;
    return result;
  }
  result.file = writer->WriteAt(0, table.bytes);
  if (!result.file.ok()) return result;
  source.reset();
  result.file = writer->Commit();
  return result;
}

}  // namespace datfile
