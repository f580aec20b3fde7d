// EncodeApng of an animation of 30 frames of 1024 x 1024 against EncodePng of
// the same frames as 30 files: the animation may take at most 1.5 times as
// long (its frames go through the same filter and deflate path; what it adds
// is its chunks). And ReadApng of that file, reported per frame and against
// its floor: copying the 30 frames' pixels into fresh memory, which a reader
// that returns new pictures pays for too (allocation, first touch).
//
// The frames are made in code: a glowing ball that grows and drifts across a
// transparent canvas, as an explosion does, with grain, so that no frame is
// trivial to compress.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "benchmarks.h"
#include "datfile/apng.h"
#include "datfile/png.h"

namespace velmora_bench {
namespace {

constexpr int kFrames = 30;

datfile::RgbaImage MakeFrame(int k) {
  datfile::RgbaImage frame{kSide, kSide, std::vector<std::uint8_t>(std::size_t{kSide} * kSide * 4)};
  std::uint32_t noise = 0xA7u + static_cast<std::uint32_t>(k);
  const double cx = 300 + 15.0 * k, cy = 500 - 5.0 * k, radius = 120 + 12.0 * k;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>((noise >> 24) % 9) - 4;
      const double r = std::hypot(x - cx, y - cy) / radius;
      std::uint8_t* px = frame.pixels.data() + (std::size_t(y) * kSide + x) * 4;
      if (r >= 1) continue;  // transparent black
      const double heat = 1 - r;
      px[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(255 * std::sqrt(heat)) + grain, 0, 255));
      px[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(230 * heat) + grain, 0, 255));
      px[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(200 * heat * heat) + grain, 0, 255));
      px[3] = static_cast<std::uint8_t>(std::lround(255 * std::min(1.0, 3 * heat)));
    }
  }
  return frame;
}

// Made on first use, so that a run that filters these benchmarks out does not
// pay for them.
const datfile::ApngAnimation& Animation() {
  static const datfile::ApngAnimation animation = [] {
    datfile::ApngAnimation made{kSide, kSide, 0, {}};
    for (int k = 0; k < kFrames; ++k) made.frames.push_back({0, 0, MakeFrame(k), 1, 30});
    return made;
  }();
  return animation;
}

void SetRates(benchmark::State& state) {
  state.counters["Mpixel/s"] =
      benchmark::Counter(double{kFrames} * kSide * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

std::vector<Target> RegisterApngBenchmarks() {
  const std::string apng = "EncodeApng/30x1024x1024";
  const std::string pngs = "EncodePng/30x1024x1024_separate";
  const std::string read = "ReadApng/30x1024x1024";
  const std::string floor = "MemcpyFloor/30x1024x1024_fresh";
  benchmark::RegisterBenchmark(apng.c_str(), [](benchmark::State& state) {
    Animation();  // made before the clock runs
    for (auto _ : state) {
      const auto file = datfile::EncodeApng(Animation());
      if (!file.ok()) state.SkipWithError("EncodeApng failed");
      benchmark::DoNotOptimize(file.value.data());
    }
    SetRates(state);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(pngs.c_str(), [](benchmark::State& state) {
    Animation();
    for (auto _ : state) {
      for (const datfile::ApngFrame& frame : Animation().frames) {
        const std::vector<std::uint8_t> file = datfile::EncodePng(frame.image);
        benchmark::DoNotOptimize(file.data());
      }
    }
    SetRates(state);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(read.c_str(), [](benchmark::State& state) {
    const std::vector<std::uint8_t> file = datfile::EncodeApng(Animation()).value;
    for (auto _ : state) {
      const auto frames = datfile::ReadApng(file);
      if (!frames.ok()) state.SkipWithError("ReadApng failed");
      benchmark::DoNotOptimize(frames.value.frames.data());
    }
    SetRates(state);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(floor.c_str(), [](benchmark::State& state) {
    Animation();
    for (auto _ : state) {
      std::vector<std::vector<std::uint8_t>> copies;
      for (const datfile::ApngFrame& frame : Animation().frames) {
        copies.emplace_back(frame.image.pixels.begin(), frame.image.pixels.end());
      }
      benchmark::DoNotOptimize(copies.data());
    }
    SetRates(state);
  })->Unit(benchmark::kMillisecond);
  return {RatioAtMost("EncodeApng of 30 frames / EncodePng of each", apng, {pngs}, 1.5),
          Reported("EncodeApng per 1024 x 1024 frame", apng, kFrames),
          Reported("ReadApng per 1024 x 1024 frame", read, kFrames),
          ReportedRatio("ReadApng / memcpy of the frames into fresh memory", read, {floor})};
}

}  // namespace velmora_bench
