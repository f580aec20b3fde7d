// velmora-dat list: the text and JSON listings and the files it cannot read.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "fixtures.h"
#include "tool_fixtures.h"

namespace velmora_test {
namespace {

using datfile::DatRecord;
using datfile::DatWriter;

// The palette and the three pixel bytes are the same whatever size is given. The listing tests
// need only the fields of the record, so the two do not have to agree.
DatRecord Record(std::uint16_t format, std::uint16_t group, std::uint16_t image_id,
                 std::int32_t width, std::int32_t height) {
  DatRecord record;
  record.ImageFormat = format;
  record.GroupId = group;
  record.ImageId = image_id;
  record.width = width;
  record.height = height;
  record.palette = {0x0000FF};
  record.pixels = {1, 1, 0};
  return record;
}

// Records in an order that is not sorted by any field, one pair twice, ids
// above 32767 and sizes that are not sizes at all.
DatWriter MixedFile() {
  DatWriter writer;
  // The two group records stand before the pictures and must be passed over without being counted:
  // the first picture still has ordinal 1.
  writer.AddGroupRecords(2)
      .AddRecord(Record(24, 7, 9, 64, 32))
      .AddRecord(Record(7, 65535, 32768, -3, 70000))
      .AddRecord(Record(99, 7, 1, 0, 0))
      .AddRecord(Record(25, 7, 9, 1, 2));
  return writer;
}

// The fields are ordinal, group, image, width, height and format number. Ids are unsigned, so
// 65535 and 32768 print as they are, while sizes are signed and -3 keeps its sign. The repeated
// pair 7/9 is listed twice.
TEST(VelmoraDatList, PrintsOneTabSeparatedLinePerRecordInFileOrder) {
  TempDir dir;
  ASSERT_TRUE(MixedFile().WriteFile(dir / "mixed.dat"));
  const ToolRun run = RunTool({"list", QPath(dir / "mixed.dat")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "1\t7\t9\t64\t32\t24\n"
            "2\t65535\t32768\t-3\t70000\t7\n"
            "3\t7\t1\t0\t0\t99\n"
            "4\t7\t9\t1\t2\t25\n");
  EXPECT_EQ(run.err, "");
}

TEST(VelmoraDatList, JsonIsOneArrayOfObjectsWithTheSixNumbersAndTheEncoding) {
  TempDir dir;
  ASSERT_TRUE(MixedFile().WriteFile(dir / "mixed.dat"));
  const ToolRun run = RunTool({"list", QPath(dir / "mixed.dat"), "--json"});
  EXPECT_EQ(run.exit_code, 0);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
  // Asserted, not just expected, because everything below reads from the parsed document.
  ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out;
  ASSERT_TRUE(document.isArray());
  const QJsonArray array = document.array();
  ASSERT_EQ(array.size(), 4);
  // The second record is the one with the extreme values, so it would show an id read as signed or
  // a width read as unsigned.
  const QJsonObject second = array[1].toObject();
  // The keys come back sorted from QJsonObject, so the order in the tool's output is not tested.
  EXPECT_EQ(second.keys(),
            (QStringList{"encoding", "format", "group", "height", "image", "ordinal", "width"}));
  EXPECT_EQ(second["ordinal"].toInt(), 2);
  EXPECT_EQ(second["group"].toInt(), 65535);
  EXPECT_EQ(second["image"].toInt(), 32768);
  EXPECT_EQ(second["width"].toInt(), -3);
  EXPECT_EQ(second["height"].toInt(), 70000);
  EXPECT_EQ(second["format"].toInt(), 7);
  EXPECT_EQ(second["encoding"].toString(), "7");
  for (const QJsonValue& value : array) {
    const QJsonObject object = value.toObject();
    for (auto field = object.begin(); field != object.end(); ++field) {
      // Both sides are booleans: the field must be a string exactly when it is the encoding. A
      // number printed in quotes would fail here.
      EXPECT_EQ(field.value().isString(), field.key() == "encoding") << field.key().toStdString();
      EXPECT_TRUE(field.value().isString() || field.value().isDouble());
    }
  }
}

TEST(VelmoraDatList, JsonNamesTheEncodingOfEveryRecord) {
  // Format 25's ColourCount selects its encoding; with count 0 the length of
  // the pixel data tells raw pixels (4 bytes each) from BC7 blocks.
  const auto format25 = [](std::int32_t count, std::size_t bytes) {
    DatRecord record = Record(25, 1, 1, 4, 4);
    // The palette is dropped and the count set by hand, so a negative or unknown count can be
    // written as well. The zero bytes matter only by their number.
    record.palette.clear();
    record.ColourCount = count;
    record.pixels.assign(bytes, 0);
    return record;
  };
  struct Case {
    DatRecord record;
    const char* encoding;
  };
  // A 4 x 4 picture needs 4 * 4 * 4 = 64 bytes as raw pixels. With count 0, 64 and 80 bytes are
  // therefore "25", while 63 and 16 are "BC7". For the other counts the length plays no part: 4
  // and -1 stay unknown even with 64 bytes.
  const std::vector<Case> cases = {
      {Record(7, 1, 1, 4, 4), "7"},       {Record(23, 1, 1, 4, 4), "23"},
      {Record(24, 1, 1, 4, 4), "24"},     {format25(0, 64), "25"},
      {format25(0, 80), "25"},            {format25(0, 16), "BC7"},
      {format25(0, 63), "BC7"},           {format25(1, 30), "25C"},
      {format25(2, 16), "BC3"},           {format25(3, 16), "BC5"},
      {format25(4, 64), "unknown"},       {format25(-1, 64), "unknown"},
      {Record(99, 1, 1, 4, 4), "unknown"},
  };
  DatWriter writer;
  // The records all have the pair 1/1, so they can be matched with their cases only by position.
  for (const Case& c : cases) writer.AddRecord(c.record);
  TempDir dir;
  ASSERT_TRUE(writer.WriteFile(dir / "encodings.dat"));
  const ToolRun run = RunTool({"list", QPath(dir / "encodings.dat"), "--json"});
  EXPECT_EQ(run.exit_code, 0);
  const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).array();
  // The sizes must agree before the loop, which uses the same index for both lists.
  ASSERT_EQ(array.size(), qsizetype(cases.size()));
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(array[qsizetype(k)].toObject()["encoding"].toString().toStdString(), cases[k].encoding)
        << "record " << k + 1;
  }
}

// A file with group records but no pictures is valid: the text form prints nothing, and the JSON
// form prints an empty array so that its output still parses.
TEST(VelmoraDatList, FileWithoutRecordsListsNothing) {
  TempDir dir;
  ASSERT_TRUE(DatWriter().AddGroupRecords(3).WriteFile(dir / "empty.dat"));
  const ToolRun text = RunTool({"list", QPath(dir / "empty.dat")});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out, "");
  const ToolRun json = RunTool({"list", QPath(dir / "empty.dat"), "--json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out, "[]\n");
}

// One file that cannot be listed. The name also serves as the file name inside the temporary
// folder.
struct UnreadableCase {
  const char* name;
  std::vector<std::uint8_t> bytes;  // the file; none for a missing file
  bool folder = false;
  std::string message;
};

TEST(VelmoraDatList, UnreadableFileExitsTwoSayingWhy) {
  // A complete header that announces group records, with nothing after it. Whole, it gives the
  // case of missing group records; its first 20 bytes give the case of a truncated header.
  const std::vector<std::uint8_t> header = DatWriter::HeaderBytes(2, 1);
  const std::vector<UnreadableCase> cases = {
      {"missing", {}, false, "cannot open: " + MissingFileReason()},
      {"a folder", {}, true, "cannot open: it is a folder"},
      {"header cut short", {header.begin(), header.begin() + 20}, false, "the file header is truncated"},
      {"group records cut short", header, false, "the group records are truncated"},
  };
  TempDir dir;
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / c.name;
    if (c.folder) std::filesystem::create_directory(path);
    // The missing file and the folder have no bytes, so nothing is written for them and the path
    // stays absent or a folder.
    if (!c.bytes.empty()) WriteBytes(path, c.bytes);
    // Both output forms must fail alike: no partial JSON on the standard output, and the same
    // single line of error.
    for (const QStringList& json : {QStringList{}, QStringList{"--json"}}) {
      const ToolRun run = RunTool(QStringList{"list", QPath(path)} + json);
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "velmora-dat: " + path.string() + ": " + c.message + "\n");
    }
  }
}

// A file that breaks off among its records is treated differently from one with a bad start: the
// rows read so far are still printed, but the status is 2.
TEST(VelmoraDatList, ChainCutShortListsTheRecordsBeforeTheCutAndExitsTwo) {
  TempDir dir;
  // The header promises three pictures and only two follow, so the file ends where the head of the
  // third should begin.
  std::vector<std::uint8_t> bytes = DatWriter()
                                        .AddRecord(Record(7, 1, 1, 4, 4))
                                        .AddRecord(Record(7, 1, 2, 4, 4))
                                        .SetImageCount(3)
                                        .Bytes();
  WriteBytes(dir / "cut.dat", bytes);
  const ToolRun run = RunTool({"list", QPath(dir / "cut.dat")});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "1\t1\t1\t4\t4\t7\n2\t1\t2\t4\t4\t7\n");
  EXPECT_EQ(run.err, "velmora-dat: " + (dir / "cut.dat").string() +
                         ": an image record head is truncated\n");
}

}  // namespace
}  // namespace velmora_test
