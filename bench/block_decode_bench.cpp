// The BC7, BC3 and BC5 block decoders on a 1024 x 1024 picture (65,536 blocks,
// 1 MiB) into its RGBA buffer (4 MiB, rows of 4,096 bytes), against a memcpy
// of that 4 MiB output in the same run.
//
// The blocks are pseudo-random bytes from a fixed seed: every 16-byte value is
// a valid block, and random bytes reach both BC4 kinds and every BC1 index.
// For BC7 the first byte is rewritten so that each block has a mode drawn at
// random from all eight, so that mode changes are as unpredictable as in a
// real picture's mix.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "benchmarks.h"
#include "kernel_levels.h"
#include "datfile/block_decode.h"

namespace velmora_bench {
namespace {

using RowDecoder = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t);

constexpr std::size_t kTilesAcross = kSide / 4;
constexpr std::size_t kBlockCount = kTilesAcross * kTilesAcross;
constexpr std::size_t kRgbaBytes = std::size_t{kSide} * kSide * 4;
constexpr double kPixels = double{kSide} * kSide;

std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

std::vector<std::uint8_t> MakeBlocks(bool bc7_modes) {
  std::vector<std::uint8_t> blocks(kBlockCount * datfile::kBlockBytes);
  std::uint64_t state = 0x5EEDB10C;
  for (std::size_t at = 0; at < blocks.size(); at += 8) {
    const std::uint64_t random = SplitMix64(state);
    for (int k = 0; k < 8; ++k) blocks[at + k] = static_cast<std::uint8_t>(random >> (8 * k));
  }
  if (bc7_modes) {
    for (std::size_t at = 0; at < blocks.size(); at += datfile::kBlockBytes) {
      const auto mode = static_cast<unsigned>(SplitMix64(state) % 8);
      // Mode m: bits 0 to m - 1 clear, bit m set, the bits above kept.
      const unsigned above = blocks[at] & ~((2u << mode) - 1);
      blocks[at] = static_cast<std::uint8_t>(above | (1u << mode));
    }
  }
  return blocks;
}

// The whole picture, a row of tiles at a time.
void DecodePicture(RowDecoder decode, const std::uint8_t* blocks, std::uint8_t* rgba) {
  constexpr std::size_t kRowBytes = std::size_t{kSide} * 4;
  for (std::size_t ty = 0; ty < kTilesAcross; ++ty, blocks += kTilesAcross * datfile::kBlockBytes) {
    decode(blocks, kTilesAcross, rgba + ty * 4 * kRowBytes, kRowBytes);
  }
}

void SetRates(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRgbaBytes));
  state.counters["Mpixel/s"] =
      benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

struct Kind {
  const char* name;
  RowDecoder decode;
  bool bc7_modes;
};

}  // namespace

std::vector<Target> RegisterBlockDecodeBenchmarks() {
  const std::string floor = "MemcpyFloor/rgba_1024x1024";
  benchmark::RegisterBenchmark(floor.c_str(), [](benchmark::State& state) {
    const std::vector<std::uint8_t> source(kRgbaBytes, 0x5A);
    std::vector<std::uint8_t> target(kRgbaBytes, 0);
    for (auto _ : state) {
      std::memcpy(target.data(), source.data(), source.size());
      benchmark::ClobberMemory();
    }
    SetRates(state);
  });

  std::vector<Target> targets;
  for (const Kind& kind : {Kind{"bc3", &datfile::DecodeBc3Row, false},
                           Kind{"bc5", &datfile::DecodeBc5Row, false},
                           Kind{"bc7_all_modes", &datfile::DecodeBc7Row, true}}) {
    auto blocks = std::make_shared<const std::vector<std::uint8_t>>(MakeBlocks(kind.bc7_modes));
    for (const datfile::KernelLevel level : datfile::SupportedKernelLevels()) {
      const std::string name = AtLevel(std::string("DecodeBlocks/") + kind.name, level);
      benchmark::RegisterBenchmark(name.c_str(), [blocks, decode = kind.decode, level](benchmark::State& state) {
        const PinnedKernelLevel pinned(level);
        std::vector<std::uint8_t> rgba(kRgbaBytes, 0);
        for (auto _ : state) {
          DecodePicture(decode, blocks->data(), rgba.data());
          benchmark::ClobberMemory();
        }
        SetRates(state);
      });
      AddLevelGoal(targets, std::string(kind.name) + " blocks", std::string("DecodeBlocks/") + kind.name, floor,
                   "decode / memcpy of the RGBA output", kind.bc7_modes ? 10 : 4, level);
      targets.push_back(Reported(AtLevel(std::string(kind.name) + " blocks", level) + ": decode per 1024 x 1024 picture",
                                 name, 1));
    }
  }
  return targets;
}

}  // namespace velmora_bench
