// Helpers for the tests of velmora-dat: running the tool as a process, .dat
// records of every format that it exports, and the pixels to expect back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "datfile/dat_writer.h"

namespace velmora_test {

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs velmora-dat with arguments and waits for it. stderr_path, when given,
// receives the tool's stderr instead (a terminal, for the progress bar).
ToolRun RunTool(const QStringList& arguments, const QString& stderr_path = {});
// The same under a file-size limit of `bytes` per file (SIGXFSZ ignored), the
// stand-in for a full disk: a write past it fails, for root too. POSIX only:
// the tests that use it skip where kCanLimitFileSize is false.
ToolRun RunToolWithFileSizeLimit(const QStringList& arguments, std::uint64_t bytes);
#ifdef _WIN32
inline constexpr bool kCanLimitFileSize = false;
#else
inline constexpr bool kCanLimitFileSize = true;
#endif
#define VELMORA_SKIP_WITHOUT_FILE_SIZE_LIMIT() \
  if (!::velmora_test::kCanLimitFileSize) GTEST_SKIP() << "no per-process file-size limit on Windows"

// Runs velmora-dat with its stderr on a pseudo-terminal (where the progress
// bar is drawn); *screen receives what the tool drew there. False where
// there is no pseudo-terminal to hand it (Windows).
bool RunToolOnTerminal(const QStringList& arguments, ToolRun* run, std::string* screen);

// What the system says of a file that is not there, in the words Qt reports
// it with (they differ between systems): the tool's reason for "cannot open".
std::string MissingFileReason();

QString QPath(const std::filesystem::path& path);
std::vector<std::string> Lines(const std::string& text);

// How a fixture record stores its picture. Format25C is format 25 with one
// palette entry and LZMA pixel data.
enum class Encoding { Format7, Format23, Format24, Format25, Format25C };

// Six distinct colours.
datfile::tPAL SamplePalette();
// 5 x 3 with transparent pixels and painted ones of alpha 255, 200, 128, 64,
// 1 and 0.
datfile::IndexImage SampleImage();
// The same pixels as 3 x 5: a picture of another size, for the later record of
// a repeated pair that the tool must not pick.
datfile::IndexImage ReshapedSampleImage();
// A consistent record that holds image, with SamplePalette().
datfile::DatRecord SampleRecord(Encoding encoding, std::uint16_t group, std::uint16_t image_id,
                                const datfile::IndexImage& image = SampleImage());

// The R, G, B, A bytes that a PNG of SampleRecord(encoding, ..., image) must
// hold, worked out from the picture rather than from the record's bytes.
std::vector<std::uint8_t> ExpectedRgba(Encoding encoding, const datfile::IndexImage& image);

// A PNG read back through Qt.
struct Png {
  int width = 0;
  int height = 0;
  bool rgba8 = false;  // 8-bit RGBA in the PNG header (colour type 6)
  std::vector<std::uint8_t> rgba;
};
Png ReadPng(const std::filesystem::path& path);

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The records of a file in file order, each with its bytes, as the archive
// reader cuts them.
struct StoredRecord {
  std::pair<std::uint16_t, std::uint16_t> pair;
  std::vector<std::uint8_t> bytes;
};
std::vector<StoredRecord> RecordsOf(const std::filesystem::path& dat);
std::vector<std::pair<std::uint16_t, std::uint16_t>> PairsOf(const std::vector<StoredRecord>& records);

// A consistent file of these records: header and group table filled by the
// archive writer (as every edit writes them), records as DatWriter lays
// them out.
void WriteConsistentFile(const std::filesystem::path& path, const std::vector<datfile::DatRecord>& records);

}  // namespace velmora_test
