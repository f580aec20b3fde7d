// velmora-dat export-all: file naming, the repeated pair, the summary line,
// and the progress bar that only a terminal gets.
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include <map>
#include <set>

#include <QImage>

#include "datfile/lzma_pixels.h"
#include "fixtures.h"
#include "tool_fixtures.h"

namespace velmora_test {
namespace {

using datfile::DatRecord;
using datfile::DatWriter;

// Starts from a valid Format7 record and changes only its format number to 99, so the record can
// still be walked past in the chain but its pixels cannot be decoded. The summaries below count it
// as skipped under "format 99".
DatRecord Unknown(std::uint16_t group, std::uint16_t image_id) {
  DatRecord record = SampleRecord(Encoding::Format7, group, image_id);
  record.ImageFormat = 99;
  return record;
}

// Every format once, two records without any decoder, and pair 1-1 a second
// time with another size (record 6), which a lookup never reaches.
DatWriter EveryFormat() {
  // The order matters to the expected output. Records are numbered from 1 and the undecodable ones
  // count too, so the second 1-1 is record 6 and gives the name 1-1-r6. Moving or inserting a
  // record changes the names, the summary lines and the 7/8 of the progress bar test.
  return DatWriter()
      .AddGroupRecords(2)
      .AddRecord(SampleRecord(Encoding::Format7, 1, 1))
      .AddRecord(SampleRecord(Encoding::Format23, 1, 2))
      .AddRecord(Unknown(4, 4))
      .AddRecord(SampleRecord(Encoding::Format24, 2, 1))
      .AddRecord(SampleRecord(Encoding::Format25, 2, 2))
      .AddRecord(SampleRecord(Encoding::Format24, 1, 1, ReshapedSampleImage()))
      .AddRecord(SampleRecord(Encoding::Format25C, 300, 65535))
      .AddRecord(Unknown(5, 5));
}

// Lists names only and does not descend into subfolders. Directory order is unspecified, so the
// set makes the result comparable with a fixed list. A folder that does not exist makes the
// iterator throw, which fails the test.
std::set<std::string> FilesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// One output format of export-all: its options, the options that make a single export produce the
// same bytes, and the exact stdout.
struct OutputCase {
  const char* name;
  QStringList options;
  QStringList export_options;  // what export needs to write the same file
  const char* extension;
  std::vector<QStringList> pairs;  // written as GROUP-IMAGE, as GROUP IMAGE
  std::string out;
};

TEST(VelmoraDatExportAll, WritesEveryRecordTheFirstOfAPairAsTheSingleExportDoes) {
  const std::vector<OutputCase> cases = {
      {"BMP", {"--mode", "mask"}, {"--mode", "mask"}, ".bmp",
       {{"1", "1"}, {"1", "2"}, {"2", "1"}, {"2", "2"}, {"300", "65535"}},
       "group 1 image 1 repeated: record 1 in 1-1.bmp, record 6 in 1-1-r6.bmp\n"
       "6 written, 2 skipped (format 99: 2)\n"},
      {"PNG", {"--png"}, {}, ".png",
       {{"1", "1"}, {"1", "2"}, {"2", "1"}, {"2", "2"}, {"300", "65535"}},
       "group 1 image 1 repeated: record 1 in 1-1.png, record 6 in 1-1-r6.png\n"
       "6 written, 2 skipped (format 99: 2)\n"},
  };
  TempDir dir;
  const std::filesystem::path dat = dir / "file.dat";
  ASSERT_TRUE(EveryFormat().WriteFile(dat));
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither the case folder nor "nested" exists yet, so the tool has to create more than one
    // level.
    const std::filesystem::path folder = dir / c.name / "nested";
    const ToolRun run = RunTool(QStringList{"export-all", QPath(dat), QPath(folder)} + c.options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "") << "no progress bar off a terminal";

    // The -r6 file is expected here but not compared with a single export below, because export
    // looks up 1 1 and reaches only the first record. Its size check at the end covers it instead.
    std::set<std::string> expected_files = {std::string("1-1-r6") + c.extension};
    for (const QStringList& pair : c.pairs) {
      const std::string name = pair.join('-').toStdString() + c.extension;
      SCOPED_TRACE(name);
      expected_files.insert(name);
      // Each pair of a case is exported to this same path and overwrites the one before.
      const std::filesystem::path single = dir / (std::string("single") + c.extension);
      const ToolRun export_run =
          RunTool(QStringList{"export", QPath(dat)} + pair + QStringList{QPath(single)} + c.export_options);
      // Must be an ASSERT: after a failed export, the path could still hold the previous pair's
      // picture, and the comparison below would read that.
      ASSERT_EQ(export_run.exit_code, 0) << export_run.err;
      EXPECT_EQ(ReadBytes(folder / name), ReadBytes(single));
    }
    // Comparing whole sets also catches surplus files, such as a 4-4 or 5-5 written for a record
    // without a decoder.
    EXPECT_EQ(FilesIn(folder), expected_files);
    // 1-1 comes from the first record of the pair, 5 x 3; the later 3 x 5
    // has a name of its own.
    EXPECT_EQ(QImage(QPath(folder / (std::string("1-1") + c.extension))).size(), QSize(5, 3));
    EXPECT_EQ(QImage(QPath(folder / (std::string("1-1-r6") + c.extension))).size(), QSize(3, 5));
  }
}

TEST(VelmoraDatExportAll, BrokenRecordIsReportedAndSkipped) {
  DatRecord broken = SampleRecord(Encoding::Format25C, 7, 7);
  // Cuts the last 8 bytes of the compressed pixels. The record after it is still expected to be
  // exported, so the damage stays within this one record.
  broken.pixels.resize(broken.pixels.size() - 8);
  TempDir dir;
  const std::filesystem::path dat = dir / "file.dat";
  ASSERT_TRUE(DatWriter()
                  .AddRecord(SampleRecord(Encoding::Format7, 1, 1))
                  .AddRecord(broken)
                  .AddRecord(SampleRecord(Encoding::Format25, 2, 2))
                  .WriteFile(dat));
  const ToolRun run = RunTool({"export-all", QPath(dat), QPath(dir / "out"), "--png"});
  // A record that cannot be decoded does not fail the run. It shows up in the skipped count and on
  // stderr, while the exit code stays 0.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "2 written, 1 skipped (format 25: 1)\n");
  EXPECT_EQ(run.err, "velmora-dat: " + dat.string() + ": group 7 image 7: the LZMA stream is truncated\n");
  EXPECT_EQ(FilesIn(dir / "out"), (std::set<std::string>{"1-1.png", "2-2.png"}));
}

TEST(VelmoraDatExportAll, FileOrFolderThatFailsExitsTwo) {
  TempDir dir;
  const std::filesystem::path dat = dir / "file.dat";
  ASSERT_TRUE(EveryFormat().WriteFile(dat));
  const std::filesystem::path cut = dir / "cut.dat";
  // The header announces two images but only one follows, so reading fails at the second record
  // head, after the first record has been read in full.
  ASSERT_TRUE(DatWriter().AddRecord(SampleRecord(Encoding::Format7, 1, 1)).SetImageCount(2).WriteFile(cut));
  WriteBytes(dir / "plain-file", {1});
  // The summary is empty where the run fails before any record is handled. The cut file still gets
  // its summary line, although the exit code is 2.
  struct Case {
    const char* name;
    std::filesystem::path dat;
    std::filesystem::path folder;
    const char* summary;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing .dat", dir / "missing.dat", dir / "a", "",
       (dir / "missing.dat").string() + ": cannot open: " + MissingFileReason()},
      {"DIR is a file", dat, dir / "plain-file", "", (dir / "plain-file").string() + ": cannot create the folder"},
      {"chain cut short: what was read is written", cut, dir / "b", "1 written, 0 skipped\n",
       cut.string() + ": an image record head is truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool({"export-all", QPath(c.dat), QPath(c.folder)});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, c.summary);
    EXPECT_EQ(run.err, "velmora-dat: " + c.message + "\n");
  }
}

TEST(VelmoraDatExportAll, DrawsAProgressBarOnATerminal) {
  TempDir dir;
  const std::filesystem::path dat = dir / "file.dat";
  ASSERT_TRUE(EveryFormat().WriteFile(dat));
  ToolRun run;
  std::string screen;
  if (!RunToolOnTerminal({"export-all", QPath(dat), QPath(dir / "out")}, &run, &screen)) {
    GTEST_SKIP() << "no pseudo-terminal to hand the tool on Windows";
  }
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Lines(run.out).back(), "6 written, 2 skipped (format 99: 2)") << "the summary stays on stdout";
  EXPECT_NE(screen.find("\r["), std::string::npos) << screen;
  EXPECT_NE(screen.find("] 7/8"), std::string::npos) << screen;
  // The expected ending is four characters: carriage return, escape, "[" and "K". Together they
  // move to the start of the line and erase it.
  EXPECT_EQ(screen.substr(screen.size() - 4), "\r\033[K") << "the bar is cleared at the end";
}

// Every file of a folder with its bytes.
std::map<std::string, std::vector<std::uint8_t>> FolderBytes(const std::filesystem::path& folder) {
  // An ordered map keyed by file name, so two folders compare equal whatever order the directory
  // lists them in.
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadBytes(entry.path());
  }
  return files;
}

TEST(VelmoraDatExportAll, AnyNumberOfJobsWritesTheSameFilesAndOutput) {
  // Every format, records without a decoder, a broken record, a pair three
  // times, and enough records that the threads overtake one another.
  DatRecord broken = SampleRecord(Encoding::Format25C, 7, 7);
  broken.pixels.resize(broken.pixels.size() - 8);
  DatWriter writer = EveryFormat();
  // These become records 9 and 10. The second is the third 1-1 of the file, so naming of repeats
  // has to agree between job counts as well.
  writer.AddRecord(broken).AddRecord(SampleRecord(Encoding::Format24, 1, 1));
  // Image numbers 0 to 39 in group 9 are all distinct, so no further repeats arise. Format and
  // picture shape alternate at different steps, 2 and 3, which mixes the work the threads get.
  for (std::uint16_t k = 0; k < 40; ++k) {
    writer.AddRecord(SampleRecord(k % 2 ? Encoding::Format25C : Encoding::Format24, 9, k,
                                  k % 3 ? SampleImage() : ReshapedSampleImage()));
  }
  TempDir dir;
  const std::filesystem::path dat = dir / "file.dat";
  ASSERT_TRUE(writer.WriteFile(dat));
  const std::vector<std::pair<std::string, QStringList>> outputs = {{"png", {"--png", "--manifest"}},
                                                                     {"bmp", {"--mode", "mask"}}};
  for (const auto& [kind, options] : outputs) {
    SCOPED_TRACE(kind);
    std::vector<ToolRun> runs;
    for (const char* jobs : {"1", "2", "5"}) {
      // Each job count gets a folder of its own, so files left by one run cannot hide what another
      // failed to write.
      runs.push_back(RunTool(QStringList{"export-all", QPath(dat), QPath(dir / kind / jobs), "--jobs", jobs} + options));
    }
    EXPECT_EQ(runs[0].exit_code, 0);
    // The file has 8 + 2 + 40 = 50 records. Two have format 99 and one is broken, which leaves 47
    // written.
    EXPECT_EQ(Lines(runs[0].out).back(), "47 written, 3 skipped (format 25: 1, format 99: 2)");
    const auto files = FolderBytes(dir / kind / "1");
    // The PNG run also asks for a manifest, which adds one file to the 47 pictures.
    EXPECT_EQ(files.size(), kind == "png" ? 48u : 47u);
    for (std::size_t k = 1; k < runs.size(); ++k) {
      EXPECT_EQ(runs[k].exit_code, runs[0].exit_code);
      // The runs differ in their target folder, so this equality also needs stdout not to mention
      // that folder.
      EXPECT_EQ(runs[k].out, runs[0].out);
      EXPECT_EQ(runs[k].err, runs[0].err);
      // The folder names repeat the job list above: index 1 is "2" and index 2 is "5". A change to
      // that list has to be made here too.
      EXPECT_TRUE(FolderBytes(dir / kind / (k == 1 ? "2" : "5")) == files);
    }
  }
}

TEST(VelmoraDatExportAll, StopsAtTheFirstFailedWriteKeepingTheFilesBefore) {
  VELMORA_SKIP_WITHOUT_FILE_SIZE_LIMIT();
  // Two small pictures, one whose BMP exceeds the file-size limit, one more.
  datfile::IndexImage large;
  large.width = 40;
  large.height = 40;
  // 40 x 40 gives 1600 pixels, which at one byte each already exceeds the 1500-byte limit used
  // below. The small sample pictures stay under it.
  large.index.assign(40 * 40, 2);
  TempDir dir;
  const std::filesystem::path dat = dir / "file.dat";
  ASSERT_TRUE(DatWriter()
                  .AddRecord(SampleRecord(Encoding::Format7, 1, 1))
                  .AddRecord(SampleRecord(Encoding::Format24, 1, 2))
                  .AddRecord(SampleRecord(Encoding::Format7, 1, 3, large))
                  .AddRecord(SampleRecord(Encoding::Format7, 1, 4))
                  .WriteFile(dat));
  const std::filesystem::path reference = dir / "reference";
  // This run has no size limit, so it supplies complete files to compare the limited runs with.
  ASSERT_EQ(RunTool({"export-all", QPath(dat), QPath(reference)}).exit_code, 0);

  // However many records are encoded at once, none after the failed one is
  // written.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const std::filesystem::path out = dir / (std::string("out") + jobs);
    const ToolRun run = RunToolWithFileSizeLimit({"export-all", QPath(dat), QPath(out), "--jobs", jobs}, 1500);
    EXPECT_EQ(run.exit_code, 2);
    // The failed record is not counted as skipped, and neither is the fourth one, which would have
    // fitted within the limit.
    EXPECT_EQ(run.out, "2 written, 0 skipped\n");
    EXPECT_EQ(run.err, "velmora-dat: " + (out / "1-3.bmp").string() + ": cannot write: write: " +
                           std::generic_category().message(EFBIG) + "\n");
    // 1-3.bmp must be absent too, so a write that fails partway may not leave a partial file
    // behind.
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"1-1.bmp", "1-2.bmp"}));
    for (const char* name : {"1-1.bmp", "1-2.bmp"}) {
      EXPECT_EQ(ReadBytes(out / name), ReadBytes(reference / name)) << name;
    }
  }
}

}  // namespace
}  // namespace velmora_test
