#include "datfile/kernel_level.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "codec/kernels/kernel_choice.h"
#include "codec/kernels/kernel_targets.h"

#ifdef DATFILE_X86_KERNELS
#include <cpuid.h>
#endif

namespace datfile {
namespace {

constexpr std::string_view kNames[] = {"plain", "avx2", "avx512"};

#ifdef DATFILE_X86_KERNELS
bool Bit(unsigned word, int bit) { return (word >> bit & 1u) != 0; }

// XCR0: which register states the operating system saves on a switch.
std::uint64_t EnabledStates() {
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return std::uint64_t{high} << 32 | low;
}

// Asked of CPUID (Intel SDM vol. 2A, "CPUID"), not of
// __builtin_cpu_supports, which Clang 14 lacks LZCNT and MOVBE for. A
// processor's vector registers count only when the system saves them: the
// SSE and AVX states (XCR0 bits 1, 2) for 256 bits, also the opmask and upper
// ZMM states (bits 5-7) for 512.
KernelLevel ProcessorLevel() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &a, &b, &c, &d)) return KernelLevel::Plain;
  // Leaf 1, ECX: SSSE3 9, FMA 12, SSE4.1 19, SSE4.2 20, MOVBE 22, POPCNT 23,
  // OSXSAVE 27, AVX 28, F16C 29.
  const bool leaf1 = Bit(c, 9) && Bit(c, 12) && Bit(c, 19) && Bit(c, 20) && Bit(c, 22) &&
                     Bit(c, 23) && Bit(c, 27) && Bit(c, 28) && Bit(c, 29);
  if (!leaf1 || (EnabledStates() & 0x6) != 0x6) return KernelLevel::Plain;
  unsigned ext_a = 0, ext_b = 0, ext_c = 0, ext_d = 0;
  // Leaf 0x80000001, ECX: LZCNT (ABM) 5.
  if (!__get_cpuid(0x80000001u, &ext_a, &ext_b, &ext_c, &ext_d) || !Bit(ext_c, 5)) {
    return KernelLevel::Plain;
  }
  // Leaf 7.0, EBX: BMI1 3, AVX2 5, BMI2 8, AVX512F 16, AVX512BW 30,
  // AVX512VL 31; ECX: AVX512VBMI 1, AVX512VBMI2 6, AVX512VNNI 11.
  __cpuid_count(7, 0, a, b, c, d);
  if (!Bit(b, 3) || !Bit(b, 5) || !Bit(b, 8)) return KernelLevel::Plain;
  const bool avx512 = Bit(b, 16) && Bit(b, 30) && Bit(b, 31) && Bit(c, 1) && Bit(c, 6) &&
                      Bit(c, 11) && (EnabledStates() & 0xE6) == 0xE6;
  return avx512 ? KernelLevel::Avx512 : KernelLevel::Avx2;
}
#else
KernelLevel ProcessorLevel() { return KernelLevel::Plain; }
#endif

KernelLevel StartingLevel() {
  const char* setting = std::getenv("VELMORA_KERNELS");
  const KernelLevelChoice choice = ChooseKernelLevel(setting, SupportedKernelLevel());
  if (choice.unknown_setting) {
    std::fprintf(stderr,
                 "velmora: VELMORA_KERNELS=%s is not one of plain, avx2, avx512; the plain kernels run\n",
                 setting);
  }
  return choice.level;
}

std::atomic<KernelLevel>& Active() {
  static std::atomic<KernelLevel> level{StartingLevel()};
  return level;
}

}  // namespace

KernelLevelChoice ChooseKernelLevel(const char* setting, KernelLevel supported) {
  if (setting == nullptr || *setting == '\0') return {supported, false};
  for (const KernelLevel level : {KernelLevel::Plain, KernelLevel::Avx2, KernelLevel::Avx512}) {
    if (KernelLevelName(level) == setting) return {std::min(level, supported), false};
  }
  return {KernelLevel::Plain, true};
}

KernelLevel SupportedKernelLevel() {
  static const KernelLevel level = ProcessorLevel();
  return level;
}

std::vector<KernelLevel> SupportedKernelLevels() {
  std::vector<KernelLevel> levels;
  for (const KernelLevel level : {KernelLevel::Plain, KernelLevel::Avx2, KernelLevel::Avx512}) {
    if (level <= SupportedKernelLevel()) levels.push_back(level);
  }
  return levels;
}

KernelLevel ActiveKernelLevel() { return Active().load(std::memory_order_relaxed); }

std::string_view KernelLevelName(KernelLevel level) {
  return kNames[static_cast<std::size_t>(level)];
}

KernelLevel UseKernelLevel(KernelLevel level) {
  return Active().exchange(std::min(level, SupportedKernelLevel()));
}

}  // namespace datfile
