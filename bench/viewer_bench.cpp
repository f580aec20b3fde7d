// velmora_viewer_bench: the viewer's load path end to end, offscreen. One
// LoadDatImage is what a rested selection of an image node costs: the
// lookup in the file, the decode, and the hand-over of a copy to the
// picture control, centred, with Save as enabled. Next to it, the lookup
// and decode alone, so that the hand-over's share is printed. A 2048 x 2048
// 25C picture measures the 32-bit path: inflation, the RGBA decode and the
// checkerboard composite.
// Usage: velmora_viewer_bench [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QString>

#include <memory>
#include <string>

#include "bench_inputs.h"
#include "datfile/decode.h"
#include "datfile/lzma_pixels.h"
#include "datfile/rgba.h"
#include "master.h"
#include "targets.h"

namespace velmora_bench {
namespace {

// Small records before the picture, so that the lookup walks a chain.
constexpr int kRecordsBefore = 200;
constexpr std::uint16_t kGroupId = 9;
constexpr std::uint16_t kImageId = 1;

constexpr std::int32_t kModernSide = 2048;

struct LoadCase {
  std::string name;
  std::uint16_t format;
  bool lzma = false;  // format 25 as 25C
};

struct PictureFile {
  explicit PictureFile(const std::string& name) : folder("viewer-" + name) {}
  TempFolder folder;
  std::filesystem::path path = folder.path() / "picture.dat";
};

// B, G, R, A bytes of a side x side picture from the mixed-run image: its
// palette colours, transparent where it skips, alpha falling along each row.
std::vector<std::uint8_t> ModernPixels(std::int32_t side, const datfile::tPAL& palette) {
  const datfile::IndexImage image = MakeMixedRunImage(side, side);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(image.index.size() * 4);
  for (std::size_t p = 0; p < image.index.size(); ++p) {
    const int index = image.index[p];
    const datfile::Colour c = index == datfile::kTransparent ? 0 : palette[static_cast<std::size_t>(index)];
    const auto alpha = index == datfile::kTransparent ? 0 : 255 - static_cast<int>(p % static_cast<std::size_t>(side)) * 255 / side;
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                               static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(alpha)});
  }
  return bytes;
}

std::shared_ptr<const PictureFile> WritePictureFile(const std::string& name, std::uint16_t format,
                                                    bool lzma) {
  auto file = std::make_shared<PictureFile>(name);
  const datfile::tPAL palette = MakePalette(PaletteKind::kDistinct);
  datfile::DatWriter writer;
  for (int k = 0; k < kRecordsBefore; ++k) {
    datfile::DatRecord small;
    small.ImageFormat = datfile::kFormat7;
    small.ImageId = static_cast<std::uint16_t>(k);
    small.width = 32;
    small.height = 32;
    small.palette = palette;
    small.pixels = datfile::EncodeFormat7(MakeMixedRunImage(32, 32));
    writer.AddRecord(std::move(small));
  }
  datfile::DatRecord picture;
  picture.ImageFormat = format;
  picture.GroupId = kGroupId;
  picture.ImageId = kImageId;
  if (lzma) {
    picture.width = kModernSide;
    picture.height = kModernSide;
    picture.ColourCount = 1;  // 25C: LZMA-compressed B, G, R, A, no palette
    picture.pixels = datfile::DeflateLzmaPixels(ModernPixels(kModernSide, palette));
  } else {
    picture.width = kSide;
    picture.height = kSide;
    picture.palette = palette;
    picture.pixels = datfile::EncodePixels(format, MakeMixedRunImage(kSide, kSide), palette);
  }
  writer.AddRecord(std::move(picture));
  if (!writer.WriteFile(file->path)) return nullptr;
  return file;
}

void SetPixelRate(benchmark::State& state, std::int32_t side) {
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(side) * side,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void LoadDatImage(benchmark::State& state, const PictureFile& file, std::int32_t side) {
  velmora::TMaster window;
  const QString path = QString::fromStdString(file.path.string());
  for (auto _ : state) {
    window.LoadDatImage(kGroupId, kImageId, path);
    if ((!window.CurrentBitmap() && !window.CurrentPicture()) || window.Image1->pixmap().isNull()) {
      state.SkipWithError("the picture was not shown");
      break;
    }
  }
  SetPixelRate(state, side);
}

void LookupAndDecode(benchmark::State& state, const PictureFile& file, datfile::DisplayMode mode, bool rgba,
                     std::int32_t side) {
  for (auto _ : state) {
    const auto found = datfile::ReadDatImage(file.path, kGroupId, kImageId);
    const bool ok = rgba ? datfile::DecodeRgba(found.value).ok()
                         : datfile::DecodeDatImage(found.value, mode).ok();
    if (!ok) {
      state.SkipWithError("the picture was not decoded");
      break;
    }
  }
  SetPixelRate(state, side);
}

std::vector<Target> RegisterViewerBenchmarks() {
  std::vector<Target> targets;
  // The window shows format 24 in mode Both, its AlphaBox's start value.
  // The 25C case: a 2048 x 2048 picture, the size the game's later editions
  // use, shown over the checkerboard.
  for (const LoadCase& c : {LoadCase{"format7", datfile::kFormat7},
                            LoadCase{"format24_both", datfile::kFormat24},
                            LoadCase{"format25c_2048", datfile::kFormat25, true}}) {
    const std::shared_ptr<const PictureFile> file = WritePictureFile(c.name, c.format, c.lzma);
    if (!file) continue;
    const std::int32_t side = c.lzma ? kModernSide : kSide;
    const std::string load = "LoadDatImage/" + c.name;
    const std::string parts = "LookupAndDecode/" + c.name;
    benchmark::RegisterBenchmark(load.c_str(), [file, side](benchmark::State& state) {
      LoadDatImage(state, *file, side);
    });
    benchmark::RegisterBenchmark(parts.c_str(), [file, c, side](benchmark::State& state) {
      LookupAndDecode(state, *file, datfile::DisplayMode::Both, c.lzma, side);
    });
    targets.push_back(ReportedRatio(c.name + ": load path / (lookup + decode)", load, {parts}));
  }
  return targets;
}

}  // namespace
}  // namespace velmora_bench

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const std::vector<velmora_bench::Target> targets = velmora_bench::RegisterViewerBenchmarks();
  return velmora_bench::RunBenchmarksAndCheck(argc, argv, targets);
}
