/*
 * Runs the commands that inspect a .dat file or write a new one, and holds the loading, option
 * parsing and write reporting they share with convert. RunEditCommand picks the command by name.
 * An edit parses its options, loads the archive's heads, builds a plan on that layout, changes at
 * most one record in it, then gives the source and the plan to the writer. Source and layout
 * travel together until that write, which takes the source over. Failures are printed where they
 * are found, and callers just pass on the exit status.
 */
#include "tools/edit_commands.h"

#include <memory>
#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "datfile/dat_archive.h"
#include "datfile/dat_edit.h"
#include "datfile/limits.h"
#include "tools/convert_command.h"
#include "tools/edit_support.h"
#include "tools/messages.h"
#include "workbench/pack.h"
#include "workbench/host_path.h"

namespace dattool {
namespace {

using datfile::DatArchiveLayout;
using datfile::DatStatus;
using datfile::ImageEncoding;

// Turns a status into message text. Opening failures are described from the file itself, and
// ImageTooLarge is reworded because here it stands for the size of the whole file, as OpenArchive
// sets it.
QString DescribeReadFailure(const QString& file, DatStatus status) {
  if (status == DatStatus::OpenFailed) return DescribeOpenFailure(file);
  if (status == DatStatus::ImageTooLarge) return QStringLiteral("too large to be a .dat file");
  return Text(datfile::DatStatusText(status));
}


// The file opened for its heads, or nothing after the message: it cannot be
// opened, or is larger than any .dat file can be.
std::unique_ptr<datfile::ByteSource> OpenArchive(const Console& console, const QString& file) {
  std::unique_ptr<datfile::ByteSource> source = datfile::OpenFileSource(velmora::ToFsPath(file));
  // The null test comes first because the size can be asked only of a source that opened. A file
  // of exactly kMaxArchiveFileSize bytes is still accepted; one byte more is refused.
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

// Opens the file, then reads its layout from the open source. The source is returned with the
// layout because the later steps of an edit still read records through it.
std::optional<LoadedArchive> LoadArchive(const Console& console, const QString& file,
                                         bool need_walk) {
  LoadedArchive loaded{OpenArchive(console, file), {}};
  if (!loaded.source) return std::nullopt;
  loaded.layout = datfile::ReadDatArchive(*loaded.source);
  // A failed read ends the command whatever need_walk says, as the layout then reflects a disk
  // error and not the file's content.
  if (loaded.layout.status == DatStatus::ReadFailed) {
    FileMessage(console, file, DescribeReadFailure(file, loaded.layout.status));
    return std::nullopt;
  }
  // Without a full header there is nothing to show, so even info stops here. Other damage stops
  // just the callers that pass need_walk; info goes on with the records reached and reports the
  // status at its end.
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


namespace {

// --- info ---------------------------------------------------------------------

int RunInfo(const Console& console, const QString& file, bool json) {
  // need_walk is false, so a damaged chain still gives a layout to print.
  const std::optional<LoadedArchive> loaded = LoadArchive(console, file, false);
  if (!loaded) return kExitFailure;
  const DatArchiveLayout& layout = loaded->layout.value;
  const datfile::DatFileHeader& header = layout.header;
  // Written as hex text padded with zeros to 16 digits, so a value of 26 appears as
  // 0x000000000000001a.
  const QString magic = QStringLiteral("0x%1").arg(static_cast<qulonglong>(header.magic), 16, 16, QLatin1Char('0'));

  if (json) {
    QJsonArray groups;
    for (const datfile::DatGroupRecord& group : layout.groups) {
      // The cast gives the id as an unsigned 16-bit number, the range GROUP is given in on the
      // command line; a stored -1 would show as 65535.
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
      // Ordinals start at 1, so the record at index 0 of the layout is ordinal 1. The raw format
      // number is given beside the encoding name derived from the head; the plain text output has
      // just the name.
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
    // QJsonObject keeps its keys sorted, so they are printed in that order and not in the one
    // written here.
    const QJsonObject object{{"magic", magic},
                             {"version", header.version},
                             {"groupCount", header.GroupCount},
                             {"imageCount", header.ImageCount},
                             {"dataSize", header.DataSize},
                             {"paletteTotal", header.PaletteTotal},
                             {"dataOffset", header.DataOffset},
                             {"groups", groups},
                             {"records", records}};
    // The byte array from toJson is a temporary that lives until the end of this statement, which
    // is long enough for fprintf to read its pointer.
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
      // Fields are separated by tabs and led by the word "group" or "record", so a script can tell
      // the two kinds of line apart and split them without parsing the header line.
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
    // The message goes to err and the status is 2, even though the output above was printed; a
    // caller has to look at the status to know that the list is incomplete.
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
  // Uses OpenArchive and not LoadArchive, which would refuse a file with a broken chain before its
  // findings could be listed.
  const std::unique_ptr<datfile::ByteSource> source = OpenArchive(console, file);
  if (!source) return kExitFailure;
  // Tested before the layout is read, so a file too short for a header gets one plain message and
  // status 2 in place of a list of findings.
  if (source->size() < datfile::kFileHeaderSize) {
    FileMessage(console, file, QStringLiteral("not a .dat file: shorter than the 34-byte header"));
    return kExitFailure;
  }
  const auto read = datfile::ReadDatArchive(*source);
  // Of the layout statuses, this one alone is turned away here; the others go on to
  // CheckDatArchive with whatever was read.
  if (read.status == DatStatus::ReadFailed) {
    FileMessage(console, file, DescribeReadFailure(file, read.status));
    return kExitFailure;
  }
  int errors = 0;
  int warnings = 0;
  for (const datfile::DatFinding& finding : datfile::CheckDatArchive(read)) {
    const bool error = finding.kind == datfile::DatFinding::Kind::Error;
    (error ? errors : warnings) += 1;
    PrintLine(console.out, file + (error ? QStringLiteral(": error: ") : QStringLiteral(": warning: ")) +
                               Text(finding.text));
  }
  PrintLine(console.out, QStringLiteral("%1: %2 errors, %3 warnings").arg(file).arg(errors).arg(warnings));
  // A file with 0 errors and 3 warnings gives 0; one with a single error gives 1.
  return errors == 0 ? kExitOk : kExitNoImage;
}

// --- encoding new records -----------------------------------------------------

}  // namespace


// Each accepted word sets quality, so a value still empty after the three tests means an unknown
// word. The comparison is case-sensitive: "best" is taken, "Best" is refused. The job count is
// passed on unchanged.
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

// Has three outcomes: no option gives ok with no encoding, a known name gives ok with its
// encoding, and an unknown name gives not ok. Callers must test ok first, because an empty
// encoding by itself also means that none was asked for. Whether the encoding can be written is
// left to the caller.
AskedEncoding ParseAskedEncoding(const Console& console, const EditOptions& options) {
  if (options.encoding.isEmpty()) return {};
  const std::optional<ImageEncoding> encoding = ParseEncoding(options.encoding);
  if (!encoding) {
    UsageError(console, QStringLiteral("unknown encoding '%1': %2")
                             .arg(options.encoding, QString::fromLatin1(kWritableEncodings)));
    return {false, std::nullopt};
  }
  return {true, encoding};
}


// --- writing the new file -------------------------------------------------------

// Streams the plan's file to out. A failure of the plan is exit 1 (and, for
// a record its maker could not make, the maker's own message has been
// printed); a failure to read or write is exit 2. Either way out is as it
// was.
int WriteArchive(const Console& console, const QString& out,
                 std::unique_ptr<datfile::ByteSource> source, const datfile::DatEditPlan& plan) {
  // Takes ownership of the source, so a caller must have finished reading records through its own
  // pointer. The plan is borrowed for the length of the call.
  return ReportWrite(console, out, datfile::WriteDatArchive(std::move(source), plan, velmora::ToFsPath(out)));
}

// Looks at the plan's status before the file's, since the file result is of interest only once the
// plan has succeeded. Convert and pack call this directly because their writes are made elsewhere
// and come back inside a report.
int ReportWrite(const Console& console, const QString& out, const datfile::DatWriteResult& written) {
  // Returns without a message, as the maker of the record has already printed its own and a second
  // one would repeat the failure.
  if (written.status == datfile::ArchiveWriteStatus::RecordNotMade) return kExitNoImage;
  if (written.status != datfile::ArchiveWriteStatus::Ok) {
    FileMessage(console, out, QStringLiteral("not written: ") +
                                  Text(datfile::ArchiveWriteStatusText(written.status)));
    // A file that changed under the edit could not be read as it was.
    return written.status == datfile::ArchiveWriteStatus::SourceChanged ? kExitFailure : kExitNoImage;
  }
  // The plan went through, so what is left is a failure of the output file itself, which counts as
  // status 2.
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
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(record.size));
  // A short read is treated as a failure, so a caller does not receive a record padded with the
  // zeros the vector was filled with.
  if (source.ReadAt(record.offset, bytes.data(), bytes.size()) != record.size) return std::nullopt;
  return bytes;
}

// Both parts must be whole numbers, with spaces around them allowed: "3, -4" gives 3 and -4, while
// "3", "3," and "1,2,3" give nothing. Empty text is not an error but the pair 0,0.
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

namespace {

// replace, add and remove: FILE GROUP IMAGE [PICTURE] -o OUT.
int RunEdit(const Console& console, const QStringList& positional, const EditOptions& options) {
  // The arguments are taken by position: command, file, group, image and, for add and replace, the
  // picture. Their count must have been checked before, as nothing here tests it.
  const QString& command = positional[0];
  const QString& file = positional[1];
  const std::optional<std::uint16_t> group = ParseId(positional[2]);
  const std::optional<std::uint16_t> image = ParseId(positional[3]);
  if (!group || !image) {
    return UsageError(console, QStringLiteral("GROUP and IMAGE must be numbers from 0 to 65535, not '%1' '%2'")
                                   .arg(positional[2], positional[3]));
  }
  if (options.output.isEmpty()) return UsageError(console, command + QStringLiteral(" needs -o OUT"));
  const AskedEncoding asked_encoding = ParseAskedEncoding(console, options);
  if (!asked_encoding.ok) return kExitFailure;
  const std::optional<ImageEncoding> asked = asked_encoding.encoding;
  const auto offset = ParseOffset(options.offset);
  if (!offset) return UsageError(console, QStringLiteral("--offset takes X,Y, not '%1'").arg(options.offset));
  const std::optional<BlockSettings> blocks = ParseBlockSettings(console, options);
  if (!blocks) return kExitFailure;

  std::optional<LoadedArchive> loaded = LoadArchive(console, file, true);
  if (!loaded) return kExitFailure;
  // The plan starts as an unchanged copy of the archive; writing it without an edit gives the same
  // records again.
  datfile::DatEditPlan plan(loaded->layout.value);
  // The index of the record with this pair, or empty. Remove and replace need it, while add needs
  // it to be empty, so that the pair is not added a second time.
  const std::optional<std::size_t> at = plan.Find(*group, *image);
  const QString pair = PairText(*group, *image);

  if (command == u"remove") {
    if (!at) {
      FileMessage(console, file, pair + QStringLiteral(": no such record"));
      return kExitNoImage;
    }
    plan.Remove(*at);
    // Only the source is moved; the layout stays in loaded.
    const int status = WriteArchive(console, options.output, std::move(loaded->source), plan);
    if (status == kExitOk) PrintLine(console.out, QStringLiteral("removed ") + pair);
    return status;
  }

  if (command == u"add" && at) {
    FileMessage(console, file, pair + QStringLiteral(": already there (replace changes it)"));
    return kExitNoImage;
  }
  if (command == u"replace" && !at) {
    FileMessage(console, file, pair + QStringLiteral(": no such record (add makes one)"));
    return kExitNoImage;
  }
  const QString& picture_path = positional[4];
  // Reached once the record's presence has been settled, so a wrong GROUP or IMAGE is reported
  // without reading the picture.
  Picture picture = ReadPicture(picture_path);
  if (!picture.error.isEmpty()) {
    FileMessage(console, picture_path, picture.error);
    return kExitFailure;
  }

  datfile::ThreadPool pool(blocks->jobs);
  NewRecord record;
  if (command == u"replace") {
    const datfile::DatArchiveRecord& old_record = loaded->layout.value.records[*at];
    // The old record's bytes are offered through a callback, so they are read only if the
    // replacement asks for them. The callback uses loaded->source, which is why this has to come
    // before the source is moved into the write.
    Replacement replacement = ReplacementRecord(
        picture, old_record, [&] { return ReadRecord(*loaded->source, old_record); }, asked, *blocks, pool);
    // The plan has no edit at this point, but the file is still written so that OUT exists as
    // asked.
    if (replacement.same) {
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
    // An encoding asked for wins; otherwise DefaultEncoding chooses from the picture, with Lzma32
    // as the value passed for it to fall back on.
    const ImageEncoding encoding = asked.value_or(DefaultEncoding(picture, ImageEncoding::Lzma32));
    // An encoding the tool cannot write is still accepted when KeepsBlocks holds for the picture,
    // so both tests must fail before the command gives up.
    if (!IsWritable(encoding) && !KeepsBlocks(picture, encoding)) {
      FileMessage(console, file, pair + QStringLiteral(": ") + NotWritable(encoding));
      return kExitNoImage;
    }
    record = RecordOfPicture(picture, encoding, *group, *image, offset->first, offset->second, *blocks, pool);
  }
  // Covers both branches above, so no plan is changed with the bytes of a record that failed to
  // encode.
  if (!record.error.isEmpty()) {
    FileMessage(console, picture_path, record.error);
    return kExitNoImage;
  }
  if (command == u"replace") {
    plan.Replace(*at, std::move(record.bytes));
  } else {
    // The position comes from the plan itself, so the new record goes where the plan wants this
    // pair and not simply at the end.
    plan.Insert(plan.InsertionIndex(*group, *image), *group, *image, std::move(record.bytes));
  }
  const int status = WriteArchive(console, options.output, std::move(loaded->source), plan);
  if (status == kExitOk) {
    // The three-argument form of arg fills the places in one pass, so a percent sign inside an
    // inserted text is not taken for a place.
    PrintLine(console.out, QStringLiteral("%1 %2 as %3").arg(command == u"add" ? QStringLiteral("added") : QStringLiteral("replaced"), pair, record.report));
  }
  return status;
}

// --- pack -----------------------------------------------------------------------


// pack DIR -o OUT [--encoding E]: DIR/manifest.json as export-all --manifest
// writes it, each record encoded in its manifest encoding unless --encoding
// says otherwise, in manifest order.
int RunPack(const Console& console, const QString& folder, const EditOptions& options) {
  // The options are checked before the folder is touched; quality and jobs go along with the
  // encoding to PackFolder, which does the reading and the writing.
  if (options.output.isEmpty()) return UsageError(console, QStringLiteral("pack needs -o OUT"));
  const AskedEncoding asked_encoding = ParseAskedEncoding(console, options);
  if (!asked_encoding.ok) return kExitFailure;
  const std::optional<ImageEncoding> asked = asked_encoding.encoding;
  const std::optional<BlockSettings> blocks = ParseBlockSettings(console, options);
  if (!blocks) return kExitFailure;
  const velmora::PackReport report = velmora::PackFolder(folder, options.output, {asked, *blocks});
  using Fault = velmora::PackReport::Fault;
  // A fault comes with the path it concerns in report.where, which may differ from the folder
  // given. It is tested before report.written, which describes the write itself.
  if (report.fault != Fault::None) {
    FileMessage(console, report.where, report.why);
    // The two faults about encoding a record give 1; the remaining ones give 2, like a file that
    // cannot be read.
    return report.fault == Fault::NotWritable || report.fault == Fault::NotEncoded ? kExitNoImage : kExitFailure;
  }
  const int status = ReportWrite(console, options.output, report.written);
  if (status == kExitOk) PrintLine(console.out, QStringLiteral("%1 records packed").arg(report.records));
  return status;
}

}  // namespace

// Must list the same names that RunEditCommand handles: a name added here without a branch there
// would end up in RunEdit.
bool IsEditCommand(const QString& name) {
  return name == u"info" || name == u"check" || name == u"replace" || name == u"add" ||
         name == u"remove" || name == u"pack" || name == u"convert";
}

// Names not matched by the first four tests go to RunEdit, which tells replace, add and remove
// apart itself. Callers are expected to have asked IsEditCommand first, since an unknown name is
// not refused here.
int RunEditCommand(const Console& console, const QStringList& positional,
                   const EditOptions& options) {
  const QString& command = positional[0];
  if (command == u"info") return RunInfo(console, positional[1], options.json);
  if (command == u"check") return RunCheck(console, positional[1]);
  if (command == u"pack") return RunPack(console, positional[1], options);
  if (command == u"convert") return RunConvert(console, positional[1], options);
  return RunEdit(console, positional, options);
}

}  // namespace dattool
