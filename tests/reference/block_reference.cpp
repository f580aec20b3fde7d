/*
 * Obtains and runs the bc7enc encoder, turns what it writes into plain R, G, B, A pixels, and
 * compares or measures such pixels. FindBc7enc gives the program that RunBc7enc needs; ReadDdsFile
 * and ReadUnpacked then read its two kinds of output, and DecodeBlocks turns the DDS blocks into
 * pixels for CompareRgba or Psnr. Nothing is kept in memory between calls: the program, a lock
 * file and a note of the last failed fetch live in the cache folder, which test processes share.
 * Failures come back as false or an empty value with a text.
 */
#include "block_reference.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <QLockFile>
#include <QProcess>

#include "datfile/block_decode.h"

namespace velmora_reference {
namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A fetch that failed is not retried by the next test of the same run: its
// reason is kept for this long.
constexpr auto kFailureKeptFor = std::chrono::minutes(10);

}  // namespace

// The names become part of GoogleTest parameter names and of file names, so they must stay
// letters, digits and underscores.
const char* EncodingName(BlockEncoding encoding) {
  switch (encoding) {
    case BlockEncoding::kBc7: return "BC7";
    case BlockEncoding::kBc3: return "BC3";
    case BlockEncoding::kBc5: return "BC5";
  }
  return "?";
}

std::vector<std::uint8_t> EncodeTiles(std::span<const std::uint8_t> rgba, int width, int height,
                                      const std::function<void(const std::uint8_t*, std::uint8_t*)>& encode) {
  // Rounded up, so a partly covered tile still gets a block: a width of 37 gives 10 tiles across.
  const int across = (width + 3) / 4, down = (height + 3) / 4;
  std::vector<std::uint8_t> blocks(static_cast<std::size_t>(across) * down * datfile::kBlockBytes);
  std::uint8_t tile[64];
  for (int ty = 0; ty < down; ++ty) {
    for (int tx = 0; tx < across; ++tx) {
      for (int i = 0; i < 16; ++i) {
        // i runs over the tile row by row, i % 4 being the column and i / 4 the row. The clamp
        // repeats the edge: at width 5 the second tile wants columns 4 to 7 and takes column 4
        // four times.
        const int x = std::min(4 * tx + i % 4, width - 1), y = std::min(4 * ty + i / 4, height - 1);
        std::copy_n(&rgba[(static_cast<std::size_t>(y) * width + x) * 4], 4, tile + 4 * i);
      }
      encode(tile, &blocks[(static_cast<std::size_t>(ty) * across + tx) * datfile::kBlockBytes]);
    }
  }
  return blocks;
}

// b must be at least as long as a, whose size alone sets the loop.
double Psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int channels) {
  double sum = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (static_cast<int>(k % 4) >= channels) continue;
    const double d = static_cast<int>(a[k]) - static_cast<int>(b[k]);
    sum += d * d;
  }
  const double samples = static_cast<double>(a.size() / 4) * channels;
  // The mean squared error is sum / samples, so this is 10 * log10(255^2 / mean); an error of 1 in
  // every sample gives about 48.13 dB. The fixed 99 avoids dividing by zero and stays finite,
  // which lets a caller turn it back into an error and pool it with others.
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * samples / sum);
}

// The decoders read through a bare pointer, so the caller must supply a block for every tile, edge
// tiles included.
std::vector<std::uint8_t> DecodeBlocks(BlockEncoding encoding, std::span<const std::uint8_t> blocks,
                                       int width, int height) {
  const auto decode = encoding == BlockEncoding::kBc7   ? &datfile::DecodeBc7Block
                      : encoding == BlockEncoding::kBc3 ? &datfile::DecodeBc3Block
                                                        : &datfile::DecodeBc5Block;
  const int tiles_across = (width + 3) / 4, tiles_down = (height + 3) / 4;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t tile[64];
  for (int ty = 0; ty < tiles_down; ++ty) {
    for (int tx = 0; tx < tiles_across; ++tx) {
      const auto index = static_cast<std::size_t>(ty) * tiles_across + tx;
      decode(blocks.data() + index * datfile::kBlockBytes, tile);
      // A block always decodes to 16 pixels, but only those inside the picture are copied. At
      // width 37 the last tile starts at column 36 and keeps one column; without the crop its rest
      // would spill into the next row.
      const int rows = std::min(4, height - 4 * ty), columns = std::min(4, width - 4 * tx);
      for (int row = 0; row < rows; ++row) {
        const auto out = (static_cast<std::size_t>(4 * ty + row) * width + 4 * tx) * 4;
        std::copy_n(tile + row * 16, columns * 4, rgba.begin() + static_cast<std::ptrdiff_t>(out));
      }
    }
  }
  return rgba;
}

datfile::ImageEncoding ImageEncodingOf(BlockEncoding encoding) {
  switch (encoding) {
    case BlockEncoding::kBc7: return datfile::ImageEncoding::Bc7;
    case BlockEncoding::kBc3: return datfile::ImageEncoding::Bc3;
    case BlockEncoding::kBc5: return datfile::ImageEncoding::Bc5;
  }
  return datfile::ImageEncoding::Unknown;
}

std::optional<datfile::DdsPicture> ReadDdsFile(const std::filesystem::path& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                        std::istreambuf_iterator<char>()};
  auto read = datfile::ReadDds(bytes);
  if (!read.ok()) {
    *error = std::string(datfile::DdsStatusText(read.status));
    return std::nullopt;
  }
  return std::move(read.value);
}

// Tries, in order, the environment variable, the cached program, a recent failure note and finally
// a fetch. The lock is released by its destructor on every return, so the note and the program are
// read and written under it.
std::optional<std::filesystem::path> FindBc7enc(std::string* reason) {
  if (const char* given = std::getenv("VELMORA_BC7ENC"); given != nullptr && *given != '\0') {
    return std::filesystem::path(given);
  }
  const std::filesystem::path cache = VELMORA_BC7ENC_CACHE;
  const std::filesystem::path program = cache / "package/bin/linux/bc7enc";
  const std::filesystem::path failure = cache / "fetch-failed.txt";
  std::error_code ignored;
  // The folder must exist before the lock file can be created in it; if this fails, the lock fails
  // too and gives the reason.
  std::filesystem::create_directories(cache, ignored);
  QLockFile lock(QString::fromStdString((cache / "fetch.lock").string()));
  // Zero turns off expiry by age. A fetch may hold the lock for five minutes, longer than Qt's
  // default stale time, and another process could otherwise break in.
  lock.setStaleLockTime(0);
  if (!lock.lock()) {
    *reason = "cannot lock " + (cache / "fetch.lock").string();
    return std::nullopt;
  }
  // Looked for only once the lock is held, so a process that waited for another's fetch finds its
  // result here.
  if (std::filesystem::exists(program)) return program;
  if (std::filesystem::exists(failure)) {
    const auto age = std::filesystem::file_time_type::clock::now() -
                     std::filesystem::last_write_time(failure, ignored);
    // A note 3 minutes old ends the search with its stored text; one 12 minutes old is passed over
    // and the fetch runs again.
    if (age < kFailureKeptFor) {
      *reason = ReadText(failure);
      return std::nullopt;
    }
  }
  QProcess fetch;
  fetch.setProcessChannelMode(QProcess::MergedChannels);
  fetch.start(QStringLiteral(VELMORA_FETCH_BC7ENC), {QString::fromStdString(cache.string())});
  const bool finished = fetch.waitForFinished(5 * 60 * 1000);
  if (!finished) fetch.kill();
  const std::string output = fetch.readAll().toStdString();
  if (finished && fetch.exitStatus() == QProcess::NormalExit && fetch.exitCode() == 0 &&
      std::filesystem::exists(program)) {
    std::filesystem::remove(failure, ignored);
    return program;
  }
  *reason = "bc7enc could not be fetched from the npm registry (scripts/fetch-bc7enc " +
            cache.string() + (finished ? " failed" : " timed out") + "):\n" + output;
  std::ofstream(failure) << *reason;
  return std::nullopt;
}

QStringList Bc7encOptions(BlockEncoding encoding) {
  switch (encoding) {
    case BlockEncoding::kBc7: return {"-U", "-u6"};
    case BlockEncoding::kBc3: return {"-3"};
    case BlockEncoding::kBc5: return {"-5"};
  }
  return {};
}

bool RunBc7enc(const std::filesystem::path& program, const QStringList& options,
               const std::filesystem::path& input, const std::filesystem::path& dds,
               const std::filesystem::path& unpacked, std::string* error) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  QStringList arguments = options;
  arguments << "-q" << QString::fromStdString(input.string()) << QString::fromStdString(dds.string())
            << QString::fromStdString(unpacked.string());
  process.start(QString::fromStdString(program.string()), arguments);
  const bool finished = process.waitForFinished(120 * 1000);
  if (!finished) process.kill();
  // The exit code means something only after a normal exit, hence the order. Both files must exist
  // as well, since the callers read them next.
  if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
      std::filesystem::exists(dds) && std::filesystem::exists(unpacked)) {
    return true;
  }
  *error = "bc7enc " + arguments.join(' ').toStdString() + (finished ? " failed:\n" : " timed out:\n") +
           process.readAll().toStdString();
  return false;
}

bool ReadUnpacked(const std::filesystem::path& unpacked, int width, int height,
                  std::vector<std::uint8_t>* rgba, std::string* error) {
  std::filesystem::path alpha_path = unpacked;
  // For x_unpacked.png this gives x_unpacked_alpha.png in the same folder.
  alpha_path.replace_filename(unpacked.stem().string() + "_alpha.png");
  const QImage colour =
      QImage(QString::fromStdString(unpacked.string())).convertToFormat(QImage::Format_RGBA8888);
  const QImage alpha =
      QImage(QString::fromStdString(alpha_path.string())).convertToFormat(QImage::Format_RGBA8888);
  // An image that could not be loaded is null and measures 0 x 0, so this check catches missing
  // files too.
  for (const auto* image : {&colour, &alpha}) {
    if (image->width() != width || image->height() != height) {
      *error = "unpacked PNG of " + std::to_string(image->width()) + " x " +
               std::to_string(image->height()) + " pixels, or missing";
      return false;
    }
  }
  rgba->assign(static_cast<std::size_t>(width) * height * 4, 0);
  auto out = rgba->begin();
  for (int y = 0; y < height; ++y) {
    const uchar* colour_line = colour.constScanLine(y);
    const uchar* alpha_line = alpha.constScanLine(y);
    for (int x = 0; x < width; ++x, out += 4) {
      const uchar* grey = alpha_line + 4 * x;
      // Any one channel can stand for alpha only if all three agree. On this failure *rgba is left
      // partly filled.
      if (grey[0] != grey[1] || grey[0] != grey[2]) {
        *error = "alpha PNG not grey at " + std::to_string(x) + ", " + std::to_string(y);
        return false;
      }
      std::copy_n(colour_line + 4 * x, 3, out);
      out[3] = grey[0];
    }
  }
  return true;
}

std::string CompareRgba(std::span<const std::uint8_t> expected, std::span<const std::uint8_t> actual,
                        int width, int height) {
  const auto pixels = static_cast<std::size_t>(width) * height;
  // Checked first because the loop indexes both spans by the picture's size.
  if (expected.size() != pixels * 4 || actual.size() != pixels * 4) {
    return "sizes differ: " + std::to_string(expected.size()) + " and " +
           std::to_string(actual.size()) + " bytes";
  }
  std::ostringstream report;
  std::size_t differing = 0;
  for (std::size_t p = 0; p < pixels; ++p) {
    if (std::equal(expected.begin() + 4 * p, expected.begin() + 4 * p + 4, actual.begin() + 4 * p)) {
      continue;
    }
    // Counting goes on past the eighth difference; only the listing stops. Positions are column,
    // then row: at width 37, pixel 40 is (3, 1).
    if (++differing <= 8) {
      char line[128];
      std::snprintf(line, sizeof line, "\n  (%zu, %zu): expected %3u %3u %3u %3u, decoded %3u %3u %3u %3u",
                    p % width, p / width, expected[4 * p], expected[4 * p + 1], expected[4 * p + 2],
                    expected[4 * p + 3], actual[4 * p], actual[4 * p + 1], actual[4 * p + 2],
                    actual[4 * p + 3]);
      report << line;
    }
  }
  if (differing == 0) return {};
  return std::to_string(differing) + " of " + std::to_string(pixels) + " pixels differ" + report.str();
}

// The mode is the position of the lowest set bit; higher bits belong to later fields. A first byte
// of 0x50 has bits 4 and 6 set and gives mode 4.
int Bc7Mode(const std::uint8_t* block) {
  for (int mode = 0; mode < 8; ++mode) {
    if (block[0] & (1u << mode)) return mode;
  }
  return 8;
}

}  // namespace velmora_reference
