// A .dat file as a whole: its header, its group table and the bytes of each
// image record, for the programs that check and rewrite files rather than
// only read pictures out of them.
//
// File layout (all numbers little-endian), as the game's own files have it:
//
//   DatFileHeader, 34 bytes at offset 0
//     0   8  uint64  magic 0x5602235657062357 (bytes 57 23 06 57 56 23 02 56)
//     8   2  int16   version, 1
//     10  2  int16   group count
//     12  2  int16   image count
//     14  4  int32   data size: 18 + PayloadLength summed over every record
//     18  4  int32   palette total: the colours stored, summed over every record
//     22  8          zero
//     30  4  int32   data offset: 24 x group count, where the records start
//                    counted from the end of the header
//   DatGroupRecord, 24 bytes each, group count of them
//     0   2  int16   GroupId
//     2   2  int16   image count of the group
//     4   4  int32   data size of its records, as in the header
//     8   4  int32   palette total of its records
//     12  8          zero
//     20  4  int32   offset of its first record from the first image record:
//                    the data sizes of the groups before it, 0 for the first
//   the image records, group by group in group-table order; each is 18 +
//   PayloadLength bytes (the 62-byte head of dat_file.cpp, the palette, the
//   pixel data), and the last one ends at the end of the file.
//
// "Colours stored" is what the record's palette holds: ColourCount for the
// palette formats, none for format 25, whose ColourCount selects the pixel
// encoding instead (the real file has no format 25 record to tell; counting a
// palette that is not there would make the group totals disagree with the
// bytes they sum).
//
// The reader and checker take a byte source: the tool reads a file's heads
// through it without its pixel data, the fuzzer hands its input over as
// memory. Edits of files go through dat_edit.h, which streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datfile/byte_source.h"
#include "datfile/dat_file.h"
#include "datfile/rgba.h"
#include "datfile/run_length_encode.h"
#include "datfile/status.h"

namespace datfile {

inline constexpr std::uint64_t kDatMagic = 0x5602235657062357;
inline constexpr std::int16_t kDatVersion = 1;
// Offset 22 of every record head: where the palette starts in the payload.
inline constexpr std::int32_t kPaletteOffsetInPayload = 44;
// Offset 54 of every record head, a constant of the layout.
inline constexpr std::int32_t kRecordHeadConstant = 24;

// The limits the game is known to have; a file past them is not refused but
// warned about.
inline constexpr int kGameMaxGroups = 256;
inline constexpr int kGameMaxImagesPerGroup = 256;

// The most a header can count: its counts are signed 16-bit numbers.
inline constexpr int kMaxGroupCount = 32767;
inline constexpr int kMaxImageCount = 32767;
// The largest file a data size (int32) can describe, with header and table.
inline constexpr std::int64_t kMaxArchiveDataSize = 0x7FFFFFFF;

struct DatFileHeader {
  std::uint64_t magic = 0;
  std::int16_t version = 0;
  std::int16_t GroupCount = 0;
  std::int16_t ImageCount = 0;
  std::int32_t DataSize = 0;
  std::int32_t PaletteTotal = 0;
  std::uint64_t reserved = 0;  // the 8 zero bytes at 22
  std::int32_t DataOffset = 0;
};

struct DatGroupRecord {
  std::int16_t GroupId = 0;
  std::int16_t ImageCount = 0;
  std::int32_t DataSize = 0;
  std::int32_t PaletteTotal = 0;
  std::uint64_t reserved = 0;  // the 8 zero bytes at 12
  std::int32_t FirstRecordOffset = 0;
};

// Every field of a 62-byte record head, the repeated ones too (the layout is
// in dat_file.cpp and dat_writer.cpp).
struct DatFullRecordHead {
  std::uint16_t ImageFormat = 0;   // 0
  std::int16_t width16 = 0;        // 2
  std::int16_t height16 = 0;       // 4
  std::uint16_t ColourKey = 0;     // 6
  std::uint16_t unused8 = 0;       // 8, zero in the game's files
  std::uint16_t GroupId = 0;       // 10
  std::uint16_t ImageId = 0;       // 12
  std::int32_t PayloadLength = 0;  // 14
  std::int32_t PayloadLength2 = 0; // 18
  std::int32_t PaletteOffset = 0;  // 22, 44
  std::uint32_t PixelDataOffset = 0;  // 26
  std::int32_t PayloadLength3 = 0; // 30
  std::int32_t width = 0;          // 34
  std::int32_t height = 0;         // 38
  std::int32_t OffsetX = 0;        // 42
  std::int32_t OffsetY = 0;        // 46
  std::int32_t ImageFormat32 = 0;  // 50
  std::int32_t constant24 = 0;     // 54, 24
  std::int32_t ColourCount = 0;    // 58

  bool operator==(const DatFullRecordHead&) const = default;
};

DatFullRecordHead ParseFullRecordHead(std::span<const std::uint8_t, kRecordHeadSize> bytes);

// The colours a record stores (see the file comment): ColourCount, but none
// for format 25.
inline std::int32_t StoredColours(std::uint16_t image_format, std::int32_t colour_count) {
  return HasNoPalette(image_format) ? 0 : colour_count;
}

struct DatArchiveRecord {
  std::int64_t offset = 0;  // of the record in the file
  std::int64_t size = 0;    // 18 + PayloadLength, all inside the file
  DatFullRecordHead head;
};

// What the reader found. On a failure the fields read before it stay filled:
// a header, maybe the group table, the records before the fault.
struct DatArchiveLayout {
  DatFileHeader header;
  std::vector<DatGroupRecord> groups;
  std::vector<DatArchiveRecord> records;
  std::int64_t file_size = 0;
};

// Reads the header, the group table and the chain of record heads, checking
// only what is needed to walk: each head whole, PayloadLength at least 44
// (BadPixelLength otherwise) and each record inside the file
// (TruncatedPixels). Counts are taken as unsigned here, as the record walk of
// dat_file.h takes them; CheckDatArchive says when they are negative. Nothing
// is allocated beyond what the bytes can hold.
// A source that fails to read gives ReadFailed with what was read before.
Result<DatArchiveLayout> ReadDatArchive(ByteSource& source);
Result<DatArchiveLayout> ReadDatArchive(std::span<const std::uint8_t> bytes);

// The largest file the header can describe: header, the most groups, and
// kMaxArchiveDataSize bytes of records.
inline constexpr std::int64_t kMaxArchiveFileSize =
    kFileHeaderSize + kGroupRecordSize * kMaxGroupCount + kMaxArchiveDataSize;

// A file read whole, for checking and editing: OpenFailed, ReadFailed, or
// ImageTooLarge for a file above kMaxArchiveFileSize (nothing is allocated
// for it; it cannot be a valid .dat file).
Result<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path);

// --- Checking ---------------------------------------------------------------

struct DatFinding {
  enum class Kind { Error, Warning };
  Kind kind = Kind::Error;
  std::string text;  // one line, English, naming the field and both values
};

// Every rule of the layout above, plus the game's limits as warnings. A file
// that cannot be walked gives the findings up to the fault and one for it.
// The findings on a layout as ReadDatArchive read it (heads only: the
// lengths are checked against the file's size, the pixel data is not read).
std::vector<DatFinding> CheckDatArchive(const Result<DatArchiveLayout>& read);
std::vector<DatFinding> CheckDatArchive(std::span<const std::uint8_t> bytes);

// --- Writing ----------------------------------------------------------------

// One record as it goes into a new file: its bytes whole (head, palette,
// pixels), borrowed from the file it came from or from a new record.
struct DatArchiveEntry {
  std::uint16_t GroupId = 0;
  std::uint16_t ImageId = 0;
  std::int32_t StoredColours = 0;
  std::span<const std::uint8_t> bytes;
};

enum class ArchiveWriteStatus {
  Ok,
  GroupsNotContiguous,  // a group's records are split by another group's
  TooManyGroups,        // more than kMaxGroupCount
  TooManyImages,        // more than kMaxImageCount
  TooLarge,             // the records hold more than kMaxArchiveDataSize bytes
  BadNewRecord,         // a new record's bytes disagree with their head or their place
  RecordNotMade,        // a new record could not be made (its maker says why)
  SourceChanged,        // a kept record is no longer where the plan found it
};
std::string_view ArchiveWriteStatusText(ArchiveWriteStatus status);

// The entries of every record of a layout read from bytes, in file order.
std::vector<DatArchiveEntry> EntriesOf(const DatArchiveLayout& layout,
                                       std::span<const std::uint8_t> bytes);

struct DatArchiveBuild {
  std::vector<std::uint8_t> bytes;  // empty unless status is Ok
  ArchiveWriteStatus status = ArchiveWriteStatus::Ok;
};

// The whole file for entries in this order: a header and a group table
// filled as the game's files are, then the record bytes as given. Groups
// appear in the order of their first record. A repeated (GroupId, ImageId)
// is kept as given: files in the wild hold such pairs (the checker warns of
// them), and a rewrite must not lose a record; the editing commands refuse
// to make a new one.
DatArchiveBuild BuildDatArchive(std::span<const DatArchiveEntry> entries);

// Where a record (GroupId, ImageId) goes among entries kept in this order: in
// its group, before the first record with a larger ImageId, else after the
// group's last; a new group goes before the first group with a larger
// GroupId, else at the end.
std::size_t InsertionIndex(std::span<const DatArchiveEntry> entries, std::uint16_t GroupId,
                           std::uint16_t ImageId);

// --- New records from 32-bit pictures -------------------------------------

// The record bytes (head, palette, pixel data) of a format 25 picture, raw
// (ColourCount 0, B, G, R, A per pixel) or LZMA-compressed (ColourCount 1).
// Empty when liblzma fails.
std::vector<std::uint8_t> Format25RecordBytes(const RgbaImage& image, bool lzma,
                                              std::uint16_t GroupId, std::uint16_t ImageId,
                                              std::int32_t OffsetX, std::int32_t OffsetY);

// The record bytes of a format 25 picture of width x height in blocks that
// EncodeBlocks made: encoding Bc7, Bc3 or Bc5 (block_encode.h).
std::vector<std::uint8_t> BlockRecordBytes(ImageEncoding encoding, std::int32_t width,
                                           std::int32_t height, std::vector<std::uint8_t> blocks,
                                           std::uint16_t GroupId, std::uint16_t ImageId,
                                           std::int32_t OffsetX, std::int32_t OffsetY);

// The record bytes of a format 24 picture: palette (at most 256 colours) and
// one index, alpha pair per pixel.
std::vector<std::uint8_t> Format24RecordBytes(std::int32_t width, std::int32_t height,
                                              const tPAL& palette,
                                              std::span<const std::uint8_t> index_alpha,
                                              std::uint16_t GroupId, std::uint16_t ImageId,
                                              std::int32_t OffsetX, std::int32_t OffsetY);

// The record bytes of a format 7 or 23 picture (format kFormat7 or
// kFormat23): palette (at most 256 colours) and the run-length rows of
// EncodeRunLength; fails, with no bytes, with its status.
Result<std::vector<std::uint8_t>> RunLengthRecordBytes(std::uint16_t format,
                                                       const PaintedPicture& picture,
                                                       const tPAL& palette, std::uint16_t GroupId,
                                                       std::uint16_t ImageId, std::int32_t OffsetX,
                                                       std::int32_t OffsetY);

}  // namespace datfile
