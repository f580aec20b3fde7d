// velmora_viewer_bench: the viewer's load path end to end, offscreen. One
// LoadDatImage is what a rested selection of an image node costs: the
// lookup in the file, the decode, and the hand-over of a copy to the
// picture control, centred, with Save as enabled. Next to it, the lookup
// and decode alone, so that the hand-over's share is printed.
// Usage: velmora_viewer_bench [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QString>

#include <memory>
#include <string>

#include "bench_inputs.h"
#include "datfile/decode.h"
#include "master.h"
#include "targets.h"

namespace velmora_bench {
namespace {

// Small records before the picture, so that the lookup walks a chain.
constexpr int kRecordsBefore = 200;
constexpr std::uint16_t kGroupId = 9;
constexpr std::uint16_t kImageId = 1;

struct LoadCase {
  std::string name;
  std::uint16_t format;
};

struct PictureFile {
  explicit PictureFile(const std::string& name) : folder("viewer-" + name) {}
  TempFolder folder;
  std::filesystem::path path = folder.path() / "picture.dat";
};

std::shared_ptr<const PictureFile> WritePictureFile(const std::string& name, std::uint16_t format) {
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
  picture.width = kSide;
  picture.height = kSide;
  picture.palette = palette;
  picture.pixels = datfile::EncodePixels(format, MakeMixedRunImage(kSide, kSide), palette);
  writer.AddRecord(std::move(picture));
  if (!writer.WriteFile(file->path)) return nullptr;
  return file;
}

void SetPixelRate(benchmark::State& state) {
  state.counters["pixels/s"] = benchmark::Counter(double{kSide} * kSide,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void LoadDatImage(benchmark::State& state, const PictureFile& file) {
  velmora::TMaster window;
  const QString path = QString::fromStdString(file.path.string());
  for (auto _ : state) {
    window.LoadDatImage(kGroupId, kImageId, path);
    if (!window.CurrentBitmap() || window.Image1->pixmap().isNull()) {
      state.SkipWithError("the picture was not shown");
      break;
    }
  }
  SetPixelRate(state);
}

void LookupAndDecode(benchmark::State& state, const PictureFile& file, int mode) {
  for (auto _ : state) {
    const auto found = datfile::ReadDatImage(file.path, kGroupId, kImageId);
    const auto bitmap = datfile::DecodeDatImage(found.value, mode);
    if (!bitmap.ok()) {
      state.SkipWithError("the picture was not decoded");
      break;
    }
  }
  SetPixelRate(state);
}

std::vector<Target> RegisterViewerBenchmarks() {
  std::vector<Target> targets;
  // The window shows format 24 in mode Both, its AlphaBox's start value.
  for (const LoadCase& c : {LoadCase{"format7", datfile::kFormat7},
                            LoadCase{"format24_both", datfile::kFormat24}}) {
    const std::shared_ptr<const PictureFile> file = WritePictureFile(c.name, c.format);
    if (!file) continue;
    const std::string load = "LoadDatImage/" + c.name;
    const std::string parts = "LookupAndDecode/" + c.name;
    benchmark::RegisterBenchmark(load.c_str(), [file](benchmark::State& state) {
      LoadDatImage(state, *file);
    });
    benchmark::RegisterBenchmark(parts.c_str(), [file](benchmark::State& state) {
      LookupAndDecode(state, *file, datfile::kModeBoth);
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
