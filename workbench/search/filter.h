// The search bar's little language, and the test of one record head against
// it. A query is terms separated by spaces, all of which must hold:
//
//   group:6104  group:6100-6199   the GroupId, one value or a range (inclusive)
//   image:0     image:0-3         the ImageId, likewise
//   encoding:BC7                  the encoding as `list --json` names it: 7, 23,
//                                 24, 25, 25C, BC7, BC3, BC5 (any case)
//   size:>=2048                   the picture's larger side against a number:
//                                 >=, >, <=, <, = or a bare number (equal)
//   file:planet                   the file's path under the searched folder
//                                 holds the text (any case)
//   edited                        the record has an edit not yet saved
//
// The same term may appear twice (group:6000-6999 group:6100-6199 keeps
// 6100-6199). A query that cannot be read is refused whole, with the place
// of the fault, rather than searched with the terms that could be read: a
// typo must not quietly widen the search.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "datfile/dat_file.h"
#include "datfile/rgba.h"

namespace velmora {

// One record as a search sees it: what its head says, never its pixels.
struct FoundRecord {
  QString file;  // under the searched folder, "/"-separated, as named on disk
  datfile::DatImageEntry entry;
  datfile::ImageEncoding encoding = datfile::ImageEncoding::Unknown;
};
FoundRecord FoundRecordOf(const QString& file, const datfile::DatImageEntry& entry);

struct IdRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;  // inclusive
};

struct SizeTerm {
  enum class Compare { Less, LessOrEqual, Equal, GreaterOrEqual, Greater };
  Compare compare = Compare::Equal;
  std::int64_t value = 0;
};

struct SearchFilter {
  std::vector<IdRange> groups;
  std::vector<IdRange> images;
  std::vector<datfile::ImageEncoding> encodings;
  std::vector<SizeTerm> sizes;
  QStringList files;
  bool edited = false;

  // No term at all: every record holds.
  bool empty() const {
    return groups.empty() && images.empty() && encodings.empty() && sizes.empty() &&
           files.empty() && !edited;
  }
};

struct FilterError {
  qsizetype position = 0;  // of the fault in the query, from 0
  QString message;         // names the term and what was expected
};

struct ParsedFilter {
  SearchFilter filter;
  std::optional<FilterError> error;
  bool ok() const { return !error.has_value(); }
};

ParsedFilter ParseFilter(const QString& query);

// Whether the record holds every term; `edited` answers the edited term.
bool Matches(const SearchFilter& filter, const FoundRecord& record, bool edited = false);

// The larger of the record's width and height, as read (negative stays).
std::int64_t LargerSide(const datfile::DatImageEntry& entry);

}  // namespace velmora
