// The GIF writer and reader on one 1024 x 1024 frame of 256 colours, the
// mixed-run picture (runs of random indices, 30% transparent): EncodeGif,
// ReadGif and IndexGifFrame against a memcpy of the frame's RGBA (the block
// decoders' floor). Reported, not held to a limit: LZW is a byte-serial
// loop whatever we do, and there is no other GIF writer here to compare with.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_inputs.h"
#include "benchmarks.h"
#include "datfile/gif.h"

namespace velmora_bench {
namespace {

constexpr double kPixels = double{kSide} * kSide;

// Index 0 transparent, the other 255 entries the picture's colours.
datfile::GifIndexedFrame MakeFrame() {
  const datfile::IndexImage image = MakeMixedRunImage(kSide, kSide);
  datfile::GifIndexedFrame frame{0, 0, kSide, kSide, {}, {}, 0, 4, datfile::GifDisposal::Keep};
  for (int k = 0; k < 256; ++k) {
    frame.palette.push_back({static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k * 7),
                             static_cast<std::uint8_t>(255 - k)});
  }
  for (std::size_t p = 0; p < image.index.size(); ++p) {
    frame.indices.push_back(image.alpha[p] == 0 ? 0 : static_cast<std::uint8_t>(1 + image.index[p] % 255));
  }
  return frame;
}

void SetRates(benchmark::State& state, std::size_t file_size) {
  state.counters["Mpixels/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_bytes"] = static_cast<double>(file_size);
}

}  // namespace

std::vector<Target> RegisterGifBenchmarks() {
  const auto frame = std::make_shared<const std::vector<datfile::GifIndexedFrame>>(1, MakeFrame());
  const auto gif = std::make_shared<const std::vector<std::uint8_t>>(datfile::EncodeGif(kSide, kSide, 0, *frame).value);
  const auto rgba = std::make_shared<const datfile::RgbaImage>(datfile::ReadGif(*gif).value.frames.at(0).image);

  benchmark::RegisterBenchmark("EncodeGif/1024x1024", [frame, gif](benchmark::State& state) {
    for (auto _ : state) {
      const auto file = datfile::EncodeGif(kSide, kSide, 0, *frame);
      benchmark::DoNotOptimize(file.value.data());
    }
    SetRates(state, gif->size());
  });
  benchmark::RegisterBenchmark("ReadGif/1024x1024", [gif](benchmark::State& state) {
    for (auto _ : state) {
      const auto read = datfile::ReadGif(*gif);
      benchmark::DoNotOptimize(read.value.frames.data());
    }
    SetRates(state, gif->size());
  });
  benchmark::RegisterBenchmark("IndexGifFrame/1024x1024", [rgba, gif](benchmark::State& state) {
    for (auto _ : state) {
      const auto indexed = datfile::IndexGifFrame(*rgba);
      benchmark::DoNotOptimize(indexed.value.indices.data());
    }
    SetRates(state, gif->size());
  });
  const std::vector<std::string> floor = {"MemcpyFloor/rgba_1024x1024"};
  return {ReportedRatio("EncodeGif / memcpy of the RGBA", "EncodeGif/1024x1024", floor),
          ReportedRatio("ReadGif / memcpy of the RGBA", "ReadGif/1024x1024", floor),
          ReportedRatio("IndexGifFrame / memcpy of the RGBA", "IndexGifFrame/1024x1024", floor)};
}

}  // namespace velmora_bench
