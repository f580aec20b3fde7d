// velmora_bench: the .dat library's benchmarks, then the targets they check.
// Usage: velmora_bench [Google Benchmark flags], e.g.
//   velmora_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "benchmarks.h"
#include "targets.h"

int main(int argc, char** argv) {
  using namespace velmora_bench;
  std::vector<Target> targets = RegisterDecodeBenchmarks();
  for (auto* more : {&RegisterDatFileBenchmarks, &RegisterBmpBenchmarks,
                     &RegisterBlockDecodeBenchmarks, &RegisterRgbaBenchmarks,
                     &RegisterBlockEncodeBenchmarks, &RegisterGifBenchmarks,
                     &RegisterApngBenchmarks}) {
    std::vector<Target> group = more();
    targets.insert(targets.end(), group.begin(), group.end());
  }
  return RunBenchmarksAndCheck(argc, argv, targets);
}
