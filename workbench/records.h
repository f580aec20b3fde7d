// What velmora-dat's commands and the window's editing share, without a
// console: picture files read as new records, records re-encoded, records
// exported as picture files. The commands add their messages and exit
// statuses; the window its dialogs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <QString>

#include "datfile/atomic_file.h"
#include "datfile/block_encode.h"
#include "datfile/dat_archive.h"
#include "datfile/dds.h"
#include "datfile/decode.h"
#include "datfile/rgba.h"
#include "datfile/thread_pool.h"

namespace velmora {

// The library's texts (status names, encodings) as Qt strings.
QString Text(std::string_view text);
// Why a file did not open: the library only says that it did not, so the
// system is asked again.
QString DescribeOpenFailure(const QString& file);

datfile::ImageEncoding EncodingOfHead(const datfile::DatFullRecordHead& head);
QString EncodingText(datfile::ImageEncoding encoding);

// The decoders' view of a record that was walked (inside the file, head
// whole): palette and pixels cut from its bytes, or nothing when its counts
// disagree with its length.
std::optional<datfile::DatImage> ImageOfRecord(std::span<const std::uint8_t> record);

// The name an encoding goes by on the command line, or nullopt.
std::optional<datfile::ImageEncoding> ParseEncoding(const QString& text);

inline constexpr char kWritableEncodings[] = "7, 23, 24, 25, 25C, BC7, BC3, BC5";
inline bool IsBlockEncoding(datfile::ImageEncoding encoding) {
  return encoding == datfile::ImageEncoding::Bc7 || encoding == datfile::ImageEncoding::Bc3 ||
         encoding == datfile::ImageEncoding::Bc5;
}
bool IsWritable(datfile::ImageEncoding encoding);
QString NotWritable(datfile::ImageEncoding encoding);

// How hard the block encoders search and on how many threads (a picture's
// rows of tiles are shared among them; 0: one per core).
struct BlockSettings {
  datfile::EncodeQuality quality = datfile::EncodeQuality::Default;
  unsigned jobs = 0;
};

// libimagequant's palette of at most max_colours R, G, B, A entries for
// the picture, its alpha as it is, and each pixel's index; no dithering
// (sprites are small, and each pixel's error is then what a test can hold
// it to). Empty, with the reason, when libimagequant fails.
struct QuantizedRgba {
  std::vector<std::array<std::uint8_t, 4>> palette;
  std::vector<std::uint8_t> indices;
  QString error;
};
QuantizedRgba QuantizeRgba(const datfile::RgbaImage& picture, int max_colours);

// A new record's bytes, or why there are none.
struct NewRecord {
  std::vector<std::uint8_t> bytes;
  QString report;  // what was written: its encoding, and what was lost
  QString error;
};

NewRecord EncodeRecord(const datfile::RgbaImage& picture, datfile::ImageEncoding encoding,
                       std::uint16_t group, std::uint16_t image, std::int32_t offset_x,
                       std::int32_t offset_y, const BlockSettings& blocks, datfile::ThreadPool& pool);

// A picture file, or the reason it cannot be used: a PNG or BMP as straight
// RGBA (only those two, whatever other formats Qt's plugins could read); a
// DDS (by its name) as ReadDds reads it, BC7, BC3 and BC5 blocks kept as
// they are and decoded only when pixels are asked for (PixelsOf).
struct Picture {
  datfile::RgbaImage rgba;
  std::optional<datfile::DdsPicture> dds;
  QString error;
};
Picture ReadPicture(const QString& path);
// The picture as straight RGBA, a DDS's blocks decoded on first use.
const datfile::RgbaImage& PixelsOf(Picture& picture);
// Whether the picture's blocks go into a record of `encoding` as they are.
bool KeepsBlocks(const Picture& picture, datfile::ImageEncoding encoding);
// The encoding a record gets when none is asked: a DDS of blocks its own,
// any other picture `usual`.
datfile::ImageEncoding DefaultEncoding(const Picture& picture, datfile::ImageEncoding usual);

// A picture's record: a DDS's blocks as they are when they are of the
// encoding asked (no decoding, no encoding again), else its pixels encoded.
NewRecord RecordOfPicture(Picture& source, datfile::ImageEncoding encoding, std::uint16_t group,
                          std::uint16_t image, std::int32_t offset_x, std::int32_t offset_y,
                          const BlockSettings& blocks, datfile::ThreadPool& pool);

// What replace puts in place of a record: the record keeps its place, its
// drawing offsets and, unless asked otherwise or given a DDS of blocks
// (which brings its own), its encoding.
struct Replacement {
  NewRecord record;
  // The picture the record already holds, asked in its own encoding: the
  // record itself stays, so that exporting and replacing changes nothing.
  bool same = false;
  QString not_writable;  // the encoding cannot be written (NotWritable's text)
};
// read_old reads the old record's bytes, asked only when the picture could
// be the one it holds.
Replacement ReplacementRecord(
    Picture& picture, const datfile::DatArchiveRecord& old_record,
    const std::function<std::optional<std::vector<std::uint8_t>>()>& read_old,
    std::optional<datfile::ImageEncoding> asked, const BlockSettings& blocks, datfile::ThreadPool& pool);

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

// --- records as picture files -------------------------------------------------

enum class Output { Bmp, Png, Dds };
// The output a file name asks for by its extension (any case), or nullopt.
std::optional<Output> OutputOfName(const QString& name);

enum class Outcome { Written, NoDecoder, DecodeFailed, WriteFailed };

// One record's file in memory: the bytes to write, or why there are none.
struct EncodedFile {
  Outcome outcome = Outcome::Written;
  QString error;  // for every outcome but Written
  std::vector<std::uint8_t> bytes;
};

// The decode and encode of one record into the bytes of its file, in the
// format asked. It touches nothing shared; a large picture decodes on pool's
// threads.
EncodedFile EncodeFile(const datfile::DatImage& image, Output output, datfile::DisplayMode mode,
                       datfile::ThreadPool& pool);

// Writes an encoded file whole or not at all (an earlier file of that name
// stays intact when any step fails); a file that is not Written is returned
// as it is. export syncs its file to disk before it replaces the target,
// export-all defers that to one sync at its end.
EncodedFile WriteEncoded(EncodedFile file, const QString& target, datfile::SyncMode sync);

}  // namespace velmora
