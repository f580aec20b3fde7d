/*
 * Turns picture files into archive records and records back into picture files, and reports what
 * each conversion lost. On the way in, ReadPicture yields RGBA pixels or a DDS's blocks, and
 * RecordOfPicture either stores those blocks unchanged or sends the pixels through EncodeRecord,
 * which palette formats reach by way of QuantizeColours. On the way out, ImageOfRecord cuts a
 * record into palette and pixels, EncodeFile makes the bytes of a BMP, PNG or DDS, and
 * WriteEncoded puts them on disk. ReplacementRecord and ConvertRecord join both directions,
 * because they decode records to compare pixels. Failures travel as text or an outcome in the
 * returned value, so callers look at that before using the bytes.
 */
#include "workbench/records.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>

#include <libimagequant.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include "datfile/atomic_file.h"
#include "datfile/block_decode.h"
#include "datfile/bmp.h"
#include "datfile/dat_writer.h"
#include "datfile/limits.h"
#include "datfile/png.h"
#include "datfile/run_length_encode.h"
#include "workbench/host_path.h"

namespace velmora {

using datfile::DatStatus;
using datfile::ImageEncoding;

// The length is passed along because a string_view need not end in a null character.
QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Meant for use after an open has already failed: it opens the file once more only to learn the
// system's reason. The folder test comes first so that a folder gets its own wording. The last
// line is reached when the second open succeeds, for example because the obstacle has gone in the
// meantime.
QString DescribeOpenFailure(const QString& file) {
  if (QFileInfo(file).isDir()) return QStringLiteral("cannot open: it is a folder");
  QFile probe(file);
  if (!probe.open(QIODevice::ReadOnly)) return QStringLiteral("cannot open: ") + probe.errorString();
  return QStringLiteral("cannot open the file");
}

ImageEncoding EncodingOfHead(const datfile::DatFullRecordHead& head) {
  // The number of pixel bytes takes part in the answer, since format and selector alone do not
  // tell a small BC7 picture from raw pixels. Both fields are widened first, so the subtraction
  // cannot wrap in 32 bits.
  return datfile::EncodingOf(head.ImageFormat, head.ColourCount, head.width, head.height,
                             std::int64_t{head.PayloadLength} - std::int64_t{head.PixelDataOffset});
}

QString EncodingText(ImageEncoding encoding) { return Text(datfile::EncodingName(encoding)); }

// The decoders' view of a record that was walked (inside the file, head
// whole): palette and pixels cut from its bytes, or nothing when its counts
// disagree with its length.
std::optional<datfile::DatImage> ImageOfRecord(std::span<const std::uint8_t> record) {
  // first<>() requires that the record holds at least a whole head; a shorter span breaks its
  // precondition, so callers check the length beforehand.
  const datfile::DatFullRecordHead head =
      datfile::ParseFullRecordHead(record.first<datfile::kRecordHeadSize>());
  datfile::DatImage image;
  image.ImageFormat = head.ImageFormat;
  image.width = head.width;
  image.height = head.height;
  image.ColourCount = head.ColourCount;
  // The count comes from the file, so it is handled in 64 bits and judged before anything is read
  // with it. With 2 colours the pixels start 6 bytes after the head; a negative count, one above
  // the limit, or a palette running past the end gives nothing. A palette that ends exactly at the
  // record's end passes and leaves the pixels empty.
  const std::int64_t colours = datfile::HasNoPalette(head.ImageFormat) ? 0 : head.ColourCount;
  const std::int64_t pixels_at = datfile::kRecordHeadSize + 3 * colours;
  if (colours < 0 || colours > datfile::kMaxColourCount ||
      pixels_at > static_cast<std::int64_t>(record.size())) {
    return std::nullopt;
  }
  for (std::int64_t k = 0; k < colours; ++k) {
    // The palette is stored as red, green, blue bytes and packed with red in the lowest byte: 10,
    // 20, 30 becomes 0x1E140A. QuantizeColours packs the same way.
    const std::uint8_t* rgb = record.data() + datfile::kRecordHeadSize + 3 * k;
    image.palette.push_back(datfile::Colour{rgb[0]} | (datfile::Colour{rgb[1]} << 8) |
                            (datfile::Colour{rgb[2]} << 16));
  }
  image.pixels.assign(record.begin() + pixels_at, record.end());
  return image;
}

// Compares with the names EncodingText prints, so whatever a message shows can be typed back in
// any case. Unknown is not in the list and therefore never comes out; a new encoding must be added
// here to be accepted.
std::optional<ImageEncoding> ParseEncoding(const QString& text) {
  for (const ImageEncoding encoding :
       {ImageEncoding::Format7, ImageEncoding::Format23, ImageEncoding::Format24,
        ImageEncoding::Raw32, ImageEncoding::Lzma32, ImageEncoding::Bc7, ImageEncoding::Bc3,
        ImageEncoding::Bc5}) {
    if (text.compare(EncodingText(encoding), Qt::CaseInsensitive) == 0) return encoding;
  }
  return std::nullopt;
}

bool IsWritable(ImageEncoding encoding) {
  return encoding != ImageEncoding::Unknown;
}

QString NotWritable(ImageEncoding encoding) {
  return QStringLiteral("encoding %1 cannot be written; the encodings that can: %2")
      .arg(EncodingText(encoding), QString::fromLatin1(kWritableEncodings));
}

namespace {

Picture ReadDdsPicture(const QString& path) {
  Picture picture;
  const auto read = datfile::ReadWholeFile(velmora::ToFsPath(path));
  if (!read.ok()) {
    // Only a failed open is looked into again by DescribeOpenFailure; a failure after that already
    // has a status that names it.
    picture.error = read.status == DatStatus::OpenFailed ? DescribeOpenFailure(path)
                                                         : QStringLiteral("cannot read the picture: ") +
                                                               Text(datfile::DatStatusText(read.status));
    return picture;
  }
  auto dds = datfile::ReadDds(read.value);
  if (!dds.ok()) {
    picture.error = QStringLiteral("cannot use the DDS: ") + Text(datfile::DdsStatusText(dds.status));
    return picture;
  }
  // The pixels are taken out before the rest is moved. The other way round, they would be read
  // from an object already moved from.
  picture.rgba = std::move(dds.value.rgba);
  picture.dds = std::move(dds.value);
  return picture;
}

}  // namespace

Picture ReadPicture(const QString& path) {
  // A DDS is recognised by its file name, before Qt is asked; the other kinds go by the format
  // that QImageReader reports.
  if (path.endsWith(QStringLiteral(".dds"), Qt::CaseInsensitive)) return ReadDdsPicture(path);
  Picture picture;
  QImageReader reader(path);
  const QByteArray format = reader.format().toLower();
  if (format != "png" && format != "bmp") {
    picture.error = reader.canRead() ? QStringLiteral("not a PNG, BMP or DDS picture")
                                     : QStringLiteral("cannot read the picture: ") + reader.errorString();
    return picture;
  }
  // The size is read ahead of the pixels so that an oversized picture is refused before memory is
  // spent on decoding it.
  const QSize size = reader.size();
  if (size.isValid() && datfile::CheckImageSize(size.width(), size.height()) != DatStatus::Ok) {
    picture.error = QStringLiteral("the picture is too large");
    return picture;
  }
  QImage image = reader.read();
  if (image.isNull()) {
    picture.error = QStringLiteral("cannot read the picture: ") + reader.errorString();
    return picture;
  }
  // This format is red, green, blue, alpha in byte order on every platform, with colours not
  // multiplied by alpha, so the lines below can be copied as plain bytes.
  image.convertTo(QImage::Format_RGBA8888);
  picture.rgba.width = image.width();
  picture.rgba.height = image.height();
  picture.rgba.pixels.reserve(static_cast<std::size_t>(image.width()) *
                              static_cast<std::size_t>(image.height()) * 4);
  for (int y = 0; y < image.height(); ++y) {
    // Copying line by line keeps the result tightly packed whatever the image's stride is, and
    // constScanLine avoids a detach of the shared image data.
    const uchar* line = image.constScanLine(y);
    picture.rgba.pixels.insert(picture.rgba.pixels.end(), line, line + image.width() * 4);
  }
  return picture;
}

const datfile::RgbaImage& PixelsOf(Picture& picture) {
  // A DDS's blocks are decoded only when somebody asks for pixels, and the result is kept in the
  // picture, so a second call finds it there. That is why the picture is not const here and in the
  // functions that call this. The reference returned lives as long as the picture does.
  if (picture.rgba.pixels.empty() && picture.dds) picture.rgba = datfile::DdsPixels(*picture.dds);
  return picture.rgba;
}

// A DDS's BC7, BC3 or BC5 blocks go into a record of that encoding as they
// are: no decoding, no encoding again. Not BC7 blocks so few that they hold
// width x height x 4 bytes (1 x 1, 2 x 2): the record would read as 25.
bool KeepsBlocks(const Picture& picture, ImageEncoding encoding) {
  if (!picture.dds || picture.dds->encoding != encoding) return false;
  const datfile::DdsPicture& dds = *picture.dds;
  // Asks the same rule that later reads the record, giving it the block bytes as the pixel length.
  // A 4 x 4 BC7 picture has 16 bytes of blocks against 64 raw ones and stays BC7; at 2 x 2 both
  // are 16, so the answer differs and the blocks are not kept.
  return datfile::EncodingOf(datfile::kFormat25,
                             encoding == ImageEncoding::Bc7   ? datfile::kSelectorRawOrBc7
                             : encoding == ImageEncoding::Bc3 ? datfile::kSelectorBc3
                                                              : datfile::kSelectorBc5,
                             dds.width, dds.height, static_cast<std::int64_t>(dds.blocks.size())) == encoding;
}

ImageEncoding DefaultEncoding(const Picture& picture, ImageEncoding usual) {
  // Blocks name their own encoding, so they can be stored without loss. An uncompressed DDS says
  // nothing about the wanted encoding and is treated like a PNG or BMP.
  return picture.dds && picture.dds->encoding != ImageEncoding::Raw32 ? picture.dds->encoding : usual;
}

namespace {

// Frees what libimagequant hands out.
struct LiqFree {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
  void operator()(liq_image* image) const { liq_image_destroy(image); }
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};

}  // namespace

// Maps the picture to at most max_colours palette entries, one index byte per pixel. libimagequant
// takes 2 to 256 colours; a number outside that fails in the first step. On an error the indices
// and the palette are both empty.
QuantizedRgba QuantizeRgba(const datfile::RgbaImage& picture, int max_colours) {
  QuantizedRgba result;
  const std::unique_ptr<liq_attr, LiqFree> attr(liq_attr_create());
  if (!attr || liq_set_max_colors(attr.get(), max_colours) != LIQ_OK) {
    result.error = QStringLiteral("libimagequant could not start");
    return result;
  }
  // libimagequant keeps a pointer to these pixels instead of copying them, so the picture must
  // stay alive and unchanged until the image is destroyed at the end of this function. The final 0
  // selects the library's default gamma.
  const std::unique_ptr<liq_image, LiqFree> image(
      liq_image_create_rgba(attr.get(), picture.pixels.data(), picture.width, picture.height, 0));
  liq_result* raw_result = nullptr;
  if (!image || liq_image_quantize(image.get(), attr.get(), &raw_result) != LIQ_OK) {
    result.error = QStringLiteral("libimagequant could not quantize the picture");
    return result;
  }
  // The library hands the result out through a plain pointer, which gets its owner here, before
  // the next step that can return early.
  const std::unique_ptr<liq_result, LiqFree> quantized(raw_result);
  liq_set_dithering_level(quantized.get(), 0);
  result.indices.resize(picture.pixels.size() / 4);
  if (liq_write_remapped_image(quantized.get(), image.get(), result.indices.data(), result.indices.size()) != LIQ_OK) {
    result.error = QStringLiteral("libimagequant could not map the picture");
    result.indices.clear();
    return result;
  }
  // The palette is fetched after the remapping because the remapping may still adjust its entries.
  // It belongs to the result object, so its colours are copied out before that is destroyed.
  const liq_palette* palette = liq_get_palette(quantized.get());
  for (unsigned k = 0; k < palette->count; ++k) {
    const liq_color c = palette->entries[k];
    result.palette.push_back({c.r, c.g, c.b, c.a});
  }
  return result;
}

namespace {

// What QuantizeColours found. When error is set, the other fields are not a usable picture.
struct Quantized {
  datfile::tPAL palette;
  // Two bytes for each pixel: the palette index at 2 * p and the picture's own alpha at 2 * p + 1.
  std::vector<std::uint8_t> index_alpha;  // per pixel
  bool exact = false;                     // 256 colours or fewer: no loss
  // Both errors stay 0 when the palette is exact.
  int largest_error = 0;                  // of a colour channel, visible pixels
  double mean_error = 0;                  // per channel, visible pixels
  QString error;                          // when libimagequant fails
};

// Formats 24 and 23 store each pixel's alpha as it is and only its colour
// through the palette (format 7 paints or skips), so only colours are
// quantized: a picture of at most 256
// colours keeps them exactly, a richer one goes through libimagequant on its
// colours (alpha set opaque). Dithering is off: sprites are small, and the
// error reported is then the error of each pixel, which a test can hold the
// result to.
Quantized QuantizeColours(const datfile::RgbaImage& picture) {
  Quantized result;
  const std::size_t pixels = picture.pixels.size() / 4;
  result.index_alpha.resize(pixels * 2);
  const auto rgb_at = [&](std::size_t p) {
    const std::uint8_t* px = picture.pixels.data() + 4 * p;
    return datfile::Colour{px[0]} | (datfile::Colour{px[1]} << 8) | (datfile::Colour{px[2]} << 16);
  };

  std::unordered_map<datfile::Colour, std::uint8_t> exact;
  // Counting stops at the 257th colour, which is enough to know that a palette of 256 cannot hold
  // them all. Colours under fully transparent pixels count too, since their index is stored like
  // any other.
  for (std::size_t p = 0; p < pixels && exact.size() <= 256; ++p) {
    exact.emplace(rgb_at(p), std::uint8_t{0});
  }
  if (exact.size() <= 256) {
    result.exact = true;
    std::vector<datfile::Colour> colours;
    for (const auto& [colour, unused] : exact) colours.push_back(colour);
    // The map's order is unspecified; sorting gives the same picture the same palette each time.
    // Blue sits in the highest byte, so pure red (0x0000FF) comes before pure blue (0xFF0000).
    // With at most 256 colours the last index is 255, which fits the byte.
    std::sort(colours.begin(), colours.end());
    for (std::size_t k = 0; k < colours.size(); ++k) exact[colours[k]] = static_cast<std::uint8_t>(k);
    result.palette = colours;
    for (std::size_t p = 0; p < pixels; ++p) {
      result.index_alpha[2 * p] = exact[rgb_at(p)];
      result.index_alpha[2 * p + 1] = picture.pixels[4 * p + 3];
    }
    return result;
  }

  // With alpha forced to 255, libimagequant spends its palette on colours alone. The real alpha is
  // taken from the untouched picture further down.
  datfile::RgbaImage opaque = picture;
  for (std::size_t p = 0; p < pixels; ++p) opaque.pixels[4 * p + 3] = 255;
  QuantizedRgba quantized = QuantizeRgba(opaque, 256);
  if (!quantized.error.isEmpty()) {
    result.error = quantized.error;
    return result;
  }
  const std::vector<std::uint8_t>& indices = quantized.indices;
  for (const std::array<std::uint8_t, 4>& c : quantized.palette) {
    result.palette.push_back(datfile::Colour{c[0]} | (datfile::Colour{c[1]} << 8) | (datfile::Colour{c[2]} << 16));
  }
  std::int64_t error_sum = 0;
  std::int64_t channels = 0;
  for (std::size_t p = 0; p < pixels; ++p) {
    result.index_alpha[2 * p] = indices[p];
    result.index_alpha[2 * p + 1] = picture.pixels[4 * p + 3];
    // A pixel of alpha 0 gets its index but stays out of the error figures, because a wrong colour
    // there is not seen. A channel of 200 that becomes 197 adds 3 to the sum and 1 to the count,
    // and a visible pixel adds three such channels. If no pixel is visible the mean is 0 and
    // nothing is divided by zero.
    if (picture.pixels[4 * p + 3] == 0) continue;
    const datfile::Colour colour = result.palette[indices[p]];
    for (int c = 0; c < 3; ++c) {
      const int error = std::abs(int{picture.pixels[4 * p + static_cast<std::size_t>(c)]} -
                                 static_cast<int>((colour >> (8 * c)) & 0xFF));
      result.largest_error = std::max(result.largest_error, error);
      error_sum += error;
      ++channels;
    }
  }
  result.mean_error = channels == 0 ? 0.0 : static_cast<double>(error_sum) / static_cast<double>(channels);
  return result;
}

}  // namespace


NewRecord EncodeRecord(const datfile::RgbaImage& picture, ImageEncoding encoding,
                       std::uint16_t group, std::uint16_t image, std::int32_t offset_x,
                       std::int32_t offset_y, const BlockSettings& blocks, datfile::ThreadPool& pool) {
  // Each branch fills either the bytes with a report or an error, and a block encoding may still
  // fall through to raw pixels. The result's error must be checked first, since the last branch
  // sets a report even when compression failed.
  NewRecord record;
  if (IsBlockEncoding(encoding)) {
    std::vector<std::uint8_t> encoded = datfile::EncodeBlocks(encoding, picture, blocks.quality, pool);
    // A BC7 picture whose blocks hold width x height x 4 bytes or more (1 x 1,
    // 2 x 2, one row) reads back as 25: the files cannot tell the two apart.
    // The raw pixels are then exact and no larger, so they are written.
    if (encoding != ImageEncoding::Bc7 ||
        encoded.size() < static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4) {
      record.report = EncodingText(encoding);
      record.bytes = datfile::BlockRecordBytes(encoding, picture.width, picture.height, std::move(encoded),
                                               group, image, offset_x, offset_y);
      return record;
    }
    // Example: a 4 x 1 picture needs one block of 16 bytes, and its raw pixels are 4 * 1 * 4 = 16
    // bytes too, so it is written raw; 3 x 2 has 16 against 24 and stays BC7. The report set here
    // survives to the end, where only an empty one is filled in, so the caller learns of the
    // switch.
    encoding = ImageEncoding::Raw32;
    record.report = QStringLiteral("25 (a BC7 picture this small reads as 25)");
  }
  if (encoding == ImageEncoding::Format24) {
    const Quantized quantized = QuantizeColours(picture);
    if (!quantized.error.isEmpty()) {
      record.error = quantized.error;
      return record;
    }
    record.bytes = datfile::Format24RecordBytes(picture.width, picture.height, quantized.palette,
                                                quantized.index_alpha, group, image, offset_x,
                                                offset_y);
    record.report = quantized.exact
                        ? QStringLiteral("24, %1 colours, exact").arg(quantized.palette.size())
                        : QStringLiteral("24, %1 colours, largest channel error %2, mean %3")
                              .arg(quantized.palette.size())
                              .arg(quantized.largest_error)
                              .arg(quantized.mean_error, 0, 'f', 2);
    return record;
  }
  if (encoding == ImageEncoding::Format7 || encoding == ImageEncoding::Format23) {
    const bool format7 = encoding == ImageEncoding::Format7;
    // An unpainted pixel is one of alpha 0. Format 7 has no other
    // transparency: a translucent pixel does not fit it.
    std::size_t translucent = 0;
    // Starts at the first alpha byte and goes on pixel by pixel; the comparison adds 1 for each
    // alpha from 1 to 254.
    for (std::size_t p = 3; p < picture.pixels.size(); p += 4) {
      translucent += picture.pixels[p] != 0 && picture.pixels[p] != 255;
    }
    // Refused before the quantizer runs, so no time goes into a picture that cannot be stored.
    // Format 23 passes, as it keeps the alpha.
    if (format7 && translucent > 0) {
      record.error = QStringLiteral("format 7 paints a pixel whole or not at all, and %1 pixels are translucent "
                                    "(23 and 24 keep their alpha)")
                         .arg(translucent);
      return record;
    }
    const Quantized quantized = QuantizeColours(picture);
    if (!quantized.error.isEmpty()) {
      record.error = quantized.error;
      return record;
    }
    datfile::PaintedPicture painted{picture.width, picture.height, {}};
    painted.pixels.reserve(quantized.index_alpha.size() / 2);
    for (std::size_t p = 0; p < quantized.index_alpha.size(); p += 2) {
      const std::uint8_t alpha = quantized.index_alpha[p + 1];
      // Index, alpha and whether the pixel is painted at all. In format 23 an alpha of 1 still
      // counts as painted; only 0 leaves a gap.
      painted.pixels.push_back({quantized.index_alpha[p], alpha, alpha != 0});
    }
    auto bytes = datfile::RunLengthRecordBytes(format7 ? datfile::kFormat7 : datfile::kFormat23, painted,
                                               quantized.palette, group, image, offset_x, offset_y);
    if (!bytes.ok()) {
      record.error = QStringLiteral("does not fit format %1: ").arg(format7 ? 7 : 23) +
                     Text(datfile::DatStatusText(bytes.status));
      return record;
    }
    record.bytes = std::move(bytes.value);
    record.report = QStringLiteral("%1, %2 colours").arg(format7 ? 7 : 23).arg(quantized.palette.size()) +
                    (quantized.exact ? QStringLiteral(", exact")
                                     : QStringLiteral(", largest channel error %1, mean %2")
                                           .arg(quantized.largest_error)
                                           .arg(quantized.mean_error, 0, 'f', 2));
    return record;
  }
  // Whatever no branch above took ends here, and anything but Lzma32 is written as raw pixels.
  // ReplacementRecord therefore turns Unknown away with IsWritable before it comes this far.
  const bool lzma = encoding == ImageEncoding::Lzma32;
  record.bytes = datfile::Format25RecordBytes(picture, lzma, group, image, offset_x, offset_y);
  // Empty bytes are how the writer says that compression failed.
  if (record.bytes.empty()) record.error = QStringLiteral("liblzma could not compress the picture");
  if (record.report.isEmpty()) record.report = lzma ? QStringLiteral("25C") : QStringLiteral("25");
  return record;
}

// Stores a DDS's blocks directly if they fit the encoding, else encodes the pixels, decoding the
// DDS first when needed. The picture's own error is not looked at, so a picture that failed to
// read must be stopped by the caller.
NewRecord RecordOfPicture(Picture& source, ImageEncoding encoding, std::uint16_t group,
                          std::uint16_t image, std::int32_t offset_x, std::int32_t offset_y,
                          const BlockSettings& blocks, datfile::ThreadPool& pool) {
  if (!KeepsBlocks(source, encoding)) {
    return EncodeRecord(PixelsOf(source), encoding, group, image, offset_x, offset_y, blocks, pool);
  }
  const datfile::DdsPicture& dds = *source.dds;
  NewRecord record;
  record.bytes = datfile::BlockRecordBytes(encoding, dds.width, dds.height, dds.blocks, group, image,
                                           offset_x, offset_y);
  record.report = EncodingText(encoding) + QStringLiteral(", the DDS's blocks as they are");
  return record;
}

// Makes the record that takes the old one's place, or says that none is needed. The encoding is
// the one asked for, else that of a DDS's blocks, else the old record's own.
Replacement ReplacementRecord(
    Picture& picture, const datfile::DatArchiveRecord& old_record,
    const std::function<std::optional<std::vector<std::uint8_t>>()>& read_old,
    std::optional<ImageEncoding> asked, const BlockSettings& blocks, datfile::ThreadPool& pool) {
  Replacement replacement;
  const ImageEncoding own = EncodingOfHead(old_record.head);
  const ImageEncoding encoding = asked.value_or(DefaultEncoding(picture, own));
  // Only a record of the picture's size can hold it, and only one no longer
  // than a record of that picture can be (any palette, pixels at most twice
  // the raw bytes): a forged length in a sparse file costs no more memory
  // than the picture itself. A DDS's blocks are stored as they are whatever
  // the record held.
  const datfile::RgbaImage* pixels = KeepsBlocks(picture, encoding) ? nullptr : &PixelsOf(picture);
  const std::int64_t raw_bytes = pixels ? std::int64_t{pixels->width} * pixels->height * 4 : 0;
  // The cheap comparisons of encoding, size and length come first, so read_old runs only if the
  // pictures could be equal. For a 10 x 10 picture raw_bytes is 400, which allows 800 bytes of
  // pixels on top of the fixed part.
  if (encoding == own && pixels && old_record.head.width == pixels->width &&
      old_record.head.height == pixels->height &&
      old_record.size <= datfile::kRecordHeadSize + 3 * datfile::kMaxColourCount + 2 * raw_bytes + 4096) {
    const std::optional<std::vector<std::uint8_t>> old_bytes = read_old();
    // An old record that cannot be read, cut up or decoded is no error here: it merely cannot be
    // shown to be equal, and the replacement goes ahead.
    const std::optional<datfile::DatImage> old_image = old_bytes ? ImageOfRecord(*old_bytes) : std::nullopt;
    if (old_image) {
      // Equal means every byte of every pixel, including colours under alpha 0. The old record
      // then stays, which spares it another lossy encoding.
      const auto decoded = datfile::DecodeRgba(*old_image);
      if (decoded.ok() && decoded.value.width == pixels->width && decoded.value.height == pixels->height &&
          decoded.value.pixels == pixels->pixels) {
        replacement.same = true;
        return replacement;
      }
    }
  }
  if (!IsWritable(encoding) && !KeepsBlocks(picture, encoding)) {
    replacement.not_writable = NotWritable(encoding);
    return replacement;
  }
  // Pair and drawing offsets come from the old record, so only the picture and its encoding
  // change. A failure to encode is found in the new record's error, not in the replacement itself.
  replacement.record = RecordOfPicture(picture, encoding, old_record.head.GroupId, old_record.head.ImageId,
                                       old_record.head.OffsetX, old_record.head.OffsetY, blocks, pool);
  return replacement;
}

// Decodes the record, encodes it as the target, then decodes the new bytes again to measure the
// real loss. The bytes are handed over only after all of that has worked; each earlier return
// leaves them empty and sets an error. As in ImageOfRecord, the record must hold a whole head.
ConvertedRecord ConvertRecord(std::span<const std::uint8_t> record, ImageEncoding target,
                              const BlockSettings& blocks, datfile::ThreadPool& pool) {
  ConvertedRecord converted;
  const datfile::DatFullRecordHead head =
      datfile::ParseFullRecordHead(record.first<datfile::kRecordHeadSize>());
  const std::optional<datfile::DatImage> image = ImageOfRecord(record);
  if (!image) {
    converted.error = QStringLiteral("its palette does not fit its length; kept as it is");
    return converted;
  }
  const auto picture = datfile::DecodeRgba(*image, pool);
  if (!picture.ok()) {
    converted.error = Text(datfile::DatStatusText(picture.status)) + QStringLiteral("; kept as it is");
    return converted;
  }
  NewRecord encoded = EncodeRecord(picture.value, target, head.GroupId, head.ImageId, head.OffsetX,
                                   head.OffsetY, blocks, pool);
  if (!encoded.error.isEmpty()) {
    converted.error = encoded.error + QStringLiteral("; kept as it is");
    return converted;
  }
  // What the new record shows, against what the old one showed.
  const std::optional<datfile::DatImage> new_image = ImageOfRecord(encoded.bytes);
  const auto shown = new_image ? datfile::DecodeRgba(*new_image, pool) : decltype(picture){};
  // Equal lengths are needed by the loop below, which walks both pictures with one index.
  if (!shown.ok() || shown.value.pixels.size() != picture.value.pixels.size()) {
    converted.error = QStringLiteral("the new record does not read back; kept as it is");
    return converted;
  }
  const std::vector<std::uint8_t>& before = picture.value.pixels;
  const std::vector<std::uint8_t>& after = shown.value.pixels;
  // Covers all four channels, alpha and unseen colours included: a difference of 3 adds 9. The sum
  // and the number of samples are kept apart, so a caller can add up several records before
  // dividing.
  for (std::size_t at = 0; at < before.size(); ++at) {
    const double d = static_cast<double>(before[at]) - static_cast<double>(after[at]);
    converted.squared_error += d * d;
  }
  converted.samples = before.size();
  // BC5 holds only two channels, red and green. One pixel with blue other than 0 or alpha other
  // than 255 is enough to show that something was dropped, so the search ends at the first.
  if (target == ImageEncoding::Bc5) {
    for (std::size_t at = 0; at < before.size() && !converted.dropped_channels; at += 4) {
      converted.dropped_channels = before[at + 2] != 0 || before[at + 3] != 255;
    }
  }
  converted.bytes = std::move(encoded.bytes);
  // Taken from the report rather than from the target, because a very small BC7 picture is written
  // as 25.
  converted.written_as = encoded.report;
  return converted;
}

// --- records as picture files -------------------------------------------------

namespace {

// Writes the whole file or nothing: an earlier file of that name stays intact
// when any step fails. Returns the error text, empty on success.
QString WriteAtomically(const QString& path, std::span<const std::uint8_t> bytes,
                        datfile::SyncMode sync) {
  const datfile::FileWriteResult result = datfile::WriteFileAtomically(velmora::ToFsPath(path), bytes, sync);
  return result.ok() ? QString() : Text(result.Message());
}

EncodedFile NoDecoderFor(const datfile::DatImage& image) {
  return {Outcome::NoDecoder,
          QStringLiteral("format %1 (encoding %2) has no decoder")
              .arg(image.ImageFormat)
              .arg(Text(datfile::EncodingName(datfile::EncodingOf(image)))),
          {}};
}

EncodedFile DecodeFailed(DatStatus status) {
  return {Outcome::DecodeFailed, Text(datfile::DatStatusText(status)), {}};
}

// BMP: for the palette formats the viewer's decode and the very bytes of its
// Save as (an image without pixels is an empty file, as the viewer writes
// it); for 32-bit pictures a 32-bit BMP with alpha.
EncodedFile EncodeBmpFile(const datfile::DatImage& image, datfile::DisplayMode mode,
                          datfile::ThreadPool& pool) {
  if (!datfile::HasPalette(datfile::EncodingOf(image))) {
    const auto rgba = datfile::DecodeRgba(image, pool);
    // Tested before the general failure so that a format nobody can decode is told apart from a
    // record whose data is bad. The PNG and DDS paths keep the same order.
    if (rgba.status == DatStatus::NoDecoder) return NoDecoderFor(image);
    if (!rgba.ok()) return DecodeFailed(rgba.status);
    return {Outcome::Written, {}, datfile::EncodeBmp32(rgba.value)};
  }
  // The display mode matters only on this path; 32-bit pictures are written without it.
  const auto bitmap = datfile::DecodeDatImage(image, mode);
  if (!bitmap.ok()) return DecodeFailed(bitmap.status);
  return {Outcome::Written, {}, datfile::EncodeBmp(bitmap.value)};
}

// PNG: 32-bit RGBA with straight alpha. A PNG cannot be empty, so an image
// without pixels fails rather than writing a file that is not a PNG.
EncodedFile EncodePngFile(const datfile::DatImage& image, datfile::ThreadPool& pool) {
  const auto rgba = datfile::DecodeRgba(image, pool);
  if (rgba.status == DatStatus::NoDecoder) return NoDecoderFor(image);
  if (!rgba.ok()) return DecodeFailed(rgba.status);
  std::vector<std::uint8_t> png = datfile::EncodePng(rgba.value);
  if (png.empty()) return {Outcome::WriteFailed, QStringLiteral("out of memory for the PNG"), {}};
  return {Outcome::Written, {}, std::move(png)};
}

// DDS: BC7, BC3 and BC5 records as their blocks byte for byte (bytes past
// the picture's tiles are left out), every other encoding as uncompressed
// 32-bit with alpha.
EncodedFile EncodeDdsFile(const datfile::DatImage& image, datfile::ThreadPool& pool) {
  const datfile::ImageEncoding encoding = datfile::EncodingOf(image);
  if (encoding == datfile::ImageEncoding::Bc7 || encoding == datfile::ImageEncoding::Bc3 ||
      encoding == datfile::ImageEncoding::Bc5) {
    // The size is judged before the block count is worked out, since a negative width cast to an
    // unsigned type would become huge. A picture 5 wide and 4 high takes (5 + 3) / 4 = 2 tiles by
    // (4 + 3) / 4 = 1, so two blocks.
    DatStatus status = image.width <= 0 || image.height <= 0 ? DatStatus::NoPixels
                                                             : datfile::CheckImageSize(image.width, image.height);
    const std::size_t size = status == DatStatus::Ok
                                 ? ((static_cast<std::size_t>(image.width) + 3) / 4) *
                                       ((static_cast<std::size_t>(image.height) + 3) / 4) * datfile::kBlockBytes
                                 : 0;
    if (status == DatStatus::Ok && image.pixels.size() < size) status = DatStatus::ShortPixelData;
    if (status != DatStatus::Ok) return DecodeFailed(status);
    // first(size) needs at least that many bytes, which the ShortPixelData test above has ensured.
    return {Outcome::Written, {},
            datfile::EncodeDdsBlocks(encoding, image.width, image.height, std::span(image.pixels).first(size))};
  }
  const auto rgba = datfile::DecodeRgba(image, pool);
  if (rgba.status == DatStatus::NoDecoder) return NoDecoderFor(image);
  if (!rgba.ok()) return DecodeFailed(rgba.status);
  return {Outcome::Written, {}, datfile::EncodeDds32(rgba.value)};
}

}  // namespace

// The step export-all runs on several records at once (a large picture
// decodes inside export-all's own tasks, on the task's thread alone).
EncodedFile EncodeFile(const datfile::DatImage& image, Output output, datfile::DisplayMode mode,
                       datfile::ThreadPool& pool) {
  switch (output) {
    case Output::Bmp: return EncodeBmpFile(image, mode, pool);
    case Output::Png: return EncodePngFile(image, pool);
    case Output::Dds: return EncodeDdsFile(image, pool);
  }
  // Reached only by a value outside the three outputs. Without a default case, the compiler can
  // warn when a new output is not handled above.
  return {};
}

// Goes by the end of the name alone, in any case; nothing is opened.
std::optional<Output> OutputOfName(const QString& name) {
  if (name.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive)) return Output::Bmp;
  if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) return Output::Png;
  if (name.endsWith(QStringLiteral(".dds"), Qt::CaseInsensitive)) return Output::Dds;
  return std::nullopt;
}

// Takes EncodeFile's answer and passes an earlier failure through without touching the target. A
// failed write replaces the answer and drops the bytes; after a successful one the bytes are still
// in the returned value.
EncodedFile WriteEncoded(EncodedFile file, const QString& target, datfile::SyncMode sync) {
  if (file.outcome != Outcome::Written) return file;
  if (QString error = WriteAtomically(target, file.bytes, sync); !error.isEmpty()) {
    return {Outcome::WriteFailed, std::move(error), {}};
  }
  return file;
}

}  // namespace velmora
