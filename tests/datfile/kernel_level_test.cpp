// The kernel level: what VELMORA_KERNELS makes of the processor's level,
// the names, and a pin capped to what the processor has.
#include "datfile/kernel_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/kernels/kernel_choice.h"
#include "kernel_levels.h"

namespace datfile {
namespace {

TEST(KernelLevel, TheSettingCapsTheProcessorsLevel) {
  using L = KernelLevel;
  struct Case {
    const char* setting;
    L supported, expected;
    bool unknown;
  };
  const Case cases[] = {
      {nullptr, L::Avx512, L::Avx512, false}, {"", L::Avx2, L::Avx2, false},
      {"plain", L::Avx512, L::Plain, false},  {"avx2", L::Avx512, L::Avx2, false},
      {"avx512", L::Avx512, L::Avx512, false}, {"avx512", L::Avx2, L::Avx2, false},
      {"avx2", L::Plain, L::Plain, false},    {"AVX2", L::Avx512, L::Plain, true},
      {"avx", L::Avx512, L::Plain, true},     {"avx2 ", L::Avx2, L::Plain, true},
  };
  for (const Case& c : cases) {
    const KernelLevelChoice choice = ChooseKernelLevel(c.setting, c.supported);
    EXPECT_EQ(choice.level, c.expected) << (c.setting ? c.setting : "(unset)");
    EXPECT_EQ(choice.unknown_setting, c.unknown) << (c.setting ? c.setting : "(unset)");
  }
}

TEST(KernelLevel, NamesAreTheSettingsValues) {
  EXPECT_EQ(KernelLevelName(KernelLevel::Plain), "plain");
  EXPECT_EQ(KernelLevelName(KernelLevel::Avx2), "avx2");
  EXPECT_EQ(KernelLevelName(KernelLevel::Avx512), "avx512");
}

TEST(KernelLevel, APinIsCappedToTheProcessorAndGivesBackThePrevious) {
  const KernelLevel before = ActiveKernelLevel();
  for (const KernelLevel level : velmora_test::AllKernelLevels()) {
    const KernelLevel previous = UseKernelLevel(level);
    EXPECT_EQ(ActiveKernelLevel(), std::min(level, SupportedKernelLevel()));
    EXPECT_EQ(UseKernelLevel(previous), std::min(level, SupportedKernelLevel()));
  }
  EXPECT_EQ(ActiveKernelLevel(), before);
  {
    const PinnedKernelLevel pinned(KernelLevel::Plain);
    EXPECT_EQ(ActiveKernelLevel(), KernelLevel::Plain);
  }
  EXPECT_EQ(ActiveKernelLevel(), before);
}

TEST(KernelLevel, TheSupportedLevelsRunFromPlainToTheProcessors) {
  const std::vector<KernelLevel> levels = SupportedKernelLevels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), KernelLevel::Plain);
  EXPECT_EQ(levels.back(), SupportedKernelLevel());
  EXPECT_EQ(levels.size(), static_cast<std::size_t>(SupportedKernelLevel()) + 1);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Every x86-64 build has the vector kernels, the Windows ones included
// (their spills made safe by the assembler): a processor with AVX2, as the
// compiler's runtime sees it (not our own CPUID reading), gets that level.
TEST(KernelLevel, AProcessorWithAvx2GetsTheVectorKernels) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("fma")) {
    GTEST_SKIP() << "this processor has no AVX2";
  }
  EXPECT_GE(SupportedKernelLevel(), KernelLevel::Avx2);
}
#endif

}  // namespace
}  // namespace datfile
