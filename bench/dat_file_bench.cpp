// The record walk: listing a file of many small records, looking up its last
// record, and listing a sparse file whose chain runs past 4 GB. The files
// are written once into temporary folders and stay in the page cache, so the
// walk's own cost is measured, not the disk's.

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "bench_inputs.h"
#include "benchmarks.h"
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
  TempFolder folder{"sparse"};
  std::filesystem::path path = folder.path() / "sparse.dat";
};

// Only the heads are written: the payloads are holes the file system does
// not store.
std::unique_ptr<const SparseFile> WriteSparseFile() {
  auto file = std::make_unique<SparseFile>();
  std::ofstream out(file->path, std::ios::binary);
  const auto header = datfile::DatWriter::HeaderBytes(0, kSparseRecords);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  std::int64_t offset = datfile::kFileHeaderSize;
  for (int k = 0; k < kSparseRecords; ++k) {
    datfile::DatRecord record;
    record.ImageFormat = datfile::kFormat24;
    record.GroupId = 1;
    record.ImageId = static_cast<std::uint16_t>(k);
    record.width = 1;
    record.height = 1;
    record.palette = {0x123456};
    if (k + 1 < kSparseRecords) {
      record.PayloadLength = kSparsePayload;
    } else {
      record.pixels = {0, 255};
    }
    const auto bytes = datfile::DatWriter::RecordBytes(record);
    out.seekp(offset);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    offset += std::int64_t{kSparsePayload} + datfile::kRecordLeadIn;
  }
  out.close();
  if (!out || std::filesystem::file_size(file->path) <= (std::uintmax_t{1} << 32)) return nullptr;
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
  static const std::unique_ptr<const SparseFile> file = WriteSparseFile();
  if (!file) state.SkipWithError("the file system refused a sparse file over 4 GB");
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
      const auto bitmap = datfile::DecodeDatImage(file->last, datfile::kModeBoth);
      benchmark::DoNotOptimize(bitmap.value.pixels().data());
    }
  });
  benchmark::RegisterBenchmark(list_sparse.c_str(), [](benchmark::State& state) {
    if (const SparseFile* file = Sparse(state)) List(state, file->path, kSparseRecords);
  });

  targets.push_back(MicrosecondsPerItemAtMost("listing " + std::to_string(kManyRecords) +
                                                  " records: time per record",
                                              list, kManyRecords, 2));
  targets.push_back(RatioAtMost("lookup of the last record / (listing + its decode)", lookup,
                                {list, decode}, 1));
  targets.push_back(Reported("listing a sparse file over 4 GB: time per record", list_sparse,
                             kSparseRecords));
  return targets;
}

}  // namespace velmora_bench
