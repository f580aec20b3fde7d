// Which of the library's pixel kernels run: the plain code, or vector code
// for one of two x86-64 levels. Every level gives the same bytes; only the
// speed differs.
//
//   Plain    portable C++ (with the SSE2/SSSE3 steps every x86-64 has)
//   Avx2     x86-64-v3: AVX2, BMI1, BMI2, FMA, F16C, LZCNT, MOVBE
//   Avx512   the above and AVX-512 F, BW, VL, VBMI, VBMI2 and VNNI
//
// The level is chosen once, on first use, from what the processor has,
// capped by the environment variable VELMORA_KERNELS (plain, avx2 or
// avx512): a value above the processor's level gives the processor's; an
// unknown value is named on stderr, one line, and gives Plain. Builds for
// Windows and for other processors always run Plain.
#pragma once

#include <string_view>
#include <vector>

namespace datfile {

enum class KernelLevel { Plain, Avx2, Avx512 };

// The level the kernels run at now.
KernelLevel ActiveKernelLevel();

// The highest level this processor and build can run, whatever
// VELMORA_KERNELS says.
KernelLevel SupportedKernelLevel();

// Every level up to that one, Plain first.
std::vector<KernelLevel> SupportedKernelLevels();

// "plain", "avx2" or "avx512", as VELMORA_KERNELS spells them (for a
// "kernels: avx2" line of a program's --version).
std::string_view KernelLevelName(KernelLevel level);

// Runs the kernels at `level`, capped to SupportedKernelLevel() (not to
// VELMORA_KERNELS), from now on and on every thread; returns the level in
// use before. For tests and benchmarks that compare the levels: a decode
// running on another thread meanwhile may take either.
KernelLevel UseKernelLevel(KernelLevel level);

// UseKernelLevel(level) while it lives, then the level before.
class PinnedKernelLevel {
 public:
  explicit PinnedKernelLevel(KernelLevel level) : previous_(UseKernelLevel(level)) {}
  ~PinnedKernelLevel() { UseKernelLevel(previous_); }
  PinnedKernelLevel(const PinnedKernelLevel&) = delete;
  PinnedKernelLevel& operator=(const PinnedKernelLevel&) = delete;

 private:
  KernelLevel previous_;
};

}  // namespace datfile
