/*
 * Lists, checks, edits and builds .dat archives, one handler for each command. An edit settles its
 * arguments first, loads the source's heads, finds the GROUP and IMAGE pair in a plan built on
 * that layout, turns the picture into record bytes and streams plan and source into the output.
 * Packing starts from an empty plan and a JSON manifest, and its records are made while the writer
 * runs. A picture may carry RGBA pixels, a DDS or both, so that compressed blocks can reach a
 * record undecoded. Helpers either print their failure and return nothing or leave an error text
 * for the command to print.
 */
#include "dattool/edit_commands.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>

#include <libimagequant.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "datfile/atomic_file.h"
#include "datfile/dat_archive.h"
#include "datfile/dat_edit.h"
#include "datfile/dat_writer.h"
#include "datfile/dds.h"
#include "datfile/limits.h"
#include "datfile/rgba.h"
#include "convert_command.h"
#include "edit_support.h"
#include "messages.h"
#include "velmora/host_path.h"

namespace dattool {
namespace {

using datfile::DatArchiveLayout;
using datfile::DatStatus;
using datfile::ImageEncoding;

// OpenArchive borrows ImageTooLarge for an oversized file, so that status gets wording about the
// .dat file here instead of the library's own text.
QString DescribeReadFailure(const QString& file, DatStatus status) {
  if (status == DatStatus::OpenFailed) return DescribeOpenFailure(file);
  if (status == DatStatus::ImageTooLarge) return QStringLiteral("too large to be a .dat file");
  return Text(datfile::DatStatusText(status));
}


// The file opened for its heads, or nothing after the message: it cannot be
// opened, or is larger than any .dat file can be.
std::unique_ptr<datfile::ByteSource> OpenArchive(const Console& console, const QString& file) {
  std::unique_ptr<datfile::ByteSource> source = datfile::OpenFileSource(velmora::ToFsPath(file));
  // The null test has to come first, because the size can be asked only of a source that opened.
  const DatStatus status = !source ? DatStatus::OpenFailed
                           : source->size() > datfile::kMaxArchiveFileSize ? DatStatus::ImageTooLarge
                                                                          : DatStatus::Ok;
  if (status == DatStatus::Ok) return source;
  FileMessage(console, file, DescribeReadFailure(file, status));
  return nullptr;
}

// The file's heads, or nothing after the message. need_walk: every record
// must be reached (the editing commands); info shows what could be read.
}  // namespace

// The source is returned beside the layout because an edit still needs it after the heads are
// parsed: to read the old record, and to hand over to the writer.
std::optional<LoadedArchive> LoadArchive(const Console& console, const QString& file,
                                         bool need_walk) {
  LoadedArchive loaded{OpenArchive(console, file), {}};
  // OpenArchive has already printed the reason, so a second message here would double it.
  if (!loaded.source) return std::nullopt;
  loaded.layout = datfile::ReadDatArchive(*loaded.source);
  if (loaded.layout.status == DatStatus::ReadFailed) {
    FileMessage(console, file, DescribeReadFailure(file, loaded.layout.status));
    return std::nullopt;
  }
  // A cut header leaves nothing worth showing and stops both kinds of caller; a broken chain stops
  // only those that need the whole walk. With need_walk false the returned layout may therefore
  // have a status other than Ok, and the caller has to test it, as RunInfo does at its end.
  if (loaded.layout.status == DatStatus::TruncatedHeader ||
      (need_walk && !loaded.layout.ok())) {
    FileMessage(console, file,
                QStringLiteral("cannot be read as a .dat file: ") +
                    Text(datfile::DatStatusText(loaded.layout.status)) +
                    QStringLiteral(" (velmora-dat check lists what is wrong)"));
    return std::nullopt;
  }
  return loaded;
}

// The format number alone does not settle the encoding, so the size and the count of pixel bytes
// go in too. Both length fields are widened to 64 bits before the subtraction, so that extreme
// values in a damaged head cannot overflow it.
ImageEncoding EncodingOfHead(const datfile::DatFullRecordHead& head) {
  return datfile::EncodingOf(head.ImageFormat, head.ColourCount, head.width, head.height,
                             std::int64_t{head.PayloadLength} - std::int64_t{head.PixelDataOffset});
}

QString EncodingText(ImageEncoding encoding) { return Text(datfile::EncodingName(encoding)); }

// The decoders' view of a record that was walked (inside the file, head
// whole): palette and pixels cut from its bytes, or nothing when its counts
// disagree with its length.
std::optional<datfile::DatImage> ImageOfRecord(std::span<const std::uint8_t> record) {
  // first<> does not check the length: the span must hold at least kRecordHeadSize bytes, which a
  // walked record does.
  const datfile::DatFullRecordHead head =
      datfile::ParseFullRecordHead(record.first<datfile::kRecordHeadSize>());
  datfile::DatImage image;
  image.ImageFormat = head.ImageFormat;
  image.width = head.width;
  image.height = head.height;
  image.ColourCount = head.ColourCount;
  // A format without a palette counts as zero colours whatever its head says, so its pixels start
  // right after the head. With 2 colours they start 6 bytes later, at 3 bytes a colour.
  const std::int64_t colours = datfile::HasNoPalette(head.ImageFormat) ? 0 : head.ColourCount;
  const std::int64_t pixels_at = datfile::kRecordHeadSize + 3 * colours;
  // The count comes from the file, so it is held to its range before the loop reads palette bytes
  // by it. A palette ending exactly at the record's end passes and gives an image with no pixel
  // bytes.
  if (colours < 0 || colours > datfile::kMaxColourCount ||
      pixels_at > static_cast<std::int64_t>(record.size())) {
    return std::nullopt;
  }
  for (std::int64_t k = 0; k < colours; ++k) {
    const std::uint8_t* rgb = record.data() + datfile::kRecordHeadSize + 3 * k;
    // The first byte of a triple lands in the lowest bits: the bytes 0x11 0x22 0x33 become
    // 0x332211. QuantizeForFormat24 packs its colours the same way.
    image.palette.push_back(datfile::Colour{rgb[0]} | (datfile::Colour{rgb[1]} << 8) |
                            (datfile::Colour{rgb[2]} << 16));
  }
  image.pixels.assign(record.begin() + pixels_at, record.end());
  return image;
}

namespace {

// --- info ---------------------------------------------------------------------

int RunInfo(const Console& console, const QString& file, bool json) {
  // need_walk is false so that a damaged archive can still be listed up to the point where the
  // walk stopped.
  const std::optional<LoadedArchive> loaded = LoadArchive(console, file, false);
  if (!loaded) return kExitFailure;
  const DatArchiveLayout& layout = loaded->layout.value;
  const datfile::DatFileHeader& header = layout.header;
  // The magic is written as 16 zero-padded hex digits, and as text in the JSON too: many readers
  // take JSON numbers as doubles, which are exact only up to 2^53.
  const QString magic = QStringLiteral("0x%1").arg(static_cast<qulonglong>(header.magic), 16, 16, QLatin1Char('0'));

  if (json) {
    QJsonArray groups;
    for (const datfile::DatGroupRecord& group : layout.groups) {
      // The cast shows the id in the 0 to 65535 range that GROUP accepts on the command line; a
      // stored -1 appears as 65535.
      groups.append(QJsonObject{{"group", static_cast<std::uint16_t>(group.GroupId)},
                                {"imageCount", group.ImageCount},
                                {"dataSize", group.DataSize},
                                {"paletteTotal", group.PaletteTotal},
                                {"firstRecordOffset", group.FirstRecordOffset}});
    }
    QJsonArray records;
    int ordinal = 0;
    for (const datfile::DatArchiveRecord& record : layout.records) {
      const datfile::DatFullRecordHead& head = record.head;
      // Ordinals start at 1 and follow the order of the walk, which need not be the order of the
      // ids.
      records.append(QJsonObject{{"ordinal", ++ordinal},
                                 {"group", head.GroupId},
                                 {"image", head.ImageId},
                                 {"width", head.width},
                                 {"height", head.height},
                                 {"format", head.ImageFormat},
                                 {"encoding", EncodingText(EncodingOfHead(head))},
                                 {"offsetX", head.OffsetX},
                                 {"offsetY", head.OffsetY},
                                 {"offset", static_cast<qint64>(record.offset)}});
    }
    const QJsonObject object{{"magic", magic},
                             {"version", header.version},
                             {"groupCount", header.GroupCount},
                             {"imageCount", header.ImageCount},
                             {"dataSize", header.DataSize},
                             {"paletteTotal", header.PaletteTotal},
                             {"dataOffset", header.DataOffset},
                             {"groups", groups},
                             {"records", records}};
    // The byte array from toJson is a temporary that lives until the end of this statement, long
    // enough for the pointer passed to fprintf.
    std::fprintf(console.out, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
  } else {
    PrintLine(console.out,
              QStringLiteral("magic %1, version %2, %3 groups, %4 images, data size %5, "
                             "palette total %6, data offset %7")
                  .arg(magic)
                  .arg(header.version)
                  .arg(header.GroupCount)
                  .arg(header.ImageCount)
                  .arg(header.DataSize)
                  .arg(header.PaletteTotal)
                  .arg(header.DataOffset));
    for (const datfile::DatGroupRecord& group : layout.groups) {
      // Lines of the text form are tab-separated and start with a keyword, group or record, so a
      // script can split them without knowing how many of each there are.
      PrintLine(console.out, QStringLiteral("group\t%1\t%2\t%3\t%4\t%5")
                                 .arg(static_cast<std::uint16_t>(group.GroupId))
                                 .arg(group.ImageCount)
                                 .arg(group.DataSize)
                                 .arg(group.PaletteTotal)
                                 .arg(group.FirstRecordOffset));
    }
    int ordinal = 0;
    for (const datfile::DatArchiveRecord& record : layout.records) {
      const datfile::DatFullRecordHead& head = record.head;
      PrintLine(console.out, QStringLiteral("record\t%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8")
                                 .arg(++ordinal)
                                 .arg(head.GroupId)
                                 .arg(head.ImageId)
                                 .arg(head.width)
                                 .arg(head.height)
                                 .arg(EncodingText(EncodingOfHead(head)))
                                 .arg(head.OffsetX)
                                 .arg(head.OffsetY));
    }
  }
  // A chain cut short still shows the records before the cut.
  if (!loaded->layout.ok()) {
    FileMessage(console, file, Text(datfile::DatStatusText(loaded->layout.status)));
    return kExitFailure;
  }
  return kExitOk;
}

// --- check --------------------------------------------------------------------

// Findings go to stdout, one line each, "FILE: error: ..." or "FILE:
// warning: ...", then a count. Only errors make the exit status 1: the
// game's limits are warnings, and a file past them is still well formed.
int RunCheck(const Console& console, const QString& file) {
  // LoadArchive is not used here, because it would turn a broken layout into one message and stop,
  // while this command has to list what is broken.
  const std::unique_ptr<datfile::ByteSource> source = OpenArchive(console, file);
  if (!source) return kExitFailure;
  // A file of exactly the header's size goes on to the findings; one byte less ends here, before
  // the archive reader is asked to parse it.
  if (source->size() < datfile::kFileHeaderSize) {
    FileMessage(console, file, QStringLiteral("not a .dat file: shorter than the 34-byte header"));
    return kExitFailure;
  }
  const auto read = datfile::ReadDatArchive(*source);
  if (read.status == DatStatus::ReadFailed) {
    FileMessage(console, file, DescribeReadFailure(file, read.status));
    return kExitFailure;
  }
  int errors = 0;
  int warnings = 0;
  for (const datfile::DatFinding& finding : datfile::CheckDatArchive(read)) {
    // The kind picks both the counter and the word on the line, so the totals printed last match
    // the lines above them.
    const bool error = finding.kind == datfile::DatFinding::Kind::Error;
    (error ? errors : warnings) += 1;
    PrintLine(console.out, file + (error ? QStringLiteral(": error: ") : QStringLiteral(": warning: ")) +
                               Text(finding.text));
  }
  PrintLine(console.out, QStringLiteral("%1: %2 errors, %3 warnings").arg(file).arg(errors).arg(warnings));
  // The two failure statuses mean different things: kExitFailure above says the file could not be
  // examined, kExitNoImage says it was examined and has errors.
  return errors == 0 ? kExitOk : kExitNoImage;
}

// --- encoding new records -----------------------------------------------------

}  // namespace

// Names are matched against EncodingText, so the spellings that info and the manifest write are
// the ones accepted here, in upper or lower case. The list also holds encodings that cannot be
// written, so callers still have to ask IsWritable; that lets them say "cannot be written" rather
// than "unknown".
std::optional<ImageEncoding> ParseEncoding(const QString& text) {
  for (const ImageEncoding encoding :
       {ImageEncoding::Format7, ImageEncoding::Format23, ImageEncoding::Format24,
        ImageEncoding::Raw32, ImageEncoding::Lzma32, ImageEncoding::Bc7, ImageEncoding::Bc3,
        ImageEncoding::Bc5}) {
    if (text.compare(EncodingText(encoding), Qt::CaseInsensitive) == 0) return encoding;
  }
  return std::nullopt;
}

// EncodeRecord has a branch for what is accepted here: block encodings, format 24, and the raw and
// LZMA forms at its end. An encoding added here without a branch there would fall through to that
// end and be written as raw pixels.
bool IsWritable(ImageEncoding encoding) {
  return encoding == ImageEncoding::Raw32 || encoding == ImageEncoding::Lzma32 ||
         encoding == ImageEncoding::Format24 || IsBlockEncoding(encoding);
}

QString NotWritable(ImageEncoding encoding) {
  return QStringLiteral("encoding %1 cannot be written; the encodings that can: %2")
      .arg(EncodingText(encoding), QString::fromLatin1(kWritableEncodings));
}

// An empty quality means the same as default. An unknown word leaves the optional unset, which is
// what the test below looks for. The message is printed here, so callers just return their failure
// status.
std::optional<BlockSettings> ParseBlockSettings(const Console& console, const EditOptions& options) {
  std::optional<datfile::EncodeQuality> quality;
  if (options.quality == u"fast") quality = datfile::EncodeQuality::Fast;
  if (options.quality.isEmpty() || options.quality == u"default") quality = datfile::EncodeQuality::Default;
  if (options.quality == u"best") quality = datfile::EncodeQuality::Best;
  if (!quality) {
    UsageError(console, QStringLiteral("unknown quality '%1': fast, default or best").arg(options.quality));
    return std::nullopt;
  }
  return BlockSettings{*quality, options.jobs};
}

namespace {

// A failure comes back in picture.error with no pixels and no DDS set; the caller prints it beside
// the path.
Picture ReadDdsPicture(const QString& path) {
  Picture picture;
  const auto read = datfile::ReadWholeFile(velmora::ToFsPath(path));
  if (!read.ok()) {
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
  // The pixels are taken out before the rest is moved; the other way round they would already have
  // gone into picture.dds. When the DDS came with none, PixelsOf decodes them on demand.
  picture.rgba = std::move(dds.value.rgba);
  picture.dds = std::move(dds.value);
  return picture;
}

}  // namespace

// The name decides only whether a file is read as DDS; for anything else the format that
// QImageReader detects counts. The result either has error set or holds a usable picture, so
// callers must test error first.
Picture ReadPicture(const QString& path) {
  if (path.endsWith(QStringLiteral(".dds"), Qt::CaseInsensitive)) return ReadDdsPicture(path);
  Picture picture;
  QImageReader reader(path);
  const QByteArray format = reader.format().toLower();
  // The format is empty when the reader recognises nothing. canRead then separates a readable
  // picture of another kind from a file that cannot be read at all, which gets the reader's own
  // reason.
  if (format != "png" && format != "bmp") {
    picture.error = reader.canRead() ? QStringLiteral("not a PNG, BMP or DDS picture")
                                     : QStringLiteral("cannot read the picture: ") + reader.errorString();
    return picture;
  }
  const QSize size = reader.size();
  // The size comes from the picture's header, so an oversized picture is refused before read()
  // allocates its pixels. Some files do not tell their size in advance; the invalid size then
  // skips this test.
  if (size.isValid() && datfile::CheckImageSize(size.width(), size.height()) != DatStatus::Ok) {
    picture.error = QStringLiteral("the picture is too large");
    return picture;
  }
  QImage image = reader.read();
  if (image.isNull()) {
    picture.error = QStringLiteral("cannot read the picture: ") + reader.errorString();
    return picture;
  }
  // RGBA8888 puts red, green, blue and alpha in that byte order on any machine, with colours not
  // multiplied by alpha. Code that indexes pixels as 4 * p + channel depends on it.
  image.convertTo(QImage::Format_RGBA8888);
  picture.rgba.width = image.width();
  picture.rgba.height = image.height();
  picture.rgba.pixels.reserve(static_cast<std::size_t>(image.width()) *
                              static_cast<std::size_t>(image.height()) * 4);
  for (int y = 0; y < image.height(); ++y) {
    // Rows are copied one by one because constScanLine gives the true start of each, whatever the
    // stride, and does not detach the image as scanLine would.
    const uchar* line = image.constScanLine(y);
    picture.rgba.pixels.insert(picture.rgba.pixels.end(), line, line + image.width() * 4);
  }
  return picture;
}

// Decodes a DDS's blocks on the first call and keeps the result in the picture, so later calls
// return the same pixels at no cost. That is why the picture is not const. The reference points
// into the picture and is good only while the picture lives.
const datfile::RgbaImage& PixelsOf(Picture& picture) {
  if (picture.rgba.pixels.empty() && picture.dds) picture.rgba = datfile::DdsPixels(*picture.dds);
  return picture.rgba;
}

// A DDS's BC7, BC3 or BC5 blocks go into a record of that encoding as they
// are: no decoding, no encoding again. Not BC7 blocks so few that they hold
// width x height x 4 bytes (1 x 1, 2 x 2): the record would read as 25.
bool KeepsBlocks(const Picture& picture, ImageEncoding encoding) {
  if (!picture.dds || picture.dds->encoding != encoding) return false;
  const datfile::DdsPicture& dds = *picture.dds;
  // Rather than repeat the size rule, this asks how a record with these blocks would be read back
  // and accepts only the same encoding. A 4 x 4 BC7 picture is one block of 16 bytes against 64
  // raw bytes, so it keeps its blocks; at 2 x 2 both come to 16 and it does not.
  return datfile::EncodingOf(datfile::kFormat25,
                             encoding == ImageEncoding::Bc7   ? datfile::kSelectorRawOrBc7
                             : encoding == ImageEncoding::Bc3 ? datfile::kSelectorBc3
                                                              : datfile::kSelectorBc5,
                             dds.width, dds.height, static_cast<std::int64_t>(dds.blocks.size())) == encoding;
}

// Block-compressed DDS files keep their own encoding. A raw DDS, a PNG or a BMP takes the usual
// one, which is the old record's for replace and LZMA for add.
ImageEncoding DefaultEncoding(const Picture& picture, ImageEncoding usual) {
  return picture.dds && picture.dds->encoding != ImageEncoding::Raw32 ? picture.dds->encoding : usual;
}

namespace {

// What a format 24 record is built from, with the figures for its report. When error is set the
// other fields may be half filled and must not be written. On an exact result both error figures
// stay 0.
struct Quantized {
  datfile::tPAL palette;
  // Two bytes for each pixel, palette index and then alpha: pixel 3 has its index at 6 and its
  // alpha at 7.
  std::vector<std::uint8_t> index_alpha;  // per pixel
  bool exact = false;                     // 256 colours or fewer: no loss
  int largest_error = 0;                  // of a colour channel, visible pixels
  double mean_error = 0;                  // per channel, visible pixels
  QString error;                          // when libimagequant fails
};

// Frees what libimagequant hands out.
struct LiqFree {
  // The overloads let one deleter type serve the three unique_ptrs below, each picking the
  // matching destroy function. unique_ptr does not call its deleter for a null pointer.
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
  void operator()(liq_image* image) const { liq_image_destroy(image); }
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// Format 24 stores each pixel's alpha as it is and only its colour through
// the palette, so only colours are quantized: a picture of at most 256
// colours keeps them exactly, a richer one goes through libimagequant on its
// colours (alpha set opaque). Dithering is off: sprites are small, and the
// error reported is then the error of each pixel, which a test can hold the
// result to.
Quantized QuantizeForFormat24(const datfile::RgbaImage& picture) {
  Quantized result;
  const std::size_t pixels = picture.pixels.size() / 4;
  result.index_alpha.resize(pixels * 2);
  // Alpha is left out of the key, so pixels that differ only in alpha share one palette entry. The
  // colours hidden under fully transparent pixels still count as colours.
  const auto rgb_at = [&](std::size_t p) {
    const std::uint8_t* px = picture.pixels.data() + 4 * p;
    return datfile::Colour{px[0]} | (datfile::Colour{px[1]} << 8) | (datfile::Colour{px[2]} << 16);
  };

  std::unordered_map<datfile::Colour, std::uint8_t> exact;
  // Counting stops at the 257th distinct colour, which keeps the map small for a rich picture; a
  // size of 257 thus means "more than 256". The zeros are placeholders until the colours have been
  // sorted.
  for (std::size_t p = 0; p < pixels && exact.size() <= 256; ++p) {
    exact.emplace(rgb_at(p), std::uint8_t{0});
  }
  if (exact.size() <= 256) {
    result.exact = true;
    std::vector<datfile::Colour> colours;
    for (const auto& [colour, unused] : exact) colours.push_back(colour);
    // The map's own order is unspecified, so sorting is what gives the same picture the same
    // palette and the same bytes each time. A colour's place in the sorted list is its index: with
    // black (0x000000) and red (0x0000FF), black is 0 and red is 1. At most 256 entries keep the
    // index within a byte.
    std::sort(colours.begin(), colours.end());
    for (std::size_t k = 0; k < colours.size(); ++k) exact[colours[k]] = static_cast<std::uint8_t>(k);
    result.palette = colours;
    for (std::size_t p = 0; p < pixels; ++p) {
      result.index_alpha[2 * p] = exact[rgb_at(p)];
      result.index_alpha[2 * p + 1] = picture.pixels[4 * p + 3];
    }
    return result;
  }

  std::vector<std::uint8_t> opaque = picture.pixels;
  for (std::size_t p = 0; p < pixels; ++p) opaque[4 * p + 3] = 255;
  const std::unique_ptr<liq_attr, LiqFree> attr(liq_attr_create());
  if (!attr || liq_set_max_colors(attr.get(), 256) != LIQ_OK) {
    result.error = QStringLiteral("libimagequant could not start");
    return result;
  }
  // libimagequant keeps a pointer to these pixels instead of copying them, so opaque must outlive
  // image. Being declared earlier, it is destroyed later. The final 0 asks for the library's
  // default gamma.
  const std::unique_ptr<liq_image, LiqFree> image(
      liq_image_create_rgba(attr.get(), opaque.data(), picture.width, picture.height, 0));
  // The pointer is filled only when quantizing succeeds, so it is handed to a unique_ptr after the
  // check.
  liq_result* raw_result = nullptr;
  if (!image || liq_image_quantize(image.get(), attr.get(), &raw_result) != LIQ_OK) {
    result.error = QStringLiteral("libimagequant could not quantize the picture");
    return result;
  }
  const std::unique_ptr<liq_result, LiqFree> quantized(raw_result);
  // The level takes effect when the indices are written, so it has to be set before the remapping
  // call.
  liq_set_dithering_level(quantized.get(), 0);
  std::vector<std::uint8_t> indices(pixels);
  if (liq_write_remapped_image(quantized.get(), image.get(), indices.data(), indices.size()) != LIQ_OK) {
    result.error = QStringLiteral("libimagequant could not map the picture");
    return result;
  }
  // The palette is fetched after the remapping, which may still adjust its colours; fetched
  // earlier, it might not match the indices. It belongs to the result object and must not be freed
  // here.
  const liq_palette* palette = liq_get_palette(quantized.get());
  for (unsigned k = 0; k < palette->count; ++k) {
    const liq_color c = palette->entries[k];
    result.palette.push_back(datfile::Colour{c.r} | (datfile::Colour{c.g} << 8) |
                             (datfile::Colour{c.b} << 16));
  }
  std::int64_t error_sum = 0;
  std::int64_t channels = 0;
  for (std::size_t p = 0; p < pixels; ++p) {
    result.index_alpha[2 * p] = indices[p];
    result.index_alpha[2 * p + 1] = picture.pixels[4 * p + 3];
    // A fully transparent pixel has its index and alpha stored above but is left out of the error
    // figures, since its colour cannot be seen.
    if (picture.pixels[4 * p + 3] == 0) continue;
    const datfile::Colour colour = result.palette[indices[p]];
    for (int c = 0; c < 3; ++c) {
      // Both values are made int before subtracting, so that a negative difference does not wrap.
      // A channel of 200 stored as 196 adds 4.
      const int error = std::abs(int{picture.pixels[4 * p + static_cast<std::size_t>(c)]} -
                                 static_cast<int>((colour >> (8 * c)) & 0xFF));
      result.largest_error = std::max(result.largest_error, error);
      error_sum += error;
      ++channels;
    }
  }
  // A picture with no visible pixel has no channels to average, and the test avoids 0 / 0. Two
  // visible pixels give 6 channels, so errors adding up to 9 make a mean of 1.5.
  result.mean_error = channels == 0 ? 0.0 : static_cast<double>(error_sum) / static_cast<double>(channels);
  return result;
}

}  // namespace


// Makes a record's bytes and the text that describes its encoding for the final message. Callers
// must look at error before using bytes, because report can be filled in even when the compression
// failed. The encoding has to be one IsWritable accepts.
NewRecord EncodeRecord(const datfile::RgbaImage& picture, ImageEncoding encoding,
                       std::uint16_t group, std::uint16_t image, std::int32_t offset_x,
                       std::int32_t offset_y, const BlockSettings& blocks, datfile::ThreadPool& pool) {
  NewRecord record;
  if (IsBlockEncoding(encoding)) {
    // Encoding comes before the size test because the test needs the encoded length. BC7 uses 16
    // bytes for each 4 x 4 block: a 4 x 2 picture takes 16 bytes against 32 raw ones and stays
    // BC7, while a 4 x 1 picture takes 16 against 16 and goes on as raw.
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
    // Control goes on to the format 25 code at the end with the encoding changed. The report set
    // here survives, since that code fills in only an empty one.
    encoding = ImageEncoding::Raw32;
    record.report = QStringLiteral("25 (a BC7 picture this small reads as 25)");
  }
  if (encoding == ImageEncoding::Format24) {
    const Quantized quantized = QuantizeForFormat24(picture);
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
  // The block and format 24 cases have returned by now, which leaves raw and LZMA pixels. A small
  // BC7 picture arrives here as Raw32 and so is not compressed.
  const bool lzma = encoding == ImageEncoding::Lzma32;
  record.bytes = datfile::Format25RecordBytes(picture, lzma, group, image, offset_x, offset_y);
  // Empty bytes are the sign of failure here; they must become an error text, or the caller would
  // put an empty record into the plan.
  if (record.bytes.empty()) record.error = QStringLiteral("liblzma could not compress the picture");
  if (record.report.isEmpty()) record.report = lzma ? QStringLiteral("25C") : QStringLiteral("25");
  return record;
}

// The single place where blocks are either copied or encoded, used by replace, add and pack alike.
// PixelsOf is called only when the blocks cannot be kept, so a DDS whose blocks are copied is not
// decoded here.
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

// The result is one of three things: same, not_writable with its message, or a record, which may
// itself carry an error. The caller has to check them in that order. The old bytes are fetched
// through read_old so that they are read only when a comparison can succeed.
Replacement ReplacementRecord(
    Picture& picture, const datfile::DatArchiveRecord& old_record,
    const std::function<std::optional<std::vector<std::uint8_t>>()>& read_old,
    std::optional<ImageEncoding> asked, const BlockSettings& blocks, datfile::ThreadPool& pool) {
  Replacement replacement;
  const ImageEncoding own = EncodingOfHead(old_record.head);
  // An encoding that was asked for wins, then the blocks of a DDS, then the encoding the record
  // already has.
  const ImageEncoding encoding = asked.value_or(DefaultEncoding(picture, own));
  // Only a record of the picture's size can hold it, and only one no longer
  // than a record of that picture can be (any palette, pixels at most twice
  // the raw bytes): a forged length in a sparse file costs no more memory
  // than the picture itself. A DDS's blocks are stored as they are whatever
  // the record held.
  const datfile::RgbaImage* pixels = KeepsBlocks(picture, encoding) ? nullptr : &PixelsOf(picture);
  const std::int64_t raw_bytes = pixels ? std::int64_t{pixels->width} * pixels->height * 4 : 0;
  // Equal encodings are required, since a request for another one has to rewrite the record even
  // if the pixels agree. As an example of the length limit, a 100 x 50 picture has 20000 raw
  // bytes, so beyond the head and the largest palette the record may hold 44096 bytes.
  if (encoding == own && pixels && old_record.head.width == pixels->width &&
      old_record.head.height == pixels->height &&
      old_record.size <= datfile::kRecordHeadSize + 3 * datfile::kMaxColourCount + 2 * raw_bytes + 4096) {
    const std::optional<std::vector<std::uint8_t>> old_bytes = read_old();
    const std::optional<datfile::DatImage> old_image = old_bytes ? ImageOfRecord(*old_bytes) : std::nullopt;
    if (old_image) {
      const auto decoded = datfile::DecodeRgba(*old_image);
      // The comparison is byte for byte, so a different colour under a transparent pixel counts as
      // a change. A record that cannot be read or decoded is not an error here: it is simply
      // replaced.
      if (decoded.ok() && decoded.value.width == pixels->width && decoded.value.height == pixels->height &&
          decoded.value.pixels == pixels->pixels) {
        replacement.same = true;
        return replacement;
      }
    }
  }
  // This comes after the comparison on purpose: a picture equal to the old record is accepted even
  // when the record's encoding cannot be written, because the old bytes are then copied and
  // nothing is encoded.
  if (!IsWritable(encoding) && !KeepsBlocks(picture, encoding)) {
    replacement.not_writable = NotWritable(encoding);
    return replacement;
  }
  // The ids and offsets come from the old head, so the new record answers to the same pair and is
  // drawn at the same offset.
  replacement.record = RecordOfPicture(picture, encoding, old_record.head.GroupId, old_record.head.ImageId,
                                       old_record.head.OffsetX, old_record.head.OffsetY, blocks, pool);
  return replacement;
}

// --- writing the new file -------------------------------------------------------

// Streams the plan's file to out. A failure of the plan is exit 1 (and, for
// a record its maker could not make, the maker's own message has been
// printed); a failure to read or write is exit 2. Either way out is as it
// was.
int WriteArchive(const Console& console, const QString& out,
                 std::unique_ptr<datfile::ByteSource> source, const datfile::DatEditPlan& plan) {
  // The source is given away here, so callers must have finished reading from it. It is null for a
  // plan that has no source file, as in pack.
  const datfile::DatWriteResult written =
      datfile::WriteDatArchive(std::move(source), plan, velmora::ToFsPath(out));
  if (written.status == datfile::ArchiveWriteStatus::RecordNotMade) return kExitNoImage;
  if (written.status != datfile::ArchiveWriteStatus::Ok) {
    FileMessage(console, out, QStringLiteral("not written: ") +
                                  Text(datfile::ArchiveWriteStatusText(written.status)));
    // A file that changed under the edit could not be read as it was.
    return written.status == datfile::ArchiveWriteStatus::SourceChanged ? kExitFailure : kExitNoImage;
  }
  // status speaks for the plan and the source, file for the writing of the output. Success needs
  // both.
  if (!written.file.ok()) {
    FileMessage(console, out, QStringLiteral("cannot write: ") + Text(written.file.Message()));
    return kExitFailure;
  }
  return kExitOk;
}

// The bytes of one record the layout walked, or nothing when they cannot be
// read: the one record an edit reads besides the heads.
std::optional<std::vector<std::uint8_t>> ReadRecord(datfile::ByteSource& source,
                                                    const datfile::DatArchiveRecord& record) {
  // The buffer takes its size from the archive's own figures, so a caller should bound record.size
  // first, as ReplacementRecord does before it calls read_old. A short read counts as failure, not
  // as a shorter record.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(record.size));
  if (source.ReadAt(record.offset, bytes.data(), bytes.size()) != record.size) return std::nullopt;
  return bytes;
}

namespace {

// No text means no offset, 0,0. "12,-5" gives 12 and -5, and spaces around a number are allowed.
// "3", "1,2,3", "1,x" and numbers too large for an int give nothing.
std::optional<std::pair<std::int32_t, std::int32_t>> ParseOffset(const QString& text) {
  if (text.isEmpty()) return std::pair{0, 0};
  const QStringList parts = text.split(u',');
  if (parts.size() != 2) return std::nullopt;
  bool ok_x = false;
  bool ok_y = false;
  const int x = parts[0].trimmed().toInt(&ok_x);
  const int y = parts[1].trimmed().toInt(&ok_y);
  if (!ok_x || !ok_y) return std::nullopt;
  return std::pair{std::int32_t{x}, std::int32_t{y}};
}

// replace, add and remove: FILE GROUP IMAGE [PICTURE] -o OUT.
int RunEdit(const Console& console, const QStringList& positional, const EditOptions& options) {
  const QString& command = positional[0];
  const QString& file = positional[1];
  // The handler indexes positional directly: remove needs four entries, replace and add need a
  // fifth for the picture. The counts have to be checked before the call.
  const std::optional<std::uint16_t> group = ParseId(positional[2]);
  const std::optional<std::uint16_t> image = ParseId(positional[3]);
  if (!group || !image) {
    return UsageError(console, QStringLiteral("GROUP and IMAGE must be numbers from 0 to 65535, not '%1' '%2'")
                                   .arg(positional[2], positional[3]));
  }
  if (options.output.isEmpty()) return UsageError(console, command + QStringLiteral(" needs -o OUT"));
  std::optional<ImageEncoding> asked;
  // The options are settled before the archive is opened, so a mistyped one costs no file access.
  // Left out, the encoding stays unset and is chosen later from the picture and the old record.
  if (!options.encoding.isEmpty()) {
    asked = ParseEncoding(options.encoding);
    if (!asked) {
      return UsageError(console, QStringLiteral("unknown encoding '%1': %2")
                                     .arg(options.encoding, QString::fromLatin1(kWritableEncodings)));
    }
  }
  const auto offset = ParseOffset(options.offset);
  if (!offset) return UsageError(console, QStringLiteral("--offset takes X,Y, not '%1'").arg(options.offset));
  const std::optional<BlockSettings> blocks = ParseBlockSettings(console, options);
  if (!blocks) return kExitFailure;

  // The walk must be complete here, because a record the plan does not know of could not be
  // carried into the output.
  std::optional<LoadedArchive> loaded = LoadArchive(console, file, true);
  if (!loaded) return kExitFailure;
  datfile::DatEditPlan plan(loaded->layout.value);
  // The index is used for the plan and for layout.records alike, so it holds only as long as the
  // plan is unchanged. Nothing changes the plan before the index is last used.
  const std::optional<std::size_t> at = plan.Find(*group, *image);
  const QString pair = PairText(*group, *image);

  // Removal returns before the picture is looked at, since this command has no fifth argument.
  if (command == u"remove") {
    if (!at) {
      FileMessage(console, file, pair + QStringLiteral(": no such record"));
      return kExitNoImage;
    }
    plan.Remove(*at);
    const int status = WriteArchive(console, options.output, std::move(loaded->source), plan);
    if (status == kExitOk) PrintLine(console.out, QStringLiteral("removed ") + pair);
    return status;
  }

  if (command == u"add" && at) {
    FileMessage(console, file, pair + QStringLiteral(": already there (replace changes it)"));
    return kExitNoImage;
  }
  // Past this test a replace has its index set and an add has none, which is what makes *at valid
  // in the replace branches below.
  if (command == u"replace" && !at) {
    FileMessage(console, file, pair + QStringLiteral(": no such record (add makes one)"));
    return kExitNoImage;
  }
  const QString& picture_path = positional[4];
  // The picture is read after the pair has been checked, so a wrong id is reported without
  // decoding anything.
  Picture picture = ReadPicture(picture_path);
  if (!picture.error.isEmpty()) {
    FileMessage(console, picture_path, picture.error);
    return kExitFailure;
  }

  datfile::ThreadPool pool(blocks->jobs);
  NewRecord record;
  if (command == u"replace") {
    // This refers into the layout, not the source, so moving the source out later does not disturb
    // it.
    const datfile::DatArchiveRecord& old_record = loaded->layout.value.records[*at];
    // The callback reads through loaded->source and therefore has to run before WriteArchive takes
    // the source away. It does: ReplacementRecord calls it, if at all, before returning.
    Replacement replacement = ReplacementRecord(
        picture, old_record, [&] { return ReadRecord(*loaded->source, old_record); }, asked, *blocks, pool);
    if (replacement.same) {
      // The plan is still untouched, yet OUT is written all the same, so the command leaves an
      // output file whether or not the picture changed.
      const int status = WriteArchive(console, options.output, std::move(loaded->source), plan);
      if (status == kExitOk) {
        PrintLine(console.out, QStringLiteral("replaced %1: the same picture, record copied as it is").arg(pair));
      }
      return status;
    }
    if (!replacement.not_writable.isEmpty()) {
      FileMessage(console, file, pair + QStringLiteral(": ") + replacement.not_writable);
      return kExitNoImage;
    }
    record = std::move(replacement.record);
  } else {
    // A new record has no earlier encoding to follow, so LZMA is the fallback when neither
    // --encoding nor a block DDS decides.
    const ImageEncoding encoding = asked.value_or(DefaultEncoding(picture, ImageEncoding::Lzma32));
    if (!IsWritable(encoding) && !KeepsBlocks(picture, encoding)) {
      FileMessage(console, file, pair + QStringLiteral(": ") + NotWritable(encoding));
      return kExitNoImage;
    }
    record = RecordOfPicture(picture, encoding, *group, *image, offset->first, offset->second, *blocks, pool);
  }
  if (!record.error.isEmpty()) {
    FileMessage(console, picture_path, record.error);
    return kExitNoImage;
  }
  // The plan is changed only once the record's bytes exist, so a picture that cannot be encoded
  // ends the command before anything is written.
  if (command == u"replace") {
    plan.Replace(*at, std::move(record.bytes));
  } else {
    // The plan itself picks the place for the new pair; pack, by contrast, appends.
    plan.Insert(plan.InsertionIndex(*group, *image), *group, *image, std::move(record.bytes));
  }
  const int status = WriteArchive(console, options.output, std::move(loaded->source), plan);
  if (status == kExitOk) {
    PrintLine(console.out, QStringLiteral("%1 %2 as %3").arg(command == u"add" ? QStringLiteral("added") : QStringLiteral("replaced"), pair, record.report));
  }
  return status;
}

// --- pack -----------------------------------------------------------------------

constexpr char kManifestName[] = "manifest.json";

// pack DIR -o OUT [--encoding E]: DIR/manifest.json as export-all --manifest
// writes it, each record encoded in its manifest encoding unless --encoding
// says otherwise, in manifest order.
int RunPack(const Console& console, const QString& folder, const EditOptions& options) {
  if (options.output.isEmpty()) return UsageError(console, QStringLiteral("pack needs -o OUT"));
  std::optional<ImageEncoding> asked;
  if (!options.encoding.isEmpty()) {
    asked = ParseEncoding(options.encoding);
    if (!asked) {
      return UsageError(console, QStringLiteral("unknown encoding '%1': %2")
                                     .arg(options.encoding, QString::fromLatin1(kWritableEncodings)));
    }
  }
  const std::optional<BlockSettings> blocks = ParseBlockSettings(console, options);
  if (!blocks) return kExitFailure;
  // The makers stored in the plan hold a reference to this pool, so it is declared before the plan
  // and outlives it.
  datfile::ThreadPool pool(blocks->jobs);
  const QDir dir(folder);
  const QString manifest_path = dir.filePath(QString::fromLatin1(kManifestName));
  QFile manifest_file(manifest_path);
  if (!manifest_file.open(QIODevice::ReadOnly)) {
    FileMessage(console, manifest_path, QStringLiteral("cannot open: ") + manifest_file.errorString());
    return kExitFailure;
  }
  QJsonParseError parse_error;
  const QJsonDocument document = QJsonDocument::fromJson(manifest_file.readAll(), &parse_error);
  // The document is no array both when parsing failed and when the JSON is valid but of another
  // kind, such as a single object. parse_error tells the two apart for the message.
  if (!document.isArray()) {
    FileMessage(console, manifest_path,
                parse_error.error != QJsonParseError::NoError
                    ? QStringLiteral("not JSON: ") + parse_error.errorString()
                    : QStringLiteral("not a JSON array of records"));
    return kExitFailure;
  }

  const QJsonArray array = document.array();
  // Each picture is read and encoded when the writer reaches its record, so
  // that one new record at a time is in memory; a picture that fails stops
  // the write with its own message and exit status.
  datfile::DatEditPlan plan;
  // WriteArchive reports any record that was not made as kExitNoImage, but a picture that cannot
  // be read should end in kExitFailure. The makers leave the right status here; sharing the
  // pointer keeps it valid in every copy of a maker.
  auto maker_exit = std::make_shared<int>(kExitOk);
  for (qsizetype k = 0; k < array.size(); ++k) {
    // An entry that is not an object becomes an empty one, so it lacks its ids and is refused
    // below with its position in the list.
    const QJsonObject object = array[k].toObject();
    const auto id = [&](const char* key) -> std::optional<std::uint16_t> {
      const QJsonValue value = object.value(QLatin1String(key));
      const double number = value.toDouble(-1);
      // The range is tested before the cast, because converting an out-of-range double to an
      // integer is undefined. 65535 passes; 65536, 1.5, -1 and the text "7" do not.
      if (!value.isDouble() || number < 0 || number > 65535 || number != std::floor(number)) return std::nullopt;
      return static_cast<std::uint16_t>(number);
    };
    const auto int32 = [&](const char* key) -> std::optional<std::int32_t> {
      const QJsonValue value = object.value(QLatin1String(key));
      const double number = value.toDouble();
      // A missing offset means 0, while one that is present but null, text or fractional makes the
      // record invalid. Both limits can be held exactly by a double, so the test below is exact at
      // the edges.
      if (value.isUndefined()) return 0;
      if (!value.isDouble() || number < -2147483648.0 || number > 2147483647.0 || number != std::floor(number)) {
        return std::nullopt;
      }
      return static_cast<std::int32_t>(number);
    };
    const std::optional<std::uint16_t> group = id("group");
    const std::optional<std::uint16_t> image = id("image");
    const std::optional<std::int32_t> offset_x = int32("offsetX");
    const std::optional<std::int32_t> offset_y = int32("offsetY");
    const QString name = object.value(QLatin1String("file")).toString();
    // The entry's encoding may be missing or unknown as long as --encoding supplies one; with
    // neither, the record is refused.
    const std::optional<ImageEncoding> listed = ParseEncoding(object.value(QLatin1String("encoding")).toString());
    // File names stay inside DIR.
    if (!group || !image || !offset_x || !offset_y || name.isEmpty() || name.contains(u'/') ||
        name.contains(u'\\') || name == u".." || (!listed && !asked)) {
      FileMessage(console, manifest_path,
                  QStringLiteral("record %1: needs group, image, encoding, file (a name in the folder) "
                                 "and whole-number offsetX, offsetY")
                      .arg(k + 1));
      return kExitFailure;
    }
    // The manifest names each record's encoding: a DDS of those blocks keeps
    // them, any other picture is encoded.
    const ImageEncoding encoding = asked.value_or(*listed);
    const QString pair = PairText(*group, *image);
    // This is tested while the plan is being built, so an encoding that cannot be written stops
    // the pack before any picture is read.
    if (!IsWritable(encoding)) {
      FileMessage(console, manifest_path, pair + QStringLiteral(": ") + NotWritable(encoding) +
                                              QStringLiteral(" (--encoding chooses one for all)"));
      return kExitNoImage;
    }
    const QString picture_path = dir.filePath(name);
    // Inserting at the current end keeps the manifest's order. The maker runs later, inside
    // WriteArchive, when this iteration's variables are gone, so path, ids, offsets and encoding
    // are captured by value. console and pool outlive the write and are captured by reference.
    plan.Insert(plan.records().size(), *group, *image,
                [&console, &pool, blocks = *blocks, maker_exit, picture_path, encoding, group = *group, image = *image,
                 offset_x = *offset_x, offset_y = *offset_y]() -> datfile::MadeRecord {
                  Picture picture = ReadPicture(picture_path);
                  if (!picture.error.isEmpty()) {
                    FileMessage(console, picture_path, picture.error);
                    *maker_exit = kExitFailure;
                    return {{}, picture.error.toStdString()};
                  }
                  // The Picture is local to the maker, so its pixels are released when the record
                  // has been made and do not pile up across the archive.
                  NewRecord record =
                      RecordOfPicture(picture, encoding, group, image, offset_x, offset_y, blocks, pool);
                  if (!record.error.isEmpty()) {
                    FileMessage(console, picture_path, record.error);
                    *maker_exit = kExitNoImage;
                    return {{}, record.error.toStdString()};
                  }
                  return {std::move(record.bytes), {}};
                });
  }
  const int status = WriteArchive(console, options.output, nullptr, plan);
  // The makers' status comes first, since the writer's own would hide whether a picture was
  // unreadable or could not be encoded.
  if (*maker_exit != kExitOk) return *maker_exit;
  if (status == kExitOk) PrintLine(console.out, QStringLiteral("%1 records packed").arg(plan.records().size()));
  return status;
}

}  // namespace

// These names must agree with the branches of RunEditCommand. One added here alone would end up in
// RunEdit, which treats a command other than remove and replace as an add.
bool IsEditCommand(const QString& name) {
  return name == u"info" || name == u"check" || name == u"replace" || name == u"add" ||
         name == u"remove" || name == u"pack" || name == u"convert";
}

// positional holds the command name and then its arguments, and the first two entries are read
// without a check, so the caller must have verified how many there are. The value returned is the
// exit status.
int RunEditCommand(const Console& console, const QStringList& positional,
                   const EditOptions& options) {
  const QString& command = positional[0];
  if (command == u"info") return RunInfo(console, positional[1], options.json);
  if (command == u"check") return RunCheck(console, positional[1]);
  if (command == u"pack") return RunPack(console, positional[1], options);
  if (command == u"convert") return RunConvert(console, positional[1], options);
  return RunEdit(console, positional, options);
}

// Returns an empty string on success and the message otherwise, and prints nothing itself. The
// archive is opened and walked again, and the exported records are matched to it by their offset,
// from which the ids, encoding and offsets are taken.
QString WriteExportManifest(const QString& file, const QString& folder,
                            const std::vector<ExportedRecord>& exported) {
  const std::unique_ptr<datfile::ByteSource> source = datfile::OpenFileSource(velmora::ToFsPath(file));
  if (!source) return DescribeReadFailure(file, DatStatus::OpenFailed);
  const auto layout = datfile::ReadDatArchive(*source);
  // The map points into layout.value.records, which must stay unchanged while the map is in use.
  std::map<std::int64_t, const datfile::DatArchiveRecord*> by_offset;
  for (const datfile::DatArchiveRecord& record : layout.value.records) by_offset[record.offset] = &record;

  QJsonArray array;
  // Entries follow the order of the export, and pack keeps the manifest's order, so this order
  // decides that of a repacked archive.
  for (const ExportedRecord& record : exported) {
    const auto found = by_offset.find(record.offset);
    // The file changed since the export read it: a manifest would lie.
    if (found == by_offset.end()) return QStringLiteral("the file changed during the export");
    const datfile::DatFullRecordHead& head = found->second->head;
    // RunPack reads these same keys, so a key renamed here has to be renamed there. The width and
    // height are left out because the picture file supplies them.
    array.append(QJsonObject{{"group", head.GroupId},
                             {"image", head.ImageId},
                             {"encoding", EncodingText(EncodingOfHead(head))},
                             {"offsetX", head.OffsetX},
                             {"offsetY", head.OffsetY},
                             {"file", record.file_name}});
  }
  const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Indented);
  // The span only views the bytes of json, which therefore has to stay alive until the write
  // returns.
  const datfile::FileWriteResult written = datfile::WriteFileAtomically(
      velmora::ToFsPath(QDir(folder).filePath(QString::fromLatin1(kManifestName))),
      std::span(reinterpret_cast<const std::uint8_t*>(json.constData()), static_cast<std::size_t>(json.size())));
  return written.ok() ? QString() : Text(written.Message());
}

}  // namespace dattool
