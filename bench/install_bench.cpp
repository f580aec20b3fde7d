// velmora_install_bench: the install as a whole.
//
// Search: an install of 40 generated files, 2.5 GB in all (60 BC7 records
// of 1024 x 1024 each, payloads left as holes: a search reads heads only),
// searched for "group:6100-6199 encoding:BC7" against listing every file's
// heads; and the time to the first result, which a window shows while the
// rest are read. Where the viewer is built, the same search typed into the
// real window's search bar, offscreen: the longest the GUI thread goes
// without turning its event loop from Enter to the last row shown.
//
// Diff: two 1.26 GB files (1,200 BC7 records of 1024 x 1024, bytes written
// whole) that differ in 3 records, against listing both files' heads and
// against reading both files' bytes (what any comparison of their records
// must read); with --pixels the 3 changed records are decoded on both sides
// as well. The files stay in the page cache after they are written, so what
// is measured is the work, not the disk.
// Usage: velmora_install_bench [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QString>

#ifdef VELMORA_BENCH_WINDOW
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTreeWidget>

#include "loop_gap_meter.h"
#include "viewer/search/install_view.h"
#include "viewer/window/master.h"
#endif

#include "bench_inputs.h"
#include "datfile/dat_edit.h"
#include "datfile/dat_file.h"
#include "datfile/dat_writer.h"
#include "targets.h"
#include "workbench/diff.h"
#include "workbench/host_path.h"
#include "workbench/search/install_search.h"

namespace velmora_bench {
namespace {

constexpr int kInstallFiles = 40;
constexpr int kRecordsPerFile = 60;
constexpr std::int32_t kSide = 1024;
// BC7: 16 bytes per 4 x 4 pixels.
constexpr std::int32_t kBlockBytes = kSide * kSide;
constexpr int kDiffRecords = 1200;
constexpr int kImagesPerGroup = 240;
constexpr int kChangedRecords[] = {17, 600, 1183};

datfile::DatRecord Bc7Head(std::uint16_t group, std::uint16_t image) {
  datfile::DatRecord record;
  record.ImageFormat = datfile::kFormat25;
  record.GroupId = group;
  record.ImageId = image;
  record.width = kSide;
  record.height = kSide;
  record.ColourCount = 0;
  return record;
}

struct Install {
  TempFolder folder{"install"};
  std::int64_t bytes = 0;
};

// Only the heads are written; every payload is a hole.
const Install* TheInstall() {
  static const std::unique_ptr<Install> install = []() -> std::unique_ptr<Install> {
    auto made = std::make_unique<Install>();
    for (int f = 0; f < kInstallFiles; ++f) {
      const auto path = made->folder.path() / ("file" + std::to_string(100 + f) + ".dat");
      std::ofstream out(path, std::ios::binary);
      const auto header = datfile::DatWriter::HeaderBytes(0, kRecordsPerFile);
      out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
      std::int64_t offset = datfile::kFileHeaderSize;
      for (int k = 0; k < kRecordsPerFile; ++k) {
        const int n = f * kRecordsPerFile + k;
        datfile::DatRecord record = Bc7Head(static_cast<std::uint16_t>(6000 + n % 300),
                                            static_cast<std::uint16_t>(n / 300));
        record.PixelDataOffset = 44;
        record.PayloadLength = 44 + kBlockBytes;
        const auto bytes = datfile::DatWriter::RecordBytes(record);
        out.seekp(offset);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        offset += datfile::kRecordLeadIn + 44 + kBlockBytes;
      }
      out.close();
      if (!out) return nullptr;
      std::filesystem::resize_file(path, static_cast<std::uintmax_t>(offset));
      made->bytes += offset;
    }
    return made;
  }();
  return install.get();
}

struct DiffFilesPair {
  TempFolder folder{"diff"};
  std::filesystem::path a = folder.path() / "a.dat";
  std::filesystem::path b = folder.path() / "b.dat";
};

std::vector<std::uint8_t> Bc7Record(int k, int variant) {
  datfile::DatRecord record = Bc7Head(static_cast<std::uint16_t>(100 + k / kImagesPerGroup),
                                      static_cast<std::uint16_t>(k % kImagesPerGroup));
  record.pixels = PatternBytes(static_cast<std::size_t>(kBlockBytes), k + 7919 * variant);
  return datfile::DatWriter::RecordBytes(record);
}

bool Changed(int k) {
  for (const int c : kChangedRecords) {
    if (c == k) return true;
  }
  return false;
}

const DiffFilesPair* ThePair() {
  static const std::unique_ptr<DiffFilesPair> pair = []() -> std::unique_ptr<DiffFilesPair> {
    auto made = std::make_unique<DiffFilesPair>();
    for (const bool second : {false, true}) {
      datfile::DatEditPlan plan;
      for (int k = 0; k < kDiffRecords; ++k) {
        const int variant = second && Changed(k) ? 1 : 0;
        plan.Insert(plan.records().size(), static_cast<std::uint16_t>(100 + k / kImagesPerGroup),
                    static_cast<std::uint16_t>(k % kImagesPerGroup),
                    [k, variant] { return datfile::MadeRecord{Bc7Record(k, variant), {}}; });
      }
      if (!datfile::WriteDatArchive(nullptr, plan, second ? made->b : made->a).ok()) return nullptr;
    }
    return made;
  }();
  return pair.get();
}

QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

void ListHeads(benchmark::State& state) {
  const Install* install = TheInstall();
  if (!install) return state.SkipWithError("the install could not be written");
  const QStringList files = velmora::DatFilesUnder(Q(install->folder.path()), nullptr);
  for (auto _ : state) {
    std::size_t records = 0;
    for (const QString& file : files) {
      records += datfile::ReadDatDirectory(install->folder.path() / file.toStdString()).value.size();
    }
    benchmark::DoNotOptimize(records);
  }
}

velmora::SearchFilter Filter() {
  return velmora::ParseFilter(QStringLiteral("group:6100-6199 encoding:BC7")).filter;
}

void Search(benchmark::State& state) {
  const Install* install = TheInstall();
  if (!install) return state.SkipWithError("the install could not be written");
  std::size_t found = 0;
  for (auto _ : state) {
    velmora::InstallSearchHooks hooks;
    hooks.found = [&found](std::vector<velmora::FoundRecord> records) { found += records.size(); };
    benchmark::DoNotOptimize(velmora::SearchInstall(Q(install->folder.path()), Filter(), hooks));
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

// From the call to the first batch of results, timed by hand.
void SearchFirstResult(benchmark::State& state) {
  const Install* install = TheInstall();
  if (!install) return state.SkipWithError("the install could not be written");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    double first = -1;
    velmora::InstallSearchHooks hooks;
    hooks.found = [&](std::vector<velmora::FoundRecord>) {
      if (first < 0) first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    velmora::SearchInstall(Q(install->folder.path()), Filter(), hooks);
    state.SetIterationTime(first);
  }
}

#ifdef VELMORA_BENCH_WINDOW
// Turns the event loop until `done` or 60 s; false on the latter.
template <typename Done>
bool TurnUntil(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

// The window open on the install, its listing and the game's view's index
// done; then each iteration searches and times the longest gap.
void SearchInWindow(benchmark::State& state) {
  const Install* install = TheInstall();
  if (!install) return state.SkipWithError("the install could not be written");
  velmora::TMaster window(Q(install->folder.path()));
  window.resize(1280, 900);
  window.show();
  velmora::InstallView& view = *window.Install1;
  if (!TurnUntil([&] { return view.IndexReady(); })) return state.SkipWithError("the install was not indexed");
  const int expected = [] {
    int found = 0;
    velmora::InstallSearchHooks hooks;
    hooks.found = [&found](std::vector<velmora::FoundRecord> records) { found += static_cast<int>(records.size()); };
    velmora::SearchInstall(Q(TheInstall()->folder.path()), Filter(), hooks);
    return found;
  }();
  for (auto _ : state) {
    view.FilterEdit->clear();
    TurnUntil([&] { return !view.Searching(); });
    const LoopGapMeter gaps;
    view.FilterEdit->setText(QStringLiteral("group:6100-6199 encoding:BC7"));
    view.Search(view.FilterEdit->text());
    if (!TurnUntil([&] { return !view.Searching(); }) || view.ResultList->topLevelItemCount() != expected) {
      state.SkipWithError("the search did not show its results");
      return;
    }
    state.SetIterationTime(gaps.Longest());
  }
}
#endif

void ListBoth(benchmark::State& state) {
  const DiffFilesPair* pair = ThePair();
  if (!pair) return state.SkipWithError("the files could not be written");
  for (auto _ : state) {
    benchmark::DoNotOptimize(datfile::ReadDatDirectory(pair->a).value.size() +
                             datfile::ReadDatDirectory(pair->b).value.size());
  }
}

// Every byte of both files read in pieces of 1 MiB, as the diff reads them.
void ReadBoth(benchmark::State& state) {
  const DiffFilesPair* pair = ThePair();
  if (!pair) return state.SkipWithError("the files could not be written");
  std::vector<char> buffer(std::size_t{1} << 20);
  for (auto _ : state) {
    for (const auto* path : {&pair->a, &pair->b}) {
      const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
      while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
      }
      if (fd >= 0) ::close(fd);
    }
  }
}

void Diff(benchmark::State& state, bool pixels) {
  const DiffFilesPair* pair = ThePair();
  if (!pair) return state.SkipWithError("the files could not be written");
  for (auto _ : state) {
    const velmora::DiffResult result = velmora::DiffFiles(Q(pair->a), Q(pair->b), {pixels, {}});
    if (result.report.changed.size() != std::size(kChangedRecords)) {
      state.SkipWithError("the diff did not find the 3 changed records");
      break;
    }
  }
}

// Hand-timed benchmarks are named for their manual time.
std::string Name(const std::string& what) {
  if (what == "SearchFirstResult" || what == "SearchInWindow") return what + "/manual_time";
  if (what == "Diff" || what == "DiffPixels") return what + "/iterations:3/real_time";
  return what + "/real_time";
}

Target Milliseconds(const std::string& label, const std::string& what, double limit = 0) {
  return {label, [what](const Timings& t) { return t.Seconds(Name(what)) * 1e3; }, " ms",
          limit > 0 ? Target::Comparison::kAtMost : Target::Comparison::kReportOnly, limit};
}

}  // namespace
}  // namespace velmora_bench

int main(int argc, char** argv) {
  using namespace velmora_bench;
#ifdef VELMORA_BENCH_WINDOW
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  const auto add = [](const char* name, auto function) {
    return benchmark::RegisterBenchmark(name, function)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  add("ListHeads", ListHeads);
  add("Search", Search);
  benchmark::RegisterBenchmark("SearchFirstResult", SearchFirstResult)->UseManualTime()->Unit(benchmark::kMillisecond);
#ifdef VELMORA_BENCH_WINDOW
  benchmark::RegisterBenchmark("SearchInWindow", SearchInWindow)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
  add("ListBoth", ListBoth);
  add("ReadBoth", ReadBoth);
  add("Diff", [](benchmark::State& state) { Diff(state, false); })->Iterations(3);
  add("DiffPixels", [](benchmark::State& state) { Diff(state, true); })->Iterations(3);
  std::vector<Target> targets = {
      Milliseconds("search of 40 files, 2.5 GB: first results", "SearchFirstResult", 200),
      RatioAtMost("search / listing every file's heads", Name("Search"), {Name("ListHeads")}, 1.5),
      RatioAtMost("diff of two 1.26 GB files / list of both", Name("Diff"), {Name("ListBoth")}, 2),
      ReportedRatio("diff / reading both files' bytes", Name("Diff"), {Name("ReadBoth")}),
      ReportedRatio("diff --pixels / diff", Name("DiffPixels"), {Name("Diff")}),
      Milliseconds("search", "Search"),
      Milliseconds("listing every file's heads", "ListHeads"),
      Milliseconds("list of both 1.26 GB files", "ListBoth"),
      Milliseconds("reading both files' bytes", "ReadBoth"),
      Milliseconds("diff", "Diff"),
      Milliseconds("diff --pixels", "DiffPixels"),
  };
#ifdef VELMORA_BENCH_WINDOW
  targets.push_back(Milliseconds("the same search in the window: longest gap of the GUI thread's event loop",
                                 "SearchInWindow", 50));
#endif
  return RunBenchmarksAndCheck(argc, argv, targets);
}
