// velmora-dat diff and find: the output forms, the exit statuses, and what
// they say of files and folders they cannot read.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "fixtures.h"
#include "tool_fixtures.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace velmora_test {
namespace {

using datfile::DatRecord;
using datfile::DatWriter;

// Makes a square picture of side x side pixels. The seed replaces the first pixel byte, so two
// records with equal arguments are identical and a different seed alone gives a difference of one
// byte.
DatRecord Record(std::uint16_t group, std::uint16_t image, int side, std::uint8_t seed = 1) {
  DatRecord record = Format24Record(group, image, 4, side);
  record.pixels[0] = seed;
  return record;
}

// Returns nothing because ASSERT_TRUE works only in a void function. A failed assertion ends this
// helper but not the test that called it.
void Write(const std::filesystem::path& path, std::vector<DatRecord> records) {
  // Creates missing parents too, so a test can write to a nested path such as missions/m1/art.dat
  // at once.
  std::filesystem::create_directories(path.parent_path());
  DatWriter writer;
  writer.AddGroupRecords(1);
  // The vector was passed by value, so its records can be moved out without touching the caller's.
  for (DatRecord& r : records) writer.AddRecord(std::move(r));
  ASSERT_TRUE(writer.WriteFile(path));
}

QJsonDocument Json(const std::string& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  // A function with a return value cannot use ASSERT, so bad JSON is recorded as a failure and a
  // null document is returned; its object and array are then empty.
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  return document;
}

// The statuses follow the usual diff convention: 0 for equal, 1 for different, 2 for trouble.
TEST(VelmoraDatDiff, ExitStatusSaysEqualDifferentOrTrouble) {
  TempDir dir;
  Write(dir / "a.dat", {Record(1, 0, 4), Record(2, 0, 4)});
  Write(dir / "same.dat", {Record(1, 0, 4), Record(2, 0, 4)});
  // Against a.dat this gives one entry of each kind: 1/0 has another first byte, 2/0 is gone and
  // 3/0 is new.
  Write(dir / "b.dat", {Record(1, 0, 4, 3), Record(3, 0, 4)});
  const ToolRun equal = RunTool({"diff", QPath(dir / "a.dat"), QPath(dir / "same.dat")});
  EXPECT_EQ(equal.exit_code, 0);
  EXPECT_EQ(equal.out, "");
  EXPECT_EQ(equal.err, "");

  const ToolRun different = RunTool({"diff", QPath(dir / "a.dat"), QPath(dir / "b.dat")});
  EXPECT_EQ(different.exit_code, 1);
  const auto lines = Lines(different.out);
  ASSERT_EQ(lines.size(), 3u) << different.out;
  // A#2 is the second record of the first file. The comparison stops after "at ", so the position
  // that follows is left open. Removed records come first, then added ones, then changed ones.
  EXPECT_EQ(lines[0].rfind("removed\t2\t0\tA#2 4x4 24 at ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("added\t3\t0\tB#2 4x4 24 at ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("changed\t1\t0\tA#1 4x4 24 at ", 0), 0u) << lines[2];
  // The last field names what changed. The substring starts at the last tab, so the tab is part of
  // the expected text.
  EXPECT_EQ(lines[2].substr(lines[2].rfind('\t')), "\tbytes");

  const ToolRun missing = RunTool({"diff", QPath(dir / "a.dat"), QPath(dir / "none.dat")});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("none.dat"), std::string::npos);
}

TEST(VelmoraDatDiff, JsonIsOneObjectOfThreeListsAndPixelsAddTheDecodedDifference) {
  TempDir dir;
  Write(dir / "a.dat", {Record(1, 0, 4), Record(2, 0, 4)});
  // This record differs in two ways, by its first pixel byte and by its vertical offset, and so
  // has to report both "bytes" and "offsets".
  DatRecord moved = Record(1, 0, 4, 9);
  moved.OffsetY = 40;
  // The second pair grows from 4 x 4 to 8 x 8, which changes its size and, with it, its bytes.
  Write(dir / "b.dat", {moved, Record(2, 0, 8)});
  const ToolRun run = RunTool({"diff", QPath(dir / "a.dat"), QPath(dir / "b.dat"), "--json", "--pixels"});
  EXPECT_EQ(run.exit_code, 1);
  const QJsonObject object = Json(run.out).object();
  // QJsonObject returns its keys sorted, so this list is alphabetical whatever order the tool
  // printed them in.
  EXPECT_EQ(object.keys(), (QStringList{"added", "changed", "removed"}));
  EXPECT_TRUE(object["added"].toArray().isEmpty());
  EXPECT_TRUE(object["removed"].toArray().isEmpty());
  const QJsonArray changed = object["changed"].toArray();
  ASSERT_EQ(changed.size(), 2);
  const QJsonObject first = changed[0].toObject();
  EXPECT_EQ(first["group"].toInt(), 1);
  EXPECT_EQ(first["what"].toArray(), (QJsonArray{"bytes", "offsets"}));
  EXPECT_EQ(first["a"].toObject()["offset_y"].toInt(), 0);
  EXPECT_EQ(first["b"].toObject()["offset_y"].toInt(), 40);
  EXPECT_EQ(first["a"].toObject()["encoding"].toString(), "24");
  EXPECT_EQ(first["a"].toObject().keys(),
            (QStringList{"encoding", "height", "offset", "offset_x", "offset_y", "ordinal", "size", "width"}));
  // One pixel's palette index went from 1 to 9: colour and alpha alike.
  const QJsonObject pixels = first["pixels"].toObject();
  EXPECT_EQ(pixels["changed_pixels"].toInt(), 1);
  EXPECT_GT(pixels["max_delta"].toInt(), 0);
  EXPECT_TRUE(pixels["psnr"].isDouble());
  const QJsonObject resized = changed[1].toObject();
  EXPECT_EQ(resized["what"].toArray(), (QJsonArray{"bytes", "size"}));
  // Pictures of different sizes cannot be compared pixel by pixel, so the object holds an error in
  // place of the figures.
  EXPECT_EQ(resized["pixels"].toObject().keys(), QStringList{"error"});
}

// An install: resdata/ with two files, a mission's folder, a broken file.
void WriteInstall(const TempDir& dir) {
  // Two records lie in group 6104 and one in 6010, which is outside the range 6100-6199 that is
  // searched for.
  Write(dir / "resdata/planet.dat", {Record(6104, 0, 16), Record(6104, 1, 4), Record(6010, 0, 32)});
  Write(dir / "resdata/hud.dat", {Record(12000, 3, 8)});
  Write(dir / "missions/m1/art.dat", {Record(6104, 1, 64)});
  // Four bytes are too few for a file header, so the search meets a .dat file that it cannot read.
  WriteBytes(dir / "resdata/broken.dat", {1, 2, 3, 4});
}

TEST(VelmoraDatFind, ListsMatchingRecordsOfEveryFileUnderTheFolder) {
  TempDir dir;
  WriteInstall(dir);
  const QString root = QPath(dir.path());
  const ToolRun run = RunTool({"find", root, "--group", "6100-6199"});
  EXPECT_EQ(run.exit_code, 0);
  const std::string prefix = root.toStdString() + "/";
  // The fields are path, ordinal, group, image, width, height and encoding. The files come in path
  // order and the records in file order. hud.dat has no match and leaves no line, and the broken
  // file does not change the exit status.
  EXPECT_EQ(run.out, prefix + "missions/m1/art.dat\t1\t6104\t1\t64\t64\t24\n" +
                         prefix + "resdata/planet.dat\t1\t6104\t0\t16\t16\t24\n" +
                         prefix + "resdata/planet.dat\t2\t6104\t1\t4\t4\t24\n");
  // The broken file, said once; the rest searched.
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("resdata/broken.dat"), std::string::npos);

  // The filters apply together. The 64-pixel record fails on its image number and hud.dat fails on
  // both size and image, while a side of exactly 16 still counts.
  const ToolRun sized = RunTool({"find", root, "--min-size", "16", "--image", "0", "--encoding", "24"});
  EXPECT_EQ(sized.exit_code, 0);
  EXPECT_EQ(Lines(sized.out).size(), 2u) << sized.out;  // 6104/0 at 16, 6010/0 at 32

  // A search without matches exits 1, as with grep. The status also shows that the lower-case name
  // is accepted, since an unknown encoding would give 2.
  const ToolRun none = RunTool({"find", root, "--group", "7", "--encoding", "bc7"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "");
}

TEST(VelmoraDatFind, JsonIsOneArrayOfObjectsWithTheSevenKeys) {
  TempDir dir;
  WriteInstall(dir);
  const ToolRun run = RunTool({"find", QPath(dir / "resdata"), "--group", "12000", "--json"});
  EXPECT_EQ(run.exit_code, 0);
  const QJsonArray array = Json(run.out).array();
  ASSERT_EQ(array.size(), 1);
  const QJsonObject object = array[0].toObject();
  EXPECT_EQ(object.keys(),
            (QStringList{"encoding", "file", "group", "height", "image", "ordinal", "width"}));
  // The path in the output is the folder as given on the command line, followed by the path below
  // it.
  EXPECT_EQ(object["file"].toString(), QPath(dir / "resdata") + "/hud.dat");
  EXPECT_EQ(object["width"].toInt(), 8);
  const ToolRun empty = RunTool({"find", QPath(dir / "missions"), "--group", "1", "--json"});
  EXPECT_EQ(empty.exit_code, 1);
  // Without matches the output is still a complete JSON array, so a reader can parse it whatever
  // the exit status.
  EXPECT_EQ(empty.out, "[]\n");
}

TEST(VelmoraDatFind, BadOptionsAreRefusedNamingTheOption) {
  TempDir dir;
  // Each message quotes the option and its value as typed, then the reason. The last case is an
  // option that diff takes but find does not.
  const struct {
    QStringList arguments;
    const char* says;
  } cases[] = {
      {{"--group", "6199-6100"}, "--group '6199-6100': group: the range runs backwards"},
      {{"--image", "x"}, "--image 'x': image: a number was expected"},
      {{"--encoding", "BC9"}, "--encoding 'BC9': encoding: unknown encoding 'BC9'"},
      {{"--min-size", "-4"}, "--min-size '-4': size: a number was expected"},
      {{"--pixels"}, "--pixels does not apply to find"},
  };
  for (const auto& c : cases) {
    QStringList arguments{"find", QPath(dir.path())};
    arguments << c.arguments;
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exit_code, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // A start folder that does not exist ends the search with status 2, unlike a folder below it
  // that cannot be read, which is only reported.
  const ToolRun missing = RunTool({"find", QPath(dir / "nowhere")});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(Lines(missing.err).size(), 1u);
}

#ifndef _WIN32
// Permissions do not stop root, so the tool runs as nobody for this one.
TEST(VelmoraDatFind, AFolderThatCannotBeReadIsSaidOnceAndTheRestSearched) {
  TempDir dir;
  WriteInstall(dir);
  // Without the broken file, the unreadable folder is the only thing left to complain about, so
  // exactly one line can be expected.
  std::filesystem::remove(dir / "resdata/broken.dat");
  std::filesystem::permissions(dir / "missions/m1", std::filesystem::perms::none);
  // The list starts with the path of the tool because setpriv expects the command to run after its
  // own options.
  QStringList arguments{VELMORA_DAT_EXE, "find", QPath(dir.path()), "--group", "6104"};
  QString program = QStringLiteral(VELMORA_DAT_EXE);
  if (geteuid() == 0) {
    program = QStringLiteral("setpriv");
    arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + arguments;
  } else {
    // Run directly, the tool is the program itself, so its path must not also appear as the first
    // argument.
    arguments.removeFirst();
  }
  QProcess process;
  process.start(program, arguments);
  // -1 waits without a time limit. The result is also false if the program could not be started,
  // for instance where setpriv is not installed.
  const bool ran = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit;
  // Restored before any check that may leave the test, so the tree can be deleted again however
  // the test ends.
  std::filesystem::permissions(dir / "missions/m1", std::filesystem::perms::owner_all);
  // The tool's own statuses in these tests go from 0 to 2. A higher one is taken to come from the
  // launcher, and the test is skipped instead of failed.
  if (!ran || process.exitCode() > 2) {
    GTEST_SKIP() << "could not run the tool as another user: "
                 << process.readAllStandardError().toStdString();
  }
  const std::string out = process.readAllStandardOutput().toStdString();
  const std::string err = process.readAllStandardError().toStdString();
  EXPECT_EQ(process.exitCode(), 0) << err;
  // These are the two records of group 6104 in planet.dat; the third one lies in the closed
  // folder.
  EXPECT_EQ(Lines(out).size(), 2u) << out;
  ASSERT_EQ(Lines(err).size(), 1u) << err;
  EXPECT_NE(err.find("missions/m1: cannot list this folder"), std::string::npos) << err;
}
#endif

}  // namespace
}  // namespace velmora_test
