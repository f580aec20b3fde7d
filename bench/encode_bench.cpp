// The block encoders against bc7enc, the reference encoder, side by side on a
// corpus of pictures: for each picture and row (BC7 at each level, BC3, BC5),
// our PSNR (unweighted, through our own decoder; BC5 on red and green only,
// the channels it keeps, the others on R, G, B and A) and encoding time on one
// thread, the reference's PSNR (its DDS decoded by the same decoder) and the
// wall-clock time of its whole process on one thread, and the ratios. Then per
// row the means and totals, and whether the targets were met: PSNR at least
// the reference's less 0.05 dB, time at most the reference's (BC7, at the
// matching level) or half of it (BC3 and BC5, at bc7enc's only level).
//
// Usage: velmora_encode_bench CORPUS_DIR [DAT_FILE]
//   CORPUS_DIR holds the PNG pictures (scripts/bench gathers them); DAT_FILE,
//   when given and readable, adds one picture: its records decoded and laid
//   side by side. The reference rows are skipped when bc7enc cannot be had
//   (VELMORA_BC7ENC names it, else scripts/fetch-bc7enc fetches it).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "block_reference.h"
#include "datfile/bc7_encode.h"
#include "datfile/block_encode.h"
#include "datfile/block_decode.h"
#include "datfile/dat_file.h"
#include "datfile/rgba.h"

namespace {

using velmora_reference::BlockEncoding;
using Clock = std::chrono::steady_clock;

struct Picture {
  std::string name;
  datfile::RgbaImage image;
};

// One row: an encoder at one level, the reference's flags that match it, the
// channels its PSNR is taken over and the most of the reference's time it may
// take.
struct Row {
  const char* label;
  BlockEncoding encoding;
  std::function<void(const std::uint8_t*, std::uint8_t*)> encode;
  QStringList reference_flags;
  int channels;
  double time_limit;
};

const std::vector<Row>& Rows() {
  using datfile::EncodeQuality;
  static const std::vector<Row> rows = {
      {"BC7 fast", BlockEncoding::kBc7,
       [](const std::uint8_t* in, std::uint8_t* out) { datfile::EncodeBc7Block(in, EncodeQuality::Fast, out); },
       {"-U", "-u2"}, 4, 1.0},
      {"BC7 default", BlockEncoding::kBc7,
       [](const std::uint8_t* in, std::uint8_t* out) { datfile::EncodeBc7Block(in, EncodeQuality::Default, out); },
       {"-U", "-u4"}, 4, 1.0},
      {"BC7 best", BlockEncoding::kBc7,
       [](const std::uint8_t* in, std::uint8_t* out) { datfile::EncodeBc7Block(in, EncodeQuality::Best, out); },
       {"-U", "-u6"}, 4, 1.0},
      {"BC3 default", BlockEncoding::kBc3,
       [](const std::uint8_t* in, std::uint8_t* out) { datfile::EncodeBc3Block(in, EncodeQuality::Default, out); },
       {"-3"}, 4, 0.5},
      {"BC5 default", BlockEncoding::kBc5,
       [](const std::uint8_t* in, std::uint8_t* out) { datfile::EncodeBc5Block(in, EncodeQuality::Default, out); },
       {"-5"}, 2, 0.5},
  };
  return rows;
}

std::optional<datfile::RgbaImage> LoadPng(const std::filesystem::path& path) {
  QImage image(QString::fromStdString(path.string()));
  if (image.isNull()) return std::nullopt;
  image = image.convertToFormat(QImage::Format_RGBA8888);
  datfile::RgbaImage rgba{image.width(), image.height(), {}};
  rgba.pixels.resize(static_cast<std::size_t>(image.width()) * image.height() * 4);
  for (int y = 0; y < image.height(); ++y) {
    std::copy_n(image.constScanLine(y), image.width() * 4, &rgba.pixels[static_cast<std::size_t>(y) * image.width() * 4]);
  }
  return rgba;
}

// The records of a .dat file decoded and laid left to right in shelves 1024
// pixels wide, each at a multiple of 4 so that no tile holds two pictures;
// the space between them is transparent black.
std::optional<datfile::RgbaImage> DatAtlas(const std::filesystem::path& path) {
  const auto listing = datfile::ReadDatDirectory(path);
  if (!listing.ok() || listing.value.empty()) return std::nullopt;
  std::vector<datfile::RgbaImage> pictures;
  for (const auto& entry : listing.value) {
    const auto image = datfile::ReadDatImageAt(path, entry);
    if (!image.ok()) continue;
    auto rgba = datfile::DecodeRgba(image.value);
    if (rgba.ok() && rgba.value.width <= 1024) pictures.push_back(std::move(rgba.value));
  }
  if (pictures.empty()) return std::nullopt;
  constexpr int kWidth = 1024;
  struct Place { int x, y; };
  std::vector<Place> places;
  int x = 0, y = 0, shelf = 0;
  for (const auto& picture : pictures) {
    if (x + picture.width > kWidth) {
      x = 0;
      y += shelf;
      shelf = 0;
    }
    places.push_back({x, y});
    x += (picture.width + 3) / 4 * 4;
    shelf = std::max(shelf, (picture.height + 3) / 4 * 4);
  }
  datfile::RgbaImage atlas{kWidth, y + shelf, {}};
  atlas.pixels.assign(static_cast<std::size_t>(atlas.width) * atlas.height * 4, 0);
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    for (int row = 0; row < pictures[k].height; ++row) {
      std::copy_n(&pictures[k].pixels[static_cast<std::size_t>(row) * pictures[k].width * 4], pictures[k].width * 4,
                  &atlas.pixels[(static_cast<std::size_t>(places[k].y + row) * kWidth + places[k].x) * 4]);
    }
  }
  return atlas;
}

bool SavePng(const datfile::RgbaImage& image, const std::filesystem::path& path) {
  const QImage view(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
  return view.save(QString::fromStdString(path.string()), "PNG");
}

struct Measure {
  double psnr = 0;
  double seconds = 0;
};

// bc7enc on one thread, its whole process timed; PSNR of its blocks through
// our decoder.
std::optional<Measure> RunReference(const std::filesystem::path& program, const Row& row,
                                    const std::filesystem::path& png, const datfile::RgbaImage& image,
                                    const std::filesystem::path& dds) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("OMP_NUM_THREADS", "1");
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  // -g: no unpacked PNG (we decode its blocks ourselves), -q: quiet.
  QStringList arguments = row.reference_flags;
  arguments << "-g" << "-q" << QString::fromStdString(png.string()) << QString::fromStdString(dds.string());
  const auto start = Clock::now();
  process.start(QString::fromStdString(program.string()), arguments);
  if (!process.waitForFinished(10 * 60 * 1000) || process.exitCode() != 0) {
    std::fprintf(stderr, "bc7enc %s failed:\n%s\n", arguments.join(' ').toStdString().c_str(),
                 process.readAll().toStdString().c_str());
    return std::nullopt;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::string error;
  const auto picture = velmora_reference::ReadDdsFile(dds, &error);
  if (!picture || picture->width != image.width || picture->height != image.height) {
    std::fprintf(stderr, "bc7enc's %s: %s\n", dds.string().c_str(), error.c_str());
    return std::nullopt;
  }
  const auto decoded = velmora_reference::DecodeBlocks(row.encoding, picture->blocks, image.width, image.height);
  return Measure{velmora_reference::Psnr(image.pixels, decoded, row.channels), seconds};
}

Measure RunOurs(const Row& row, const datfile::RgbaImage& image) {
  const auto start = Clock::now();
  const auto blocks = velmora_reference::EncodeTiles(image.pixels, image.width, image.height, row.encode);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto decoded = velmora_reference::DecodeBlocks(row.encoding, blocks, image.width, image.height);
  return {velmora_reference::Psnr(image.pixels, decoded, row.channels), seconds};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [DAT_FILE]\n", argv[0]);
    return 2;
  }
  QTemporaryDir scratch;
  const std::filesystem::path work = scratch.path().toStdString();

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, std::filesystem::path>> corpus;  // name, PNG the reference reads
  std::vector<datfile::RgbaImage> images;
  for (const auto& file : files) {
    if (auto image = LoadPng(file)) {
      corpus.emplace_back(file.filename().string(), file);
      images.push_back(std::move(*image));
    }
  }
  if (argc == 3) {
    if (auto atlas = DatAtlas(argv[2])) {
      const auto png = work / "dat-atlas.png";
      if (SavePng(*atlas, png)) {
        corpus.emplace_back(std::filesystem::path(argv[2]).filename().string() + " (atlas)", png);
        images.push_back(std::move(*atlas));
      }
    } else {
      std::printf("%s: not readable, left out\n", argv[2]);
    }
  }
  if (images.empty()) {
    std::fprintf(stderr, "no pictures in %s\n", argv[1]);
    return 2;
  }

  std::string reason;
  const auto program = velmora_reference::FindBc7enc(&reason);
  if (!program) std::printf("Reference rows skipped: %s\n", reason.c_str());

  std::printf("%-34s %-11s %9s %9s %9s %9s %8s %8s\n", "picture", "encoder", "ours dB", "ours s",
              "ref dB", "ref s", "dB diff", "time x");
  for (const Row& row : Rows()) {
    double our_psnr = 0, our_seconds = 0, ref_psnr = 0, ref_seconds = 0;
    bool reference = program.has_value();
    for (std::size_t k = 0; k < images.size(); ++k) {
      const Measure ours = RunOurs(row, images[k]);
      our_psnr += ours.psnr;
      our_seconds += ours.seconds;
      std::optional<Measure> theirs;
      if (reference) theirs = RunReference(*program, row, corpus[k].second, images[k], work / "out.dds");
      if (theirs) {
        ref_psnr += theirs->psnr;
        ref_seconds += theirs->seconds;
        std::printf("%-34s %-11s %9.3f %9.3f %9.3f %9.3f %+8.3f %8.3f\n", corpus[k].first.c_str(), row.label,
                    ours.psnr, ours.seconds, theirs->psnr, theirs->seconds, ours.psnr - theirs->psnr,
                    ours.seconds / theirs->seconds);
      } else {
        reference = false;
        std::printf("%-34s %-11s %9.3f %9.3f\n", corpus[k].first.c_str(), row.label, ours.psnr, ours.seconds);
      }
      std::fflush(stdout);
    }
    const double n = static_cast<double>(images.size());
    if (reference) {
      const bool psnr_met = our_psnr / n >= ref_psnr / n - 0.05, time_met = our_seconds <= row.time_limit * ref_seconds;
      std::printf("%-34s %-11s %9.3f %9.3f %9.3f %9.3f %+8.3f %8.3f  %s (dB diff >= -0.05, time x <= %.1f; %s -g, "
                  "one thread)\n",
                  "MEAN dB, TOTAL s", row.label, our_psnr / n, our_seconds, ref_psnr / n, ref_seconds,
                  (our_psnr - ref_psnr) / n, our_seconds / ref_seconds,
                  psnr_met && time_met ? "target met" : !psnr_met ? "PSNR target MISSED" : "time target MISSED",
                  row.time_limit, row.reference_flags.join(' ').toStdString().c_str());
    } else {
      std::printf("%-34s %-11s %9.3f %9.3f\n", "MEAN dB, TOTAL s", row.label, our_psnr / n, our_seconds);
    }
    std::fflush(stdout);
  }
  return 0;
}
