// How the starting kernel level follows from VELMORA_KERNELS, apart from the
// environment so that a test can try every setting.
#pragma once

#include "datfile/kernel_level.h"

namespace datfile {

struct KernelLevelChoice {
  KernelLevel level;
  bool unknown_setting;  // to be named on stderr
};

// `supported` capped by the setting (null or empty caps nothing). An unknown
// setting falls to Plain, never to the highest level: whoever sets it wants
// less, not more.
KernelLevelChoice ChooseKernelLevel(const char* setting, KernelLevel supported);

}  // namespace datfile
