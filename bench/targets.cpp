/*
 * Runs the registered benchmarks, keeps one time per benchmark name and prints each target's value
 * beside its limit. The reporter fills a Timings while the library runs. A Target only holds a
 * function that reads that Timings afterwards, so targets can be built before anything has been
 * measured. A name without a time reads as NaN, which passes through the ratios and ends as "not
 * measured".
 */
#include "targets.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <utility>

namespace velmora_bench {
namespace {

// Passes every run on to the console and keeps the CPU time per iteration.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  explicit RecordingReporter(Timings& timings) : timings_(timings) {}

  // A run that ended in an error is skipped, which leaves its name without a time unless another
  // run supplies one. Of the aggregates only the median is kept, so a mean or deviation can't
  // overwrite a time.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool is_median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !is_median) continue;
      // A benchmark that asks for wall-clock time (its name ends in
      // real_time: one that waits for the disk) or times itself (manual_time:
      // one that waits for other threads) is compared by that time.
      const std::string name = run.run_name.str();
      auto ends_with = [&name](const std::string& end) {
        return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
      };
      const bool real_time = ends_with("real_time") || ends_with("manual_time");
      // The adjusted times are per iteration in the run's own unit, and the multiplier is units
      // per second: 250 ms / 1000 gives 0.25 s.
      const double seconds =
          (real_time ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) /
          benchmark::GetTimeUnitMultiplier(run.time_unit);
      timings_.Record(name, seconds, is_median);
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  // Held by reference, so the Timings must outlive the reporter.
  Timings& timings_;
};

// Keeps about three significant digits: 1.234 becomes "1.23", 12.34 "12.3" and 123.4 "123".
std::string FormatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
  return text;
}

}  // namespace

// Without a median, the last repetition recorded under a name wins.
void Timings::Record(const std::string& name, double seconds, bool is_median) {
  Entry& entry = entries_[name];
  // A median, once there, outranks the single repetitions it summarises.
  if (entry.is_median && !is_median) return;
  entry = {seconds, is_median};
}

double Timings::Seconds(const std::string& name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? std::numeric_limits<double>::quiet_NaN()
                                 : found->second.seconds;
}

// The baselines are summed: 3 ms against baselines of 1 ms and 1 ms is 1.5x. One unmeasured
// baseline makes the whole ratio NaN.
Target RatioAtMost(std::string label, std::string measured, std::vector<std::string> baselines,
                   double limit) {
  return {std::move(label),
          [measured = std::move(measured), baselines = std::move(baselines)](const Timings& t) {
            double baseline = 0;
            for (const std::string& name : baselines) baseline += t.Seconds(name);
            return t.Seconds(measured) / baseline;
          },
          "x", Target::Comparison::kAtMost, limit};
}

Target RatioAtLeast(std::string label, std::string measured, std::string baseline,
                    double limit) {
  return {std::move(label),
          [measured = std::move(measured), baseline = std::move(baseline)](const Timings& t) {
            return t.Seconds(measured) / t.Seconds(baseline);
          },
          "x", Target::Comparison::kAtLeast, limit};
}

// 0.002 s per iteration over 4 items gives 500 us.
Target MicrosecondsPerItemAtMost(std::string label, std::string measured, double items,
                                 double limit) {
  return {std::move(label),
          [measured = std::move(measured), items](const Timings& t) {
            return t.Seconds(measured) / items * 1e6;
          },
          " us", Target::Comparison::kAtMost, limit};
}

// The limit of 0 is a placeholder, since a report-only target is never compared with it.
Target Reported(std::string label, std::string measured, double items) {
  Target target = MicrosecondsPerItemAtMost(std::move(label), std::move(measured), items, 0);
  target.comparison = Target::Comparison::kReportOnly;
  return target;
}

Target ReportedRatio(std::string label, std::string measured, std::vector<std::string> baselines) {
  Target target = RatioAtMost(std::move(label), std::move(measured), std::move(baselines), 0);
  target.comparison = Target::Comparison::kReportOnly;
  return target;
}

int RunBenchmarksAndCheck(int argc, char** argv, const std::vector<Target>& targets) {
  // Initialize takes the flags it knows out of argv, so whatever is left is unrecognized and ends
  // the run before any benchmark starts.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Timings timings;
  RecordingReporter reporter(timings);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nTargets (ratios of median times per iteration in this run: CPU time, wall-clock\n"
              "for benchmarks named real_time, their own for manual_time)\n");
  // Report-only targets enter none of these counts.
  int met = 0, missed = 0, unmeasured = 0;
  for (const Target& target : targets) {
    const double value = target.value(timings);
    const std::string shown = std::isnan(value) ? "-" : FormatNumber(value) + target.unit;
    if (target.comparison == Target::Comparison::kReportOnly) {
      std::printf("  %-58s %10s\n", target.label.c_str(), shown.c_str());
      continue;
    }
    const bool at_most = target.comparison == Target::Comparison::kAtMost;
    const char* verdict = "not measured";
    // NaN has to be tested first: every ordered comparison with it is false, so it would count as
    // missed.
    if (std::isnan(value)) {
      ++unmeasured;
    } else if (at_most ? value <= target.limit : value >= target.limit) {
      verdict = "met";
      ++met;
    } else {
      verdict = "MISSED";
      ++missed;
    }
    // The verdict comes from the unrounded value, so 1.504 against 1.5 prints as 1.50 <= 1.50 and
    // MISSED.
    std::printf("  %-58s %10s  %s %s%s  %s\n", target.label.c_str(), shown.c_str(),
                at_most ? "<=" : ">=", FormatNumber(target.limit).c_str(), target.unit.c_str(),
                verdict);
  }
  // Missed targets show only in the printed text; the exit code stays 0.
  std::printf("%d met, %d missed, %d not measured\n", met, missed, unmeasured);
  return 0;
}

}  // namespace velmora_bench
