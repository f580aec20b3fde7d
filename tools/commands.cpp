/*
 * Parses the command line for every command, checks it against a table of argument counts and
 * allowed options, and then either hands it to the edit, record, install or animation commands or
 * runs list, export and export-all itself. RunDatTool leads the way: JoinBefore, the parser, the
 * table, the shared values of --mode and --jobs, then the first branch that knows the name.
 * Readers and exporters report a DatStatus or an outcome; DescribeStatus gives a status its words
 * and ExitStatusFor its exit code. Results go to the console's out, faults through FileMessage or
 * UsageError.
 */
#include "tools/commands.h"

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
#include "tools/animation_commands.h"
#include "tools/edit_commands.h"
#include "tools/install_commands.h"
#include "tools/record_commands.h"
#include "workbench/records.h"
#include "tools/messages.h"
#include "workbench/export_all.h"
#include "workbench/host_path.h"

namespace dattool {
namespace {

using datfile::DatStatus;

// The parser prints this as the head of its help. The syntax lines stand a second time in
// Commands(), which is what the checks and usage errors go by, so a changed option or argument
// needs both places. The exit codes promised at the end are kept by ExitStatusFor and the returns
// of each command.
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
    "      by default). E is 7, 23, 24, 25, 25C, BC7, BC3 or BC5; Q fast, default or best.\n"
    "  diff A B [--json] [--pixels]\n"
    "      The records only in A (removed), only in B (added) and changed, matched\n"
    "      by GROUP and IMAGE (a repeated pair by its order), one line each: what\n"
    "      changed of bytes, encoding, size and offsets. --pixels also decodes the\n"
    "      changed records: max_delta, psnr, changed_pixels. Exit 0 equal, 1\n"
    "      different, 2 when a file cannot be read.\n"
    "  find DIR [--group G[-G2]] [--image I] [--encoding E] [--min-size N] [--json]\n"
    "      The records of every .dat file under DIR that match, from their heads:\n"
    "      FILE ORDINAL GROUP IMAGE WIDTH HEIGHT ENCODING. --min-size N keeps\n"
    "      pictures whose larger side is at least N. Exit 0 when any is found, 1\n"
    "      when none; a file that cannot be read is named and the rest searched.\n"
    "  set FILE GROUP IMAGE|all [--group G] [--image I] [--offset X,Y | --shift DX,DY] -o OUT\n"
    "      [--allow-repeat]\n"
    "  flip FILE GROUP IMAGE|all --horizontal|--vertical -o OUT [--quality Q] [--jobs N]\n"
    "  sort FILE -o OUT\n"
    "  move FILE GROUP IMAGE --before GROUP IMAGE | --to-end -o OUT\n"
    "      Also write a new .dat file, untouched records byte for byte. set gives\n"
    "      the image (IMAGE all: every image of the group) a new group, image\n"
    "      number (one image only) or drawing offsets, set or shifted; flip\n"
    "      mirrors the pictures: 7, 23, 24, 25 and 25C exactly, BC3 and BC5 by\n"
    "      moving their blocks where the flipped side is a multiple of 4, others\n"
    "      encoded again; sort orders the records by group, then image;\n"
    "      move puts a record before another or at the end. A group's records\n"
    "      stay together, and a pair that would repeat another record's is refused\n"
    "      unless --allow-repeat is given.\n"
    "  export-animation FILE GROUP OUT [--fps N] [--loop N] [--placement offsets|centre]\n"
    "                   [--sheet] [--jobs N]\n"
    "      Writes the group's images, its frames in image order, as an APNG (OUT\n"
    "      ending in .png) or an animated GIF (.gif) at N frames a second (30) looping\n"
    "      N times (0, forever); each frame at its offsets on one canvas, or centred\n"
    "      when no frame has offsets. --sheet: a sprite sheet OUT.png and OUT.json.\n"
    "  import-animation FILE GROUP IN -o OUT [--encoding E] [--quality Q] [--crop] [--jobs N]\n"
    "      The group becomes the frames of IN, an APNG, a GIF, a sprite sheet's .json\n"
    "      (or its .png beside it) or a folder of numbered pictures; its old images\n"
    "      go. --crop cuts each frame to its visible pixels, its offsets kept to\n"
    "      match. E is 25C unless asked.\n"
    "\n"
    "Exit status: 0 success; 1 image not found, no decoder for the asked output,\n"
    "or an edit refused; 2 bad usage, or a file that cannot be opened, read or\n"
    "written.";

// --jobs: more threads than this only cost memory (each holds up to two
// records or a row of tiles).
constexpr unsigned kMaxJobs = 256;

// The library only reports that opening failed; unlike the viewer, the tool
// says why, so it asks the system again.
QString DescribeStatus(const QString& file, DatStatus status) {
  // The system is asked again only for this status; the others are described from the status
  // alone.
  if (status == DatStatus::OpenFailed) return DescribeOpenFailure(file);
  return Text(datfile::DatStatusText(status));
}

// A fault of the file as a whole (it cannot be opened, or the chain of records
// cannot be walked) is a file that cannot be read; a fault inside the one
// record asked for is treated as that image not being there.
int ExitStatusFor(DatStatus status) {
  // The cases listed are the faults of the whole file. A status without a case gives exit 1, so a
  // new file-wide status has to be added here or it will pass for a missing image.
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


int RunList(const Console& console, const QString& file, bool json) {
  // The result carries a status and the entries together, which is why entries can be printed
  // although the status is not Ok.
  const auto listing = datfile::ReadDatDirectory(velmora::ToFsPath(file));
  // A chain cut short still lists the records before the cut.
  if (listing.ok() || listing.status == DatStatus::TruncatedRecordHead) {
    // JSON is one compact array on one line. An archive with no records prints an empty array,
    // while a file that could not be read prints nothing here, only the message below.
    if (json) {
      QJsonArray array;
      for (const datfile::DatImageEntry& entry : listing.value) {
        // The encoding is worked out from the format number together with the colour count, the
        // size and the data length, all of them taken from the entry.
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
        // The values pass through varargs, where %u and %d need exactly unsigned and int; the
        // braces widen the smaller fields and would not compile if a field became too wide. Record
        // 3, group 5, image 100, 64 by 32, format 25 prints as 3, 5, 100, 64, 32, 25 with tabs
        // between.
        std::fprintf(console.out, "%d\t%u\t%u\t%d\t%d\t%u\n", entry.ordinal,
                     unsigned{entry.GroupId}, unsigned{entry.ImageId}, int{entry.width},
                     int{entry.height}, unsigned{entry.ImageFormat});
      }
    }
  }
  // A cut chain prints its records first and this message after them, and the exit status is still
  // 2, so a script can tell a partial list from a whole one.
  if (!listing.ok()) FileMessage(console, file, DescribeStatus(file, listing.status));
  return ExitStatusFor(listing.status);
}

int RunExport(const Console& console, const QString& file, std::uint16_t group,
              std::uint16_t image_id, const QString& target, Output output,
              datfile::DisplayMode mode) {
  // One call finds the record by its pair and reads it, so an unreadable file and a missing image
  // both come back as this one status.
  const auto image = datfile::ReadDatImage(velmora::ToFsPath(file), group, image_id);
  if (!image.ok()) {
    const QString text = DescribeStatus(file, image.status);
    // The same split as the exit status decides the wording: a fault of the one image is led by
    // its pair, a fault of the whole file is not, since the pair has nothing to do with it.
    FileMessage(console, file,
                ExitStatusFor(image.status) == kExitNoImage
                    ? PairText(group, image_id) + QStringLiteral(": ") + text
                    : text);
    return ExitStatusFor(image.status);
  }
  // export does not take --jobs, so the pool keeps its default size.
  datfile::ThreadPool pool;
  const EncodedFile result =
      WriteEncoded(EncodeFile(image.value, output, mode, pool), target, datfile::SyncMode::Sync);
  switch (result.outcome) {
    case Outcome::Written: return kExitOk;
    // A failed write is about the target and gives exit 2; a failed decode is about the source's
    // image and gives exit 1.
    case Outcome::WriteFailed:
      FileMessage(console, target, QStringLiteral("cannot write: ") + result.error);
      return kExitFailure;
    case Outcome::NoDecoder:
    case Outcome::DecodeFailed:
      FileMessage(console, file, PairText(group, image_id) + QStringLiteral(": ") + result.error);
      return kExitNoImage;
  }
  // Reached only by an outcome that has no case above, which then counts as a failure.
  return kExitFailure;
}
// export-all: the workbench's export, its outcomes printed as they are
// taken (in file order, whatever the number of threads).
int RunExportAll(const Console& console, const QString& file, const QString& folder,
                 Output output, datfile::DisplayMode mode, bool manifest, datfile::ThreadPool& pool) {
  const velmora::FileExportSource source(file);
  const DatStatus listed = source.listing_status();
  // A chain cut short goes on with the records before the cut, and the exit status is made a
  // failure further down. Any other fault ends here, before the export to the folder starts.
  if (listed != DatStatus::Ok && listed != DatStatus::TruncatedRecordHead) {
    FileMessage(console, file, DescribeStatus(file, listed));
    return ExitStatusFor(listed);
  }
  // The record numbers in the outcomes and in report.repeated are positions in this list, not the
  // ordinals that are printed. The source owns the entries and has to outlive the hooks.
  const std::vector<datfile::DatImageEntry>& entries = source.entries();
  ProgressBar progress(console, entries.size());
  velmora::ExportHooks hooks;
  // The answer is true at every step, as the tool offers no way to cancel.
  hooks.progress = [&progress](std::size_t done, std::size_t) {
    progress.Show(done);
    return true;
  };
  // The hook holds references to console, file, entries and the progress bar. That holds because
  // hooks is used only by the ExportAll call below, while all of them are still alive.
  hooks.outcome = [&](const velmora::ExportOutcome& outcome) {
    using Kind = velmora::ExportOutcome::Kind;
    const datfile::DatImageEntry& entry = entries[outcome.record];
    QString message;
    QString about = file;
    switch (outcome.kind) {
      // These leave the message empty, so the hook returns below without touching the bar or
      // printing.
      case Kind::Written:
      case Kind::Cancelled: break;
      case Kind::Skipped:
        // A record is skipped either because reading it failed, when the status has the reason, or
        // because a later step did, when the reason is in why.
        if (outcome.read_status != DatStatus::Ok) {
          message = DescribeStatus(file, outcome.read_status);
        } else {
          message = outcome.why;
        }
        // The pair is put in front only when there is something to say; otherwise an empty reason
        // would become a message of the pair alone and get past the test for empty below.
        if (!message.isEmpty()) message = PairText(entry.GroupId, entry.ImageId) + QStringLiteral(": ") + message;
        break;
      // No pair here: the fault concerns the file and not the record being read.
      case Kind::FileFault: message = DescribeStatus(file, outcome.read_status); break;
      case Kind::WriteFailed:
        // The message is about the file being written, so its name replaces the archive's.
        about = outcome.file_name;
        message = QStringLiteral("cannot write: ") + outcome.why;
        break;
    }
    if (message.isEmpty()) return;
    // The bar is taken off first, or the message would run into its line. The next progress step
    // draws it again.
    progress.Clear();
    FileMessage(console, about, message);
  };
  const velmora::ExportReport report =
      velmora::ExportAll(source, folder, {output, mode, manifest}, hooks, pool);
  progress.Clear();
  // A folder error ends the run with this one message: no repeated pairs and no summary follow.
  if (!report.folder_error.isEmpty()) {
    FileMessage(console, folder, report.folder_error);
    return kExitFailure;
  }
  // The status starts from how the export and the listing ended, and the checks below can only
  // turn it into a failure. Skipped records alone do not change it: with a whole listing and no
  // stop, 3 skipped out of 10 still exit 0 and show only in messages.
  int exit_status = report.stopped ? kExitFailure : ExitStatusFor(listed);
  if (!report.manifest_error.isEmpty()) {
    FileMessage(console, folder, QStringLiteral("cannot write manifest.json: ") + report.manifest_error);
    exit_status = kExitFailure;
  }
  // Tested apart from the manifest error and not as an alternative to it, so a run with both
  // faults reports both.
  if (!report.sync_error.isEmpty()) {
    FileMessage(console, folder, QStringLiteral("cannot write: ") + report.sync_error);
    exit_status = kExitFailure;
  }
  // Said only now, after the messages of the records that came before the cut.
  if (listed != DatStatus::Ok) FileMessage(console, file, DescribeStatus(file, listed));

  // Each inner list holds the positions of the records that share one pair; it must not be empty,
  // as front() below names the pair.
  for (const std::vector<std::size_t>& records : report.repeated) {
    QStringList where;
    for (const std::size_t k : records) {
      // The outcomes run parallel to the entries, so k fits both. With a pair at ordinals 3 and 9,
      // the line lists "record 3 in 5-100.bmp, record 9 in 5-100-r9.bmp", and a record that did
      // not reach the disk is given as skipped.
      const velmora::ExportOutcome& outcome = report.outcomes[k];
      where << (outcome.kind == velmora::ExportOutcome::Kind::Written
                    ? QStringLiteral("record %1 in %2").arg(entries[k].ordinal).arg(outcome.file_name)
                    : QStringLiteral("record %1 skipped").arg(entries[k].ordinal));
    }
    const datfile::DatImageEntry& first = entries[records.front()];
    PrintLine(console.out, PairText(first.GroupId, first.ImageId) + QStringLiteral(" repeated: ") +
                               where.join(QStringLiteral(", ")));
  }
  // Printed also after a manifest or write error, because other files may well have been written.
  PrintLine(console.out, velmora::SummaryText(report));
  return exit_status;
}

// The words must match exactly, capitals included. Without --mode the parser supplies "both", so
// nullopt means a word that was typed wrong.
std::optional<datfile::DisplayMode> ParseMode(const QString& text) {
  if (text == u"bitmap") return datfile::DisplayMode::Bitmap;
  if (text == u"mask") return datfile::DisplayMode::Mask;
  if (text == u"both") return datfile::DisplayMode::Both;
  return std::nullopt;
}

// One row of the command table. RunDatTool trusts it for the count and the options, so the
// commands can index their arguments without testing the size again.
struct CommandSyntax {
  // Compared with the first positional word, and again by name when the command is chosen.
  QString name;
  qsizetype argument_count;  // positional arguments after the command
  // Names without dashes, in every spelling: the parser reports an option as it was typed, so "o"
  // and "output" both have to be listed.
  QStringList options;       // the options that apply
  // Printed after the program's name when the number of arguments is wrong.
  QString usage;
};

const std::vector<CommandSyntax>& Commands() {
  // Built on the first call and kept for the life of the program, so the reference returned and
  // iterators into it stay valid. A new command needs a row here and also a branch in RunDatTool
  // or a name in one of the command families.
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
      {"diff", 2, {"json", "pixels"}, "diff A B [--json] [--pixels]"},
      {"find", 1, {"json", "group", "image", "encoding", "min-size"},
       "find DIR [--group G[-G2]] [--image I] [--encoding E] [--min-size N] [--json]"},
      {"set", 3, {"o", "output", "group", "image", "offset", "shift", "allow-repeat"},
       "set FILE GROUP IMAGE|all [--group G] [--image I] [--offset X,Y | --shift DX,DY] -o OUT [--allow-repeat]"},
      {"flip", 3, {"o", "output", "horizontal", "vertical", "quality", "jobs"},
       "flip FILE GROUP IMAGE|all --horizontal|--vertical -o OUT [--quality Q] [--jobs N]"},
      {"sort", 1, {"o", "output"}, "sort FILE -o OUT"},
      {"move", 3, {"o", "output", "before", "to-end"}, "move FILE GROUP IMAGE --before GROUP IMAGE | --to-end -o OUT"},
      {"export-animation", 3, {"fps", "loop", "placement", "sheet", "jobs"},
       "export-animation FILE GROUP OUT [--fps N] [--loop N] [--placement offsets|centre] [--sheet] [--jobs N]"},
      {"import-animation", 3, {"o", "output", "encoding", "quality", "crop", "jobs"},
       "import-animation FILE GROUP IN -o OUT [--encoding E] [--quality Q] [--crop] [--jobs N]"},
  };
  return commands;
}

// move's --before takes two words, GROUP IMAGE: they become one value for
// the parser, which takes one word per option.
QStringList JoinBefore(QStringList arguments) {
  // The search starts after the program name and stops where two words can no longer follow, so a
  // --before with too few words is left as it is for the later checks. The size is read anew each
  // turn because removeAt shortens the list.
  for (qsizetype k = 1; k + 2 < arguments.size(); ++k) {
    if (arguments[k] != u"--before") continue;
    // "--before 5 200 -o OUT" becomes "--before", "5 200", "-o", "OUT". Left apart, the 200 would
    // count as a further positional argument and the move would fail its argument count.
    arguments[k + 1] += u' ' + arguments[k + 2];
    arguments.removeAt(k + 2);
  }
  return arguments;
}

}  // namespace

// The order of the checks matters: help and version come before a command is asked for, the
// argument count before anything indexes positional, and the option check before values are read,
// so that an option of another command is refused and not silently ignored.
int RunDatTool(const QStringList& arguments, const Console& console) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  const QCommandLineOption help_option = parser.addHelpOption();
  const QCommandLineOption version_option = parser.addVersionOption();
  const QCommandLineOption json_option("json", "list, info, diff, find: print JSON.");
  const QCommandLineOption png_option("png", "export-all: write PNG files instead of BMP.");
  const QCommandLineOption dds_option("dds", "export-all: write DDS files instead of BMP.");
  // The last argument is the default, which value() returns when --mode is absent.
  const QCommandLineOption mode_option(
      "mode", "BMP of format 24: display mode bitmap, mask or both (the default).", "mode",
      "both");
  parser.addOptions({json_option, png_option, dds_option, mode_option});
  const QCommandLineOption encoding_option(
      "encoding", "replace, add, pack, convert, import-animation, find: 7, 23, 24, 25, 25C, BC7, BC3 or BC5.", "E");
  // Two names for one option: isSet and value find it whichever was typed.
  const QCommandLineOption output_option(
      {"o", "output"},
      "replace, add, remove, pack, convert, set, flip, sort, move, import-animation: the new .dat file.", "OUT");
  const QCommandLineOption quality_option(
      "quality", "replace, add, pack, convert, import-animation: how hard BC7, BC3 and BC5 search, fast, default or best.", "Q");
  const QCommandLineOption jobs_option(
      "jobs", "export-all: records decoded and encoded at once; replace, add, pack, convert, flip, the "
              "animation commands: threads decoding or encoding pictures (default: one per core).", "N");
  // Repeats are gathered with values() below. For the options read with value(), the last one
  // given wins.
  const QCommandLineOption group_option(
      "group", "convert: only the records of group G (repeatable); find: group G or groups G-G2; set: the new group.",
      "G");
  const QCommandLineOption image_option("image", "find: only the records of image I; set: the image's new number.", "I");
  const QCommandLineOption min_size_option("min-size", "find: pictures whose larger side is at least N.", "N");
  const QCommandLineOption pixels_option("pixels", "diff: also compare the decoded pixels of changed records.");
  const QCommandLineOption from_option("from", "convert: only the records in these encodings, e.g. 25,25C.", "LIST");
  const QCommandLineOption offset_option("offset", "add, set: where the game draws the picture, X,Y.", "X,Y");
  const QCommandLineOption shift_option("shift", "set: the drawing offsets moved by DX,DY.", "DX,DY");
  const QCommandLineOption allow_repeat_option(
      "allow-repeat", "set: write a pair that another record already has (the game finds only the first).");
  const QCommandLineOption horizontal_option("horizontal", "flip: left to right.");
  const QCommandLineOption vertical_option("vertical", "flip: top to bottom.");
  // One value with a space in it, as JoinBefore leaves it.
  const QCommandLineOption before_option("before", "move: before the record GROUP IMAGE.", "GROUP IMAGE");
  const QCommandLineOption to_end_option("to-end", "move: to the end of the file.");
  const QCommandLineOption manifest_option("manifest", "export-all: also write DIR/manifest.json.");
  parser.addOptions({output_option, encoding_option, offset_option, manifest_option, quality_option,
                     jobs_option, group_option, from_option, image_option, min_size_option, pixels_option,
                     shift_option, allow_repeat_option, horizontal_option, vertical_option, before_option,
                     to_end_option});
  // These have no parser default: an absent --fps, --loop or --placement yields an empty string,
  // which the export takes as not given. The limits in this text are typed by hand and must follow
  // those the export checks.
  const QCommandLineOption fps_option("fps", "export-animation: frames a second, 1 to 100 (default 30).", "N");
  const QCommandLineOption loop_option("loop", "export-animation: times to play, 0 forever (the default).", "N");
  const QCommandLineOption placement_option(
      "placement", "export-animation: frames at their offsets or centred (default: offsets when any frame has one).",
      "offsets|centre");
  const QCommandLineOption sheet_option("sheet", "export-animation: a sprite sheet OUT.png with OUT.json.");
  const QCommandLineOption crop_option("crop", "import-animation: each frame cut to its visible pixels.");
  parser.addOptions({fps_option, loop_option, placement_option, sheet_option, crop_option});
  // Serves the help text only; the real number of arguments is checked against the table.
  parser.addPositionalArgument("command", "one of the commands above, and its arguments.",
                               "COMMAND ARGUMENTS...");

  // parse() returns on a bad option, where process() would print and end the program itself. That
  // keeps errors on the given console and the exit status in the caller's hands, but leaves help
  // and version to be handled here.
  if (!parser.parse(JoinBefore(arguments))) return UsageError(console, parser.errorText());
  // addHelpOption also registers --help-all, which the option it returns does not cover, so it is
  // asked for by name.
  if (parser.isSet(help_option) || parser.isSet(QStringLiteral("help-all"))) {
    std::fputs(parser.helpText().toLocal8Bit().constData(), console.out);
    return kExitOk;
  }
  if (parser.isSet(version_option)) {
    PrintLine(console.out, QCoreApplication::applicationName() + u' ' +
                               QCoreApplication::applicationVersion());
    return kExitOk;
  }

  // The program name is already gone, so the command is at 0 and its arguments start at 1.
  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) return UsageError(console, QStringLiteral("no command given"));
  const auto& commands = Commands();
  const auto command = std::find_if(commands.begin(), commands.end(), [&](const CommandSyntax& c) {
    return c.name == positional.first();
  });
  if (command == commands.end()) {
    return UsageError(console, QStringLiteral("unknown command '%1'").arg(positional.first()));
  }
  // The 1 is for the command word: export takes 4 arguments, so 5 words. The count must match
  // exactly, which is what makes positional[4] valid for export further down.
  if (positional.size() != command->argument_count + 1) {
    return UsageError(console, QStringLiteral("usage: velmora-dat ") + command->usage);
  }
  // The parser knows the options of all commands together, so it accepts "sort FILE --json"; this
  // loop is what refuses it.
  for (const QString& option : parser.optionNames()) {
    if (!command->options.contains(option)) {
      return UsageError(console, QStringLiteral("--%1 does not apply to %2").arg(option, command->name));
    }
  }
  // Read for every command, which does no harm: where --mode does not apply it was refused above,
  // and the default always parses.
  const std::optional<datfile::DisplayMode> mode = ParseMode(parser.value(mode_option));
  if (!mode) {
    return UsageError(console, QStringLiteral("unknown mode '%1': bitmap, mask or both")
                                   .arg(parser.value(mode_option)));
  }

  unsigned jobs = 0;  // one per core
  if (parser.isSet(jobs_option)) {
    bool ok = false;
    jobs = parser.value(jobs_option).toUInt(&ok);
    // 0 is kept for "not given", so typing it is refused, as are "-1", "abc" and 257.
    if (!ok || jobs == 0 || jobs > kMaxJobs) {
      return UsageError(console, QStringLiteral("--jobs takes a whole number from 1 to %1, not '%2'")
                                     .arg(kMaxJobs)
                                     .arg(parser.value(jobs_option)));
    }
  }

  // Every command's options that it checked above; each takes its own.
  const EditOptions options{parser.isSet(json_option),       parser.value(output_option),
                            parser.value(encoding_option),   parser.value(offset_option),
                            parser.value(quality_option),    jobs,
                            parser.values(group_option),     parser.value(from_option),
                            parser.value(image_option),      parser.value(shift_option),
                            parser.isSet(allow_repeat_option), parser.isSet(horizontal_option),
                            parser.isSet(vertical_option),   parser.value(before_option),
                            parser.isSet(to_end_option)};
  // Each family gets positional whole, command word included, and picks its own command from it.
  // Record commands are asked first, so one of those names would win over an edit command of the
  // same name.
  if (IsEditCommand(command->name) || IsRecordCommand(command->name)) {
    return IsRecordCommand(command->name) ? RunRecordCommand(console, positional, options)
                                          : RunEditCommand(console, positional, options);
  }
  // An option that was not given goes in as a null string, and an absent --group as an empty list.
  if (IsInstallCommand(command->name)) {
    return RunInstallCommand(console, positional,
                             {parser.isSet(json_option), parser.isSet(pixels_option),
                              parser.values(group_option),
                              parser.isSet(image_option) ? parser.value(image_option) : QString(),
                              parser.isSet(encoding_option) ? parser.value(encoding_option) : QString(),
                              parser.isSet(min_size_option) ? parser.value(min_size_option) : QString()});
  }
  if (IsAnimationCommand(command->name)) {
    // The braces fill AnimationCommandOptions in the order of its fields. The first three are all
    // strings, so swapping two of them would still compile and send one option's value to another.
    return RunAnimationCommand(
        console, positional,
        {parser.value(fps_option), parser.value(loop_option), parser.value(placement_option),
         parser.isSet(sheet_option), parser.isSet(crop_option), options});
  }
  // Only list, export-all and export come this far, and each has its file as the first argument.
  const QString& file = positional[1];
  if (command->name == u"list") return RunList(console, file, parser.isSet(json_option));
  if (command->name == u"export-all") {
    // The table allows both options for this command, so that they exclude each other has to be
    // checked here.
    if (parser.isSet(png_option) && parser.isSet(dds_option)) {
      return UsageError(console, QStringLiteral("export-all takes --png or --dds, not both"));
    }
    // With neither option the files are BMP.
    const Output output = parser.isSet(png_option)   ? Output::Png
                          : parser.isSet(dds_option) ? Output::Dds
                                                     : Output::Bmp;
    // Made once the options are settled, and lent by reference to the export, which has finished
    // with it when this block ends.
    datfile::ThreadPool pool(jobs);
    return RunExportAll(console, file, positional[2], output, *mode, parser.isSet(manifest_option), pool);
  }

  // What is left is export. A command with a row in the table but no branch above would also land
  // here and be read as GROUP, IMAGE and OUT, possibly past the end of its arguments.
  const std::optional<std::uint16_t> group = ParseId(positional[2]);
  const std::optional<std::uint16_t> image = ParseId(positional[3]);
  if (!group || !image) {
    return UsageError(console, QStringLiteral("GROUP and IMAGE must be numbers from 0 to 65535, not '%1' '%2'")
                                   .arg(positional[2], positional[3]));
  }
  const QString& target = positional[4];
  // The ending of OUT alone picks the format; export has no option for it. An unknown ending is
  // refused before the archive is opened.
  const std::optional<Output> output = OutputOfName(target);
  if (!output) return UsageError(console, QStringLiteral("OUT must end in .bmp, .png or .dds: ") + target);
  return RunExport(console, file, *group, *image, target, *output, *mode);
}

}  // namespace dattool
