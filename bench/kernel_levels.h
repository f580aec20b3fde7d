// The decoder benchmarks run each decode at every kernel level the processor
// has (datfile/kernel_level.h): a benchmark per level, named after it, that
// pins the level while it runs.
#pragma once

#include <string>
#include <vector>

#include "datfile/kernel_level.h"
#include "targets.h"

namespace velmora_bench {

using datfile::PinnedKernelLevel;

// "name/avx2"
inline std::string AtLevel(const std::string& name, datfile::KernelLevel level) {
  return name + "/" + std::string(datfile::KernelLevelName(level));
}

// Adds to `targets` a decoder's goal against `floor` at one level,
// `measured` its benchmark named by level ("Decode/x" for "Decode/x/avx2"),
// `label` its label. The vector levels hold the goal itself. The plain code
// is what a processor without AVX2 runs: where this one has AVX2, the plain
// level is held to `kPlainAgainstAvx2` times the AVX2 level's time and its
// ratio to the floor only reported; without AVX2 it holds the goal.
inline constexpr double kPlainAgainstAvx2 = 3;
inline void AddLevelGoal(std::vector<Target>& targets, const std::string& label, const std::string& measured,
                         const std::string& floor, const std::string& floor_text, double limit,
                         datfile::KernelLevel level) {
  const std::string at = AtLevel(measured, level);
  const std::string named = label + "/" + std::string(datfile::KernelLevelName(level)) + ": ";
  if (level != datfile::KernelLevel::Plain || datfile::SupportedKernelLevel() == datfile::KernelLevel::Plain) {
    targets.push_back(RatioAtMost(named + floor_text, at, {floor}, limit));
    return;
  }
  targets.push_back(ReportedRatio(named + floor_text, at, {floor}));
  targets.push_back(RatioAtMost(named + "plain / avx2", at, {AtLevel(measured, datfile::KernelLevel::Avx2)},
                                kPlainAgainstAvx2));
}

}  // namespace velmora_bench
