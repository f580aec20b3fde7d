/*
 * Starts the velmora-dat executable for the tests and supplies the data they feed it and compare
 * against. The runners differ only in how they prepare the child process or its stderr; all of
 * them end in Run, which waits and collects the result. For the data, one small indexed picture
 * and one palette pass through SampleRecord into an encoded record, and WriteConsistentFile joins
 * a list of these into a file. RecordsOf goes the other way and cuts a file back into records,
 * while ExpectedRgba works from the picture alone.
 */
#include "tool_fixtures.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>

#include "datfile/dat_archive.h"
#include "datfile/lzma_pixels.h"

namespace velmora_test {

using datfile::IndexImage;
using datfile::kTransparent;

namespace {

// Anything set on the process, such as a stderr file or a child modifier, has to be in place
// before this call, since it starts here. There is no time limit on the wait. If the tool cannot
// start or crashes, the test is marked as failed and exit_code stays -1, which no case expects.
ToolRun Run(QProcess& process, const QStringList& arguments) {
  process.start(QStringLiteral(VELMORA_DAT_EXE), arguments);
  // Gives the tool an end of file on stdin, so it cannot sit waiting for input.
  process.closeWriteChannel();
  ToolRun run;
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "velmora-dat did not finish normally: " << process.errorString().toStdString();
    return run;
  }
  run.exit_code = process.exitCode();
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
#ifdef _WIN32
  // The tool writes text, which Windows ends with CR LF; the cases compare lines.
  for (std::string* text : {&run.out, &run.err}) {
    // Drops only the CR of each pair; at then points to the LF and the search goes on from there.
    // A CR on its own, without LF, stays.
    for (std::size_t at = 0; (at = text->find("\r\n", at)) != std::string::npos;) text->erase(at, 1);
  }
#endif
  return run;
}

}  // namespace

// With a stderr_path the text goes there and err in the result stays empty.
ToolRun RunTool(const QStringList& arguments, const QString& stderr_path) {
  QProcess process;
  if (!stderr_path.isEmpty()) process.setStandardErrorFile(stderr_path);
  return Run(process, arguments);
}

bool RunToolOnTerminal(const QStringList& arguments, ToolRun* run, std::string* screen) {
#ifdef _WIN32
  (void)arguments;
  (void)run;
  (void)screen;
  return false;
#else
  // terminal is the end the test reads from; tool_side is the end whose name is handed to the tool
  // as its stderr.
  int terminal = -1;
  int tool_side = -1;
  char tool_side_name[256] = {};
  if (openpty(&terminal, &tool_side, tool_side_name, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return false;
  }
  *run = RunTool(arguments, tool_side_name);
  screen->clear();
  // The test still holds tool_side open, so a read with nothing left would wait for ever.
  // Non-blocking, it returns -1 instead and ends the loop below.
  fcntl(terminal, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) screen->append(buffer, static_cast<std::size_t>(got));
  // Closed only after reading, so the terminal keeps an open writer side and what was drawn can
  // still be fetched once the tool has exited.
  close(tool_side);
  close(terminal);
  return true;
#endif
}

ToolRun RunToolWithFileSizeLimit(const QStringList& arguments, std::uint64_t bytes) {
#ifdef _WIN32
  static_cast<void>(arguments);
  static_cast<void>(bytes);
  ADD_FAILURE() << "no file-size limit on Windows";
  return {};
#else
  QProcess process;
  // Runs in the child between fork and exec.
  process.setChildProcessModifier([bytes] {
    // By default this signal ends the process. Ignored, which carries over exec, it lets the write
    // fail with an error that the tool can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // Read first to keep the hard limit. With the zero it starts from, a soft limit above it would
    // be rejected and the tool would run without any limit.
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  return Run(process, arguments);
#endif
}

std::string MissingFileReason() {
  // A relative name, looked up in the working directory, where no such file may exist.
  QFile missing(QStringLiteral("velmora-test-no-such-file.dat"));
  missing.open(QIODevice::ReadOnly);
  return missing.errorString().toStdString();
}

QString QPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// A final newline adds no empty line: "a\nb\n" gives two lines and an empty text gives none. An
// empty line in the middle counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Red is the low byte: 0x996633 means R 0x33, G 0x66, B 0x99. Its three parts differ, so swapped
// channels show up.
datfile::tPAL SamplePalette() {
  return {0x0000FF, 0x00FF00, 0xFF0000, 0x996633, 0xFFFFFF, 0x302010};
}

// Neither mirror image equals the picture, so a flip that did nothing is noticed. The fourth pixel
// is painted with colour 2 but has alpha 0, which keeps "painted and invisible" apart from
// kTransparent.
IndexImage SampleImage() {
  constexpr int T = kTransparent;
  IndexImage image;
  image.width = 5;
  image.height = 3;
  image.index = {0, 1, T, 2, 3,  //
                 T, 4, 5, 5, T,  //
                 1, T, T, 3, 0};
  image.alpha = {255, 128, 0, 0,   255,  //
                 0,   200, 255, 255, 0,  //
                 64,  0,   0,   1,   255};
  return image;
}

IndexImage ReshapedSampleImage() {
  IndexImage image = SampleImage();
  // Only the sizes change; the 15 entries keep their order, which fits because 5 * 3 equals 3 * 5.
  // Entry 3 moves from x 3, y 0 to x 0, y 1.
  std::swap(image.width, image.height);
  return image;
}

datfile::DatRecord SampleRecord(Encoding encoding, std::uint16_t group, std::uint16_t image_id,
                                const IndexImage& image) {
  datfile::DatRecord record;
  record.GroupId = group;
  record.ImageId = image_id;
  record.width = image.width;
  record.height = image.height;
  record.palette = SamplePalette();
  switch (encoding) {
    case Encoding::Format7: record.ImageFormat = datfile::kFormat7; break;
    case Encoding::Format23: record.ImageFormat = datfile::kFormat23; break;
    case Encoding::Format24: record.ImageFormat = datfile::kFormat24; break;
    case Encoding::Format25:
    case Encoding::Format25C: record.ImageFormat = datfile::kFormat25; break;
  }
  // The palette must be filled before this step and, for format 25, may be cleared only after it,
  // because the encoder is given the colours here.
  record.pixels = datfile::EncodePixels(record.ImageFormat, image, record.palette);
  // Format 25 pixels carry their colours: no palette follows the head.
  if (record.ImageFormat == datfile::kFormat25) record.palette.clear();
  if (encoding == Encoding::Format25C) {
    record.pixels = datfile::DeflateLzmaPixels(record.pixels);
    record.ColourCount = 1;  // marks 25C: no palette follows the head
  }
  return record;
}

// Format 7 ignores the picture's alpha: the sample's fourth pixel gives 0, 0, 255, 255 there, but
// 0, 0, 255, 0 in format 24. The transparent third pixel gives 255, 0, 0, 0 in format 24, the
// colour of entry 0, and four zeros elsewhere.
std::vector<std::uint8_t> ExpectedRgba(Encoding encoding, const IndexImage& image) {
  const datfile::tPAL palette = SamplePalette();
  std::vector<std::uint8_t> rgba;
  for (std::size_t p = 0; p < image.index.size(); ++p) {
    const int index = image.index[p];
    // Format 24 has no transparent pixels of its own: the writer stores them
    // as colour 0 with alpha 0. Elsewhere they stay (0, 0, 0, 0).
    if (index == kTransparent && encoding != Encoding::Format24) {
      rgba.insert(rgba.end(), {0, 0, 0, 0});
      continue;
    }
    const datfile::Colour colour = palette[static_cast<std::size_t>(index == kTransparent ? 0 : index)];
    const std::uint8_t alpha = index == kTransparent           ? 0
                               : encoding == Encoding::Format7 ? 255
                               : image.alpha.empty()           ? 255
                                                               : image.alpha[p];
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                             static_cast<std::uint8_t>(colour >> 16), alpha});
  }
  return rgba;
}

// The colour type is taken from the file's own bytes, since the conversion below makes every
// picture RGBA and would hide it. A file of 25 bytes or fewer leaves rgba8 false, and one that Qt
// cannot load gives size 0 and no pixels.
Png ReadPng(const std::filesystem::path& path) {
  Png png;
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  // IHDR follows the 8-byte signature: length, type, width, height, then
  // bit depth at 24 and colour type at 25.
  png.rgba8 = bytes.size() > 25 && bytes[24] == 8 && bytes[25] == 6;
  const QImage image = QImage(QPath(path), "PNG").convertToFormat(QImage::Format_RGBA8888);
  png.width = image.width();
  png.height = image.height();
  for (int y = 0; y < image.height(); ++y) {
    const uchar* line = image.constScanLine(y);
    png.rgba.insert(png.rgba.end(), line, line + image.width() * 4);
  }
  return png;
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the file is closed by the end of the statement and can be read by
// the next call.
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<StoredRecord> RecordsOf(const std::filesystem::path& dat) {
  const std::vector<std::uint8_t> bytes = ReadBytes(dat);
  const auto layout = datfile::ReadDatArchive(bytes);
  // EXPECT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(layout.ok()) << dat;
  std::vector<StoredRecord> records;
  for (const datfile::DatArchiveRecord& record : layout.value.records) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(record.offset);
    records.push_back({{record.head.GroupId, record.head.ImageId},
                       std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(record.size))});
  }
  return records;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> PairsOf(const std::vector<StoredRecord>& records) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  for (const StoredRecord& record : records) pairs.push_back(record.pair);
  return pairs;
}

// The ASSERT inside ends only this helper, so on failure the caller goes on without the file
// having been written.
void WriteConsistentFile(const std::filesystem::path& path, const std::vector<datfile::DatRecord>& records) {
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<datfile::DatArchiveEntry> entries;
  storage.reserve(records.size());
  for (const datfile::DatRecord& record : records) {
    storage.push_back(datfile::DatWriter::RecordBytes(record));
    // The colour count comes from ColourCount where it is set, else from the palette's size: 1 for
    // 25C, 0 for plain 25 and 6 for the other formats.
    entries.push_back({record.GroupId, record.ImageId,
                       datfile::StoredColours(record.ImageFormat,
                                              record.ColourCount.value_or(static_cast<std::int32_t>(record.palette.size()))),
                       storage.back()});
  }
  const datfile::DatArchiveBuild build = datfile::BuildDatArchive(entries);
  ASSERT_EQ(build.status, datfile::ArchiveWriteStatus::Ok);
  WriteBytes(path, build.bytes);
}

}  // namespace velmora_test
