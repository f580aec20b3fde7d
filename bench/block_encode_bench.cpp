// The BC3 and BC5 picture encoders on a 512 x 512 picture (16,384 blocks):
// each level on one thread (CPU time); and BC3's, BC5's and BC7's default
// level on one thread against two (wall-clock), which must take at most 0.6 of
// the time.
//
// The picture is made in code: smooth shading with grain, stripes with sharp
// edges, and alpha opaque in the middle, clear outside and soft between.
// Their PSNR against the reference encoder is measured by the reference test
// (tests/reference), which prints it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "benchmarks.h"
#include "datfile/block_encode.h"

namespace velmora_bench {
namespace {

constexpr std::int32_t kEncodeSide = 512;
constexpr double kBlocks = double{kEncodeSide / 4} * (kEncodeSide / 4);

datfile::RgbaImage MakeEncodePicture() {
  datfile::RgbaImage picture{kEncodeSide, kEncodeSide,
                             std::vector<std::uint8_t>(std::size_t{kEncodeSide} * kEncodeSide * 4)};
  std::uint32_t noise = 2024;
  for (int y = 0; y < kEncodeSide; ++y) {
    for (int x = 0; x < kEncodeSide; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>((noise >> 24) % 11) - 5;
      const double shade = 0.5 + 0.5 * std::sin(x * 0.031) * std::cos(y * 0.023);
      const double dx = x - kEncodeSide / 2.0, dy = y - kEncodeSide / 2.0;
      const double radius = std::sqrt(dx * dx + dy * dy) / (kEncodeSide / 2.0);
      std::uint8_t* px = picture.pixels.data() + (std::size_t(y) * kEncodeSide + x) * 4;
      px[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(30 + 200 * shade) + grain, 0, 255));
      px[1] = static_cast<std::uint8_t>(std::clamp(((x / 24 + y / 24) % 4 == 0 ? 210 : 70) + grain, 0, 255));
      px[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(220 - 160 * shade) + grain / 2, 0, 255));
      px[3] = static_cast<std::uint8_t>(radius < 0.6 ? 255 : radius > 0.9 ? 0 : std::lround(255 * (0.9 - radius) / 0.3));
    }
  }
  return picture;
}

const datfile::RgbaImage& EncodePicture() {
  static const datfile::RgbaImage picture = MakeEncodePicture();
  return picture;
}

void BM_Encode(benchmark::State& state, datfile::ImageEncoding encoding, datfile::EncodeQuality quality,
               unsigned threads) {
  datfile::ThreadPool pool(threads);
  for (auto _ : state) {
    benchmark::DoNotOptimize(datfile::EncodeBlocks(encoding, EncodePicture(), quality, pool));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBlocks));
}

// Default on one thread against two (wall-clock): at most 0.6 of the time.
void RegisterThreadsTarget(datfile::ImageEncoding encoding, const std::string& name, std::vector<Target>& targets) {
  const std::string one = "Encode" + name + "/default/threads:1";
  const std::string two = "Encode" + name + "/default/threads:2";
  benchmark::RegisterBenchmark(one.c_str(), BM_Encode, encoding, datfile::EncodeQuality::Default, 1u)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(two.c_str(), BM_Encode, encoding, datfile::EncodeQuality::Default, 2u)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  targets.push_back(RatioAtMost(name + " encode, two threads / one (wall-clock)", two + "/real_time",
                                {one + "/real_time"}, 0.6));
}

}  // namespace

std::vector<Target> RegisterBlockEncodeBenchmarks() {
  using datfile::EncodeQuality;
  using datfile::ImageEncoding;
  std::vector<Target> targets;
  for (const auto& [encoding, name] : {std::pair{ImageEncoding::Bc3, "BC3"}, std::pair{ImageEncoding::Bc5, "BC5"}}) {
    for (const auto& [quality, level] : {std::pair{EncodeQuality::Fast, "fast"},
                                         std::pair{EncodeQuality::Default, "default"},
                                         std::pair{EncodeQuality::Best, "best"}}) {
      const std::string benchmark = std::string("Encode") + name + "/" + level;
      benchmark::RegisterBenchmark(benchmark.c_str(), BM_Encode, encoding, quality, 1u)->Unit(benchmark::kMillisecond);
      targets.push_back(Reported(std::string(name) + " encode, " + level + ", per block", benchmark, kBlocks));
    }
    RegisterThreadsTarget(encoding, name, targets);
  }
  // BC7's levels against the reference's are timed by velmora_encode_bench.
  RegisterThreadsTarget(ImageEncoding::Bc7, "BC7", targets);
  return targets;
}

}  // namespace velmora_bench
