// The decoder benchmarks run each decode at every kernel level the processor
// has (datfile/kernel_level.h): a benchmark per level, named after it, that
// pins the level while it runs.
#pragma once

#include <string>
#include <vector>

#include "datfile/kernel_level.h"

namespace velmora_bench {

// Plain first, up to the processor's level.
inline std::vector<datfile::KernelLevel> KernelLevelsHere() {
  std::vector<datfile::KernelLevel> levels;
  for (const datfile::KernelLevel level :
       {datfile::KernelLevel::Plain, datfile::KernelLevel::Avx2, datfile::KernelLevel::Avx512}) {
    if (level <= datfile::SupportedKernelLevel()) levels.push_back(level);
  }
  return levels;
}

// "name/avx2"
inline std::string AtLevel(const std::string& name, datfile::KernelLevel level) {
  return name + "/" + std::string(datfile::KernelLevelName(level));
}

class PinnedKernelLevel {
 public:
  explicit PinnedKernelLevel(datfile::KernelLevel level) : previous_(datfile::UseKernelLevel(level)) {}
  ~PinnedKernelLevel() { datfile::UseKernelLevel(previous_); }
  PinnedKernelLevel(const PinnedKernelLevel&) = delete;
  PinnedKernelLevel& operator=(const PinnedKernelLevel&) = delete;

 private:
  datfile::KernelLevel previous_;
};

}  // namespace velmora_bench
