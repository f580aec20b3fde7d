/*
 * Reads, checks and writes .dat archives: a header, a table of groups, then the records back to
 * back. ReadDatArchive steps from record to record by their payload lengths and, when it has to
 * stop, keeps what it walked so far beside the status. CheckDatArchive takes that result, partial
 * or whole, and compares the stored fields with what the records themselves add up to. GroupRuns
 * does this adding up for both the checker and ArchiveTableOf, so a written table and a checked
 * one follow the same rules. The functions at the end turn pictures or ready pixel data into
 * record bytes through DatWriter.
 */
#include "datfile/dat_archive.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "datfile/dat_writer.h"
#include "datfile/lzma_pixels.h"
#include "container/archive_table.h"
#include "container/file_reader.h"
#include "container/little_endian.h"

namespace datfile {
namespace {

// The fields lie at fixed byte offsets without padding (a 32-bit one at 14, a 64-bit one at 22),
// so they are picked out one at a time rather than by copying a struct over them. The caller must
// supply all 34 bytes; nothing here checks the length.
DatFileHeader ParseHeader(const std::uint8_t* p) {
  DatFileHeader header;
  header.magic = U64(p);
  header.version = I16(p + 8);
  header.GroupCount = I16(p + 10);
  header.ImageCount = I16(p + 12);
  header.DataSize = I32(p + 14);
  header.PaletteTotal = I32(p + 18);
  header.reserved = U64(p + 22);
  header.DataOffset = I32(p + 30);
  return header;
}

// The id is read as signed here, while record heads read theirs as unsigned. Code that compares
// the two casts this one to 16 bits unsigned first: an id of 40000 arrives here as -25536.
DatGroupRecord ParseGroup(const std::uint8_t* p) {
  DatGroupRecord group;
  group.GroupId = I16(p);
  group.ImageCount = I16(p + 2);
  group.DataSize = I32(p + 4);
  group.PaletteTotal = I32(p + 8);
  group.reserved = U64(p + 12);
  group.FirstRecordOffset = I32(p + 20);
  return group;
}

// Mirrors ParseHeader offset for offset, so a change to one needs the same change in the other.
// The eight writes cover all 34 bytes and leave no gap with old contents.
void PutHeader(std::uint8_t* p, const DatFileHeader& header) {
  Put64(p, header.magic);
  Put16(p + 8, static_cast<std::uint16_t>(header.version));
  Put16(p + 10, static_cast<std::uint16_t>(header.GroupCount));
  Put16(p + 12, static_cast<std::uint16_t>(header.ImageCount));
  Put32(p + 14, static_cast<std::uint32_t>(header.DataSize));
  Put32(p + 18, static_cast<std::uint32_t>(header.PaletteTotal));
  Put64(p + 22, header.reserved);
  Put32(p + 30, static_cast<std::uint32_t>(header.DataOffset));
}

// Fills all 24 bytes of a table entry at the offsets ParseGroup reads. The casts to unsigned keep
// the bits, so negative values survive a round trip.
void PutGroup(std::uint8_t* p, const DatGroupRecord& group) {
  Put16(p, static_cast<std::uint16_t>(group.GroupId));
  Put16(p + 2, static_cast<std::uint16_t>(group.ImageCount));
  Put32(p + 4, static_cast<std::uint32_t>(group.DataSize));
  Put32(p + 8, static_cast<std::uint32_t>(group.PaletteTotal));
  Put64(p + 12, group.reserved);
  Put32(p + 20, static_cast<std::uint32_t>(group.FirstRecordOffset));
}

// A run of consecutive records of one group, as the group table describes it.
struct GroupRun {
  // The totals below are 64 bits wide although the file stores 16 or 32: sums too big for the file
  // must stay exact until they have been compared with the limits or with the stored fields.
  std::uint16_t GroupId = 0;
  std::int64_t images = 0;
  std::int64_t data_size = 0;
  std::int64_t palette_total = 0;
  // Counted from the start of the first record, not from the start of the file.
  std::int64_t first_record_offset = 0;
};

// Works for any list of records, with three callables to get at group, size and colours. A new run
// starts whenever the group differs from the previous record's, so a group that comes back later
// gets a second run. Records of groups 5, 5, 9 with sizes 100, 200, 50 give group 5 with 2 images,
// 300 bytes, offset 0, and group 9 with 1 image, 50 bytes, offset 300.
template <typename Records, typename GroupOf, typename SizeOf, typename ColoursOf>
std::vector<GroupRun> GroupRuns(const Records& records, GroupOf group_of, SizeOf size_of,
                                ColoursOf colours_of) {
  std::vector<GroupRun> runs;
  std::int64_t offset = 0;
  for (const auto& record : records) {
    if (runs.empty() || runs.back().GroupId != group_of(record)) {
      // The offset is taken before this record's size is added, so it is the distance to the run's
      // first record. For an empty list no run is made.
      runs.push_back({group_of(record), 0, 0, 0, offset});
    }
    GroupRun& run = runs.back();
    ++run.images;
    run.data_size += size_of(record);
    run.palette_total += colours_of(record);
    offset += size_of(record);
  }
  return runs;
}

std::string Hex64(std::uint64_t value) {
  // The text needs 19 bytes: the prefix, 16 digits and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// The fixed extent of the span makes the caller provide a whole head. The payload length comes
// three times, the format twice, and width and height each in 16 and 32 bits; all the copies are
// kept so that CheckDatArchive can compare them. Offsets 22 and 26 hold positions inside the
// payload, which starts at byte 18 of the record.
DatFullRecordHead ParseFullRecordHead(std::span<const std::uint8_t, kRecordHeadSize> bytes) {
  const std::uint8_t* p = bytes.data();
  DatFullRecordHead head;
  head.ImageFormat = U16(p);
  head.width16 = I16(p + 2);
  head.height16 = I16(p + 4);
  head.ColourKey = U16(p + 6);
  head.unused8 = U16(p + 8);
  head.GroupId = U16(p + 10);
  head.ImageId = U16(p + 12);
  head.PayloadLength = I32(p + 14);
  head.PayloadLength2 = I32(p + 18);
  head.PaletteOffset = I32(p + 22);
  head.PixelDataOffset = U32(p + 26);
  head.PayloadLength3 = I32(p + 30);
  head.width = I32(p + 34);
  head.height = I32(p + 38);
  head.OffsetX = I32(p + 42);
  head.OffsetY = I32(p + 46);
  head.ImageFormat32 = I32(p + 50);
  head.constant24 = I32(p + 54);
  head.ColourCount = I32(p + 58);
  return head;
}

// Reads the header, the group table and the record heads, and skips over the pixel data. The walk
// trusts neither the stored data offset nor the groups' record offsets: records start right after
// the table. Magic and version are not tested here, so a file with wrong ones still yields a
// layout for the checker to describe.
Result<DatArchiveLayout> ReadDatArchive(ByteSource& source) {
  Result<DatArchiveLayout> result;
  DatArchiveLayout& layout = result.value;
  const std::int64_t size = source.size();
  // Set before the first possible failure, because the checker quotes the size of a file too short
  // for its header.
  layout.file_size = size;
  // A read that the source fails or cuts short: an I/O error, or a file
  // that shrank since it was opened.
  const auto read_at = [&](std::int64_t offset, void* dst, std::size_t n, DatStatus truncated) {
    // A short count means the bytes ended early and gives the status named by the caller; a
    // negative one is a failure of the source itself.
    const std::int64_t got = source.ReadAt(offset, dst, n);
    if (got == static_cast<std::int64_t>(n)) return DatStatus::Ok;
    return got < 0 ? DatStatus::ReadFailed : truncated;
  };
  if (size < kFileHeaderSize) {
    result.status = DatStatus::TruncatedHeader;
    return result;
  }
  std::array<std::uint8_t, kFileHeaderSize> header;
  result.status = read_at(0, header.data(), header.size(), DatStatus::TruncatedHeader);
  if (!result.ok()) return result;
  layout.header = ParseHeader(header.data());
  // Unsigned, as the record walk takes them: a negative count is a finding
  // of the checker, not a reason to read nothing.
  const std::uint16_t group_count = U16(header.data() + 10);
  const std::uint16_t image_count = U16(header.data() + 12);
  // Position of the first record: with 2 groups, 34 + 2 * 24 = 82. From here on the offset never
  // passes the file size, so the subtractions from the size below cannot go negative.
  std::int64_t offset = kFileHeaderSize + kGroupRecordSize * group_count;
  if (size < offset) {
    result.status = DatStatus::TruncatedGroups;
    return result;
  }
  // At most 65,535 entries of 24 bytes, and inside the file.
  std::vector<std::uint8_t> table(static_cast<std::size_t>(kGroupRecordSize * group_count));
  result.status = read_at(kFileHeaderSize, table.data(), table.size(), DatStatus::TruncatedGroups);
  if (!result.ok()) return result;
  layout.groups.reserve(group_count);
  for (unsigned k = 0; k < group_count; ++k) {
    layout.groups.push_back(ParseGroup(table.data() + kGroupRecordSize * static_cast<std::int64_t>(k)));
  }
  // No more entries than heads the rest of the file could hold.
  layout.records.reserve(std::min<std::size_t>(
      image_count, static_cast<std::size_t>((size - offset) / kRecordHeadSize)));
  std::array<std::uint8_t, kRecordHeadSize> head_bytes;
  for (unsigned k = 0; k < image_count; ++k) {
    // Tested before the read, so that a count larger than the records present ends the walk with
    // its own status. The records already listed stay in the result.
    if (size - offset < kRecordHeadSize) {
      result.status = DatStatus::TruncatedRecordHead;
      return result;
    }
    result.status = read_at(offset, head_bytes.data(), head_bytes.size(), DatStatus::TruncatedRecordHead);
    if (!result.ok()) return result;
    const DatFullRecordHead head = ParseFullRecordHead(head_bytes);
    // The payload holds at least the rest of the head; a shorter one would
    // step the walk back into the record.
    if (head.PayloadLength < kRecordHeadSize - kRecordLeadIn) {
      result.status = DatStatus::BadPixelLength;
      return result;
    }
    const std::int64_t record_size = kRecordLeadIn + head.PayloadLength;
    // Compared with the bytes left rather than with the end position. With 100 bytes left, a
    // payload length of 82 fits exactly (18 + 82) and 83 is cut off.
    if (record_size > size - offset) {
      result.status = DatStatus::TruncatedPixels;
      return result;
    }
    // Added after the length checks, so a listed record lies wholly inside the size the source
    // gave. EntriesOf relies on this when it cuts the records out of the file's bytes.
    layout.records.push_back({offset, record_size, head});
    offset += record_size;
  }
  return result;
}

// Wraps the bytes as a source so that memory and files go through one walk and one set of
// statuses.
Result<DatArchiveLayout> ReadDatArchive(std::span<const std::uint8_t> bytes) {
  MemorySource source(bytes);
  return ReadDatArchive(source);
}

Result<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  Result<std::vector<std::uint8_t>> result;
  const std::unique_ptr<FileReader> file = FileReader::Open(path);
  if (!file) {
    result.status = DatStatus::OpenFailed;
    return result;
  }
  // Must come before the resize: the file's size decides how much memory is asked for.
  if (file->size() > kMaxArchiveFileSize) {
    result.status = DatStatus::ImageTooLarge;
    return result;
  }
  result.value.resize(static_cast<std::size_t>(file->size()));
  // FileReader reads through its window in pieces; ask for the whole and
  // accept nothing less.
  std::int64_t done = 0;
  // A read may return less than asked, so each round goes on from what has arrived, asking for at
  // most 1 MiB. An empty file skips the loop and gives an empty, successful result.
  while (done < file->size()) {
    const std::int64_t got = file->ReadAt(
        done, result.value.data() + done,
        static_cast<std::size_t>(std::min<std::int64_t>(file->size() - done, 1 << 20)));
    // Zero counts as failure too: the file ended before its stated size, and going on would loop
    // forever. The part already read is dropped so that no caller takes it for the file.
    if (got <= 0) {
      result.value.clear();
      result.status = DatStatus::ReadFailed;
      return result;
    }
    done += got;
  }
  return result;
}

// --- Checking ---------------------------------------------------------------

std::vector<DatFinding> CheckDatArchive(std::span<const std::uint8_t> bytes) {
  return CheckDatArchive(ReadDatArchive(bytes));
}

// Collects findings instead of stopping at the first one. It returns early just when the header or
// the group table is cut short, since without them there are no records to compare; a walk that
// stopped later is still checked as far as it got.
std::vector<DatFinding> CheckDatArchive(const Result<DatArchiveLayout>& read) {
  std::vector<DatFinding> findings;
  const auto error = [&](std::string text) {
    findings.push_back({DatFinding::Kind::Error, std::move(text)});
  };
  const auto warning = [&](std::string text) {
    findings.push_back({DatFinding::Kind::Warning, std::move(text)});
  };
  const auto mismatch = [&](const std::string& what, std::int64_t found, std::int64_t expected) {
    if (found != expected) {
      error(what + " is " + std::to_string(found) + ", the records make it " +
            std::to_string(expected));
    }
  };

  const DatArchiveLayout& layout = read.value;
  if (read.status == DatStatus::TruncatedHeader) {
    error("the file is " + std::to_string(layout.file_size) + " bytes, shorter than the 34-byte header");
    return findings;
  }

  const DatFileHeader& header = layout.header;
  if (header.magic != kDatMagic) {
    error("header: magic is " + Hex64(header.magic) + ", not " + Hex64(kDatMagic));
  }
  if (header.version != kDatVersion) {
    error("header: version is " + std::to_string(header.version) + ", not 1");
  }
  if (header.GroupCount < 0) error("header: group count is negative (" + std::to_string(header.GroupCount) + ")");
  if (header.ImageCount < 0) error("header: image count is negative (" + std::to_string(header.ImageCount) + ")");
  if (header.reserved != 0) error("header: bytes 22 to 29 are not zero");
  // The same unsigned reading as in ReadDatArchive, so both agree on where the records begin: a
  // stored -1 counts as 65535 groups.
  const auto group_count = static_cast<std::int64_t>(static_cast<std::uint16_t>(header.GroupCount));
  // The data offset is counted from the end of the header: 3 groups give 72, while the first
  // record lies at byte 106 of the file.
  mismatch("header: data offset", header.DataOffset, kGroupRecordSize * group_count);
  // Going past the game's limits is a warning, as the format can still hold such a file.
  // ArchiveTableOf does not test these limits, so it does not refuse for them.
  if (group_count > kGameMaxGroups) {
    warning("header: " + std::to_string(group_count) + " groups, more than the game's " +
            std::to_string(kGameMaxGroups));
  }

  if (read.status == DatStatus::TruncatedGroups) {
    error("the file ends inside the group table (" + std::to_string(group_count) + " groups)");
    return findings;
  }

  // The records that could be walked, then what stopped the walk.
  const std::vector<DatArchiveRecord>& records = layout.records;
  const auto record_name = [&](const DatArchiveRecord& record) {
    return "record at offset " + std::to_string(record.offset) + " (group " +
           std::to_string(record.head.GroupId) + " image " + std::to_string(record.head.ImageId) +
           ")";
  };
  std::set<std::uint32_t> pairs;
  std::int64_t data_size = 0;
  std::int64_t palette_total = 0;
  for (const DatArchiveRecord& record : records) {
    const DatFullRecordHead& head = record.head;
    const std::string name = record_name(record);
    const auto field = [&](const char* what, std::int64_t found, std::int64_t expected) {
      if (found != expected) {
        error(name + ": " + what + " is " + std::to_string(found) + ", not " +
              std::to_string(expected));
      }
    };
    // The short fields should hold the low 16 bits of the full ones. A width of 40000 is expected
    // as -25536, so a wide picture is not reported for that alone.
    field("the 16-bit width (offset 2)", head.width16, static_cast<std::int16_t>(head.width));
    field("the 16-bit height (offset 4)", head.height16, static_cast<std::int16_t>(head.height));
    field("the payload length at offset 18", head.PayloadLength2, head.PayloadLength);
    field("the payload length at offset 30", head.PayloadLength3, head.PayloadLength);
    field("the palette offset (offset 22)", head.PaletteOffset, kPaletteOffsetInPayload);
    field("the format at offset 50", head.ImageFormat32, head.ImageFormat);
    field("the constant at offset 54", head.constant24, kRecordHeadConstant);
    // A negative count is kept away from StoredColours and adds nothing to the palette total.
    // GroupRuns gets the same zero further down, so the header's and the groups' totals stay
    // comparable.
    if (head.ColourCount < 0) {
      error(name + ": the colour count is negative (" + std::to_string(head.ColourCount) + ")");
    } else {
      const std::int32_t colours = StoredColours(head.ImageFormat, head.ColourCount);
      // Pixels start straight after the palette at 3 bytes per stored colour: 16 colours put them
      // 48 bytes past the palette's start.
      field("the pixel data offset (offset 26)", head.PixelDataOffset,
            kPaletteOffsetInPayload + 3 * std::int64_t{colours});
      palette_total += colours;
    }
    // Both numbers count from the payload's start. An offset equal to the length passes, as that
    // is a record with no pixel bytes. Widening to 64 bits keeps the unsigned offset from being
    // compared with a signed length.
    if (std::int64_t{head.PixelDataOffset} > head.PayloadLength) {
      error(name + ": the pixel data offset " + std::to_string(head.PixelDataOffset) +
            " is past the payload's " + std::to_string(head.PayloadLength) + " bytes");
    }
    if (head.unused8 != 0) warning(name + ": the field at offset 8 is not zero");
    // Group and image packed into one key: group 2, image 3 gives 131075. The group is widened to
    // unsigned 32 bits before the shift, because a plain 16-bit value would be promoted to int and
    // a large group would reach the sign bit.
    if (!pairs.insert(std::uint32_t{head.GroupId} << 16 | head.ImageId).second) {
      warning(name + ": an earlier record carries the same group and image; lookups never reach this one");
    }
    data_size += record.size;
  }
  if (!read.ok()) {
    // Where the walk stopped: the end of the last good record, or the end of the table when not
    // even the first could be read.
    const std::int64_t at = records.empty()
                                ? kFileHeaderSize + kGroupRecordSize * group_count
                                : records.back().offset + records.back().size;
    error("record " + std::to_string(records.size() + 1) + " at offset " + std::to_string(at) +
          ": " + std::string(DatStatusText(read.status)) + "; " +
          std::to_string(static_cast<std::uint16_t>(header.ImageCount)) +
          " records counted, the checks below cover the " + std::to_string(records.size()) +
          " before it");
  } else {
    const std::int64_t end =
        records.empty() ? kFileHeaderSize + kGroupRecordSize * group_count
                        : records.back().offset + records.back().size;
    // Checked just for a complete walk. After a stopped one the remaining bytes are the unread
    // records, not a tail.
    if (end != layout.file_size) {
      error(std::to_string(layout.file_size - end) + " bytes follow the last record");
    }
  }
  mismatch("header: data size", header.DataSize, data_size);
  mismatch("header: palette total", header.PaletteTotal, palette_total);

  // The group table against the runs of records it describes, in order.
  const std::vector<GroupRun> runs = GroupRuns(
      records, [](const DatArchiveRecord& r) { return r.head.GroupId; },
      [](const DatArchiveRecord& r) { return r.size; },
      [](const DatArchiveRecord& r) {
        return r.head.ColourCount < 0 ? 0 : StoredColours(r.head.ImageFormat, r.head.ColourCount);
      });
  std::map<std::uint16_t, int> runs_of_group;
  for (const GroupRun& run : runs) {
    // Testing for exactly 2 reports a split group once, however many pieces it is in.
    if (++runs_of_group[run.GroupId] == 2) {
      error("the records of group " + std::to_string(run.GroupId) +
            " are not contiguous (another group's records split them)");
    }
    if (run.images > kGameMaxImagesPerGroup) {
      warning("group " + std::to_string(run.GroupId) + ": " + std::to_string(run.images) +
              " images, more than the game's " + std::to_string(kGameMaxImagesPerGroup));
    }
  }
  if (runs.size() != layout.groups.size()) {
    error("the group table has " + std::to_string(layout.groups.size()) +
          " groups, the records form " + std::to_string(runs.size()) + " runs of one group");
  }
  std::int64_t images_in_groups = 0;
  std::set<std::uint16_t> table_ids;
  for (std::size_t k = 0; k < layout.groups.size(); ++k) {
    const DatGroupRecord& group = layout.groups[k];
    const auto id = static_cast<std::uint16_t>(group.GroupId);
    const std::string name = "group " + std::to_string(k + 1) + " (id " + std::to_string(id) + ")";
    if (!table_ids.insert(id).second) error(name + ": the group table lists this id twice");
    if (group.ImageCount < 0) error(name + ": image count is negative");
    // Added before the skips below, so table entries without a matching run still count towards
    // the comparison with the header.
    images_in_groups += static_cast<std::uint16_t>(group.ImageCount);
    if (group.reserved != 0) error(name + ": bytes 12 to 19 are not zero");
    // Entries are matched with runs by position, not by id. Entries beyond the last run have
    // nothing to be compared with; the differing counts were reported above.
    if (k >= runs.size()) continue;
    const GroupRun& run = runs[k];
    if (run.GroupId != id) {
      error(name + ": the records in its place belong to group " + std::to_string(run.GroupId));
      // Comparing totals with another group's run would only add findings that follow from the
      // wrong id.
      continue;
    }
    mismatch(name + ": image count", group.ImageCount, run.images);
    mismatch(name + ": data size", group.DataSize, run.data_size);
    mismatch(name + ": palette total", group.PaletteTotal, run.palette_total);
    mismatch(name + ": first record offset", group.FirstRecordOffset, run.first_record_offset);
  }
  if (images_in_groups != static_cast<std::uint16_t>(header.ImageCount)) {
    error("header: image count is " +
          std::to_string(static_cast<std::uint16_t>(header.ImageCount)) +
          ", the groups count " + std::to_string(images_in_groups));
  }
  return findings;
}

// --- Writing ----------------------------------------------------------------

std::string_view ArchiveWriteStatusText(ArchiveWriteStatus status) {
  switch (status) {
    case ArchiveWriteStatus::Ok: return "ok";
    case ArchiveWriteStatus::GroupsNotContiguous:
      return "the records of a group are split by another group's";
    case ArchiveWriteStatus::TooManyGroups: return "more than 32767 groups";
    case ArchiveWriteStatus::TooManyImages: return "more than 32767 images";
    case ArchiveWriteStatus::TooLarge: return "the records would exceed 2 GB, the most a .dat file can hold";
    case ArchiveWriteStatus::BadNewRecord:
      return "a new record's length or pair disagrees with its head or its place";
    case ArchiveWriteStatus::RecordNotMade: return "a new record could not be made";
    case ArchiveWriteStatus::SourceChanged: return "the file changed since it was read";
  }
  return "unknown status";
}

// The bytes must be the ones the layout was read from: subspan does not check its range, and the
// offsets come straight from the walk.
std::vector<DatArchiveEntry> EntriesOf(const DatArchiveLayout& layout,
                                       std::span<const std::uint8_t> bytes) {
  std::vector<DatArchiveEntry> entries;
  entries.reserve(layout.records.size());
  for (const DatArchiveRecord& record : layout.records) {
    const DatFullRecordHead& head = record.head;
    entries.push_back({head.GroupId, head.ImageId,
                       head.ColourCount < 0 ? 0 : StoredColours(head.ImageFormat, head.ColourCount),
                       bytes.subspan(static_cast<std::size_t>(record.offset),
                                     static_cast<std::size_t>(record.size))});
  }
  return entries;
}

// Works from sizes and ids alone, so a streaming writer can have the table before any record's
// bytes exist. The limits are tested before anything is narrowed to the file's 16-bit and 32-bit
// fields. An empty list is valid and gives the header alone.
ArchiveTable ArchiveTableOf(std::span<const ArchiveTableRecord> records) {
  ArchiveTable table;
  const std::vector<GroupRun> runs = GroupRuns(
      records, [](const ArchiveTableRecord& r) { return r.GroupId; },
      [](const ArchiveTableRecord& r) { return r.size; },
      [](const ArchiveTableRecord& r) { return r.stored_colours; });

  std::set<std::uint16_t> groups;
  for (const GroupRun& run : runs) {
    // A group met a second time means another group's records came between: 5, 5, 9, 5 forms three
    // runs and is refused, since a table entry can describe one stretch of records only.
    if (!groups.insert(run.GroupId).second) {
      table.status = ArchiveWriteStatus::GroupsNotContiguous;
      return table;
    }
  }
  if (runs.size() > static_cast<std::size_t>(kMaxGroupCount)) {
    table.status = ArchiveWriteStatus::TooManyGroups;
    return table;
  }
  if (records.size() > static_cast<std::size_t>(kMaxImageCount)) {
    table.status = ArchiveWriteStatus::TooManyImages;
    return table;
  }
  std::int64_t data_size = 0;
  std::int64_t palette_total = 0;
  for (const GroupRun& run : runs) {
    data_size += run.data_size;
    palette_total += run.palette_total;
  }
  // Bounding the two sums also bounds the runs' own totals and first record offsets, which are
  // parts of them, so the casts below lose nothing.
  if (data_size > kMaxArchiveDataSize || palette_total > kMaxArchiveDataSize) {
    table.status = ArchiveWriteStatus::TooLarge;
    return table;
  }

  DatFileHeader header;
  header.magic = kDatMagic;
  header.version = kDatVersion;
  header.GroupCount = static_cast<std::int16_t>(runs.size());
  header.ImageCount = static_cast<std::int16_t>(records.size());
  header.DataSize = static_cast<std::int32_t>(data_size);
  header.PaletteTotal = static_cast<std::int32_t>(palette_total);
  header.DataOffset = static_cast<std::int32_t>(kGroupRecordSize * static_cast<std::int64_t>(runs.size()));

  table.bytes.resize(
      static_cast<std::size_t>(kFileHeaderSize + kGroupRecordSize * static_cast<std::int64_t>(runs.size())));
  PutHeader(table.bytes.data(), header);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const GroupRun& run = runs[k];
    DatGroupRecord group;
    // Ids above 32767 turn negative here but keep their bits, and the checker casts them back.
    group.GroupId = static_cast<std::int16_t>(run.GroupId);
    group.ImageCount = static_cast<std::int16_t>(run.images);
    group.DataSize = static_cast<std::int32_t>(run.data_size);
    group.PaletteTotal = static_cast<std::int32_t>(run.palette_total);
    group.FirstRecordOffset = static_cast<std::int32_t>(run.first_record_offset);
    PutGroup(table.bytes.data() + kFileHeaderSize + kGroupRecordSize * static_cast<std::int64_t>(k),
             group);
  }
  return table;
}

DatArchiveBuild BuildDatArchive(std::span<const DatArchiveEntry> entries) {
  DatArchiveBuild build;
  std::vector<ArchiveTableRecord> records;
  records.reserve(entries.size());
  for (const DatArchiveEntry& entry : entries) {
    records.push_back({entry.GroupId, entry.ImageId, static_cast<std::int64_t>(entry.bytes.size()),
                       entry.StoredColours});
  }
  // The table comes first, so a refused list returns its status without any record being copied.
  ArchiveTable table = ArchiveTableOf(records);
  build.status = table.status;
  if (build.status != ArchiveWriteStatus::Ok) return build;
  build.bytes = std::move(table.bytes);
  // The order must be that of the list given to ArchiveTableOf, because the group offsets were
  // computed from it.
  for (const DatArchiveEntry& entry : entries) {
    build.bytes.insert(build.bytes.end(), entry.bytes.begin(), entry.bytes.end());
  }
  return build;
}

// Among (5,1), (5,3), (9,1), a new (5,3) gets index 2, after its equal, so the earlier record
// stays first; (7,1) also gets 2, ahead of group 9; (12,0) gets 3, the end.
std::size_t InsertionIndex(std::span<const DatArchiveEntry> entries, std::uint16_t GroupId,
                           std::uint16_t ImageId) {
  return InsertionIndexOf(entries, GroupId, ImageId);
}

// --- New records from 32-bit pictures -------------------------------------

std::vector<std::uint8_t> Format25RecordBytes(const RgbaImage& image, bool lzma,
                                              std::uint16_t GroupId, std::uint16_t ImageId,
                                              std::int32_t OffsetX, std::int32_t OffsetY) {
  DatRecord record = Format25Record(GroupId, ImageId,
                                    lzma ? ImageEncoding::Lzma32 : ImageEncoding::Raw32, image);
  // Empty output is a failure just when the picture had pixels; a picture without any goes on and
  // becomes a record.
  if (record.pixels.empty() && !image.pixels.empty()) return {};  // liblzma failed
  record.OffsetX = OffsetX;
  record.OffsetY = OffsetY;
  return DatWriter::RecordBytes(record);
}

namespace {

// A record of this format, size, pair and drawing offsets, pixels to fill.
DatRecord NewRecord(std::uint16_t format, std::int32_t width, std::int32_t height, std::uint16_t GroupId,
                    std::uint16_t ImageId, std::int32_t OffsetX, std::int32_t OffsetY) {
  DatRecord record;
  record.ImageFormat = format;
  record.GroupId = GroupId;
  record.ImageId = ImageId;
  record.width = width;
  record.height = height;
  record.OffsetX = OffsetX;
  record.OffsetY = OffsetY;
  return record;
}

}  // namespace

std::vector<std::uint8_t> BlockRecordBytes(ImageEncoding encoding, std::int32_t width,
                                           std::int32_t height, std::vector<std::uint8_t> blocks,
                                           std::uint16_t GroupId, std::uint16_t ImageId,
                                           std::int32_t OffsetX, std::int32_t OffsetY) {
  DatRecord record = NewRecord(kFormat25, width, height, GroupId, ImageId, OffsetX, OffsetY);
  // The colour count carries the block encoding's selector here, not a number of palette entries.
  // Readers of this field therefore pass it through StoredColours together with the format.
  record.ColourCount = BlockSelector(encoding);
  record.pixels = std::move(blocks);
  return DatWriter::RecordBytes(record);
}

std::vector<std::uint8_t> Format24RecordBytes(std::int32_t width, std::int32_t height,
                                              const tPAL& palette,
                                              std::span<const std::uint8_t> index_alpha,
                                              std::uint16_t GroupId, std::uint16_t ImageId,
                                              std::int32_t OffsetX, std::int32_t OffsetY) {
  DatRecord record = NewRecord(kFormat24, width, height, GroupId, ImageId, OffsetX, OffsetY);
  record.palette = palette;
  // Copied as given: the caller supplies the pixel bytes already in the layout the format wants,
  // and their length is not compared with width and height here.
  record.pixels.assign(index_alpha.begin(), index_alpha.end());
  return DatWriter::RecordBytes(record);
}

Result<std::vector<std::uint8_t>> RunLengthRecordBytes(std::uint16_t format,
                                                       const PaintedPicture& picture,
                                                       const tPAL& palette, std::uint16_t GroupId,
                                                       std::uint16_t ImageId, std::int32_t OffsetX,
                                                       std::int32_t OffsetY) {
  Result<std::vector<std::uint8_t>> result;
  // The encoder gets the palette's size along with the picture, and its status becomes this
  // function's. On failure no record is built and the value stays empty.
  Result<tPIX> pixels = EncodeRunLength(format, picture, palette.size());
  result.status = pixels.status;
  if (!result.ok()) return result;
  DatRecord record = NewRecord(format, picture.width, picture.height, GroupId, ImageId, OffsetX, OffsetY);
  record.palette = palette;
  record.pixels = std::move(pixels.value);
  result.value = DatWriter::RecordBytes(record);
  return result;
}

}  // namespace datfile
