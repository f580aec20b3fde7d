// Whole 32-bit pictures through DecodeRgba, 1024 x 1024: raw 25 and the
// block encodings against a memcpy of the RGBA output into fresh memory, and
// 25C against liblzma inflating the same stream into a buffer alone.
//
// The picture is smooth with some noise, so that its LZMA stream is neither
// trivial nor incompressible; the block encodings take their blocks from the
// writer's plain encoders.

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "benchmarks.h"
#include "kernel_levels.h"
#include "datfile/dat_writer.h"
#include "datfile/lzma_pixels.h"
#include "datfile/rgba.h"

namespace velmora_bench {
namespace {

constexpr double kPixels = double{kSide} * kSide;
constexpr std::size_t kRgbaBytes = std::size_t{kSide} * kSide * 4;

datfile::RgbaImage MakePicture() {
  datfile::RgbaImage picture{kSide, kSide, {}};
  picture.pixels.resize(kRgbaBytes);
  std::uint32_t state = 0x25C0FFEE;
  for (std::size_t p = 0; p < kRgbaBytes / 4; ++p) {
    state = state * 1664525u + 1013904223u;
    const auto x = static_cast<std::uint32_t>(p % kSide), y = static_cast<std::uint32_t>(p / kSide);
    const std::uint32_t noise = (state >> 24) & 7;
    std::uint8_t* rgba = picture.pixels.data() + 4 * p;
    rgba[0] = static_cast<std::uint8_t>(x / 4 + noise);
    rgba[1] = static_cast<std::uint8_t>(y / 4 + noise);
    rgba[2] = static_cast<std::uint8_t>((x + y) / 8);
    rgba[3] = static_cast<std::uint8_t>(x < 100 ? 0 : 255);
  }
  return picture;
}

datfile::DatImage ImageOf(const datfile::DatRecord& record) {
  datfile::DatImage image;
  image.ImageFormat = record.ImageFormat;
  image.width = record.width;
  image.height = record.height;
  image.ColourCount = record.ColourCount.value_or(0);
  image.pixels = record.pixels;
  return image;
}

void SetRates(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRgbaBytes));
  state.counters["Mpixel/s"] =
      benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// liblzma alone: the 25C stream (5 property bytes, then raw LZMA) into a
// buffer of the picture's size, as a program that only inflates would.
bool InflateAlone(const datfile::tPIX& stream, std::vector<std::uint8_t>& out) {
  lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
  if (lzma_properties_decode(&filter, nullptr, stream.data(), datfile::kLzmaPropertiesSize) !=
      LZMA_OK) {
    return false;
  }
  lzma_options_lzma options = *static_cast<lzma_options_lzma*>(filter.options);
  free(filter.options);
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(options, out.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream inflater = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&inflater, filters) != LZMA_OK) return false;
  inflater.next_in = stream.data() + datfile::kLzmaPropertiesSize;
  inflater.avail_in = stream.size() - datfile::kLzmaPropertiesSize;
  inflater.next_out = out.data();
  inflater.avail_out = out.size();
  const lzma_ret ret = lzma_code(&inflater, LZMA_FINISH);
  lzma_end(&inflater);
  return ret == LZMA_STREAM_END;
}

}  // namespace

std::vector<Target> RegisterRgbaBenchmarks() {
  // A decoder that returns a new picture pays for fresh memory (allocation and
  // its first touch) besides the copy: this floor pays the same.
  const std::string floor = "MemcpyFloor/rgba_1024x1024_fresh";
  benchmark::RegisterBenchmark(floor.c_str(), [](benchmark::State& state) {
    const std::vector<std::uint8_t> source(kRgbaBytes, 0x5A);
    for (auto _ : state) {
      std::vector<std::uint8_t> target(source.begin(), source.end());
      benchmark::DoNotOptimize(target.data());
    }
    SetRates(state);
  });
  const auto picture = std::make_shared<const datfile::RgbaImage>(MakePicture());
  std::vector<Target> targets;
  const std::string alone = "InflateAlone/25C";
  struct Kind {
    datfile::ImageEncoding encoding;
    double limit;  // times the memcpy floor; 0 reports the ratio only
  };
  for (const Kind kind : {Kind{datfile::ImageEncoding::Raw32, 4}, Kind{datfile::ImageEncoding::Bc3, 4},
                          Kind{datfile::ImageEncoding::Bc5, 4}, Kind{datfile::ImageEncoding::Bc7, 0},
                          Kind{datfile::ImageEncoding::Lzma32, 0}}) {
    const std::string encoding(datfile::EncodingName(kind.encoding));
    auto image = std::make_shared<const datfile::DatImage>(
        ImageOf(datfile::Format25Record(1, 1, kind.encoding, *picture)));
    for (const datfile::KernelLevel level : datfile::SupportedKernelLevels()) {
      const std::string name = AtLevel("DecodeRgba/" + encoding, level);
      benchmark::RegisterBenchmark(name.c_str(), [image, level](benchmark::State& state) {
        const PinnedKernelLevel pinned(level);
        for (auto _ : state) {
          auto decoded = datfile::DecodeRgba(*image);
          if (!decoded.ok()) state.SkipWithError("decode failed");
          benchmark::DoNotOptimize(decoded.value.pixels.data());
        }
        SetRates(state);
      });
      const std::string floor_text = "DecodeRgba / memcpy of the RGBA output";
      if (kind.limit > 0) {
        AddLevelGoal(targets, encoding, "DecodeRgba/" + encoding, floor, floor_text, kind.limit, level);
      } else {
        targets.push_back(ReportedRatio(AtLevel(encoding, level) + ": " + floor_text, name, {floor}));
      }
      targets.push_back(Reported(AtLevel(encoding, level) + ": DecodeRgba per 1024 x 1024 picture", name, 1));
      if (kind.encoding == datfile::ImageEncoding::Lzma32) {
        targets.push_back(
            RatioAtMost(AtLevel("25C", level) + ": DecodeRgba / liblzma inflating alone", name, {alone}, 1.2));
      }
    }
    if (kind.encoding != datfile::ImageEncoding::Lzma32) continue;
    benchmark::RegisterBenchmark(alone.c_str(), [image](benchmark::State& state) {
      std::vector<std::uint8_t> out(kRgbaBytes);
      for (auto _ : state) {
        if (!InflateAlone(image->pixels, out)) state.SkipWithError("inflate failed");
        benchmark::ClobberMemory();
      }
      SetRates(state);
    });
  }
  return targets;
}

}  // namespace velmora_bench
