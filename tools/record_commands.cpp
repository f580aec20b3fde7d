/*
 * Carries out set, flip, sort and move, each of which writes a changed copy of an archive to the
 * output path. The commands share one path: check the arguments, load the archive, turn GROUP and
 * IMAGE into record indexes, record the change in a DatEditPlan, and hand the plan and the loaded
 * source to WriteArchive. Arguments come first so that a usage error costs no file access. Indexes
 * refer to positions in the loaded layout throughout, even when the plan reorders the records. A
 * success line is printed only once WriteArchive has returned kExitOk.
 */
#include "tools/record_commands.h"

#include <memory>
#include <optional>
#include <vector>

#include "datfile/byte_source.h"
#include "datfile/dat_edit.h"
#include "datfile/flip.h"
#include "tools/edit_support.h"
#include "tools/messages.h"
#include "workbench/host_path.h"
#include "workbench/record_edits.h"

namespace dattool {
namespace {

// Entry k describes record k of the layout. The indexes from Select and the orders worked out by
// the workbench depend on this match, so no record may be skipped here.
std::vector<datfile::HeadFields> FieldsOf(const datfile::DatArchiveLayout& layout) {
  std::vector<datfile::HeadFields> fields;
  fields.reserve(layout.records.size());
  for (const datfile::DatArchiveRecord& record : layout.records) fields.push_back(datfile::HeadFieldsOf(record.head));
  return fields;
}

// GROUP and IMAGE (or the word all) as given: the records they name.
struct Selection {
  std::uint16_t group = 0;
  std::optional<std::uint16_t> image;  // nothing for all
  QString name;                        // for messages: "group 3 image 1", "group 3"
};

std::optional<Selection> ParseSelection(const Console& console, const QString& group_text,
                                        const QString& image_text, bool all_allowed) {
  // "all" needs its own flag, because an empty image is otherwise the sign of a bad number. Where
  // all_allowed is false, as for move, the word goes to ParseId like any other text and is refused
  // there.
  const std::optional<std::uint16_t> group = ParseId(group_text);
  const bool all = all_allowed && image_text == u"all";
  const std::optional<std::uint16_t> image = all ? std::nullopt : ParseId(image_text);
  if (!group || (!all && !image)) {
    UsageError(console, QStringLiteral("GROUP and IMAGE must be numbers from 0 to 65535%1, not '%2' '%3'")
                            .arg(all_allowed ? QStringLiteral(" (IMAGE may be all)") : QString(), group_text, image_text));
    return std::nullopt;
  }
  return Selection{*group, image,
                   image ? PairText(*group, *image) : QStringLiteral("group %1").arg(*group)};
}

// The records selected: the first record of the pair (as a lookup finds
// it), or every record of the group. Nothing after a message when there is
// none.
std::optional<std::vector<std::size_t>> Select(const Console& console, const QString& file,
                                               const datfile::DatArchiveLayout& layout, const Selection& selection) {
  // With records (3,1), (3,2), (3,1), the pair 3 1 selects index 0 alone, and all of group 3
  // selects 0, 1 and 2. Indexes come out in ascending order, and a returned list has at least one
  // entry, which RunMove relies on when it calls front().
  std::vector<std::size_t> chosen;
  for (std::size_t k = 0; k < layout.records.size(); ++k) {
    const datfile::DatFullRecordHead& head = layout.records[k].head;
    if (head.GroupId != selection.group || (selection.image && head.ImageId != *selection.image)) continue;
    chosen.push_back(k);
    if (selection.image) break;
  }
  if (chosen.empty()) {
    FileMessage(console, file, selection.name + QStringLiteral(": no such record"));
    return std::nullopt;
  }
  return chosen;
}

QString Records(std::size_t count) {
  return count == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(count);
}

// set FILE GROUP IMAGE|all [--group G] [--image I] [--offset X,Y | --shift
// DX,DY] [--allow-repeat] -o OUT.
int RunSet(const Console& console, const QStringList& positional, const EditOptions& options) {
  // Everything the options can get wrong is settled before LoadArchive. The change starts out
  // empty, and only the options given fill it in, so a property left unset in it means that
  // nothing was asked for it.
  const QString& file = positional[1];
  const std::optional<Selection> selection = ParseSelection(console, positional[2], positional[3], true);
  if (!selection) return kExitFailure;
  if (options.output.isEmpty()) return UsageError(console, QStringLiteral("set needs -o OUT"));
  velmora::PropertyChange change;
  if (options.groups.size() > 1) return UsageError(console, QStringLiteral("set takes one --group"));
  if (!options.groups.isEmpty()) {
    change.group = ParseId(options.groups.front());
    if (!change.group) {
      return UsageError(console, QStringLiteral("--group takes a number from 0 to 65535, not '%1'").arg(options.groups.front()));
    }
  }
  if (!options.image.isEmpty()) {
    // With all, one new number would be given to every image of the group.
    if (!selection->image) {
      return UsageError(console, QStringLiteral("--image renumbers one image: name it rather than all"));
    }
    change.image = ParseId(options.image);
    if (!change.image) {
      return UsageError(console, QStringLiteral("--image takes a number from 0 to 65535, not '%1'").arg(options.image));
    }
  }
  if (!options.offset.isEmpty() && !options.shift.isEmpty()) {
    return UsageError(console, QStringLiteral("set takes --offset or --shift, not both"));
  }
  // Both options take the same X,Y text and share one parser. From here on only the kind stored in
  // change.x and change.y tells a shift from a fixed offset, and offset_text stays empty when
  // neither was given.
  const bool shift = !options.shift.isEmpty();
  const QString& offset_text = shift ? options.shift : options.offset;
  if (!offset_text.isEmpty()) {
    const auto offset = ParseOffset(offset_text);
    if (!offset) {
      return UsageError(console, QStringLiteral("--%1 takes X,Y, not '%2'").arg(QLatin1String(shift ? "shift" : "offset"), offset_text));
    }
    const auto kind = shift ? velmora::OffsetChange::Kind::Shift : velmora::OffsetChange::Kind::Set;
    change.x = {kind, offset->first};
    change.y = {kind, offset->second};
  }
  // Without this, a command with no change in it would go on to write a plain copy and report
  // success.
  if (!change.group && !change.image && offset_text.isEmpty()) {
    return UsageError(console, QStringLiteral("set needs --group, --image, --offset or --shift"));
  }

  std::optional<LoadedArchive> loaded = LoadArchive(console, file, true);
  if (!loaded) return kExitFailure;
  const std::optional<std::vector<std::size_t>> chosen = Select(console, file, loaded->layout.value, *selection);
  // Select has already named the missing record, so only the status is left to return.
  if (!chosen) return kExitNoImage;
  // The workbench gets the fields of all records, not just the chosen ones, and the chosen indexes
  // beside them, so the new numbers can be judged against the rest of the archive.
  const velmora::PropertyEdit edit =
      velmora::EditProperties(FieldsOf(loaded->layout.value), *chosen, change, options.allow_repeat);
  if (!edit.error.isEmpty()) {
    // The hint is added only when edit.repeat is set; for other errors --allow-repeat would be no
    // help.
    FileMessage(console, file, edit.error + (edit.repeat ? QStringLiteral(" (--allow-repeat writes it anyway)") : QString()));
    return kExitNoImage;
  }
  datfile::DatEditPlan plan(loaded->layout.value);
  // Each head is set by its index in the loaded layout. An empty order means that the records keep
  // their places, so Reorder is left out.
  for (const auto& [index, fields] : edit.heads) plan.SetHead(index, fields);
  if (!edit.order.empty()) plan.Reorder(edit.order);
  // The source is handed over here, so nothing after this line may read through loaded->source.
  const int status = WriteArchive(console, options.output, std::move(loaded->source), plan);
  if (status == kExitOk) {
    PrintLine(console.out, QStringLiteral("set %1 of %2").arg(Records(edit.heads.size()), selection->name));
  }
  return status;
}

// flip FILE GROUP IMAGE|all --horizontal|--vertical -o OUT [--quality Q]
// [--jobs N]: each record flipped when the writer reaches it, one in memory
// at a time.
int RunFlip(const Console& console, const QStringList& positional, const EditOptions& options) {
  const QString& file = positional[1];
  const std::optional<Selection> selection = ParseSelection(console, positional[2], positional[3], true);
  if (!selection) return kExitFailure;
  if (options.output.isEmpty()) return UsageError(console, QStringLiteral("flip needs -o OUT"));
  // Equal means neither or both were given; exactly one direction passes.
  if (options.horizontal == options.vertical) {
    return UsageError(console, QStringLiteral("flip takes --horizontal or --vertical"));
  }
  const std::optional<BlockSettings> blocks = ParseBlockSettings(console, options);
  if (!blocks) return kExitFailure;
  const auto direction = options.horizontal ? datfile::FlipDirection::Horizontal : datfile::FlipDirection::Vertical;

  std::optional<LoadedArchive> loaded = LoadArchive(console, file, true);
  if (!loaded) return kExitFailure;
  const datfile::DatArchiveLayout& layout = loaded->layout.value;
  const std::optional<std::vector<std::size_t>> chosen = Select(console, file, layout, *selection);
  if (!chosen) return kExitNoImage;
  // What cannot be flipped is known from the heads, before anything is
  // written.
  for (const std::size_t k : *chosen) {
    // One record with an encoding that cannot be flipped stops the whole command, even under all,
    // so no output is started that would have to be given up halfway.
    const datfile::DatFullRecordHead& head = layout.records[k].head;
    if (const auto support = datfile::FlipSupport(EncodingOfHead(head)); support != datfile::FlipStatus::Ok) {
      FileMessage(console, file, PairText(head.GroupId, head.ImageId) + QStringLiteral(": ") +
                                     Text(datfile::FlipStatusText(support)));
      return kExitNoImage;
    }
  }
  // The makers read their records through a source of their own: the
  // writer's is the writer's.
  std::shared_ptr<datfile::ByteSource> reader = datfile::OpenFileSource(velmora::ToFsPath(file));
  if (!reader) {
    FileMessage(console, file, DescribeOpenFailure(file));
    return kExitFailure;
  }
  // The makers run later, while WriteArchive works through the plan, and each holds copies of
  // these pointers. Sharing gives them one thread pool, one list of methods and one exit status,
  // which this function reads once the writing is over.
  auto pool = std::make_shared<datfile::ThreadPool>(blocks->jobs);
  auto methods = std::make_shared<std::vector<datfile::FlipMethod>>();
  auto maker_exit = std::make_shared<int>(kExitOk);
  datfile::DatEditPlan plan(layout);
  for (const std::size_t k : *chosen) {
    // A copy, so that the maker carries its own record and does not refer to a loop variable that
    // is gone by the time it runs. The console is captured by reference, which holds because the
    // makers are called before RunFlip returns.
    const datfile::DatArchiveRecord record = layout.records[k];
    plan.Replace(k, [&console, file, reader, pool, methods, maker_exit, record, direction,
                     quality = blocks->quality]() -> datfile::MadeRecord {
      const QString pair = PairText(record.head.GroupId, record.head.ImageId);
      const std::optional<std::vector<std::uint8_t>> bytes = ReadRecord(*reader, record);
      // A failing maker prints the message itself, while it still knows the pair, and notes the
      // exit status. It also returns the reason as text, which tells the writer that there are no
      // bytes to write.
      if (!bytes) {
        *maker_exit = kExitFailure;
        FileMessage(console, file, pair + QStringLiteral(": cannot be read"));
        return {{}, "cannot be read"};
      }
      datfile::FlippedRecord flipped = datfile::FlipRecord(*bytes, direction, quality, *pool);
      if (flipped.status != datfile::FlipStatus::Ok) {
        *maker_exit = kExitNoImage;
        // For a failed decode the decoder's own status says more than the general flip status.
        const std::string_view why = flipped.status == datfile::FlipStatus::DecodeFailed
                                         ? datfile::DatStatusText(flipped.decode_status)
                                         : datfile::FlipStatusText(flipped.status);
        FileMessage(console, file, pair + QStringLiteral(": ") + Text(why));
        return {{}, std::string(why)};
      }
      // Added only after a successful flip, so the length of the list is also the number of
      // records reported at the end.
      methods->push_back(flipped.method);
      return {std::move(flipped.bytes), {}};
    });
  }
  const int status = WriteArchive(console, options.output, std::move(loaded->source), plan);
  // Looked at before the writer's status, because the maker knows the cause: a record that could
  // not be read gives kExitFailure, one that could not be flipped gives kExitNoImage.
  if (*maker_exit != kExitOk) return *maker_exit;
  if (status == kExitOk) {
    PrintLine(console.out, QStringLiteral("flipped %1 of %2 %3 (%4)")
                               .arg(Records(methods->size()), selection->name, velmora::DirectionText(direction),
                                    velmora::FlipMethodsText(*methods)));
  }
  return status;
}

// sort FILE -o OUT.
int RunSort(const Console& console, const QString& file, const EditOptions& options) {
  if (options.output.isEmpty()) return UsageError(console, QStringLiteral("sort needs -o OUT"));
  std::optional<LoadedArchive> loaded = LoadArchive(console, file, true);
  if (!loaded) return kExitFailure;
  // The order is worked out from the heads alone; no pixel data is needed to sort.
  const velmora::OrderEdit sorted = velmora::SortOrder(FieldsOf(loaded->layout.value));
  if (!sorted.error.isEmpty()) {
    FileMessage(console, file, sorted.error);
    return kExitNoImage;
  }
  datfile::DatEditPlan plan(loaded->layout.value);
  std::size_t moved = 0;
  // Counts the positions that hold a different record than before, not the fewest moves that would
  // sort the file. The order 2, 0, 1 counts as 3, and 0, 2, 1 as 2. An empty order leaves the
  // count at 0, which selects the "were in order" message.
  for (std::size_t k = 0; k < sorted.order.size(); ++k) moved += sorted.order[k] != k ? 1 : 0;
  // With nothing to reorder the plan stays empty, and the output is still written, so a script
  // finds OUT either way.
  if (!sorted.order.empty()) plan.Reorder(sorted.order);
  const int status = WriteArchive(console, options.output, std::move(loaded->source), plan);
  if (status == kExitOk) {
    PrintLine(console.out, moved == 0 ? QStringLiteral("sorted: the records were in order")
                                      : QStringLiteral("sorted: %1 in new places").arg(Records(moved)));
  }
  return status;
}

// move FILE GROUP IMAGE --before GROUP IMAGE | --to-end -o OUT.
int RunMove(const Console& console, const QStringList& positional, const EditOptions& options) {
  const QString& file = positional[1];
  // The false refuses all: a move concerns a single record.
  const std::optional<Selection> selection = ParseSelection(console, positional[2], positional[3], false);
  if (!selection) return kExitFailure;
  if (options.output.isEmpty()) return UsageError(console, QStringLiteral("move needs -o OUT"));
  // True when both or neither are given. With --to-end alone the left side is true and the right
  // side false, so the command goes on; with neither, both sides are true.
  if (options.before.isEmpty() == !options.to_end) {
    return UsageError(console, QStringLiteral("move takes --before GROUP IMAGE or --to-end"));
  }
  std::optional<Selection> before;
  if (!options.before.isEmpty()) {
    // GROUP and IMAGE arrive as one string, such as "3 1". Skipping empty parts lets repeated
    // spaces through, while one or three words are refused.
    const QStringList words = options.before.split(u' ', Qt::SkipEmptyParts);
    if (words.size() != 2) {
      return UsageError(console, QStringLiteral("--before takes GROUP IMAGE, not '%1'").arg(options.before));
    }
    before = ParseSelection(console, words[0], words[1], false);
    if (!before) return kExitFailure;
  }

  std::optional<LoadedArchive> loaded = LoadArchive(console, file, true);
  if (!loaded) return kExitFailure;
  const datfile::DatArchiveLayout& layout = loaded->layout.value;
  const std::optional<std::vector<std::size_t>> from = Select(console, file, layout, *selection);
  if (!from) return kExitNoImage;
  // Left empty for --to-end: MoveBefore then gets no target index.
  std::optional<std::size_t> to;
  if (before) {
    const std::optional<std::vector<std::size_t>> found = Select(console, file, layout, *before);
    if (!found) return kExitNoImage;
    to = found->front();
  }
  // Both indexes are positions before the move. If the pair occurs more than once, the first
  // occurrence is the one moved, and likewise the first occurrence of the target is the one it
  // goes before.
  const velmora::OrderEdit moved = velmora::MoveBefore(FieldsOf(layout), from->front(), to);
  if (!moved.error.isEmpty()) {
    FileMessage(console, file, selection->name + QStringLiteral(": ") + moved.error);
    return kExitNoImage;
  }
  datfile::DatEditPlan plan(layout);
  // An empty order leaves the plan without changes, as in RunSort, and the file is written all the
  // same.
  if (!moved.order.empty()) plan.Reorder(moved.order);
  const int status = WriteArchive(console, options.output, std::move(loaded->source), plan);
  if (status == kExitOk) {
    PrintLine(console.out, QStringLiteral("moved %1 %2").arg(selection->name,
                                                           before ? QStringLiteral("before ") + before->name
                                                                  : QStringLiteral("to the end")));
  }
  return status;
}

}  // namespace

// This list and the branches of RunRecordCommand must agree: a name added only here would be run
// as move, the last case there.
bool IsRecordCommand(const QString& name) {
  return name == u"set" || name == u"flip" || name == u"sort" || name == u"move";
}

int RunRecordCommand(const Console& console, const QStringList& positional, const EditOptions& options) {
  // The arguments are read by position without a check, so their count must be verified by the
  // caller: sort needs one after the command name, the others three.
  const QString& command = positional[0];
  if (command == u"set") return RunSet(console, positional, options);
  if (command == u"flip") return RunFlip(console, positional, options);
  if (command == u"sort") return RunSort(console, positional[1], options);
  return RunMove(console, positional, options);
}

}  // namespace dattool
