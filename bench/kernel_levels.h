// The decoder benchmarks run each decode at every kernel level the processor
// has (datfile/kernel_level.h): a benchmark per level, named after it, that
// pins the level while it runs.
#pragma once

#include <string>

#include "datfile/kernel_level.h"

namespace velmora_bench {

using datfile::PinnedKernelLevel;

// "name/avx2"
inline std::string AtLevel(const std::string& name, datfile::KernelLevel level) {
  return name + "/" + std::string(datfile::KernelLevelName(level));
}

}  // namespace velmora_bench
