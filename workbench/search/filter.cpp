/*
 * Turns a query string into a SearchFilter and tests record heads against it. The parser cuts the
 * query at white space and hands each piece to the handler its key names, which adds to one shared
 * result. The first fault stops the reading and empties the filter, so a caller must look at the
 * error before matching: an empty filter lets every record through. Matching needs all terms to
 * hold and looks only at the head, the file's path and the caller's word on unsaved edits.
 */
#include "workbench/search/filter.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace velmora {
namespace {

using datfile::ImageEncoding;

// The encodings a query can name. The message in Encoding spells them out by hand, so the two
// change together; Unknown is left out and cannot be searched for.
constexpr std::array kEncodings = {ImageEncoding::Format7, ImageEncoding::Format23,
                                   ImageEncoding::Format24, ImageEncoding::Raw32,
                                   ImageEncoding::Lzma32,   ImageEncoding::Bc7,
                                   ImageEncoding::Bc3,      ImageEncoding::Bc5};

// Reads the query term by term; the first fault ends the reading.
class Reader {
 public:
  explicit Reader(const QString& query) : query_(query) {}

  ParsedFilter Parse() {
    qsizetype at = 0;
    while (!result_.error) {
      while (at < query_.size() && query_[at].isSpace()) ++at;
      if (at >= query_.size()) break;
      qsizetype end = at;
      while (end < query_.size() && !query_[end].isSpace()) ++end;
      Term(at, end);
      at = end;
    }
    // Terms read before the fault are dropped too: in "group:5 size:x" the group is already stored
    // when size fails.
    if (result_.error) result_.filter = {};
    return result_;
  }

 private:
  // Keeps the first fault only. Positions count from the start of the whole query, so callers add
  // their term's origin.
  void Fail(qsizetype position, const QString& message) {
    if (!result_.error) result_.error = FilterError{position, message};
  }

  // Reads the term in [start, end). For "group:5-9" at 0 the colon is at 5 and value_at is 6, the
  // origin the handlers add to their own offsets. Only the first colon splits, so a file text may
  // hold more of them.
  void Term(qsizetype start, qsizetype end) {
    const QStringView term = QStringView(query_).mid(start, end - start);
    const qsizetype colon = term.indexOf(u':');
    const QStringView key = colon < 0 ? term : term.left(colon);
    const qsizetype value_at = start + colon + 1;
    const QStringView value = colon < 0 ? QStringView() : term.mid(colon + 1);
    if (key.compare(u"edited", Qt::CaseInsensitive) == 0) {
      if (colon >= 0) return Fail(start + colon, QStringLiteral("edited takes no value"));
      result_.filter.edited = true;
      return;
    }
    // The key is checked before the value, so a bare "foo" is reported as unknown and a bare
    // "group" as lacking a value. A new key goes both here and in the chain below, whose last
    // branch takes what is left, file, without a test.
    const bool known = key.compare(u"group", Qt::CaseInsensitive) == 0 ||
                       key.compare(u"image", Qt::CaseInsensitive) == 0 ||
                       key.compare(u"encoding", Qt::CaseInsensitive) == 0 ||
                       key.compare(u"size", Qt::CaseInsensitive) == 0 ||
                       key.compare(u"file", Qt::CaseInsensitive) == 0;
    if (!known) {
      return Fail(start, QStringLiteral("unknown term '%1': group:, image:, encoding:, size:, "
                                        "file: or edited")
                             .arg(key.toString()));
    }
    if (colon < 0 || value.isEmpty()) {
      return Fail(colon < 0 ? end : value_at,
                  QStringLiteral("%1: needs a value after the colon").arg(key.toString().toLower()));
    }
    if (key.compare(u"group", Qt::CaseInsensitive) == 0) {
      Range(value, value_at, u"group", result_.filter.groups);
    } else if (key.compare(u"image", Qt::CaseInsensitive) == 0) {
      Range(value, value_at, u"image", result_.filter.images);
    } else if (key.compare(u"encoding", Qt::CaseInsensitive) == 0) {
      Encoding(value, value_at);
    } else if (key.compare(u"size", Qt::CaseInsensitive) == 0) {
      Size(value, value_at);
    } else {
      result_.filter.files << value.toString();
    }
  }

  // Decimal digits from `at`; the value, or nullopt with the fault said.
  std::optional<std::int64_t> Number(QStringView text, qsizetype& at, qsizetype origin,
                                     std::int64_t max, QStringView what) {
    const qsizetype first = at;
    std::int64_t value = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
      value = value * 10 + (text[at].unicode() - u'0');
      // Checked after each digit, so value is within max before the next multiplication and cannot
      // overflow. With a max of 65535, 70000 fails at its fifth digit, and the fault is placed at
      // the first.
      if (value > max) {
        Fail(origin + first, QStringLiteral("%1: above %2").arg(what.toString()).arg(max));
        return std::nullopt;
      }
      ++at;
    }
    if (at == first) {
      Fail(origin + at, QStringLiteral("%1: a number was expected").arg(what.toString()));
      return std::nullopt;
    }
    return value;
  }

  // A lone number becomes a range of one: 12 is stored as {12, 12}. For "image:3-1" the origin is
  // 6 and the high bound starts at offset 2, so the fault is placed at 8.
  void Range(QStringView value, qsizetype origin, QStringView what, std::vector<IdRange>& into) {
    qsizetype at = 0;
    const auto low = Number(value, at, origin, 0xFFFF, what);
    if (!low) return;
    std::int64_t high = *low;
    if (at < value.size() && value[at] == u'-') {
      ++at;
      const qsizetype high_at = at;
      const auto parsed = Number(value, at, origin, 0xFFFF, what);
      if (!parsed) return;
      if (*parsed < *low) {
        return Fail(origin + high_at,
                    QStringLiteral("%1: the range runs backwards (%2-%3)").arg(what).arg(*low).arg(*parsed));
      }
      high = *parsed;
    }
    // Number stops at the first character that is no digit, so leftovers such as the x of 5x are
    // caught here.
    if (at != value.size()) {
      return Fail(origin + at, QStringLiteral("%1: a number or a range N-M was expected").arg(what));
    }
    into.push_back({static_cast<std::uint32_t>(*low), static_cast<std::uint32_t>(high)});
  }

  void Encoding(QStringView value, qsizetype origin) {
    for (const ImageEncoding encoding : kEncodings) {
      const std::string_view name = datfile::EncodingName(encoding);
      if (value.compare(QLatin1StringView(name.data(), static_cast<qsizetype>(name.size())),
                        Qt::CaseInsensitive) == 0) {
        result_.filter.encodings.push_back(encoding);
        return;
      }
    }
    Fail(origin, QStringLiteral("encoding: unknown encoding '%1': 7, 23, 24, 25, 25C, BC7, BC3 or BC5")
                     .arg(value.toString()));
  }

  void Size(QStringView value, qsizetype origin) {
    using Compare = SizeTerm::Compare;
    SizeTerm term;
    qsizetype at = 0;
    // The two-character signs are tried before their one-character prefixes; otherwise ">=2048"
    // would be taken as > and Number would fail on the =. A bare number or = leaves compare at its
    // default, Equal.
    if (value.startsWith(u">=")) {
      term.compare = Compare::GreaterOrEqual, at = 2;
    } else if (value.startsWith(u"<=")) {
      term.compare = Compare::LessOrEqual, at = 2;
    } else if (value.startsWith(u'>')) {
      term.compare = Compare::Greater, at = 1;
    } else if (value.startsWith(u'<')) {
      term.compare = Compare::Less, at = 1;
    } else if (value.startsWith(u'=')) {
      at = 1;
    }
    const auto number = Number(value, at, origin, 0x7FFFFFFF, u"size");
    if (!number) return;
    if (at != value.size()) {
      return Fail(origin + at, QStringLiteral("size: a number after >=, >, <=, < or = was expected"));
    }
    term.value = *number;
    result_.filter.sizes.push_back(term);
  }

  const QString& query_;
  ParsedFilter result_;
};

// Every range has to hold the id, so repeated terms intersect, and an empty list accepts any id.
bool InRanges(const std::vector<IdRange>& ranges, std::uint16_t id) {
  return std::all_of(ranges.begin(), ranges.end(),
                     [id](const IdRange& range) { return id >= range.low && id <= range.high; });
}

bool Holds(const SizeTerm& term, std::int64_t side) {
  switch (term.compare) {
    case SizeTerm::Compare::Less: return side < term.value;
    case SizeTerm::Compare::LessOrEqual: return side <= term.value;
    case SizeTerm::Compare::Equal: return side == term.value;
    case SizeTerm::Compare::GreaterOrEqual: return side >= term.value;
    case SizeTerm::Compare::Greater: return side > term.value;
  }
  return false;
}

}  // namespace

FoundRecord FoundRecordOf(const QString& file, const datfile::DatImageEntry& entry) {
  return {file, entry,
          datfile::EncodingOf(entry.ImageFormat, entry.ColourCount, entry.width, entry.height,
                              entry.PixelDataLength)};
}

// The Reader refers to query without copying it and is gone by the end of this expression; the
// result is returned by value.
ParsedFilter ParseFilter(const QString& query) { return Reader(query).Parse(); }

std::int64_t LargerSide(const datfile::DatImageEntry& entry) {
  return std::max<std::int64_t>(entry.width, entry.height);
}

bool Matches(const SearchFilter& filter, const FoundRecord& record, bool edited) {
  if (filter.edited && !edited) return false;
  if (!InRanges(filter.groups, record.entry.GroupId)) return false;
  if (!InRanges(filter.images, record.entry.ImageId)) return false;
  // A record has one encoding, so two different encoding terms match nothing.
  for (const ImageEncoding encoding : filter.encodings) {
    if (record.encoding != encoding) return false;
  }
  const std::int64_t side = LargerSide(record.entry);
  for (const SizeTerm& term : filter.sizes) {
    if (!Holds(term, side)) return false;
  }
  for (const QString& text : filter.files) {
    if (!record.file.contains(text, Qt::CaseInsensitive)) return false;
  }
  return true;
}

}  // namespace velmora
