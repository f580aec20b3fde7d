// velmora_export_bench: velmora-dat's export-all over generated files of 2,000
// and 32,000 small records, against the same listing, reads, decodes and BMP
// writes done alone (one open file, plain writes, no temporary files, no
// sync). Times are wall-clock (the batch's one sync is part of the export's
// cost). The export's cost per record must not grow with the record count.
// Usage: velmora_export_bench [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "bench_inputs.h"
#include "datfile/bmp.h"
#include "datfile/byte_source.h"
#include "datfile/decode.h"
#include "dattool/commands.h"
#include "targets.h"

namespace velmora_bench {
namespace {

constexpr int kFewRecords = 2000;
constexpr int kManyRecords = 32000;

// 16 x 16 to 28 x 28 pictures in formats 7, 23 and 24, each pair distinct.
datfile::DatRecord SmallRecord(int k) {
  const std::uint16_t formats[] = {datfile::kFormat7, datfile::kFormat23, datfile::kFormat24};
  const std::int32_t side = 16 + 4 * (k % 4);
  datfile::DatRecord record;
  record.ImageFormat = formats[k % 3];
  record.GroupId = static_cast<std::uint16_t>(k / 256);
  record.ImageId = static_cast<std::uint16_t>(k % 256);
  record.width = side;
  record.height = side;
  record.palette = MakePalette(PaletteKind::kDistinct);
  record.pixels = datfile::EncodePixels(record.ImageFormat, MakeMixedRunImage(side, side),
                                        record.palette);
  return record;
}

struct RecordsFile {
  explicit RecordsFile(int n) : records(n), folder("export-" + std::to_string(n)) {}
  int records;
  TempFolder folder;
  std::filesystem::path path = folder.path() / "records.dat";
  std::filesystem::path exported = folder.path() / "exported";
  std::filesystem::path alone = folder.path() / "alone";
};

const RecordsFile* File(benchmark::State& state, int records) {
  static std::map<int, std::unique_ptr<RecordsFile>> files;
  std::unique_ptr<RecordsFile>& file = files[records];
  if (!file) {
    file = std::make_unique<RecordsFile>(records);
    datfile::DatWriter writer;
    for (int k = 0; k < records; ++k) writer.AddRecord(SmallRecord(k));
    std::filesystem::create_directories(file->exported);
    std::filesystem::create_directories(file->alone);
    if (!writer.WriteFile(file->path)) file.reset();
  }
  if (!file) state.SkipWithError("the file of records could not be written");
  return file.get();
}

void ExportAll(benchmark::State& state, int records) {
  const RecordsFile* file = File(state, records);
  if (!file) return;
  std::FILE* null = std::fopen("/dev/null", "w");
  const dattool::Console console{null, null, false};
  const QStringList arguments = {QStringLiteral("velmora-dat"), QStringLiteral("export-all"),
                                 QString::fromStdString(file->path.string()),
                                 QString::fromStdString(file->exported.string())};
  for (auto _ : state) {
    if (dattool::RunDatTool(arguments, console) != dattool::kExitOk) {
      state.SkipWithError("export-all failed");
      break;
    }
  }
  std::fclose(null);
  state.counters["records/s"] =
      benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
}

// What export-all cannot do without: list, read each record at its offset,
// decode it (mode Both, the tool's default) and write its BMP.
void ListDecodeWrite(benchmark::State& state, int records) {
  const RecordsFile* file = File(state, records);
  if (!file) return;
  for (auto _ : state) {
    const std::unique_ptr<datfile::ByteSource> source = datfile::OpenFileSource(file->path);
    const auto listing = datfile::ReadDatDirectory(*source);
    for (const datfile::DatImageEntry& entry : listing.value) {
      const auto image = datfile::ReadDatImageAt(*source, entry);
      const auto bitmap = datfile::DecodeDatImage(image.value, datfile::DisplayMode::Both);
      const std::vector<std::uint8_t> bmp = datfile::EncodeBmp(bitmap.value);
      std::ofstream(file->alone / (std::to_string(entry.GroupId) + "-" +
                                   std::to_string(entry.ImageId) + ".bmp"),
                    std::ios::binary)
          .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    }
  }
  state.counters["records/s"] =
      benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
}

std::string Name(const char* what, int records) {
  return std::string(what) + "/" + std::to_string(records) + "/iterations:1/real_time";
}

}  // namespace
}  // namespace velmora_bench

int main(int argc, char** argv) {
  using namespace velmora_bench;
  QCoreApplication application(argc, argv);
  std::vector<Target> targets;
  for (const int records : {kFewRecords, kManyRecords}) {
    for (const auto& [what, run] : {std::pair{"ExportAll", &ExportAll}, {"ListDecodeWrite", &ListDecodeWrite}}) {
      benchmark::RegisterBenchmark((std::string(what) + "/" + std::to_string(records)).c_str(),
                                   [run = run, records](benchmark::State& state) { run(state, records); })
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  const std::string many = std::to_string(kManyRecords);
  targets.push_back(RatioAtMost("export-all of " + many + " records / (listing + decodes + writes)",
                                Name("ExportAll", kManyRecords),
                                {Name("ListDecodeWrite", kManyRecords)}, 3));
  targets.push_back(Reported("export-all: time per record of " + std::to_string(kFewRecords),
                             Name("ExportAll", kFewRecords), kFewRecords));
  targets.push_back(Reported("export-all: time per record of " + many, Name("ExportAll", kManyRecords),
                             kManyRecords));
  targets.push_back({"export-all: per record, " + many + " / " + std::to_string(kFewRecords) +
                         " records",
                     [](const Timings& t) {
                       return (t.Seconds(Name("ExportAll", kManyRecords)) / kManyRecords) /
                              (t.Seconds(Name("ExportAll", kFewRecords)) / kFewRecords);
                     },
                     "x", Target::Comparison::kAtMost, 1.5});
  return RunBenchmarksAndCheck(argc, argv, targets);
}
