// Tests that hold the vector kernels to the plain code run at every kernel
// level (datfile/kernel_level.h): all the levels as a table, a fixture that
// pins its parameter's level, and the skip for a level this processor lacks.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datfile/kernel_level.h"

namespace datfile {

// gtest prints a level by its name.
inline void PrintTo(KernelLevel level, std::ostream* out) { *out << KernelLevelName(level); }

}  // namespace datfile

namespace velmora_test {

inline const std::vector<datfile::KernelLevel>& AllKernelLevels() {
  static const std::vector<datfile::KernelLevel> levels = {
      datfile::KernelLevel::Plain, datfile::KernelLevel::Avx2, datfile::KernelLevel::Avx512};
  return levels;
}

inline bool HasKernelLevel(datfile::KernelLevel level) { return level <= datfile::SupportedKernelLevel(); }

inline std::string KernelLevelText(datfile::KernelLevel level) {
  return std::string(datfile::KernelLevelName(level));
}

// Names the instances of a test parameterised by level alone.
inline std::string LevelTestName(const ::testing::TestParamInfo<datfile::KernelLevel>& param) {
  return KernelLevelText(param.param);
}

inline datfile::KernelLevel LevelOf(datfile::KernelLevel level) { return level; }

// The base of a parameterised fixture whose tests run at the level
// LevelOf(parameter) names, and skip where the processor lacks it.
template <typename Param>
class KernelLevelTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override;

 private:
  std::optional<datfile::PinnedKernelLevel> pinned_;
};

}  // namespace velmora_test

// Skips the running test where the processor (or the build) lacks `level`.
#define VELMORA_SKIP_WITHOUT_KERNEL_LEVEL(level)                                                \
  if (!velmora_test::HasKernelLevel(level))                                                     \
  GTEST_SKIP() << "this processor or build has no " << datfile::KernelLevelName(level)          \
               << " kernels (it has " << datfile::KernelLevelName(datfile::SupportedKernelLevel()) \
               << ")"

template <typename Param>
void velmora_test::KernelLevelTest<Param>::SetUp() {
  const datfile::KernelLevel level = LevelOf(this->GetParam());
  VELMORA_SKIP_WITHOUT_KERNEL_LEVEL(level);
  pinned_.emplace(level);
}
