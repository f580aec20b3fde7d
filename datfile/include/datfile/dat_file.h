// Reading the game's .dat resource files: the walk over the image records.
//
// File layout (all numbers little-endian):
//
//   DatFileHeader, 34 bytes at offset 0
//     0   10  not interpreted
//     10   2  uint16  group record count
//     12   2  uint16  image record count
//     14  20  not interpreted
//   DatGroupRecord, 24 bytes each, group count of them, not interpreted
//   DatImageRecord, image count of them, chained: the next record starts at
//   this record's offset + PayloadLength + 18. See kRecordHeadSize below for
//   the record head.
//
// Every call opens the file afresh and closes it before it returns; nothing is
// kept between calls. Offsets are 64-bit: modded files approach 2 GB and a
// chain may run past 4 GB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "datfile/colour.h"
#include "datfile/status.h"

namespace datfile {

// One colour value per palette entry, in file order.
using tPAL = std::vector<Colour>;
// One record's pixel bytes exactly as stored.
using tPIX = std::vector<std::uint8_t>;

inline constexpr std::int64_t kFileHeaderSize = 34;
inline constexpr std::int64_t kGroupRecordSize = 24;
inline constexpr std::int64_t kRecordHeadSize = 62;
// Bytes of the record that precede the payload (PayloadLength counts from here).
inline constexpr std::int64_t kRecordLeadIn = 18;

// The most palette entries a record may have; a lookup refuses a larger
// ColourCount (BadColourCount) even when the file is long enough to hold it.
// The decoders use the first 256 entries at most, and without the cap a
// forged count in a long file (a sparse one costs no disk) would take up to
// 2^31 - 1 entries, some 15 GB with the bytes read for them.
inline constexpr std::int32_t kMaxColourCount = 65536;

// The decoded formats; any other code is listed and found, but not decoded.
inline constexpr std::uint16_t kFormat7 = 7;
inline constexpr std::uint16_t kFormat23 = 23;
inline constexpr std::uint16_t kFormat24 = 24;
inline constexpr std::uint16_t kFormat25 = 25;

// Format 25 never stores a palette: its ColourCount selects how its pixels
// are encoded (rgba.h), and its pixel data starts right after the head.
inline bool HasNoPalette(std::uint16_t image_format) { return image_format == kFormat25; }

// The fields of a 62-byte record head that the reader uses.
struct DatRecordHead {
  std::uint16_t ImageFormat = 0;     // offset 0
  std::uint16_t GroupId = 0;         // offset 10
  std::uint16_t ImageId = 0;         // offset 12
  std::int32_t PayloadLength = 0;    // offset 14, bytes after offset 18
  std::uint32_t PixelDataOffset = 0; // offset 26, payload bytes before the pixels
  std::int32_t width = 0;            // offset 34
  std::int32_t height = 0;           // offset 38
  std::int32_t OffsetX = 0;          // offset 42, where the game draws the picture
  std::int32_t OffsetY = 0;          // offset 46
  std::int32_t ColourCount = 0;      // offset 58; the palette follows at 62

  // PayloadLength - PixelDataOffset, the 32-bit difference taken as signed:
  // how many pixel bytes follow the palette.
  std::int32_t PixelDataLength() const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(PayloadLength) - PixelDataOffset);
  }
};

// One listed image record.
struct DatImageEntry {
  int ordinal = 0;  // position in the chain, from 1
  std::uint16_t GroupId = 0;
  std::uint16_t ImageId = 0;
  std::int32_t width = 0;   // as read, unchecked
  std::int32_t height = 0;  // as read, unchecked
  std::uint16_t ImageFormat = 0;
  std::int32_t ColourCount = 0;      // as read: palette entries, or format 25's encoding
  std::int32_t PixelDataLength = 0;  // as DatRecordHead computes it
  std::int64_t offset = 0;           // of the record in the file
};

// What a lookup returns: everything the decoders need.
struct DatImage {
  std::uint16_t ImageFormat = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // As read. It equals palette.size() except for format 25, where it selects
  // the encoding and no palette is present.
  std::int32_t ColourCount = 0;
  tPAL palette;
  tPIX pixels;
};

// Lists every image record in file order. A file that cannot be opened gives
// an empty list (status OpenFailed); a record head that cannot be read whole
// ends the walk and keeps the entries before it (status TruncatedRecordHead).
Result<std::vector<DatImageEntry>> ReadDatDirectory(const std::filesystem::path& path);

// Finds the first record, in file order, that carries (GroupId, ImageId) and
// reads its palette and pixel data. A palette or pixel block that cannot be
// read whole, or a negative count, finds nothing (with the specific status);
// nothing larger than the rest of the file, and no palette above
// kMaxColourCount, is ever allocated.
Result<DatImage> ReadDatImage(const std::filesystem::path& path, std::uint16_t GroupId,
                              std::uint16_t ImageId);

// Reads the record that a listing of the same file yielded as `entry`, at its
// offset, without walking the chain: what a walk over every record (an
// export of all) uses, so that its cost grows with the record count, not its
// square. The head found there must still carry the entry's fields, else
// RecordChanged: the file changed since it was listed.
Result<DatImage> ReadDatImageAt(const std::filesystem::path& path, const DatImageEntry& entry);

}  // namespace datfile
