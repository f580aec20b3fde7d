#include "datfile/dat_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "datfile/byte_source.h"
#include "container/file_reader.h"
#include "container/little_endian.h"

namespace datfile {
namespace {

// Record head, 62 bytes:
//   0   2  ImageFormat        10  2  GroupId          12  2  ImageId
//   14  4  PayloadLength (int32, bytes after offset 18)
//   26  4  PixelDataOffset (uint32, payload bytes before the pixel data)
//   34  4  width (int32)      38  4  height (int32)
//   42  4  OffsetX (int32)    46  4  OffsetY (int32)   58  4  ColourCount (int32)
//   the rest repeats these or is constant (see dat_writer.cpp); the palette
//   follows at 62, 3 bytes R, G, B per colour, then PayloadLength -
//   PixelDataOffset bytes of pixel data.
DatRecordHead ParseRecordHead(const std::uint8_t* p) {
  DatRecordHead head;
  head.ImageFormat = U16(p + 0);
  head.GroupId = U16(p + 10);
  head.ImageId = U16(p + 12);
  head.PayloadLength = I32(p + 14);
  head.PixelDataOffset = U32(p + 26);
  head.width = I32(p + 34);
  head.height = I32(p + 38);
  head.OffsetX = I32(p + 42);
  head.OffsetY = I32(p + 46);
  head.ColourCount = I32(p + 58);
  return head;
}

DatStatus ShortReadStatus(std::int64_t got, DatStatus truncated) {
  return got < 0 ? DatStatus::ReadFailed : truncated;
}

// The walk shared by listing and lookup: header, group records, then the
// chain of record heads. visit(head, record_offset) returns false to stop.
template <typename Visit>
DatStatus WalkRecords(ByteSource& file, Visit&& visit) {
  std::array<std::uint8_t, kFileHeaderSize> header;
  std::int64_t got = file.ReadAt(0, header.data(), header.size());
  if (got != kFileHeaderSize) return ShortReadStatus(got, DatStatus::TruncatedHeader);
  const std::uint16_t group_count = U16(header.data() + 10);
  const std::uint16_t image_count = U16(header.data() + 12);

  // The group records are passed over, but they must be there.
  std::int64_t offset = kFileHeaderSize + kGroupRecordSize * group_count;
  if (file.size() < offset) return DatStatus::TruncatedGroups;

  std::array<std::uint8_t, kRecordHeadSize> head_bytes;
  for (unsigned k = 0; k < image_count; ++k) {
    got = file.ReadAt(offset, head_bytes.data(), head_bytes.size());
    if (got != kRecordHeadSize) return ShortReadStatus(got, DatStatus::TruncatedRecordHead);
    const DatRecordHead head = ParseRecordHead(head_bytes.data());
    if (!visit(head, offset)) return DatStatus::Ok;
    // A negative PayloadLength may step backwards; the count bounds the walk
    // and an offset before the file start reads as truncated.
    offset += std::int64_t{head.PayloadLength} + kRecordLeadIn;
  }
  return DatStatus::Ok;
}

// Reads count bytes at offset into a fresh vector, or says why not. Nothing is
// allocated beyond what the file holds.
DatStatus ReadBlock(ByteSource& file, std::int64_t offset, std::int64_t count,
                    DatStatus truncated, std::vector<std::uint8_t>& out) {
  if (count > file.size() - offset) return truncated;
  out.resize(static_cast<std::size_t>(count));
  const std::int64_t got = file.ReadAt(offset, out.data(), out.size());
  if (got != count) return ShortReadStatus(got, truncated);
  return DatStatus::Ok;
}

}  // namespace

Result<std::vector<DatImageEntry>> ReadDatDirectory(ByteSource& source) {
  Result<std::vector<DatImageEntry>> result;
  // Room for the records the header counts, as far as the source can hold
  // their heads: one allocation instead of a doubling per power of two, and
  // never more than the file could list (a huge sparse file counting one
  // record reserves one entry).
  std::array<std::uint8_t, kFileHeaderSize> header;
  if (source.ReadAt(0, header.data(), header.size()) == kFileHeaderSize) {
    result.value.reserve(static_cast<std::size_t>(
        std::min<std::int64_t>(U16(header.data() + 12), source.size() / kRecordHeadSize)));
  }
  int ordinal = 0;
  result.status = WalkRecords(source, [&](const DatRecordHead& head, std::int64_t offset) {
    result.value.push_back({++ordinal, head.GroupId, head.ImageId, head.width, head.height,
                            head.ImageFormat, head.ColourCount, head.PixelDataLength(), offset});
    return true;
  });
  return result;
}

Result<std::vector<DatImageEntry>> ReadDatDirectory(const std::filesystem::path& path) {
  const std::unique_ptr<FileReader> file = FileReader::Open(path);
  if (!file) return {{}, DatStatus::OpenFailed};
  return ReadDatDirectory(*file);
}

Result<std::vector<DatImageEntry>> ReadDatDirectory(std::span<const std::uint8_t> bytes) {
  MemorySource source(bytes);
  return ReadDatDirectory(source);
}

namespace {

// Reads the palette and pixel data of the record whose head is `head`, at
// `offset`. A palette that the file cannot hold is truncated; one that it
// holds but above the cap is refused before anything is allocated for it.
Result<DatImage> ReadRecordData(ByteSource& file, const DatRecordHead& head, std::int64_t offset) {
  Result<DatImage> result;
  const std::int64_t palette_offset = offset + kRecordHeadSize;
  const bool no_palette = HasNoPalette(head.ImageFormat);
  const std::int64_t palette_length = no_palette ? 0 : std::int64_t{head.ColourCount} * 3;
  if (!no_palette && (head.ColourCount < 0 || (head.ColourCount > kMaxColourCount &&
                                               palette_length <= file.size() - palette_offset))) {
    result.status = DatStatus::BadColourCount;
    return result;
  }
  std::vector<std::uint8_t> palette_bytes;
  DatStatus status =
      ReadBlock(file, palette_offset, palette_length, DatStatus::TruncatedPalette, palette_bytes);
  if (status != DatStatus::Ok) {
    result.status = status;
    return result;
  }

  // The pixel data follows the palette directly; its length is the 32-bit
  // difference taken as signed. PixelDataOffset itself is never sought to.
  const std::int32_t pixel_count = head.PixelDataLength();
  if (pixel_count < 0) {
    result.status = DatStatus::BadPixelLength;
    return result;
  }
  DatImage& image = result.value;
  status = ReadBlock(file, palette_offset + palette_length, pixel_count,
                     DatStatus::TruncatedPixels, image.pixels);
  if (status != DatStatus::Ok) {
    result.value = {};
    result.status = status;
    return result;
  }

  image.ImageFormat = head.ImageFormat;
  image.width = head.width;
  image.height = head.height;
  image.ColourCount = head.ColourCount;
  image.palette.resize(static_cast<std::size_t>(palette_length / 3));
  for (std::size_t k = 0; k < image.palette.size(); ++k) {
    const std::uint8_t* rgb = palette_bytes.data() + 3 * k;
    image.palette[k] = Colour{rgb[0]} | (Colour{rgb[1]} << 8) | (Colour{rgb[2]} << 16);
  }
  return result;
}

}  // namespace

Result<DatImage> ReadDatImage(ByteSource& source, std::uint16_t GroupId, std::uint16_t ImageId) {
  bool found = false;
  DatRecordHead match;
  std::int64_t match_offset = 0;
  const DatStatus status = WalkRecords(source, [&](const DatRecordHead& head, std::int64_t offset) {
    if (head.GroupId != GroupId || head.ImageId != ImageId) return true;
    found = true;
    match = head;
    match_offset = offset;
    return false;
  });
  // A chain cut short may have hidden the record: report that, not absence.
  if (!found) return {{}, status == DatStatus::Ok ? DatStatus::NotFound : status};
  return ReadRecordData(source, match, match_offset);
}

Result<DatImage> ReadDatImage(const std::filesystem::path& path, std::uint16_t GroupId,
                              std::uint16_t ImageId) {
  const std::unique_ptr<FileReader> file = FileReader::Open(path);
  if (!file) return {{}, DatStatus::OpenFailed};
  return ReadDatImage(*file, GroupId, ImageId);
}

Result<DatImage> ReadDatImage(std::span<const std::uint8_t> bytes, std::uint16_t GroupId,
                              std::uint16_t ImageId) {
  MemorySource source(bytes);
  return ReadDatImage(source, GroupId, ImageId);
}

Result<DatImage> ReadDatImageAt(ByteSource& source, const DatImageEntry& entry) {
  std::array<std::uint8_t, kRecordHeadSize> head_bytes;
  const std::int64_t got = source.ReadAt(entry.offset, head_bytes.data(), head_bytes.size());
  if (got != kRecordHeadSize) return {{}, ShortReadStatus(got, DatStatus::RecordChanged)};
  const DatRecordHead head = ParseRecordHead(head_bytes.data());
  // A file rewritten since it was listed may hold another record there: that
  // is an error, never another picture.
  if (head.GroupId != entry.GroupId || head.ImageId != entry.ImageId ||
      head.ImageFormat != entry.ImageFormat || head.width != entry.width ||
      head.height != entry.height || head.ColourCount != entry.ColourCount ||
      head.PixelDataLength() != entry.PixelDataLength) {
    return {{}, DatStatus::RecordChanged};
  }
  return ReadRecordData(source, head, entry.offset);
}

Result<DatImage> ReadDatImageAt(const std::filesystem::path& path, const DatImageEntry& entry) {
  const std::unique_ptr<FileReader> file = FileReader::Open(path);
  if (!file) return {{}, DatStatus::OpenFailed};
  return ReadDatImageAt(*file, entry);
}

Result<DatImage> ReadDatImageAt(std::span<const std::uint8_t> bytes, const DatImageEntry& entry) {
  MemorySource source(bytes);
  return ReadDatImageAt(source, entry);
}

}  // namespace datfile
