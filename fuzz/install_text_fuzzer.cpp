// The two texts of the install as a whole that come from outside: the input
// as a RESDATA.TXT (resolved against a folder that does not exist, so that
// no real file is touched) and as a search query typed into the bar.
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "workbench/discovery/resdata.h"
#include "workbench/search/filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView bytes(data, static_cast<qsizetype>(size));
  const velmora::ResdataList list =
      velmora::ParseResdata(bytes, QStringLiteral("/nonexistent/velmora-fuzz-game"));
  int last = 0;
  for (const velmora::ResdataEntry& entry : list.entries) {
    // In the list's order, one line each, never longer than a path can be,
    // and never found: nothing is there.
    FUZZ_CHECK(entry.line > last);
    last = entry.line;
    FUZZ_CHECK(!entry.written.isEmpty() && entry.written.size() <= velmora::kMaxResdataLine);
    FUZZ_CHECK(entry.path.isEmpty());
  }
  for (const velmora::ResdataProblem& problem : list.problems) {
    FUZZ_CHECK(problem.line >= 1 && static_cast<std::size_t>(problem.line) <= size + 1);
  }

  const QString query = QString::fromUtf8(bytes);
  const velmora::ParsedFilter parsed = velmora::ParseFilter(query);
  if (!parsed.ok()) {
    // A refused query says where, inside it, and keeps no term.
    FUZZ_CHECK(parsed.error->position >= 0 && parsed.error->position <= query.size());
    FUZZ_CHECK(!parsed.error->message.isEmpty());
    FUZZ_CHECK(parsed.filter.empty());
  } else {
    for (const velmora::IdRange& range : parsed.filter.groups) FUZZ_CHECK(range.low <= range.high && range.high <= 0xFFFF);
    for (const velmora::IdRange& range : parsed.filter.images) FUZZ_CHECK(range.low <= range.high && range.high <= 0xFFFF);
    // A query of blanks alone holds for everything.
    if (query.trimmed().isEmpty()) FUZZ_CHECK(parsed.filter.empty());
  }
  return 0;
}
