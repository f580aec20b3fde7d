// velmora_animation_bench: a group of 30 frames of 1024 x 1024 BC7 (three
// pictures of runs, alpha and noise, their blocks made once at the Fast
// level), played and exported.
//
// Playback: the real window, offscreen, plays the group at 30 fps for 4 s
// from Space's handler on (the frames decoded on the workers, the GUI thread
// only painting at 100 %): the longest the GUI thread stayed away from its
// event loop (a 1 ms timer noting each gap), and the latest a frame was
// shown after it fell due, after the first second. Timed by the benchmark
// itself (manual_time): one iteration each, the gap and the lateness; and
// the longest gap of the same window left idle as long, the machine's own.
//
// Export: export-animation's work to an APNG (the workbench's
// ExportAnimation: frames decoded on the pool, one file written) against
// export-all --png of the same 30 records (ExportAll: each frame its own
// file, decoded and encoded on the pool), on every core and on one, wall
// clock.
// Usage: velmora_animation_bench [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "bench_inputs.h"
#include "loop_gap_meter.h"
#include "datfile/dat_writer.h"
#include "datfile/thread_pool.h"
#include "targets.h"
#include "viewer/look/animation_view.h"
#include "viewer/window/delayed_tree.h"
#include "viewer/window/master.h"
#include "workbench/animation.h"
#include "workbench/animation_export.h"
#include "workbench/export_all.h"

namespace velmora_bench {
namespace {

constexpr int kFrames = 30;
constexpr std::uint16_t kGroup = 2000;
constexpr int kPlayFps = 30;
constexpr int kPlayMs = 4000;
constexpr int kSettleMs = 1000;  // lateness counts after the first second

// Picture k: the mixed runs moved down k * 37 rows, blue noise over them.
datfile::RgbaImage Picture(int k) {
  const datfile::IndexImage runs = MakeMixedRunImage(kSide, kSide);
  const datfile::tPAL palette = MakePalette(PaletteKind::kDistinct);
  datfile::RgbaImage picture{kSide, kSide, {}};
  picture.pixels.reserve(static_cast<std::size_t>(kSide) * kSide * 4);
  std::uint32_t noise = 77u + static_cast<std::uint32_t>(k);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const std::size_t at = static_cast<std::size_t>((y + k * 37) % kSide) * kSide + x;
      const int index = runs.index[at];
      const datfile::Colour colour = index == datfile::kTransparent ? 0 : palette[static_cast<std::size_t>(index)];
      noise = noise * 1664525u + 1013904223u;
      picture.pixels.insert(picture.pixels.end(),
                            {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                             static_cast<std::uint8_t>((colour >> 16) ^ (noise >> 29)),
                             index == datfile::kTransparent ? std::uint8_t{0} : runs.alpha.empty() ? std::uint8_t{255} : runs.alpha[at]});
    }
  }
  return picture;
}

struct GroupFile {
  TempFolder folder{"animation"};
  std::filesystem::path path = folder.path() / "group.dat";
  QString qpath = QString::fromStdString(path.string());
};

// Made once, on first use: three pictures' BC7 blocks, each used ten times.
const GroupFile* TheFile(benchmark::State& state) {
  static std::unique_ptr<GroupFile> file;
  static bool tried = false;
  if (!tried) {
    tried = true;
    file = std::make_unique<GroupFile>();
    const datfile::DatRecord made[] = {datfile::Format25Record(kGroup, 0, datfile::ImageEncoding::Bc7, Picture(0)),
                                       datfile::Format25Record(kGroup, 0, datfile::ImageEncoding::Bc7, Picture(1)),
                                       datfile::Format25Record(kGroup, 0, datfile::ImageEncoding::Bc7, Picture(2))};
    datfile::DatWriter writer;
    for (int k = 0; k < kFrames; ++k) {
      datfile::DatRecord record = made[k % 3];
      record.ImageId = static_cast<std::uint16_t>(k);
      writer.AddRecord(std::move(record));
    }
    if (!writer.WriteFile(file->path)) file.reset();
  }
  if (!file) state.SkipWithError("the group's file could not be written");
  return file.get();
}

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// --- playback ---------------------------------------------------------------------

struct Playback {
  double longest_gap = 0;  // seconds
  double latest = 0;       // seconds, a frame after it fell due, after the first second
  int shown = 0;
};

// One run of the player, or nothing after the benchmark's error.
std::optional<Playback> RunPlayback(benchmark::State& state) {
  const GroupFile* file = TheFile(state);
  if (!file) return std::nullopt;
  velmora::TMaster window(file->qpath);
  window.resize(1280, 900);
  window.show();
  Wait(velmora::kFillDelayMs + 300);
  QTreeWidgetItem* node = window.TreeView1->currentItem();
  if (!node || node->childCount() != kFrames) {
    state.SkipWithError("the file was not listed");
    return std::nullopt;
  }
  window.TreeView1->setCurrentItem(node->child(0));
  window.TreeView1->reportNow();
  velmora::UserSettings().setValue("play/fps", kPlayFps);

  Playback playback;
  QElapsedTimer since_start;
  window.Player1->Player().onShown = [&](std::size_t, double late_ms) {
    ++playback.shown;
    if (since_start.elapsed() > kSettleMs) playback.latest = std::max(playback.latest, late_ms * 1e-3);
  };
  const LoopGapMeter gaps;
  since_start.start();
  window.PlayClick();
  Wait(kPlayMs);
  playback.longest_gap = gaps.Longest();
  if (!window.Playing() || playback.shown < kPlayFps) {
    state.SkipWithError("the group did not play");
    return std::nullopt;
  }
  return playback;
}

// The same window idle as long: the gaps the machine itself makes (other
// programs, the scheduler), to read the playback's against.
void IdleWindow(benchmark::State& state) {
  const GroupFile* file = TheFile(state);
  if (!file) return;
  for (auto _ : state) {
    velmora::TMaster window(file->qpath);
    window.resize(1280, 900);
    window.show();
    Wait(velmora::kFillDelayMs + 300);
    const LoopGapMeter gaps;
    Wait(kPlayMs);
    state.SetIterationTime(gaps.Longest());
  }
}

// The time is the longest gap (Play) or the latest frame (PlayLateness);
// both runs count the other as well.
void Play(benchmark::State& state, bool lateness) {
  for (auto _ : state) {
    const std::optional<Playback> playback = RunPlayback(state);
    if (!playback) return;
    state.SetIterationTime(lateness ? playback->latest : playback->longest_gap);
    state.counters["gap_ms"] = playback->longest_gap * 1e3;
    state.counters["late_ms"] = playback->latest * 1e3;
    state.counters["shown"] = playback->shown;
  }
}

// --- export -----------------------------------------------------------------------

void ExportApng(benchmark::State& state, unsigned threads) {
  const GroupFile* file = TheFile(state);
  if (!file) return;
  QString error;
  const auto records = velmora::RecordsOfFile(file->qpath, &error);
  const velmora::GroupFrames frames = velmora::FramesOfGroup(file->qpath, records.value(), kGroup);
  datfile::ThreadPool pool(threads);
  const QString out = QString::fromStdString((file->folder.path() / "group.png").string());
  for (auto _ : state) {
    const velmora::AnimationExport result =
        velmora::ExportAnimation(frames, velmora::AnimationFormat::Apng, out, {}, pool);
    if (!result.ok()) {
      state.SkipWithError(result.error.toStdString().c_str());
      return;
    }
  }
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(out.toStdString())) / 1e6;
}

void ExportPngs(benchmark::State& state, unsigned threads) {
  const GroupFile* file = TheFile(state);
  if (!file) return;
  const velmora::FileExportSource source(file->qpath);
  datfile::ThreadPool pool(threads);
  const QString folder = QString::fromStdString((file->folder.path() / "frames").string());
  for (auto _ : state) {
    const velmora::ExportReport report = velmora::ExportAll(source, folder, {velmora::Output::Png}, {}, pool);
    if (report.written != kFrames) {
      state.SkipWithError("export-all did not write every frame");
      return;
    }
  }
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.toStdString())) bytes += entry.file_size();
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

}  // namespace
}  // namespace velmora_bench

int main(int argc, char** argv) {
  using namespace velmora_bench;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // The frame rate the window reads goes to a settings file of the run's own.
  const TempFolder settings("animation-settings");
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settings.path().string()));
  std::vector<Target> targets;
  for (const bool lateness : {false, true}) {
    benchmark::RegisterBenchmark(lateness ? "PlayLateness/30x1024_bc7" : "Play/30x1024_bc7",
                                 [lateness](benchmark::State& state) { Play(state, lateness); })
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("IdleWindow/4s", IdleWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  targets.push_back(Reported("the window idle for as long: longest gap (the machine's own)",
                             "IdleWindow/4s/iterations:1/manual_time", 1));
  targets.push_back(MicrosecondsPerItemAtMost("playing 30 x 1024 x 1024 BC7 at 30 fps: longest the GUI thread was away",
                                              "Play/30x1024_bc7/iterations:1/manual_time", 1, 16000));
  targets.push_back(MicrosecondsPerItemAtMost("the same: latest frame after the first second (one period: 33,333)",
                                              "PlayLateness/30x1024_bc7/iterations:1/manual_time", 1, 1e6 / kPlayFps));
  for (const unsigned threads : {0u, 1u}) {
    const std::string suffix = threads == 0 ? "" : "_jobs1";
    benchmark::RegisterBenchmark(("ExportApng/30x1024_bc7" + suffix).c_str(),
                                 [threads](benchmark::State& state) { ExportApng(state, threads); })
        ->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ExportPngs/30x1024_bc7" + suffix).c_str(),
                                 [threads](benchmark::State& state) { ExportPngs(state, threads); })
        ->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  }
  targets.push_back(RatioAtMost("export-animation to APNG / export-all --png of its 30 frames, every core",
                                "ExportApng/30x1024_bc7/iterations:3/real_time",
                                {"ExportPngs/30x1024_bc7/iterations:3/real_time"}, 1.5));
  targets.push_back(ReportedRatio("the same on one thread", "ExportApng/30x1024_bc7_jobs1/iterations:3/real_time",
                                  {"ExportPngs/30x1024_bc7_jobs1/iterations:3/real_time"}));
  return RunBenchmarksAndCheck(argc, argv, targets);
}
