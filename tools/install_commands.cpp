/*
 * Prints what the workbench finds when it compares two files or searches a folder, and turns the
 * outcome into an exit status. RunInstallCommand picks RunDiff or RunFind, and each prints either
 * JSON or tab-separated lines. RunDiff has the whole report in hand before it prints. RunFind
 * prints from callbacks while SearchInstall runs, so its JSON array is opened, separated and
 * closed by hand around that call. Messages go through FileMessage and UsageError, which keeps
 * them out of the results on console.out.
 */
#include "tools/install_commands.h"

#include <cmath>
#include <optional>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tools/messages.h"
#include "workbench/diff.h"
#include "workbench/search/install_search.h"

namespace dattool {
namespace {

using velmora::DiffEntry;
using velmora::DiffSide;

// diff's exit statuses: like cmp, 0 equal, 1 different, 2 trouble.
constexpr int kExitDifferent = 1;
// find's: like grep, 0 something found, 1 nothing.
constexpr int kExitNothingFound = 1;

// Offset and size go in as doubles, the form JSON numbers take in Qt; whole numbers stay exact up
// to 2^53.
QJsonObject SideJson(const DiffSide& side) {
  return QJsonObject{{"ordinal", side.ordinal},
                     {"width", side.head.width},
                     {"height", side.head.height},
                     {"encoding", EncodingText(side.encoding)},
                     {"offset", static_cast<double>(side.offset)},
                     {"size", static_cast<double>(side.size)},
                     {"offset_x", side.head.OffsetX},
                     {"offset_y", side.head.OffsetY}};
}

// Keys appear only when there is something to say: "a" and "b" for the sides the entry has, "what"
// for a changed entry, "pixels" when a comparison was asked for and attached. A reader of the JSON
// must test for a key before using it.
QJsonObject EntryJson(const DiffEntry& entry) {
  QJsonObject object{{"group", entry.group}, {"image", entry.image}};
  if (entry.a) object["a"] = SideJson(*entry.a);
  if (entry.b) object["b"] = SideJson(*entry.b);
  if (entry.kind == DiffEntry::Kind::Changed) object["what"] = QJsonArray::fromStringList(entry.what);
  if (entry.pixels) {
    const velmora::PixelDifference& pixels = *entry.pixels;
    if (pixels.compared) {
      // Equal pixels (a palette reordered) have no finite PSNR: null.
      object["pixels"] = QJsonObject{
          {"max_delta", pixels.max_delta},
          {"psnr", std::isfinite(pixels.psnr) ? QJsonValue(pixels.psnr) : QJsonValue()},
          {"changed_pixels", static_cast<double>(pixels.changed_pixels)}};
    } else {
      // A comparison that could not be made has "error" as its only key, so it cannot be mistaken
      // for one with a max_delta of 0.
      object["pixels"] = QJsonObject{{"error", pixels.why}};
    }
  }
  return object;
}

// "A#12 2048x1024 BC7 at 123456, 5242942 bytes, drawn at 0,0"
QString SideText(char which, const DiffSide& side) {
  // Each arg() call fills the lowest-numbered marker still left, so the calls must stay in the
  // order of %1 to %9.
  return QStringLiteral("%1#%2 %3x%4 %5 at %6, %7 bytes, drawn at %8,%9")
      .arg(QLatin1Char(which))
      .arg(side.ordinal)
      .arg(side.head.width)
      .arg(side.head.height)
      .arg(EncodingText(side.encoding))
      .arg(side.offset)
      .arg(side.size)
      .arg(side.head.OffsetX)
      .arg(side.head.OffsetY);
}

// The first three fields are fixed: kind, group, image. What follows depends on the entry, so a
// later column has no fixed position; the letter A or B at the start of a side tells which file it
// describes. The list of changes is joined with commas to stay within one tab-separated field.
QString EntryText(const DiffEntry& entry) {
  QStringList fields{velmora::DiffKindName(entry.kind), QString::number(entry.group),
                     QString::number(entry.image)};
  if (entry.a) fields << SideText('A', *entry.a);
  if (entry.b) fields << SideText('B', *entry.b);
  if (entry.kind == DiffEntry::Kind::Changed) fields << entry.what.join(u',');
  if (entry.pixels) {
    const velmora::PixelDifference& pixels = *entry.pixels;
    // "infinite" here stands for the same case as null in EntryJson. A finite value gets two
    // decimals: 41.237 prints as "41.24 dB".
    fields << (pixels.compared
                   ? QStringLiteral("max_delta %1, psnr %2, %3 changed pixels")
                         .arg(pixels.max_delta)
                         .arg(std::isfinite(pixels.psnr) ? QStringLiteral("%1 dB").arg(pixels.psnr, 0, 'f', 2)
                                                         : QStringLiteral("infinite"))
                         .arg(pixels.changed_pixels)
                   : QStringLiteral("pixels not compared: ") + pixels.why);
  }
  return fields.join(u'\t');
}

int RunDiff(const Console& console, const QString& a, const QString& b, const InstallOptions& options) {
  const velmora::DiffResult result = velmora::DiffFiles(a, b, {options.pixels, {}});
  if (result.status != datfile::DatStatus::Ok) {
    const QString& file = result.failed_file;
    // failed_file says which of the two inputs stopped the comparison. A failed open is described
    // from the path itself, since the status text alone would not say why; other failures use the
    // reader's own text.
    FileMessage(console, file,
                result.status == datfile::DatStatus::OpenFailed
                    ? velmora::DescribeOpenFailure(file)
                    : Text(datfile::DatStatusText(result.status)));
    return kExitFailure;
  }
  const velmora::DiffReport& report = result.report;
  // The JSON form is one object whose three arrays are present even when empty. The text form
  // prints the same lists in the same order without headings, because each line begins with its
  // kind.
  if (options.json) {
    const auto list = [](const std::vector<DiffEntry>& entries) {
      QJsonArray array;
      for (const DiffEntry& entry : entries) array.append(EntryJson(entry));
      return array;
    };
    const QJsonObject object{{"removed", list(report.removed)},
                             {"added", list(report.added)},
                             {"changed", list(report.changed)}};
    std::fprintf(console.out, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
  } else {
    for (const auto* entries : {&report.removed, &report.added, &report.changed}) {
      for (const DiffEntry& entry : *entries) PrintLine(console.out, EntryText(entry));
    }
  }
  return report.equal() ? kExitOk : kExitDifferent;
}

// The options as terms of the search bar's language, so that both read
// them alike; a fault is reported against the option.
std::optional<velmora::SearchFilter> FindFilter(const Console& console, const InstallOptions& options) {
  // One option as given: its name for the error message, its value, and the prefix that makes the
  // value a search term. With --min-size 1000 the parser sees "size:>=1000"; with --group 3-5 it
  // sees "group:3-5".
  struct Option {
    const char* name;
    QString value;
    const char* term;  // what the value follows in a query
  };
  std::vector<Option> given;
  for (const QString& group : options.groups) given.push_back({"--group", group, "group:"});
  // Null is taken to mean that the option was not given. An empty value that is not null still
  // goes to the parser, as a bare "image:", instead of being dropped silently.
  if (!options.image.isNull()) given.push_back({"--image", options.image, "image:"});
  if (!options.encoding.isNull()) given.push_back({"--encoding", options.encoding, "encoding:"});
  if (!options.min_size.isNull()) given.push_back({"--min-size", options.min_size, "size:>="});
  velmora::SearchFilter filter;
  // Options are parsed one at a time rather than as a single query, so that a fault can be tied to
  // the option that caused it. A value such as "3 group:7" for --image would otherwise add a group
  // term of its own, so it gets an error without reaching the parser.
  for (const Option& option : given) {
    // A space would split the value into two terms.
    const velmora::ParsedFilter parsed =
        option.value.contains(u' ')
            ? velmora::ParsedFilter{{}, velmora::FilterError{0, QStringLiteral("no spaces allowed")}}
            : velmora::ParseFilter(QLatin1String(option.term) + option.value);
    if (!parsed.ok()) {
      UsageError(console, QStringLiteral("%1 '%2': %3")
                              .arg(QLatin1String(option.name), option.value, parsed.error->message));
      return std::nullopt;
    }
    // Each parse yields a filter holding one option's terms, and the lists are appended: --group 3
    // --group 5-7 leaves two entries in groups. A new option whose term fills another list needs
    // its own line here, or it would be accepted and have no effect.
    const velmora::SearchFilter& f = parsed.filter;
    filter.groups.insert(filter.groups.end(), f.groups.begin(), f.groups.end());
    filter.images.insert(filter.images.end(), f.images.begin(), f.images.end());
    filter.encodings.insert(filter.encodings.end(), f.encodings.begin(), f.encodings.end());
    filter.sizes.insert(filter.sizes.end(), f.sizes.begin(), f.sizes.end());
  }
  return filter;
}

int RunFind(const Console& console, const QString& folder, const InstallOptions& options) {
  const std::optional<velmora::SearchFilter> filter = FindFilter(console, options);
  // FindFilter has already printed the reason. Leaving before the opening bracket is written keeps
  // the output empty on a usage error.
  if (!filter) return kExitFailure;
  // Paths printed as the folder given and the path under it, so that they
  // can be handed to the other commands as they are.
  const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
  bool folder_failed = false;
  bool first = true;
  if (options.json) std::fputs("[", console.out);
  velmora::InstallSearchHooks hooks;
  hooks.found = [&](std::vector<velmora::FoundRecord> records) {
    for (const velmora::FoundRecord& r : records) {
      const QString file = prefix + r.file;
      if (options.json) {
        const QJsonObject object{{"file", file},
                                 {"ordinal", r.entry.ordinal},
                                 {"group", r.entry.GroupId},
                                 {"image", r.entry.ImageId},
                                 {"width", r.entry.width},
                                 {"height", r.entry.height},
                                 {"encoding", EncodingText(r.encoding)}};
        // The comma goes before every object but the first. Because first lives outside the
        // callback, this also holds between two calls of it: one record from each of two files
        // gives [{...},{...}].
        std::fprintf(console.out, "%s%s", first ? "" : ",",
                     QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
      } else {
        PrintLine(console.out, QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7")
                                   .arg(file)
                                   .arg(r.entry.ordinal)
                                   .arg(r.entry.GroupId)
                                   .arg(r.entry.ImageId)
                                   .arg(r.entry.width)
                                   .arg(r.entry.height)
                                   .arg(EncodingText(r.encoding)));
      }
      first = false;
    }
    // Each file's results as soon as it is read, for a pipe too.
    std::fflush(console.out);
  };
  // An empty path means that the folder itself could not be searched, which fails the command. A
  // problem with a single file is only reported, and the exit status still follows the matches.
  hooks.problem = [&](const velmora::SearchProblem& problem) {
    if (problem.path.isEmpty()) folder_failed = true;
    FileMessage(console, problem.path.isEmpty() ? folder : prefix + problem.path, problem.text);
  };
  const velmora::InstallSearchSummary summary = velmora::SearchInstall(folder, *filter, hooks);
  // Closed before folder_failed is looked at, so that the output is a complete array even on
  // failure, "[]" if nothing was found.
  if (options.json) std::fputs("]\n", console.out);
  if (folder_failed) return kExitFailure;
  return summary.matches > 0 ? kExitOk : kExitNothingFound;
}

}  // namespace

// Callers need this check first, because RunInstallCommand takes any name other than diff as find.
bool IsInstallCommand(const QString& name) { return name == u"diff" || name == u"find"; }

int RunInstallCommand(const Console& console, const QStringList& positional,
                      const InstallOptions& options) {
  if (positional[0] == u"diff") return RunDiff(console, positional[1], positional[2], options);
  return RunFind(console, positional[1], options);
}

}  // namespace dattool
