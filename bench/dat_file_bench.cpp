// The record walk: listing a file of many small records, looking up its last
// record, listing a file whose records each outgrow the read window (with the
// system reads it makes), and listing a sparse file whose chain runs past
// 4 GB. The files are written once into temporary folders and stay in the
// page cache, so the walk's own cost is measured, not the disk's.

#include <benchmark/benchmark.h>

#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "bench_inputs.h"
#include "benchmarks.h"
#include "datfile/byte_source.h"
#include "datfile/decode.h"

namespace velmora_bench {
namespace {

// The header counts image records in 16 bits: no file lists more.
constexpr int kManyRecords = 0xFFFF;
// Small pictures of several sizes and all three formats, repeated through the file.
constexpr int kRecordKinds = 12;
// The last record, looked up and decoded, has an identity no other record carries.
constexpr std::uint16_t kLastGroupId = 0xFFFF;
constexpr std::uint16_t kLastImageId = 0xFFFF;

// Records of 16 KiB, four times the read window; their payloads are holes.
constexpr int kLargeRecords = 4096;
constexpr std::int32_t kLargePayload = 16384;

constexpr int kSparseRecords = 1024;
constexpr std::int32_t kSparsePayload = 4'500'000;  // 1024 of them reach past 4.6 GB

datfile::DatRecord SmallRecord(int kind) {
  const std::int32_t side = 16 + 4 * kind;
  const std::uint16_t formats[] = {datfile::kFormat7, datfile::kFormat23, datfile::kFormat24};
  datfile::DatRecord record;
  record.ImageFormat = formats[kind % 3];
  record.width = side;
  record.height = side;
  record.palette = MakePalette(PaletteKind::kDistinct);
  record.pixels =
      datfile::EncodePixels(record.ImageFormat, MakeMixedRunImage(side, side), record.palette);
  return record;
}

// The record as a lookup returns it.
datfile::DatImage AsImage(const datfile::DatRecord& record) {
  datfile::DatImage image;
  image.ImageFormat = record.ImageFormat;
  image.width = record.width;
  image.height = record.height;
  image.ColourCount = static_cast<std::int32_t>(record.palette.size());
  image.palette = record.palette;
  image.pixels = record.pixels;
  return image;
}

struct ManyRecordsFile {
  TempFolder folder{"records"};
  std::filesystem::path path = folder.path() / "many.dat";
  datfile::DatImage last;
};

std::unique_ptr<const ManyRecordsFile> WriteManyRecordsFile() {
  auto file = std::make_unique<ManyRecordsFile>();
  datfile::DatRecord kinds[kRecordKinds];
  for (int kind = 0; kind < kRecordKinds; ++kind) kinds[kind] = SmallRecord(kind);
  datfile::DatWriter writer;
  writer.AddGroupRecords(8);
  for (int k = 0; k + 1 < kManyRecords; ++k) {
    datfile::DatRecord record = kinds[k % kRecordKinds];
    record.GroupId = static_cast<std::uint16_t>(k / 256);
    record.ImageId = static_cast<std::uint16_t>(k % 256);
    writer.AddRecord(std::move(record));
  }
  datfile::DatRecord last = SmallRecord(kRecordKinds - 1);
  last.ImageFormat = datfile::kFormat7;
  last.pixels = datfile::EncodeFormat7(MakeMixedRunImage(last.width, last.height));
  last.GroupId = kLastGroupId;
  last.ImageId = kLastImageId;
  file->last = AsImage(last);
  writer.AddRecord(std::move(last));
  if (!writer.WriteFile(file->path)) return nullptr;
  return file;
}

struct SparseFile {
  explicit SparseFile(const std::string& name) : folder(name) {}
  TempFolder folder;
  std::filesystem::path path = folder.path() / "sparse.dat";
};

// Only the heads are written: the payloads are holes the file system does
// not store.
std::unique_ptr<const SparseFile> WriteSparseFile(const std::string& name, int records,
                                                  std::int32_t payload) {
  auto file = std::make_unique<SparseFile>(name);
  std::ofstream out(file->path, std::ios::binary);
  const auto header = datfile::DatWriter::HeaderBytes(0, static_cast<std::uint16_t>(records));
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  std::int64_t offset = datfile::kFileHeaderSize;
  for (int k = 0; k < records; ++k) {
    datfile::DatRecord record;
    record.ImageFormat = datfile::kFormat24;
    record.GroupId = 1;
    record.ImageId = static_cast<std::uint16_t>(k);
    record.width = 1;
    record.height = 1;
    record.palette = {0x123456};
    if (k + 1 < records) {
      record.PayloadLength = payload;
    } else {
      record.pixels = {0, 255};
    }
    const auto bytes = datfile::DatWriter::RecordBytes(record);
    out.seekp(offset);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    offset += std::int64_t{payload} + datfile::kRecordLeadIn;
  }
  out.close();
  if (!out) return nullptr;
  return file;
}

// The files are written when a benchmark first needs them (not at all when
// the command line filters their benchmarks out) and removed at exit; when
// one cannot be written, the benchmark asking for it is skipped.
const ManyRecordsFile* ManyRecords(benchmark::State& state) {
  static const std::unique_ptr<const ManyRecordsFile> file = WriteManyRecordsFile();
  if (!file) state.SkipWithError("the file of many records could not be written");
  return file.get();
}
const SparseFile* Sparse(benchmark::State& state) {
  static const std::unique_ptr<const SparseFile> file = [] {
    auto written = WriteSparseFile("sparse", kSparseRecords, kSparsePayload);
    const bool large = written && std::filesystem::file_size(written->path) > (std::uintmax_t{1} << 32);
    return large ? std::move(written) : nullptr;
  }();
  if (!file) state.SkipWithError("the file system refused a sparse file over 4 GB");
  return file.get();
}
const SparseFile* LargeRecords(benchmark::State& state) {
  static const std::unique_ptr<const SparseFile> file =
      WriteSparseFile("large-records", kLargeRecords, kLargePayload);
  if (!file) state.SkipWithError("the file of large records could not be written");
  return file.get();
}

void SetRecordRate(benchmark::State& state, int records) {
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void List(benchmark::State& state, const std::filesystem::path& path, int records) {
  for (auto _ : state) {
    const auto listing = datfile::ReadDatDirectory(path);
    if (listing.value.size() != static_cast<std::size_t>(records)) {
      state.SkipWithError("the listing is incomplete");
      break;
    }
  }
  SetRecordRate(state, records);
}

}  // namespace

std::vector<Target> RegisterDatFileBenchmarks() {
  std::vector<Target> targets;
  const std::string list = "ListRecords/" + std::to_string(kManyRecords);
  const std::string lookup = "LookupLastRecord/" + std::to_string(kManyRecords);
  const std::string decode = "DecodeLastRecord";
  const std::string list_sparse = "ListSparseOver4GB/" + std::to_string(kSparseRecords);
  const std::string list_large = "ListLargeRecords/" + std::to_string(kLargeRecords);
  auto reads_per_head = std::make_shared<double>(std::numeric_limits<double>::quiet_NaN());

  benchmark::RegisterBenchmark(list.c_str(), [](benchmark::State& state) {
    if (const ManyRecordsFile* file = ManyRecords(state)) List(state, file->path, kManyRecords);
  });
  benchmark::RegisterBenchmark(lookup.c_str(), [](benchmark::State& state) {
    const ManyRecordsFile* file = ManyRecords(state);
    if (!file) return;
    for (auto _ : state) {
      const auto image = datfile::ReadDatImage(file->path, kLastGroupId, kLastImageId);
      if (!image.ok()) {
        state.SkipWithError("the last record was not found");
        break;
      }
    }
    SetRecordRate(state, kManyRecords);
  });
  benchmark::RegisterBenchmark(decode.c_str(), [](benchmark::State& state) {
    const ManyRecordsFile* file = ManyRecords(state);
    if (!file) return;
    for (auto _ : state) {
      const auto bitmap = datfile::DecodeDatImage(file->last, datfile::DisplayMode::Both);
      benchmark::DoNotOptimize(bitmap.value.pixels().data());
    }
  });
  benchmark::RegisterBenchmark(list_large.c_str(), [reads_per_head](benchmark::State& state) {
    const SparseFile* file = LargeRecords(state);
    if (!file) return;
    std::int64_t reads = 0;
    for (auto _ : state) {
      const std::unique_ptr<datfile::ByteSource> source = datfile::OpenFileSource(file->path);
      const auto listing = datfile::ReadDatDirectory(*source);
      if (listing.value.size() != static_cast<std::size_t>(kLargeRecords)) {
        state.SkipWithError("the listing is incomplete");
        break;
      }
      reads = source->backing_reads();
    }
    *reads_per_head = static_cast<double>(reads) / kLargeRecords;
    state.counters["reads/record"] = *reads_per_head;
    SetRecordRate(state, kLargeRecords);
  });
  benchmark::RegisterBenchmark(list_sparse.c_str(), [](benchmark::State& state) {
    if (const SparseFile* file = Sparse(state)) List(state, file->path, kSparseRecords);
  });

  targets.push_back(MicrosecondsPerItemAtMost("listing " + std::to_string(kManyRecords) +
                                                  " records: time per record",
                                              list, kManyRecords, 1));
  targets.push_back(RatioAtMost("lookup of the last record / (listing + its decode)", lookup,
                                {list, decode}, 1));
  targets.push_back({"listing records larger than the read window: reads per head",
                     [reads_per_head](const Timings&) { return *reads_per_head; }, "",
                     Target::Comparison::kAtMost, 1});
  targets.push_back(Reported("listing records larger than the read window: time per record",
                             list_large, kLargeRecords));
  targets.push_back(Reported("listing a sparse file over 4 GB: time per record", list_sparse,
                             kSparseRecords));
  return targets;
}

}  // namespace velmora_bench
