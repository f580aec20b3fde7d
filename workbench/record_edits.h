// The record-level edits both programs make, on a file's records seen by
// their pairs and drawing offsets: new head fields for a selection (a pair
// set, a group moved, offsets set or shifted), a new order (move up or down,
// move before another record, sort), a flip. Each returns what to do or why
// not; velmora-dat turns the answer into an edit plan, the window into one
// undo step of its EditSession.
//
// Two rules hold for every edit here:
// - A group's records stay together (the file's group table describes runs
//   of records): an edit that would split a group is refused, naming it.
// - A pair that would repeat another record's is refused, naming the pair,
//   unless the caller says a repeat is wanted: the game's lookup finds the
//   first record of a pair, so a second one is never shown.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "datfile/dat_edit.h"
#include "datfile/flip.h"
#include "datfile/thread_pool.h"

namespace velmora {

using datfile::HeadFields;

// "GROUP-IMAGE", as the tool's messages and the window's steps name a pair.
QString PairName(std::uint16_t group, std::uint16_t image);

// --- properties ---------------------------------------------------------------

// One drawing offset left alone, set to a value or shifted by one.
struct OffsetChange {
  enum class Kind { Keep, Set, Shift };
  Kind kind = Kind::Keep;
  std::int32_t value = 0;
};
// A field's text: "" keeps, "12" or "-12" sets, "+4", "+=4" or "-=4" shifts.
// Nothing for anything else.
std::optional<OffsetChange> ParseOffsetChange(const QString& text);

struct PropertyChange {
  std::optional<std::uint16_t> group;
  std::optional<std::uint16_t> image;  // one record's only
  OffsetChange x;
  OffsetChange y;
};

// What a change of properties does: each changed record's new fields, and
// the order the records then take (empty: they stay where they are).
struct PropertyEdit {
  std::vector<std::pair<std::size_t, HeadFields>> heads;
  std::vector<std::size_t> order;
  QString error;  // refused, nothing to do
  // The refusal is a repeated pair, which a caller may confirm and ask again.
  bool repeat = false;
};

// Applies `change` to the records at `selection` (indices into records, in
// any order, each once). A record that moves to another group stays in its
// place if its group stays together there, else goes where a new record of
// its pair would (datfile::InsertionIndex). Refused: an image number for
// more than one record, an offset shifted past 32 bits, a split group, and
// (unless allow_repeat) a pair that another record already has or that two
// selected records would share.
PropertyEdit EditProperties(std::span<const HeadFields> records, std::span<const std::size_t> selection,
                            const PropertyChange& change, bool allow_repeat);

// --- order ----------------------------------------------------------------------

// A new order (order[k] is the old index of the record that goes to place
// k), or why there is none. Empty order and no error: nothing moves.
struct OrderEdit {
  std::vector<std::size_t> order;
  QString error;
};

// Move up (-1) or down (+1): each run of selected records trades places
// with the record before (after) it, or with the whole group before (after)
// it when the run is one or more whole groups.
OrderEdit MoveSelection(std::span<const HeadFields> records, std::span<const std::size_t> selection, int step);
// The record at `from` goes before the record at `before` (nullopt: to the
// end of the file).
OrderEdit MoveBefore(std::span<const HeadFields> records, std::size_t from, std::optional<std::size_t> before);
// The records by group, then image; records of one pair keep their order.
OrderEdit SortOrder(std::span<const HeadFields> records);

// The first group whose records another group's split, if any.
std::optional<std::uint16_t> SplitGroup(std::span<const HeadFields> records);

// --- the game's limits -------------------------------------------------------

// What `velmora-dat check` warns of, for the records in this order: more
// groups than the game takes, and each group of those at `selection` that
// holds more images than it takes.
QStringList GameLimitWarnings(std::span<const HeadFields> records, std::span<const std::size_t> selection);

// --- flip ------------------------------------------------------------------------

struct FlipResult {
  std::vector<std::uint8_t> bytes;
  datfile::FlipMethod method = datfile::FlipMethod::Exact;
  QString error;  // why it was not flipped
};
FlipResult FlipRecordBytes(std::span<const std::uint8_t> record, datfile::FlipDirection direction,
                           datfile::ThreadPool& pool);
// "horizontally" or "vertically".
QString DirectionText(datfile::FlipDirection direction);
// What the flips of several records were: "exact", "3 exact, 2 decoded,
// flipped and encoded again".
QString FlipMethodsText(std::span<const datfile::FlipMethod> methods);

// --- new records from picture files ------------------------------------------

// GROUP and IMAGE of a picture named "GROUP-IMAGE.ext", as export-all names
// its files; nothing for any other name.
std::optional<std::pair<std::uint16_t, std::uint16_t>> PairOfFileName(const QString& file_name);

}  // namespace velmora
