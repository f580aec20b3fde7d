#include "dattool/commands.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "datfile/atomic_file.h"
#include "datfile/block_decode.h"
#include "datfile/bmp.h"
#include "datfile/dds.h"
#include "datfile/dat_file.h"
#include "datfile/png.h"
#include "datfile/decode.h"
#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "dattool/edit_commands.h"
#include "dattool/records.h"
#include "messages.h"
#include "velmora/host_path.h"

namespace dattool {
namespace {

using datfile::DatStatus;

constexpr char kDescription[] =
    "Lists and exports the images inside X-Wing Alliance .dat files.\n"
    "\n"
    "  list FILE [--json]\n"
    "      One line per image record: ORDINAL GROUP IMAGE WIDTH HEIGHT FORMAT.\n"
    "      The JSON objects also name the encoding: 7, 23, 24, 25, 25C, BC7, BC3,\n"
    "      BC5 or unknown.\n"
    "  export FILE GROUP IMAGE OUT [--mode bitmap|mask|both]\n"
    "      Writes the first record with that pair to OUT, chosen by OUT's\n"
    "      extension: a 32-bit RGBA PNG of any encoding; a BMP: 8-bit as the\n"
    "      viewer saves it for formats 7, 23 and 24, 32-bit with alpha for the\n"
    "      32-bit encodings; or a DDS: BC7, BC3 and BC5 blocks byte for byte,\n"
    "      other encodings as uncompressed 32-bit.\n"
    "  export-all FILE DIR [--png|--dds] [--mode bitmap|mask|both] [--jobs N]\n"
    "      Writes every record to DIR/GROUP-IMAGE.bmp (or .png, .dds); a later\n"
    "      record of a repeated pair to GROUP-IMAGE-rORDINAL.bmp. --manifest also\n"
    "      writes DIR/manifest.json for pack. --jobs N: records decoded and\n"
    "      encoded at once (default one per core); the files and output are the same.\n"
    "  info FILE [--json]\n"
    "      The header, one line per group (GROUP IMAGES DATA-SIZE PALETTE-TOTAL\n"
    "      FIRST-RECORD-OFFSET) and per record (ORDINAL GROUP IMAGE WIDTH HEIGHT\n"
    "      ENCODING OFFSETX OFFSETY).\n"
    "  check FILE\n"
    "      Every consistency rule of the header, group table and record heads,\n"
    "      and the game's limits as warnings. Exit 1 when an error is found.\n"
    "  replace FILE GROUP IMAGE PICTURE -o OUT [--encoding E] [--quality Q] [--jobs N]\n"
    "  add FILE GROUP IMAGE PICTURE -o OUT [--encoding E] [--offset X,Y] [--quality Q] [--jobs N]\n"
    "  remove FILE GROUP IMAGE -o OUT\n"
    "  pack DIR -o OUT [--encoding E] [--quality Q] [--jobs N]\n"
    "  convert FILE -o OUT --encoding E [--quality Q] [--group G]... [--from LIST] [--jobs N]\n"
    "      Write a new .dat file (OUT may be FILE; untouched records are copied\n"
    "      byte for byte). PICTURE is a PNG, BMP or DDS; a DDS of BC7, BC3 or BC5\n"
    "      blocks is stored as it is, in its own encoding unless --encoding says\n"
    "      otherwise. pack builds one from a folder of export-all --manifest;\n"
    "      convert re-encodes the records of the groups and encodings given (all\n"
    "      by default). E is 25, 25C, 24, BC7, BC3 or BC5; Q fast, default or best.\n"
    "\n"
    "Exit status: 0 success; 1 image not found or no decoder for the asked output;\n"
    "2 bad usage, or a file that cannot be opened, read or written.";

// --jobs: more threads than this only cost memory (each holds up to two
// records or a row of tiles).
constexpr unsigned kMaxJobs = 256;

// The library only reports that opening failed; unlike the viewer, the tool
// says why, so it asks the system again.
QString DescribeStatus(const QString& file, DatStatus status) {
  if (status == DatStatus::OpenFailed) return DescribeOpenFailure(file);
  return Text(datfile::DatStatusText(status));
}

// A fault of the file as a whole (it cannot be opened, or the chain of records
// cannot be walked) is a file that cannot be read; a fault inside the one
// record asked for is treated as that image not being there.
int ExitStatusFor(DatStatus status) {
  switch (status) {
    case DatStatus::Ok: return kExitOk;
    case DatStatus::OpenFailed:
    case DatStatus::ReadFailed:
    case DatStatus::TruncatedHeader:
    case DatStatus::TruncatedGroups:
    case DatStatus::TruncatedRecordHead:
    case DatStatus::RecordChanged: return kExitFailure;
    default: return kExitNoImage;
  }
}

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
    if (rgba.status == DatStatus::NoDecoder) return NoDecoderFor(image);
    if (!rgba.ok()) return DecodeFailed(rgba.status);
    return {Outcome::Written, {}, datfile::EncodeBmp32(rgba.value)};
  }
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
    DatStatus status = image.width <= 0 || image.height <= 0 ? DatStatus::NoPixels
                                                             : datfile::CheckImageSize(image.width, image.height);
    const std::size_t size = status == DatStatus::Ok
                                 ? ((static_cast<std::size_t>(image.width) + 3) / 4) *
                                       ((static_cast<std::size_t>(image.height) + 3) / 4) * datfile::kBlockBytes
                                 : 0;
    if (status == DatStatus::Ok && image.pixels.size() < size) status = DatStatus::ShortPixelData;
    if (status != DatStatus::Ok) return DecodeFailed(status);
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
  return {};
}

std::optional<Output> OutputOfName(const QString& name) {
  if (name.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive)) return Output::Bmp;
  if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) return Output::Png;
  if (name.endsWith(QStringLiteral(".dds"), Qt::CaseInsensitive)) return Output::Dds;
  return std::nullopt;
}

namespace {

// Writes an encoded file; export syncs its file to disk before it replaces
// the target, export-all defers that to one sync at its end.
EncodedFile WriteEncoded(EncodedFile file, const QString& target, datfile::SyncMode sync) {
  if (file.outcome != Outcome::Written) return file;
  if (QString error = WriteAtomically(target, file.bytes, sync); !error.isEmpty()) {
    return {Outcome::WriteFailed, std::move(error), {}};
  }
  return file;
}

int RunList(const Console& console, const QString& file, bool json) {
  const auto listing = datfile::ReadDatDirectory(velmora::ToFsPath(file));
  // A chain cut short still lists the records before the cut.
  if (listing.ok() || listing.status == DatStatus::TruncatedRecordHead) {
    if (json) {
      QJsonArray array;
      for (const datfile::DatImageEntry& entry : listing.value) {
        array.append(QJsonObject{{"ordinal", entry.ordinal},
                                 {"group", entry.GroupId},
                                 {"image", entry.ImageId},
                                 {"width", entry.width},
                                 {"height", entry.height},
                                 {"format", entry.ImageFormat},
                                 {"encoding", Text(datfile::EncodingName(datfile::EncodingOf(
                                                  entry.ImageFormat, entry.ColourCount, entry.width,
                                                  entry.height, entry.PixelDataLength)))}});
      }
      std::fprintf(console.out, "%s\n",
                   QJsonDocument(array).toJson(QJsonDocument::Compact).constData());
    } else {
      for (const datfile::DatImageEntry& entry : listing.value) {
        std::fprintf(console.out, "%d\t%u\t%u\t%d\t%d\t%u\n", entry.ordinal,
                     unsigned{entry.GroupId}, unsigned{entry.ImageId}, int{entry.width},
                     int{entry.height}, unsigned{entry.ImageFormat});
      }
    }
  }
  if (!listing.ok()) FileMessage(console, file, DescribeStatus(file, listing.status));
  return ExitStatusFor(listing.status);
}

int RunExport(const Console& console, const QString& file, std::uint16_t group,
              std::uint16_t image_id, const QString& target, Output output,
              datfile::DisplayMode mode) {
  const auto image = datfile::ReadDatImage(velmora::ToFsPath(file), group, image_id);
  if (!image.ok()) {
    const QString text = DescribeStatus(file, image.status);
    FileMessage(console, file,
                ExitStatusFor(image.status) == kExitNoImage
                    ? PairText(group, image_id) + QStringLiteral(": ") + text
                    : text);
    return ExitStatusFor(image.status);
  }
  datfile::ThreadPool pool;
  const EncodedFile result =
      WriteEncoded(EncodeFile(image.value, output, mode, pool), target, datfile::SyncMode::Sync);
  switch (result.outcome) {
    case Outcome::Written: return kExitOk;
    case Outcome::WriteFailed:
      FileMessage(console, target, QStringLiteral("cannot write: ") + result.error);
      return kExitFailure;
    case Outcome::NoDecoder:
    case Outcome::DecodeFailed:
      FileMessage(console, file, PairText(group, image_id) + QStringLiteral(": ") + result.error);
      return kExitNoImage;
  }
  return kExitFailure;
}

// The first record of a pair is the one export and the viewer show, and keeps
// GROUP-IMAGE.ext; a later record of the same pair, which a lookup never
// reaches, is named for its ordinal in the file (as list prints it),
// GROUP-IMAGE-rORDINAL.ext, so that every record is written and no two names
// meet.
QString ExportFileName(const datfile::DatImageEntry& entry, bool first_of_pair,
                       const QString& extension) {
  const QString stem = QStringLiteral("%1-%2").arg(entry.GroupId).arg(entry.ImageId);
  return first_of_pair ? QStringLiteral("%1.%2").arg(stem, extension)
                       : QStringLiteral("%1-r%2.%3").arg(stem).arg(entry.ordinal).arg(extension);
}

// export-all: the records are read, decoded and encoded by the pool's threads,
// each taking the next record in file order; their outcomes are then taken
// strictly in file order, one at a time (messages, the write, the counts), so
// that the files and the output are the same for any number of threads, and
// a failed write stops the run with every earlier file written and no later
// one. A thread does not wait for its record's turn: it leaves the encoded
// file behind and goes on to the next record, so that a quick record never
// idles its thread behind a slow one (a photograph beside flat art takes
// twice as long). Whichever thread finds the next outcome ready takes it, and
// those after it that are ready too. Records run at most `window` (two per
// thread) ahead of the one whose turn it is: no more than that many records,
// read, decoded or encoded, are held at once.
int RunExportAll(const Console& console, const QString& file, const QString& folder,
                 Output output, datfile::DisplayMode mode, bool manifest, datfile::ThreadPool& pool) {
  const std::filesystem::path path = velmora::ToFsPath(file);
  const auto listing = datfile::ReadDatDirectory(path);
  if (!listing.ok() && listing.status != DatStatus::TruncatedRecordHead) {
    FileMessage(console, file, DescribeStatus(file, listing.status));
    return ExitStatusFor(listing.status);
  }
  if (!QDir().mkpath(folder)) {
    FileMessage(console, folder, QStringLiteral("cannot create the folder"));
    return kExitFailure;
  }

  const QDir target_folder(folder);
  const QString extension = output == Output::Bmp   ? QStringLiteral("bmp")
                            : output == Output::Png ? QStringLiteral("png")
                                                    : QStringLiteral("dds");
  const std::vector<datfile::DatImageEntry>& entries = listing.value;
  // Each record's file name, and where each record of a pair went, pairs in
  // the order first met: a pair carried by more than one record gets a line
  // of its own in the summary.
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::size_t> pair_index;
  std::vector<std::pair<QString, QStringList>> pair_records;
  std::vector<std::size_t> pair_of(entries.size());
  std::vector<QString> names(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto [place, first_of_pair] =
        pair_index.try_emplace({entries[k].GroupId, entries[k].ImageId}, pair_records.size());
    if (first_of_pair) pair_records.push_back({PairText(entries[k].GroupId, entries[k].ImageId), {}});
    pair_of[k] = place->second;
    names[k] = ExportFileName(entries[k], first_of_pair, extension);
  }

  std::map<std::uint16_t, int> skipped_by_format;
  int written = 0;
  std::vector<ExportedRecord> exported;  // for --manifest
  int skipped = 0;
  int exit_status = ExitStatusFor(listing.status);
  ProgressBar progress(console, entries.size());

  // Takes record k's outcome; false stops the run.
  const auto take = [&](std::size_t k, DatStatus read_status, EncodedFile encoded) {
    const datfile::DatImageEntry& entry = entries[k];
    progress.Show(k);
    if (console.step && !console.step(k, entries.size())) {
      FileMessage(console, file, QStringLiteral("export cancelled; the files written so far stay"));
      exit_status = kExitFailure;
      return false;
    }
    QStringList& where = pair_records[pair_of[k]].second;
    const auto skip = [&](const QString& why) {
      if (!why.isEmpty()) {
        progress.Clear();
        FileMessage(console, file, PairText(entry.GroupId, entry.ImageId) + QStringLiteral(": ") + why);
      }
      ++skipped_by_format[entry.ImageFormat];
      ++skipped;
      where << QStringLiteral("record %1 skipped").arg(entry.ordinal);
    };
    if (ExitStatusFor(read_status) == kExitFailure) {
      // The file went away or changed under the export: nothing after this
      // record can be trusted either.
      progress.Clear();
      FileMessage(console, file, DescribeStatus(file, read_status));
      exit_status = kExitFailure;
      return false;
    }
    if (read_status != DatStatus::Ok) {
      skip(DescribeStatus(file, read_status));
      return true;
    }
    const QString target = target_folder.filePath(names[k]);
    const EncodedFile result = WriteEncoded(std::move(encoded), target, datfile::SyncMode::Deferred);
    if (result.outcome == Outcome::Written) {
      ++written;
      exported.push_back({entry.offset, names[k]});
      where << QStringLiteral("record %1 in %2").arg(entry.ordinal).arg(names[k]);
    } else if (result.outcome == Outcome::NoDecoder) {
      skip({});
    } else if (result.outcome == Outcome::DecodeFailed) {
      skip(result.error);
    } else {
      // A write that fails (disk full, no rights) would fail for every file
      // after it too: stop at the first.
      progress.Clear();
      FileMessage(console, target, QStringLiteral("cannot write: ") + result.error);
      exit_status = kExitFailure;
      return false;
    }
    return true;
  };

  struct Ready {
    DatStatus read_status;
    EncodedFile encoded;
  };
  const std::size_t window = 2 * std::size_t{pool.threads()};
  std::vector<std::optional<Ready>> ready(window);  // record k's in slot k % window
  std::mutex mutex;
  std::condition_variable turn_changed;
  std::size_t turn = 0;    // the record whose outcome is taken next
  bool taking = false;     // a thread is taking outcomes
  bool stopped = false;    // records after a stop are not even read
  pool.ForEach(entries.size(), [&](std::size_t k) {
    {
      std::unique_lock lock(mutex);
      turn_changed.wait(lock, [&] { return k < turn + window || stopped; });
      if (stopped) return;
    }
    // Read at the listed offset: one pass over the file, however many records.
    Ready done{DatStatus::Ok, {}};
    {
      const auto image = datfile::ReadDatImageAt(path, entries[k]);
      done.read_status = image.status;
      if (image.ok()) done.encoded = EncodeFile(image.value, output, mode, pool);
    }
    std::unique_lock lock(mutex);
    ready[k % window] = std::move(done);
    if (taking) return;
    taking = true;
    while (!stopped && ready[turn % window]) {
      const std::size_t next = turn;
      Ready outcome = std::move(*ready[next % window]);
      ready[next % window].reset();
      lock.unlock();
      const bool go_on = take(next, outcome.read_status, std::move(outcome.encoded));
      lock.lock();
      stopped = !go_on;
      ++turn;
      turn_changed.notify_all();
    }
    taking = false;
  });
  progress.Clear();
  // The manifest lists what was written, also after a failure part way.
  if (manifest) {
    if (const QString error = WriteExportManifest(file, folder, exported); !error.isEmpty()) {
      FileMessage(console, folder, QStringLiteral("cannot write manifest.json: ") + error);
      exit_status = kExitFailure;
    }
  }
  // Thousands of small files: one sync of the batch, not one per file.
  if (written > 0) {
    if (const auto synced = datfile::SyncFileSystem(velmora::ToFsPath(folder)); !synced.ok()) {
      FileMessage(console, folder, QStringLiteral("cannot write: ") + Text(synced.Message()));
      exit_status = kExitFailure;
    }
  }
  if (!listing.ok()) FileMessage(console, file, DescribeStatus(file, listing.status));

  for (const auto& [pair, where] : pair_records) {
    if (where.size() > 1) PrintLine(console.out, pair + QStringLiteral(" repeated: ") + where.join(QStringLiteral(", ")));
  }
  QString summary = QStringLiteral("%1 written, %2 skipped").arg(written).arg(skipped);
  if (!skipped_by_format.empty()) {
    QStringList counts;
    for (const auto& [format, count] : skipped_by_format) {
      counts << QStringLiteral("format %1: %2").arg(format).arg(count);
    }
    summary += QStringLiteral(" (") + counts.join(QStringLiteral(", ")) + QStringLiteral(")");
  }
  PrintLine(console.out, summary);
  return exit_status;
}

std::optional<datfile::DisplayMode> ParseMode(const QString& text) {
  if (text == u"bitmap") return datfile::DisplayMode::Bitmap;
  if (text == u"mask") return datfile::DisplayMode::Mask;
  if (text == u"both") return datfile::DisplayMode::Both;
  return std::nullopt;
}

struct CommandSyntax {
  QString name;
  qsizetype argument_count;  // positional arguments after the command
  QStringList options;       // the options that apply
  QString usage;
};

const std::vector<CommandSyntax>& Commands() {
  static const std::vector<CommandSyntax> commands = {
      {"list", 1, {"json"}, "list FILE [--json]"},
      {"export", 4, {"mode"}, "export FILE GROUP IMAGE OUT [--mode bitmap|mask|both]"},
      {"export-all", 2, {"png", "dds", "mode", "manifest", "jobs"}, "export-all FILE DIR [--png|--dds] [--mode bitmap|mask|both] [--manifest] [--jobs N]"},
      {"info", 1, {"json"}, "info FILE [--json]"},
      {"check", 1, {}, "check FILE"},
      {"replace", 4, {"o", "output", "encoding", "quality", "jobs"},
       "replace FILE GROUP IMAGE PICTURE -o OUT [--encoding E] [--quality Q] [--jobs N]"},
      {"add", 4, {"o", "output", "encoding", "offset", "quality", "jobs"},
       "add FILE GROUP IMAGE PICTURE -o OUT [--encoding E] [--offset X,Y] [--quality Q] [--jobs N]"},
      {"remove", 3, {"o", "output"}, "remove FILE GROUP IMAGE -o OUT"},
      {"pack", 1, {"o", "output", "encoding", "quality", "jobs"}, "pack DIR -o OUT [--encoding E] [--quality Q] [--jobs N]"},
      {"convert", 1, {"o", "output", "encoding", "quality", "group", "from", "jobs"},
       "convert FILE -o OUT --encoding E [--quality Q] [--group G]... [--from LIST] [--jobs N]"},
  };
  return commands;
}

}  // namespace

int RunDatTool(const QStringList& arguments, const Console& console) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  const QCommandLineOption help_option = parser.addHelpOption();
  const QCommandLineOption version_option = parser.addVersionOption();
  const QCommandLineOption json_option("json", "list, info: print JSON.");
  const QCommandLineOption png_option("png", "export-all: write PNG files instead of BMP.");
  const QCommandLineOption dds_option("dds", "export-all: write DDS files instead of BMP.");
  const QCommandLineOption mode_option(
      "mode", "BMP of format 24: display mode bitmap, mask or both (the default).", "mode",
      "both");
  parser.addOptions({json_option, png_option, dds_option, mode_option});
  const QCommandLineOption output_option({"o", "output"}, "replace, add, remove, pack, convert: the new .dat file.", "OUT");
  const QCommandLineOption encoding_option("encoding", "replace, add, pack, convert: 25, 25C, 24, BC7, BC3 or BC5.", "E");
  const QCommandLineOption quality_option(
      "quality", "replace, add, pack, convert: how hard BC7, BC3 and BC5 search, fast, default or best.", "Q");
  const QCommandLineOption jobs_option(
      "jobs", "export-all: records decoded and encoded at once; replace, add, pack, convert: threads "
              "encoding a picture (default: one per core).", "N");
  const QCommandLineOption group_option("group", "convert: only the records of group G (repeatable).", "G");
  const QCommandLineOption from_option("from", "convert: only the records in these encodings, e.g. 25,25C.", "LIST");
  const QCommandLineOption offset_option("offset", "add: where the game draws the picture, X,Y.", "X,Y");
  const QCommandLineOption manifest_option("manifest", "export-all: also write DIR/manifest.json.");
  parser.addOptions({output_option, encoding_option, offset_option, manifest_option, quality_option,
                     jobs_option, group_option, from_option});
  parser.addPositionalArgument("command", "list, export or export-all, and its arguments.",
                               "COMMAND ARGUMENTS...");

  if (!parser.parse(arguments)) return UsageError(console, parser.errorText());
  if (parser.isSet(help_option) || parser.isSet(QStringLiteral("help-all"))) {
    std::fputs(parser.helpText().toLocal8Bit().constData(), console.out);
    return kExitOk;
  }
  if (parser.isSet(version_option)) {
    PrintLine(console.out, QCoreApplication::applicationName() + u' ' +
                               QCoreApplication::applicationVersion());
    return kExitOk;
  }

  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) return UsageError(console, QStringLiteral("no command given"));
  const auto& commands = Commands();
  const auto command = std::find_if(commands.begin(), commands.end(), [&](const CommandSyntax& c) {
    return c.name == positional.first();
  });
  if (command == commands.end()) {
    return UsageError(console, QStringLiteral("unknown command '%1'").arg(positional.first()));
  }
  if (positional.size() != command->argument_count + 1) {
    return UsageError(console, QStringLiteral("usage: velmora-dat ") + command->usage);
  }
  for (const QString& option : parser.optionNames()) {
    if (!command->options.contains(option)) {
      return UsageError(console, QStringLiteral("--%1 does not apply to %2").arg(option, command->name));
    }
  }
  const std::optional<datfile::DisplayMode> mode = ParseMode(parser.value(mode_option));
  if (!mode) {
    return UsageError(console, QStringLiteral("unknown mode '%1': bitmap, mask or both")
                                   .arg(parser.value(mode_option)));
  }

  unsigned jobs = 0;  // one per core
  if (parser.isSet(jobs_option)) {
    bool ok = false;
    jobs = parser.value(jobs_option).toUInt(&ok);
    if (!ok || jobs == 0 || jobs > kMaxJobs) {
      return UsageError(console, QStringLiteral("--jobs takes a whole number from 1 to %1, not '%2'")
                                     .arg(kMaxJobs)
                                     .arg(parser.value(jobs_option)));
    }
  }

  if (IsEditCommand(command->name)) {
    return RunEditCommand(console, positional,
                          {parser.isSet(json_option), parser.value(output_option),
                           parser.value(encoding_option), parser.value(offset_option),
                           parser.value(quality_option), jobs, parser.values(group_option),
                           parser.value(from_option)});
  }
  const QString& file = positional[1];
  if (command->name == u"list") return RunList(console, file, parser.isSet(json_option));
  if (command->name == u"export-all") {
    if (parser.isSet(png_option) && parser.isSet(dds_option)) {
      return UsageError(console, QStringLiteral("export-all takes --png or --dds, not both"));
    }
    const Output output = parser.isSet(png_option)   ? Output::Png
                          : parser.isSet(dds_option) ? Output::Dds
                                                     : Output::Bmp;
    datfile::ThreadPool pool(jobs);
    return RunExportAll(console, file, positional[2], output, *mode, parser.isSet(manifest_option), pool);
  }

  const std::optional<std::uint16_t> group = ParseId(positional[2]);
  const std::optional<std::uint16_t> image = ParseId(positional[3]);
  if (!group || !image) {
    return UsageError(console, QStringLiteral("GROUP and IMAGE must be numbers from 0 to 65535, not '%1' '%2'")
                                   .arg(positional[2], positional[3]));
  }
  const QString& target = positional[4];
  const std::optional<Output> output = OutputOfName(target);
  if (!output) return UsageError(console, QStringLiteral("OUT must end in .bmp, .png or .dds: ") + target);
  return RunExport(console, file, *group, *image, target, *output, *mode);
}

}  // namespace dattool
