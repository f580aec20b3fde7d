// EncodeBmp of a decoded 1024 x 1024 picture against memcpy of the file's size.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_inputs.h"
#include "benchmarks.h"
#include "datfile/bmp.h"
#include "datfile/decode.h"

namespace velmora_bench {

// Builds the picture once, at registration, then sets up the encoder and a plain copy of equally
// many bytes, so that the returned target can bound one time by the other.
std::vector<Target> RegisterBmpBenchmarks() {
  const datfile::tPIX pixels = datfile::EncodeFormat7(MakeMixedRunImage(kSide, kSide));
  // Shared because the benchmark runs after this function has returned: the lambda's copy keeps
  // the bitmap alive.
  auto bitmap = std::make_shared<const datfile::Bitmap>(
      datfile::DecodeFormat7(kSide, kSide, MakePalette(PaletteKind::kDistinct), pixels).value);
  const auto file_size = static_cast<std::int64_t>(datfile::EncodeBmp(*bitmap).size());

  benchmark::RegisterBenchmark("EncodeBmp/1024x1024", [bitmap, file_size](benchmark::State& state) {
    for (auto _ : state) {
      const std::vector<std::uint8_t> bmp = datfile::EncodeBmp(*bitmap);
      benchmark::DoNotOptimize(bmp.data());
    }
    state.SetBytesProcessed(state.iterations() * file_size);
    // One iteration's pixels; the flag scales them by the iteration count and divides by the time.
    state.counters["pixels/s"] = benchmark::Counter(
        double{kSide} * kSide, benchmark::Counter::kIsIterationInvariantRate);
  });
  benchmark::RegisterBenchmark("MemcpyFloor/bmp_file", [file_size](benchmark::State& state) {
    const std::vector<std::uint8_t> source(static_cast<std::size_t>(file_size), 0x5A);
    // Allocated outside the loop, so the floor times the copy alone, while each EncodeBmp pass
    // also pays for its result vector.
    std::vector<std::uint8_t> target(source.size(), 0);
    for (auto _ : state) {
      std::memcpy(target.data(), source.data(), source.size());
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * file_size);
    state.counters["pixels/s"] = benchmark::Counter(
        double{kSide} * kSide, benchmark::Counter::kIsIterationInvariantRate);
  });
  // With a copy of 100 us, an encode may take up to 300 us.
  return {RatioAtMost("EncodeBmp / memcpy of the file's size", "EncodeBmp/1024x1024",
                      {"MemcpyFloor/bmp_file"}, 3)};
}

}  // namespace velmora_bench
