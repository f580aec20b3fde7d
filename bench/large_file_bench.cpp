// velmora_large_file_bench: velmora-dat's edits and check of a generated
// 1.26 GB file (1,200 BC7 records of 1024 x 1024 in five groups, the groups
// in descending order so that sort moves every one of them), each run
// as a whole process as a user runs it, against `cp` of the same file and
// `list` in the same run, and the same bytes copied and synced in this
// process as the edits copy them (the edits sync their file before they
// end, cp does not). Wall-clock times; the peak memory of each process
// (its ru_maxrss from wait4) is printed with the targets. The file lives in
// the temporary folder (TMPDIR, else /tmp: on disk here) and is removed at
// the end; the run needs about 2.6 GB free there.
// Usage: velmora_large_file_bench [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "datfile/dat_edit.h"
#include "datfile/dat_writer.h"
#include "datfile/dds.h"
#include "datfile/rgba.h"
#include "targets.h"

namespace velmora_bench {
namespace {

constexpr int kRecords = 1200;
constexpr int kImagesPerGroup = 240;
constexpr std::int32_t kSide = 1024;
// The BC7 blocks of a 1024 x 1024 picture: 16 bytes per 4 x 4 pixels.
constexpr std::size_t kBlockBytes = std::size_t{kSide} * kSide;

// Blocks of a 1024 x 1024 BC7 picture in a pattern of k: the bytes matter to
// nothing measured here (no command decodes them), only that every record
// differs.
std::vector<std::uint8_t> Bc7Blocks(int k) { return PatternBytes(kBlockBytes, k); }

// Groups 104 down to 100, each of images 0 to 239.
std::uint16_t GroupOf(int k) { return static_cast<std::uint16_t>(104 - k / kImagesPerGroup); }

std::vector<std::uint8_t> Bc7Record(int k) {
  datfile::DatRecord record;
  record.ImageFormat = datfile::kFormat25;
  record.GroupId = GroupOf(k);
  record.ImageId = static_cast<std::uint16_t>(k % kImagesPerGroup);
  record.width = kSide;
  record.height = kSide;
  record.ColourCount = 0;
  record.pixels = Bc7Blocks(k);
  return datfile::DatWriter::RecordBytes(record);
}

struct LargeFile {
  TempFolder folder{"large-file"};
  std::filesystem::path dat = folder.path() / "large.dat";
  // A BC7 DDS of the records' size, as a modder's texture tool writes it:
  // replace stores its blocks as they are, so the file keeps its length.
  std::filesystem::path picture = folder.path() / "picture.dds";
  std::filesystem::path out = folder.path() / "out.dat";
};

// The file, written once through the streaming writer (one record in memory
// at a time), or nullptr when it cannot be.
const LargeFile* File() {
  static const std::unique_ptr<LargeFile> file = [] {
    auto made = std::make_unique<LargeFile>();
    datfile::DatEditPlan plan;
    for (int k = 0; k < kRecords; ++k) {
      plan.Insert(plan.records().size(), GroupOf(k),
                  static_cast<std::uint16_t>(k % kImagesPerGroup),
                  [k] { return datfile::MadeRecord{Bc7Record(k), {}}; });
    }
    if (!datfile::WriteDatArchive(nullptr, plan, made->dat).ok()) return std::unique_ptr<LargeFile>();
    const std::vector<std::uint8_t> dds =
        datfile::EncodeDdsBlocks(datfile::ImageEncoding::Bc7, kSide, kSide, Bc7Blocks(kRecords));
    if (dds.empty() || !datfile::WriteFileAtomically(made->picture, dds).ok()) return std::unique_ptr<LargeFile>();
    ::sync();
    return made;
  }();
  return file.get();
}

// The most resident memory of each command's processes, in bytes.
std::map<std::string, double>& PeakMemory() {
  static std::map<std::string, double> peaks;
  return peaks;
}

// Runs the program to its end with stdout and stderr discarded; false unless
// it exits 0. peak_rss: its largest resident set.
bool RunProcess(const std::vector<std::string>& arguments, double& peak_rss) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return false;
  peak_rss = static_cast<double>(usage.ru_maxrss) * 1024.0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Command(benchmark::State& state, const std::string& name,
             std::vector<std::string> (*arguments)(const LargeFile&)) {
  const LargeFile* file = File();
  if (!file) {
    state.SkipWithError("the large file could not be written");
    return;
  }
  for (auto _ : state) {
    double peak = 0;
    const bool ok = RunProcess(arguments(*file), peak);
    // Each command starts with nothing left to write back: cp leaves its
    // copy in the page cache unsynced, and the next command timed would
    // otherwise pay for writing it.
    state.PauseTiming();
    std::filesystem::remove(file->out);
    ::sync();
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError((name + " failed").c_str());
      break;
    }
    double& kept = PeakMemory()[name];
    kept = std::max(kept, peak);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(file->dat)));
}

// The same bytes copied as the edits copy them, in this process: the kernel's
// copy in pieces of kCopyPieceSize, then the sync the edits make. The
// baseline of the same work, without reading heads or writing anything new.
void SyncedCopy(benchmark::State& state) {
  const LargeFile* file = File();
  if (!file) {
    state.SkipWithError("the large file could not be written");
    return;
  }
  for (auto _ : state) {
    const int from = ::open(file->dat.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open(file->out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = from >= 0 && to >= 0;
    for (ssize_t copied = 1; ok && copied > 0;) {
      copied = ::copy_file_range(from, nullptr, to, nullptr, datfile::kCopyPieceSize, 0);
      ok = copied >= 0;
    }
    ok = ok && ::fdatasync(to) == 0;
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    state.PauseTiming();
    std::filesystem::remove(file->out);
    ::sync();
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("the copy failed");
      break;
    }
  }
}

std::string Dat(const LargeFile& file) { return file.dat.string(); }

std::string Name(const std::string& what) { return what + "/iterations:1/real_time"; }

// megabytes 0: printed without a limit.
Target PeakMemoryAtMost(const std::string& what, double megabytes) {
  return {what + ": peak memory",
          [what](const Timings&) {
            const auto found = PeakMemory().find(what);
            return found == PeakMemory().end() ? std::nan("") : found->second / 1e6;
          },
          " MB",
          megabytes > 0 ? Target::Comparison::kAtMost : Target::Comparison::kReportOnly, megabytes};
}

Target Milliseconds(const std::string& label, const std::string& what) {
  return {label, [what](const Timings& t) { return t.Seconds(Name(what)) * 1e3; }, " ms",
          Target::Comparison::kReportOnly, 0};
}

}  // namespace
}  // namespace velmora_bench

int main(int argc, char** argv) {
  using namespace velmora_bench;
  using Arguments = std::vector<std::string> (*)(const LargeFile&);
  const std::pair<const char*, Arguments> commands[] = {
      {"Copy", [](const LargeFile& f) -> std::vector<std::string> { return {"cp", Dat(f), f.out.string()}; }},
      {"Replace",
       [](const LargeFile& f) -> std::vector<std::string> {
         return {VELMORA_DAT_EXE, "replace", Dat(f), "102", "120", f.picture.string(), "-o", f.out.string()};
       }},
      {"Remove",
       [](const LargeFile& f) -> std::vector<std::string> {
         return {VELMORA_DAT_EXE, "remove", Dat(f), "102", "120", "-o", f.out.string()};
       }},
      {"SetOffset",
       [](const LargeFile& f) -> std::vector<std::string> {
         return {VELMORA_DAT_EXE, "set", Dat(f), "102", "all", "--offset", "16,-8", "-o", f.out.string()};
       }},
      {"Sort", [](const LargeFile& f) -> std::vector<std::string> { return {VELMORA_DAT_EXE, "sort", Dat(f), "-o", f.out.string()}; }},
      {"Check", [](const LargeFile& f) -> std::vector<std::string> { return {VELMORA_DAT_EXE, "check", Dat(f)}; }},
      {"List", [](const LargeFile& f) -> std::vector<std::string> { return {VELMORA_DAT_EXE, "list", Dat(f)}; }},
  };
  benchmark::RegisterBenchmark("SyncedCopy", SyncedCopy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  for (const auto& [name, arguments] : commands) {
    benchmark::RegisterBenchmark(name, [name = std::string(name), arguments = arguments](benchmark::State& state) {
      Command(state, name, arguments);
    })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  const std::vector<Target> targets = {
      RatioAtMost("replace (a BC7 DDS of the record's size) / cp of the file", Name("Replace"), {Name("Copy")}, 1.5),
      RatioAtMost("remove / cp of the file", Name("Remove"), {Name("Copy")}, 1.5),
      ReportedRatio("replace / the same bytes copied and synced", Name("Replace"), {Name("SyncedCopy")}),
      RatioAtMost("set --offset of a group of 240 / the same bytes copied and synced", Name("SetOffset"),
                  {Name("SyncedCopy")}, 1.5),
      RatioAtMost("sort (every group moved) / the same bytes copied and synced", Name("Sort"), {Name("SyncedCopy")}, 1.5),
      ReportedRatio("remove / the same bytes copied and synced", Name("Remove"), {Name("SyncedCopy")}),
      {"check / (3 x list + 0.2 s)",
       [](const Timings& t) { return t.Seconds(Name("Check")) / (3 * t.Seconds(Name("List")) + 0.2); }, "x",
       Target::Comparison::kAtMost, 1},
      Milliseconds("cp of the 1.26 GB file", "Copy"),
      Milliseconds("the same bytes copied and synced", "SyncedCopy"),
      Milliseconds("replace", "Replace"),
      Milliseconds("remove", "Remove"),
      Milliseconds("set --offset", "SetOffset"),
      Milliseconds("sort", "Sort"),
      Milliseconds("check", "Check"),
      Milliseconds("list", "List"),
      PeakMemoryAtMost("Replace", 64),
      PeakMemoryAtMost("Remove", 64),
      PeakMemoryAtMost("SetOffset", 64),
      PeakMemoryAtMost("Sort", 64),
      PeakMemoryAtMost("Check", 64),
      PeakMemoryAtMost("List", 0),
      PeakMemoryAtMost("Copy", 0),
  };
  return RunBenchmarksAndCheck(argc, argv, targets);
}
