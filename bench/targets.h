// The performance targets, checked on the results of one run: each target is
// a ratio of median CPU times (or a time per item) compared with a limit.
// Absolute times on a shared machine are noise; ratios within a run are not.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmora_bench {

// CPU seconds per iteration of each benchmark that ran: the median over the
// repetitions when there were several, else the one measurement.
class Timings {
 public:
  void Record(const std::string& name, double seconds, bool is_median);
  // NaN when the benchmark did not run (filtered out or failed), so that a
  // target on it reads "not measured".
  double Seconds(const std::string& name) const;

 private:
  struct Entry {
    double seconds = 0;
    bool is_median = false;
  };
  std::map<std::string, Entry> entries_;
};

struct Target {
  enum class Comparison { kAtMost, kAtLeast, kReportOnly };
  std::string label;
  std::function<double(const Timings&)> value;
  std::string unit;  // printed after the value and the limit, e.g. "x" or " us"
  Comparison comparison = Comparison::kAtMost;
  double limit = 0;
};

// t(measured) / (sum of t(baselines)), as a target "at most limit" or "at least limit".
Target RatioAtMost(std::string label, std::string measured, std::vector<std::string> baselines,
                   double limit);
Target RatioAtLeast(std::string label, std::string measured, std::string baseline, double limit);
// t(measured) / items in microseconds, at most limit.
Target MicrosecondsPerItemAtMost(std::string label, std::string measured, double items,
                                 double limit);

// t(measured) / items in microseconds, printed without a limit.
Target Reported(std::string label, std::string measured, double items);
// t(measured) / (sum of t(baselines)), printed without a limit.
Target ReportedRatio(std::string label, std::string measured, std::vector<std::string> baselines);

// Runs the benchmarks selected on the command line (Google Benchmark flags)
// with the console reporter, then prints every target with its value and
// whether this run met it. Returns the process exit code: 0, or 1 on a bad
// flag; a missed target is reported, not fatal, since one noisy run proves
// little.
int RunBenchmarksAndCheck(int argc, char** argv, const std::vector<Target>& targets);

}  // namespace velmora_bench
