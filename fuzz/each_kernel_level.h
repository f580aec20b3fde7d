// The fuzz targets that hold the vector kernels to the plain code run their
// body at each kernel level the processor has (datfile/kernel_level.h),
// plain first, and leave the level as they found it.
#pragma once

#include "datfile/kernel_level.h"

namespace velmora_fuzz {

template <typename Body>
void ForEachKernelLevel(Body&& body) {
  const datfile::KernelLevel previous = datfile::ActiveKernelLevel();
  for (const datfile::KernelLevel level : datfile::SupportedKernelLevels()) {
    datfile::UseKernelLevel(level);
    body(level);
  }
  datfile::UseKernelLevel(previous);
}

}  // namespace velmora_fuzz
