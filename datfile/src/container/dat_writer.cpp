/*
 * Builds DAT archives in memory and writes them to disk. The EncodeFormat functions turn an
 * indexed image into the pixel bytes of one format, and Format25Record makes a whole record from
 * an RGBA picture. A DatWriter collects records and a number of group records through chained
 * calls, in which only the order of the records among themselves matters. Bytes then lays out the
 * header, the zeroed group records and the image records, and WriteFile hands that result to the
 * atomic file writer.
 */
#include "datfile/dat_writer.h"

#include <algorithm>

#include "datfile/atomic_file.h"
#include "datfile/block_encode.h"
#include "datfile/lzma_pixels.h"
#include "datfile/run_length_encode.h"
#include "datfile/thread_pool.h"
#include "container/little_endian.h"

namespace datfile {
namespace {

// The game's files start with this signature; the reader does not check it.
constexpr std::uint8_t kSignature[8] = {0x57, 0x23, 0x06, 0x57, 0x56, 0x23, 0x02, 0x56};

// An image without an alpha plane counts as fully opaque, so callers need not fill one with 255.
std::uint8_t AlphaAt(const IndexImage& image, std::size_t p) {
  return image.alpha.empty() ? std::uint8_t{255} : image.alpha[p];
}

// The run-length encoder's picture of image: kTransparent unpainted, any
// other index as its low byte (a fixture may point past its palette), and,
// for format 7, which stores no alpha, every painted pixel opaque.
PaintedPicture PaintedOf(const IndexImage& image, bool keep_alpha) {
  PaintedPicture picture{image.width, image.height, {}};
  picture.pixels.resize(image.index.size());
  for (std::size_t p = 0; p < image.index.size(); ++p) {
    // A skipped pixel keeps the value that resize gave it, so only painted pixels are assigned and
    // flagged.
    if (image.index[p] == kTransparent) continue;
    picture.pixels[p] = {static_cast<std::uint8_t>(image.index[p]),
                         keep_alpha ? AlphaAt(image, p) : std::uint8_t{255}, true};
  }
  return picture;
}

}  // namespace

tPIX EncodeFormat7(const IndexImage& image) {
  return EncodeRunLength(kFormat7, PaintedOf(image, false), kMaxRunLengthColours).value;
}

tPIX EncodeFormat23(const IndexImage& image) {
  return EncodeRunLength(kFormat23, PaintedOf(image, true), kMaxRunLengthColours).value;
}

// Two bytes per pixel, index then alpha. Index 5 in an image without alpha gives 05 FF. A
// transparent pixel becomes 00 00, so it is its zero alpha that tells it from a painted pixel of
// index 0.
tPIX EncodeFormat24(const IndexImage& image) {
  tPIX out;
  out.reserve(image.index.size() * 2);
  for (std::size_t p = 0; p < image.index.size(); ++p) {
    const bool transparent = image.index[p] == kTransparent;
    out.push_back(transparent ? 0 : static_cast<std::uint8_t>(image.index[p]));
    out.push_back(transparent ? 0 : AlphaAt(image, p));
  }
  return out;
}

// Four bytes per pixel: the palette colour from its high byte down, then alpha. Colour 0x102030 at
// full alpha gives 10 20 30 FF. RecordBytes stores palette entries the other way round, low byte
// first.
tPIX EncodeFormat25(const IndexImage& image, const tPAL& palette) {
  tPIX out;
  out.reserve(image.index.size() * 4);
  for (std::size_t p = 0; p < image.index.size(); ++p) {
    // The transparent test must come before the lookup, since kTransparent is a marker and not a
    // palette position.
    const Colour colour =
        image.index[p] == kTransparent ? 0 : palette[static_cast<std::size_t>(image.index[p])];
    out.push_back(static_cast<std::uint8_t>(colour >> 16));
    out.push_back(static_cast<std::uint8_t>(colour >> 8));
    out.push_back(static_cast<std::uint8_t>(colour));
    out.push_back(image.index[p] == kTransparent ? 0 : AlphaAt(image, p));
  }
  return out;
}

// The palette matters to format 25 alone, as the others store indices. An unknown format yields no
// bytes rather than an error.
tPIX EncodePixels(std::uint16_t format, const IndexImage& image, const tPAL& palette) {
  switch (format) {
    case kFormat7: return EncodeFormat7(image);
    case kFormat23: return EncodeFormat23(image);
    case kFormat24: return EncodeFormat24(image);
    case kFormat25: return EncodeFormat25(image, palette);
    default: return {};
  }
}

// Bc7 falls to the default and shares its selector with raw pixels, so the selector alone does not
// tell the two apart.
std::int32_t BlockSelector(ImageEncoding encoding) {
  switch (encoding) {
    case ImageEncoding::Bc3: return kSelectorBc3;
    case ImageEncoding::Bc5: return kSelectorBc5;
    default: return kSelectorRawOrBc7;
  }
}

DatRecord Format25Record(std::uint16_t group, std::uint16_t image, ImageEncoding encoding,
                         const RgbaImage& picture) {
  DatRecord record;
  record.ImageFormat = kFormat25;
  record.GroupId = group;
  record.ImageId = image;
  record.width = picture.width;
  record.height = picture.height;
  // Swapping red and blue in a copy leaves the picture in RGBA order, which the block encoder
  // below is given. The raw and LZMA cases store the swapped bytes.
  tPIX bgra = picture.pixels;
  for (std::size_t at = 0; at + 3 < bgra.size(); at += 4) std::swap(bgra[at], bgra[at + 2]);
  switch (encoding) {
    case ImageEncoding::Raw32:
      record.ColourCount = kSelectorRawOrBc7;
      record.pixels = std::move(bgra);
      break;
    case ImageEncoding::Lzma32:
      record.ColourCount = kSelectorLzma;
      record.pixels = DeflateLzmaPixels(bgra);
      break;
    case ImageEncoding::Bc7:
    case ImageEncoding::Bc3:
    case ImageEncoding::Bc5: {
      ThreadPool single_thread(1);
      record.ColourCount = BlockSelector(encoding);
      record.pixels = EncodeBlocks(encoding, picture, EncodeQuality::Fast, single_thread);
      break;
    }
    // Any other encoding leaves the pixels and ColourCount as the record's defaults have them.
    default: break;
  }
  return record;
}

DatWriter& DatWriter::AddGroupRecords(int count) {
  groups_ += count;
  return *this;
}

DatWriter& DatWriter::AddRecord(DatRecord record) {
  records_.push_back(std::move(record));
  return *this;
}

DatWriter& DatWriter::SetGroupCount(std::uint16_t count) {
  group_count_ = count;
  return *this;
}

DatWriter& DatWriter::SetImageCount(std::uint16_t count) {
  image_count_ = count;
  return *this;
}

// Bytes 8 and 9 and whatever follows the two counts stay zero from the initial fill.
std::vector<std::uint8_t> DatWriter::HeaderBytes(std::uint16_t groups, std::uint16_t images) {
  std::vector<std::uint8_t> out(kFileHeaderSize, 0);
  std::copy(std::begin(kSignature), std::end(kSignature), out.begin());
  Put16(out.data() + 10, groups);
  Put16(out.data() + 12, images);
  return out;
}

// Record head as the game's files lay it out (the reader uses the fields
// marked *; the others repeat them or are constant):
//   0  2  ImageFormat*        2  2  width (int16)      4  2  height (int16)
//   6  2  colour key, 0       8  2  colour count (int16), 0
//   10 2  GroupId*            12 2  ImageId*           14 4  PayloadLength*
//   18 4  PayloadLength       22 4  44, offset of the palette in the payload
//   26 4  PixelDataOffset*    30 4  PayloadLength      34 4  width*
//   38 4  height*             42 4  OffsetX*           46 4  OffsetY*
//   50 4  ImageFormat         54 4  24                 58 4  ColourCount*
std::vector<std::uint8_t> DatWriter::RecordBytes(const DatRecord& record) {
  const auto colours = static_cast<std::uint32_t>(record.palette.size());
  // Offset and length are derived unless the record sets its own, which lets a fixture declare
  // values that disagree with its data. With 2 colours and 10 pixel bytes the pixels start at 44 +
  // 6 = 50 and the payload is 60 long.
  const std::uint32_t pixel_offset = record.PixelDataOffset.value_or(44 + 3 * colours);
  const auto payload = static_cast<std::uint32_t>(record.PayloadLength.value_or(
      static_cast<std::int32_t>(44 + 3 * colours + record.pixels.size())));

  std::vector<std::uint8_t> out(kRecordHeadSize, 0);
  Put16(out.data() + 0, record.ImageFormat);
  // The 16-bit copies keep only the low half of each dimension: a width of 70000 is stored here as
  // 4464, while the 32-bit field at 34 holds it whole.
  Put16(out.data() + 2, static_cast<std::uint32_t>(record.width));
  Put16(out.data() + 4, static_cast<std::uint32_t>(record.height));
  Put16(out.data() + 10, record.GroupId);
  Put16(out.data() + 12, record.ImageId);
  Put32(out.data() + 14, payload);
  Put32(out.data() + 18, payload);
  Put32(out.data() + 22, 44);
  Put32(out.data() + 26, pixel_offset);
  Put32(out.data() + 30, payload);
  Put32(out.data() + 34, static_cast<std::uint32_t>(record.width));
  Put32(out.data() + 38, static_cast<std::uint32_t>(record.height));
  Put32(out.data() + 42, static_cast<std::uint32_t>(record.OffsetX));
  Put32(out.data() + 46, static_cast<std::uint32_t>(record.OffsetY));
  Put32(out.data() + 50, record.ImageFormat);
  Put32(out.data() + 54, 24);
  // For format 25 records this field carries the encoding's selector; without one it is the
  // palette size.
  Put32(out.data() + 58, static_cast<std::uint32_t>(record.ColourCount.value_or(
                     static_cast<std::int32_t>(colours))));
  for (const Colour colour : record.palette) {
    out.push_back(static_cast<std::uint8_t>(colour));
    out.push_back(static_cast<std::uint8_t>(colour >> 8));
    out.push_back(static_cast<std::uint8_t>(colour >> 16));
  }
  out.insert(out.end(), record.pixels.begin(), record.pixels.end());
  return out;
}

// Counts set explicitly replace only the numbers in the header. The group records and image
// records that follow are always the ones added, so a header can announce more or fewer than the
// file holds.
std::vector<std::uint8_t> DatWriter::Bytes() const {
  std::vector<std::uint8_t> out = HeaderBytes(
      group_count_.value_or(static_cast<std::uint16_t>(groups_)),
      image_count_.value_or(static_cast<std::uint16_t>(records_.size())));
  out.resize(out.size() + static_cast<std::size_t>(kGroupRecordSize) * static_cast<std::size_t>(groups_), 0);
  for (const DatRecord& record : records_) {
    const std::vector<std::uint8_t> bytes = RecordBytes(record);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

bool DatWriter::WriteFile(const std::filesystem::path& path) const {
  // Fixtures, seeds and the demo install need no sync to disk.
  return WriteFileAtomically(path, Bytes(), SyncMode::Deferred).ok();
}

}  // namespace datfile
