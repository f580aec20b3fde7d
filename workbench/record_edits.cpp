/*
 * Works out edits to an archive's list of records without touching the archive: new numbers and
 * offsets, moves, sorting and flipped bytes. Callers pass the records' head fields and indices
 * into them, and get back changed heads, a new order or an error text. An order lists old indices
 * by new place, and an empty one without an error means that nothing moves. Reordering keeps one
 * shared rule, that a group's records stand next to each other, and refuses a result that breaks
 * it.
 */
#include "workbench/record_edits.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <set>

#include "datfile/dat_archive.h"
#include "datfile/encode_quality.h"

namespace velmora {
namespace {

// With the group in the high 16 bits, comparing keys orders by group and then by image: 2-5 gives
// 0x00020005, above every key of group 1.
std::uint32_t Key(const HeadFields& fields) { return std::uint32_t{fields.GroupId} << 16 | fields.ImageId; }

QString NameOf(const HeadFields& fields) { return PairName(fields.GroupId, fields.ImageId); }

std::vector<std::size_t> Identity(std::size_t count) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}

// Lays the heads out as they would stand after the move, so that SplitGroup can judge an order
// before it is applied.
std::vector<HeadFields> InOrder(std::span<const HeadFields> records, std::span<const std::size_t> order) {
  std::vector<HeadFields> out;
  out.reserve(order.size());
  for (const std::size_t k : order) out.push_back(records[k]);
  return out;
}

QString SplitText(std::uint16_t group) {
  return QStringLiteral("that would split group %1: a group's records stay together").arg(group);
}

// The order, or the group it would split; nothing when it is the file's own.
OrderEdit Checked(std::span<const HeadFields> records, std::vector<std::size_t> order) {
  // Comes before the split test, so a request that moves nothing passes even in a file whose
  // groups are already split. A real move is judged on the whole result, including splits that
  // were there before.
  if (order == Identity(records.size())) return {};
  if (const auto split = SplitGroup(InOrder(records, order))) return {{}, SplitText(*split)};
  return {std::move(order), {}};
}

std::optional<std::int32_t> Changed(std::int32_t value, const OffsetChange& change) {
  switch (change.kind) {
    case OffsetChange::Kind::Keep: return value;
    case OffsetChange::Kind::Set: return change.value;
    case OffsetChange::Kind::Shift: {
      // Added in 64 bits so that the sum cannot wrap: 2147483647 shifted by 1 becomes 2147483648
      // and is refused, not clamped.
      const std::int64_t sum = std::int64_t{value} + change.value;
      if (sum < std::numeric_limits<std::int32_t>::min() || sum > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
      }
      return static_cast<std::int32_t>(sum);
    }
  }
  return value;
}

}  // namespace

QString PairName(std::uint16_t group, std::uint16_t image) { return QStringLiteral("%1-%2").arg(group).arg(image); }

// "5" and "-5" set the offset, while "+5" and "+=5" add 5 and "-=5" takes 5 away. A lone minus has
// to mean a negative value, so subtracting needs "-=". Blank text gives a default OffsetChange.
std::optional<OffsetChange> ParseOffsetChange(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return OffsetChange{};
  OffsetChange change{OffsetChange::Kind::Set, 0};
  QString number = trimmed;
  int sign = 1;
  // The two-character forms are tested before the lone plus, which would otherwise leave "=5" of
  // "+=5" and fail to parse.
  if (trimmed.startsWith(QStringLiteral("+=")) || trimmed.startsWith(QStringLiteral("-="))) {
    change.kind = OffsetChange::Kind::Shift;
    sign = trimmed.startsWith(u'-') ? -1 : 1;
    number = trimmed.mid(2);
  } else if (trimmed.startsWith(u'+')) {
    change.kind = OffsetChange::Kind::Shift;
    number = trimmed.mid(1);
  }
  bool ok = false;
  const qlonglong value = number.trimmed().toLongLong(&ok) * sign;
  // The range is tested with the sign applied, so "-=2147483648" passes and "+=2147483648" does
  // not.
  if (!ok || value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  change.value = static_cast<std::int32_t>(value);
  return change;
}

// First computes the new heads, then refuses repeated pairs unless allow_repeat is set, and last
// finds an order if the new group numbers would split a group. The indices in edit.heads are
// places in the records as given, also when an order comes with them.
PropertyEdit EditProperties(std::span<const HeadFields> records, std::span<const std::size_t> selection,
                            const PropertyChange& change, bool allow_repeat) {
  PropertyEdit edit;
  if (change.image && selection.size() > 1) {
    edit.error = QStringLiteral("an image number belongs to one record: select one to renumber it");
    return edit;
  }
  // The full list with the changes put in, since the tests for repeats and splits must also see
  // records outside the selection.
  std::vector<HeadFields> after(records.begin(), records.end());
  std::vector<bool> renumbered(records.size(), false);
  for (const std::size_t k : selection) {
    HeadFields fields = records[k];
    if (change.group) fields.GroupId = *change.group;
    if (change.image) fields.ImageId = *change.image;
    const std::optional<std::int32_t> x = Changed(fields.OffsetX, change.x);
    const std::optional<std::int32_t> y = Changed(fields.OffsetY, change.y);
    if (!x || !y) {
      edit.error = QStringLiteral("%1: the offset would pass the 32-bit range").arg(NameOf(records[k]));
      return edit;
    }
    fields.OffsetX = *x;
    fields.OffsetY = *y;
    // A record that already has the requested values yields no edit, so setting a value twice
    // changes nothing the second time.
    if (fields == records[k]) continue;
    // Only a new pair can be refused as a repeat. Changing just the offset of a record whose pair
    // already occurs twice stays possible.
    renumbered[k] = Key(fields) != Key(records[k]);
    after[k] = fields;
    edit.heads.emplace_back(k, fields);
  }
  if (edit.heads.empty()) return edit;

  if (!allow_repeat) {
    std::map<std::uint32_t, int> holders;
    // Counting the changed list also catches selected records that meet each other: 1-5 and 2-5
    // both set to group 3 make two holders of 3-5.
    for (const HeadFields& fields : after) ++holders[Key(fields)];
    for (const auto& [k, fields] : edit.heads) {
      if (renumbered[k] && holders[Key(fields)] > 1) {
        edit.heads.clear();
        edit.error = QStringLiteral("%1 would repeat the pair of another record").arg(NameOf(fields));
        // Sets this refusal apart from the other errors; the same call with allow_repeat skips the
        // test.
        edit.repeat = true;
        return edit;
      }
    }
  }

  // Records of another group now: they stay put where their group stays
  // together, else each goes where a new record of its pair would.
  if (!SplitGroup(after)) return edit;
  // order and staying run in parallel: staying[i] is the head of record order[i]. An index found
  // in one is therefore valid in the other, as long as both get each insertion.
  std::vector<std::size_t> order;
  std::vector<std::size_t> moving;
  std::vector<datfile::DatArchiveEntry> staying;
  for (std::size_t k = 0; k < after.size(); ++k) {
    // A record with only a new image number keeps its place; only a change of group makes it move.
    const bool regrouped = after[k].GroupId != records[k].GroupId;
    (regrouped ? moving : order).push_back(k);
    if (!regrouped) staying.push_back({after[k].GroupId, after[k].ImageId, 0, {}});
  }
  for (const std::size_t k : moving) {
    // Each record placed joins staying at once, so the search for the next one takes it into
    // account. Say 1-1, 1-2, 2-5 has its first record set to group 2: order starts as 1, 2, and an
    // index of 1 makes it 1, 0, 2, which reads 1-2, 2-1, 2-5.
    const std::size_t at = datfile::InsertionIndex(staying, after[k].GroupId, after[k].ImageId);
    staying.insert(staying.begin() + static_cast<std::ptrdiff_t>(at), {after[k].GroupId, after[k].ImageId, 0, {}});
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), k);
  }
  // A split among the records that stayed is not mended by the insertions, so the edit is refused
  // as a whole and its heads are dropped.
  if (const auto split = SplitGroup(InOrder(after, order))) {
    edit.heads.clear();
    edit.error = SplitText(*split);
    return edit;
  }
  edit.order = std::move(order);
  return edit;
}

// Returns the first group that starts again after its run has ended. For groups 1, 1, 2, 1 the
// last record finds 1 among the ended ones and 1 is returned. Lists of no or one record have no
// split.
std::optional<std::uint16_t> SplitGroup(std::span<const HeadFields> records) {
  std::set<std::uint16_t> ended;
  for (std::size_t k = 1; k < records.size(); ++k) {
    if (records[k].GroupId == records[k - 1].GroupId) continue;
    ended.insert(records[k - 1].GroupId);
    if (ended.contains(records[k].GroupId)) return records[k].GroupId;
  }
  return std::nullopt;
}

// Moves the selected records one step up (negative) or down (positive). The step must not be zero,
// and only its sign is read. The selection may be unsorted or hold duplicates, as it is turned
// into flags first; an index out of range throws from at().
OrderEdit MoveSelection(std::span<const HeadFields> records, std::span<const std::size_t> selection, int step) {
  const std::size_t count = records.size();
  std::vector<bool> selected(count, false);
  for (const std::size_t k : selection) selected.at(k) = true;
  // The runs of selected records, top first.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  // Runs are half-open: selecting 1, 2 and 4 gives [1, 3) and [4, 5). At least one unselected
  // record lies between two runs.
  for (std::size_t k = 0; k < count; ++k) {
    if (!selected[k]) continue;
    if (!runs.empty() && runs.back().second == k) {
      runs.back().second = k + 1;
    } else {
      runs.emplace_back(k, k + 1);
    }
  }
  if (runs.empty()) return {};
  // One run at the edge refuses the move for all of them. Passing this test also means that every
  // run has a neighbour on the side it moves to.
  if (step < 0 && runs.front().first == 0) {
    return {{}, QStringLiteral("%1 is already first in the file").arg(NameOf(records[0]))};
  }
  if (step > 0 && runs.back().second == count) {
    return {{}, QStringLiteral("%1 is already last in the file").arg(NameOf(records[count - 1]))};
  }
  std::vector<std::size_t> order = Identity(count);
  // Looks through order, not at the file's places, so it sees the moves already made for earlier
  // runs.
  const auto group = [&](std::size_t place) { return records[order[place]].GroupId; };
  // Each run trades places with what is beside it; the runs keep the
  // places between them, so each is taken in turn, the nearest its way
  // first.
  if (step > 0) std::reverse(runs.begin(), runs.end());
  for (const auto& [first, end] : runs) {
    // A run that begins and ends on group borders jumps over the neighbour's entire group; any
    // other run passes a single record. With groups 1, 1, 2, 2, moving records 2 and 3 up gives 2,
    // 3, 0, 1, while moving record 3 alone swaps it with record 2. Moving record 2 alone up would
    // give groups 1, 2, 1, 2, which Checked refuses.
    const bool whole_groups = (first == 0 || group(first - 1) != group(first)) &&
                              (end == count || group(end) != group(end - 1));
    if (step < 0) {
      std::size_t from = first - 1;
      while (whole_groups && from > 0 && group(from - 1) == group(first - 1)) --from;
      // Rotating brings the run in front of the records it passes and keeps the order within both
      // parts.
      std::rotate(order.begin() + static_cast<std::ptrdiff_t>(from), order.begin() + static_cast<std::ptrdiff_t>(first),
                  order.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
      std::size_t to = end + 1;
      while (whole_groups && to < count && group(to) == group(end)) ++to;
      std::rotate(order.begin() + static_cast<std::ptrdiff_t>(first), order.begin() + static_cast<std::ptrdiff_t>(end),
                  order.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return Checked(records, std::move(order));
}

// `before` is a place in the list as it stands before the move, and nullopt means the end; `from`
// must be a valid index. Dropping a record before itself or before its next neighbour changes
// nothing and gives an empty edit.
OrderEdit MoveBefore(std::span<const HeadFields> records, std::size_t from, std::optional<std::size_t> before) {
  std::vector<std::size_t> order = Identity(records.size());
  order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
  std::size_t at = before.value_or(records.size());
  // Erasing the record moved the later places down by one. Moving 1 before 3 among four records
  // leaves 0, 2, 3, and inserting at 2 gives 0, 2, 1, 3.
  if (at > from) --at;
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(at, order.size())), from);
  return Checked(records, std::move(order));
}

OrderEdit SortOrder(std::span<const HeadFields> records) {
  std::vector<std::size_t> order = Identity(records.size());
  // The stable sort leaves records with the same pair in their file order. Sorting by key also
  // joins each group, so this order passes the split test.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return Key(records[a]) < Key(records[b]); });
  return Checked(records, std::move(order));
}

// The number of groups is checked over the whole file, the images only for the groups of the
// selected records. The result is text for the user and blocks nothing.
QStringList GameLimitWarnings(std::span<const HeadFields> records, std::span<const std::size_t> selection) {
  QStringList warnings;
  std::map<std::uint16_t, int> images;
  for (const HeadFields& fields : records) ++images[fields.GroupId];
  if (static_cast<int>(images.size()) > datfile::kGameMaxGroups) {
    warnings << QStringLiteral("the file has %1 groups, more than the game's %2")
                    .arg(images.size())
                    .arg(datfile::kGameMaxGroups);
  }
  std::set<std::uint16_t> told;
  for (const std::size_t k : selection) {
    const std::uint16_t group = records[k].GroupId;
    // The insert runs only for a group over the limit and succeeds once, so several selected
    // records of one group give one warning.
    if (images[group] > datfile::kGameMaxImagesPerGroup && told.insert(group).second) {
      warnings << QStringLiteral("group %1 has %2 images, more than the game's %3")
                      .arg(group)
                      .arg(images[group])
                      .arg(datfile::kGameMaxImagesPerGroup);
    }
  }
  return warnings;
}

FlipResult FlipRecordBytes(std::span<const std::uint8_t> record, datfile::FlipDirection direction,
                           datfile::ThreadPool& pool) {
  datfile::FlippedRecord flipped = datfile::FlipRecord(record, direction, datfile::EncodeQuality::Default, pool);
  FlipResult result;
  // Set before the status is looked at, so the caller gets the method on failure too.
  result.method = flipped.method;
  if (flipped.status == datfile::FlipStatus::Ok) {
    result.bytes = std::move(flipped.bytes);
    return result;
  }
  // When decoding failed, the decoder's own status says more than the general flip status, so its
  // text is used.
  const std::string_view why = flipped.status == datfile::FlipStatus::DecodeFailed
                                   ? datfile::DatStatusText(flipped.decode_status)
                                   : datfile::FlipStatusText(flipped.status);
  result.error = QString::fromUtf8(why.data(), static_cast<qsizetype>(why.size()));
  return result;
}

QString DirectionText(datfile::FlipDirection direction) {
  return direction == datfile::FlipDirection::Horizontal ? QStringLiteral("horizontally")
                                                         : QStringLiteral("vertically");
}

// A single method is named without a count, however many records used it; mixed ones read like "3
// A, 1 B", in the order of the enum's values. No methods give an empty string.
QString FlipMethodsText(std::span<const datfile::FlipMethod> methods) {
  std::map<datfile::FlipMethod, int> counts;
  for (const datfile::FlipMethod method : methods) ++counts[method];
  QStringList parts;
  for (const auto& [method, count] : counts) {
    const std::string_view text = datfile::FlipMethodText(method);
    const QString name = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    parts << (counts.size() == 1 ? name : QStringLiteral("%1 %2").arg(count).arg(name));
  }
  return parts.join(QStringLiteral(", "));
}

// Reads back what PairName writes: "12-3.png" gives 12 and 3. Only the last suffix is dropped, so
// "12-3.old.png" does not match.
std::optional<std::pair<std::uint16_t, std::uint16_t>> PairOfFileName(const QString& file_name) {
  static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})-(\\d{1,5})$"));
  const QRegularExpressionMatch match = pattern.match(QFileInfo(file_name).completeBaseName());
  if (!match.hasMatch()) return std::nullopt;
  const uint group = match.captured(1).toUInt();
  const uint image = match.captured(2).toUInt();
  // Five digits reach up to 99999, which fits a uint but not an id, so "65536-1" is refused here.
  if (group > 0xFFFF || image > 0xFFFF) return std::nullopt;
  return std::pair{static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(image)};
}

}  // namespace velmora
