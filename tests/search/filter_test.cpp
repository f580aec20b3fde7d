// The search bar's grammar: a table of queries and the records each selects,
// and the faults it refuses with their place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workbench/search/filter.h"

namespace velmora {
namespace {

using datfile::ImageEncoding;

// Records of an install: file, group, image, width, height, encoding.
struct Row {
  // A path relative to the install with forward slashes; the file: term is matched against all of
  // it, folder included, which is how file:missions/ finds row 5.
  const char* file;
  std::uint16_t group;
  std::uint16_t image;
  std::int32_t width;
  std::int32_t height;
  ImageEncoding encoding;
};

// Query cases and Edited refer to rows by index, so a new row belongs at the end, and the cases it
// matches must then list it. The table is built on the first call and shared by reference
// afterwards.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"resdata/planet.dat", 6104, 0, 2048, 1024, ImageEncoding::Bc7},      // 0
      {"resdata/planet.dat", 6104, 1, 1024, 4096, ImageEncoding::Bc7},      // 1
      {"resdata/planet_hd.dat", 6199, 0, 4096, 4096, ImageEncoding::Bc3},   // 2
      {"resdata/HUD.dat", 12000, 3, 64, 32, ImageEncoding::Format24},      // 3
      {"resdata/Planet2.DAT", 6100, 0, 256, 256, ImageEncoding::Lzma32},    // 4
      {"missions/m1.dat", 6200, 2, 2047, 16, ImageEncoding::Raw32},         // 5
  };
  return rows;
}

// Fills in just the fields the filter terms look at; the rest of the record keeps its defaults.
FoundRecord RecordOf(const Row& row) {
  FoundRecord record;
  record.file = QString::fromLatin1(row.file);
  record.entry.GroupId = row.group;
  record.entry.ImageId = row.image;
  record.entry.width = row.width;
  record.entry.height = row.height;
  record.encoding = row.encoding;
  return record;
}

// Rows 2 and 5 carry an unsaved edit.
bool Edited(std::size_t row) { return row == 2 || row == 5; }

// The selected indices must be written in ascending order, because the test gathers them row by
// row and compares the vectors element for element.
struct QueryCase {
  const char* query;
  std::vector<std::size_t> selected;
};

// The table pins the finer rules. Ranges include both ends: 6100-6199 takes row 4 (6100) and row 2
// (6199). Size means the larger side: row 1, 1024 x 4096, passes >2048, while row 5, 2047 x 16, is
// not under 64. Encoding 25 is exact and leaves out the 25C row. A repeated term narrows:
// 6000-6999 with 6150-6250 leaves 6199 and 6200.
TEST(SearchFilter, EachQuerySelectsExactlyItsRecords) {
  const std::vector<QueryCase> cases = {
      {"", {0, 1, 2, 3, 4, 5}},
      {"   ", {0, 1, 2, 3, 4, 5}},
      {"group:6104", {0, 1}},
      {"group:6100-6199", {0, 1, 2, 4}},
      {"group:6199-6199", {2}},
      {"image:0", {0, 2, 4}},
      {"image:1-3", {1, 3, 5}},
      {"encoding:BC7", {0, 1}},
      {"encoding:bc3", {2}},
      {"encoding:25C", {4}},
      {"encoding:25", {5}},
      {"encoding:24", {3}},
      {"size:>=2048", {0, 1, 2}},
      {"size:>2048", {1, 2}},
      {"size:<=256", {3, 4}},
      {"size:<64", {}},
      {"size:64", {3}},
      {"size:=2047", {5}},
      {"file:planet", {0, 1, 2, 4}},
      {"file:PLANET_HD", {2}},
      {"file:missions/", {5}},
      {"edited", {2, 5}},
      // Terms combine: all must hold, a term repeated narrows.
      {"group:6100-6199 encoding:BC7 size:>=2048", {0, 1}},
      {"encoding:BC7  image:0", {0}},
      {"group:6000-6999 group:6150-6250", {2, 5}},
      {"file:planet file:hd", {2}},
      {"edited size:>=4096", {2}},
      {"GROUP:6104 Image:1", {1}},
      {"group:0-65535 image:0-65535", {0, 1, 2, 3, 4, 5}},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.query);
    const ParsedFilter parsed = ParseFilter(QString::fromLatin1(c.query));
    ASSERT_TRUE(parsed.ok()) << parsed.error->message.toStdString();
    std::vector<std::size_t> selected;
    for (std::size_t k = 0; k < Rows().size(); ++k) {
      // Whether a record is edited is handed in beside it, since the record itself does not carry
      // that state.
      if (Matches(parsed.filter, RecordOf(Rows()[k]), Edited(k))) selected.push_back(k);
    }
    EXPECT_EQ(selected, c.selected);
  }
}

// The position counts characters from 0 in the whole query, not within the term. Only a piece of
// the message is compared, so the wording around it may change without touching the table.
struct BadQuery {
  const char* query;
  qsizetype position;
  const char* says;  // a piece of the message
};

// The position marks the first character that cannot be accepted: in "group:61x4" that is 8, the
// x. A missing value is placed where it should begin, so "group" gives 5 and "group:" gives 6. A
// backwards range points at its second number, 11 in "group:6199-6100", and "edited:yes" at its
// colon, 19 in the full query.
TEST(SearchFilter, BadQueriesAreRefusedWholeWithTheirPlace) {
  const std::vector<BadQuery> cases = {
      {"colour:3", 0, "unknown term 'colour'"},
      {"group:6104 planet", 11, "unknown term 'planet'"},
      {"group:", 6, "needs a value"},
      {"group", 5, "needs a value"},
      {"group:61x4", 8, "a number or a range"},
      {"group:6199-6100", 11, "runs backwards"},
      {"group:70000", 6, "above 65535"},
      {"image:-1", 6, "a number was expected"},
      {"image:1-", 8, "a number was expected"},
      {"encoding:BC9", 9, "unknown encoding 'BC9'"},
      {"size:>=big", 7, "a number was expected"},
      {"size:>=20x", 9, "a number after"},
      {"size:=>5", 6, "a number was expected"},
      {"file:", 5, "needs a value"},
      {"encoding:BC7 edited:yes", 19, "edited takes no value"},
  };
  for (const BadQuery& c : cases) {
    SCOPED_TRACE(c.query);
    const ParsedFilter parsed = ParseFilter(QString::fromLatin1(c.query));
    // Must be fatal, as the lines below read through parsed.error, which is set only for a refused
    // query.
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error->position, c.position);
    EXPECT_NE(parsed.error->message.indexOf(QString::fromLatin1(c.says)), -1)
        << parsed.error->message.toStdString();
    // Refused whole: nothing of the terms read before the fault is kept.
    EXPECT_TRUE(parsed.filter.empty());
  }
}

}  // namespace
}  // namespace velmora
