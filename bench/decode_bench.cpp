// Decoding a 1024 x 1024 picture in each format and display mode, against two
// baselines: the memcpy floor (copying as many bytes as the decode reads plus
// writes) and the naive painter (a palette search for every pixel: the rule
// that defines each decoded pixel, applied as it is stated). Then the most
// memory a decode of a 4096 x 4096 picture takes, against the picture. And
// the run-length encoder writing the format 7 and 23 pictures again from
// their painted pixels, against their decode.

#include <benchmark/benchmark.h>

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "allocation_meter.h"
#include "bench_inputs.h"
#include "benchmarks.h"
#include "kernel_levels.h"
#include "datfile/decode.h"
#include "datfile/run_length.h"
#include "datfile/run_length_encode.h"

namespace velmora_bench {
namespace {

struct DecodeCase {
  std::string name;
  std::uint16_t format;
  datfile::DisplayMode mode;
  PaletteKind palette;
};

std::vector<DecodeCase> DecodeCases() {
  std::vector<DecodeCase> cases;
  for (const auto& [palette, suffix] :
       {std::pair{PaletteKind::kDistinct, "_distinct"}, {PaletteKind::kDuplicates, "_duplicates"}}) {
    cases.push_back({std::string("format7") + suffix, datfile::kFormat7, datfile::DisplayMode::Bitmap, palette});
    cases.push_back({std::string("format23") + suffix, datfile::kFormat23, datfile::DisplayMode::Bitmap, palette});
    cases.push_back({std::string("format24_bitmap") + suffix, datfile::kFormat24,
                     datfile::DisplayMode::Bitmap, palette});
    cases.push_back({std::string("format24_mask") + suffix, datfile::kFormat24,
                     datfile::DisplayMode::Mask, palette});
    cases.push_back({std::string("format24_both") + suffix, datfile::kFormat24,
                     datfile::DisplayMode::Both, palette});
  }
  return cases;
}

std::string FormatName(std::uint16_t format) { return "format" + std::to_string(format); }

const datfile::IndexImage& Picture() {
  static const datfile::IndexImage picture = MakeMixedRunImage(kSide, kSide);
  return picture;
}

std::shared_ptr<const datfile::DatImage> MakeRecord(std::uint16_t format, PaletteKind palette) {
  auto image = std::make_shared<datfile::DatImage>();
  image->ImageFormat = format;
  image->width = kSide;
  image->height = kSide;
  image->palette = MakePalette(palette);
  image->pixels = datfile::EncodePixels(format, Picture(), image->palette);
  return image;
}

std::int64_t PixelCount(const datfile::DatImage& image) {
  return std::int64_t{image.width} * image.height;
}

// What a decode reads (pixel data and palette) plus what it writes (one index
// per pixel of the bitmap).
std::int64_t FloorBytes(const datfile::DatImage& image) {
  return static_cast<std::int64_t>(image.pixels.size() +
                                   image.palette.size() * sizeof(datfile::Colour)) +
         PixelCount(image);
}

void SetRates(benchmark::State& state, std::int64_t pixels, std::int64_t bytes) {
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(state.iterations() * bytes);
}

void Decode(benchmark::State& state, const datfile::DatImage& image, datfile::DisplayMode mode) {
  for (auto _ : state) {
    datfile::Result<datfile::Bitmap> bitmap = datfile::DecodeDatImage(image, mode);
    benchmark::DoNotOptimize(bitmap.value.pixels().data());
  }
  SetRates(state, PixelCount(image), FloorBytes(image));
  // The picture's make-up, to read the rates by.
  state.SetLabel(std::to_string(static_cast<int>(100 * TransparentShare(Picture()) + 0.5)) +
                 "% transparent");
}

void MemcpyFloor(benchmark::State& state, std::int64_t pixels, std::int64_t bytes) {
  const std::vector<std::uint8_t> source(static_cast<std::size_t>(bytes), 0x5A);
  std::vector<std::uint8_t> target(source.size(), 0);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  SetRates(state, pixels, bytes);
}

// The nearest palette entry by a full search, as Bitmap::SetPixel defines
// it: squared RGB distance, ties to the lowest index.
std::uint8_t NaiveNearestIndex(const datfile::tPAL& palette, datfile::Colour colour) {
  const auto channel = [](datfile::Colour c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
  int best = 0;
  int best_distance = 3 * 255 * 255 + 1;
  const int entries = palette.size() < 256 ? static_cast<int>(palette.size()) : 256;
  for (int k = 0; k < entries; ++k) {
    const int dr = channel(palette[k], 0) - channel(colour, 0);
    const int dg = channel(palette[k], 8) - channel(colour, 8);
    const int db = channel(palette[k], 16) - channel(colour, 16);
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best = k;
      best_distance = distance;
      if (distance == 0) break;
    }
  }
  return static_cast<std::uint8_t>(best);
}

// The decoders' walk, painting by colour with a palette search per pixel.
std::vector<std::uint8_t> NaivePaint(const datfile::DatImage& image, datfile::DisplayMode mode) {
  const datfile::tPAL& palette = image.palette;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(PixelCount(image)), 0);
  const auto paint = [&](std::int64_t x, std::int64_t y, datfile::Colour colour) {
    out[static_cast<std::size_t>(y * image.width + x)] = NaiveNearestIndex(palette, colour);
  };
  if (image.ImageFormat != datfile::kFormat24) {
    datfile::WalkRunLengthRows(
        image.pixels, image.ImageFormat == datfile::kFormat23,
        [&](std::int64_t x, std::int64_t y, std::uint8_t index, std::uint8_t) {
          if (index >= palette.size() || x >= image.width || y >= image.height) return;
          paint(x, y, palette[index]);
        });
    return out;
  }
  const std::size_t available = std::min<std::size_t>(image.pixels.size() / 2, out.size());
  for (std::size_t p = 0; p < available; ++p) {
    const std::uint8_t index = image.pixels[2 * p];
    const std::uint8_t alpha = image.pixels[2 * p + 1];
    const auto x = static_cast<std::int64_t>(p % static_cast<std::size_t>(image.width));
    const auto y = static_cast<std::int64_t>(p / static_cast<std::size_t>(image.width));
    if (mode == datfile::DisplayMode::Mask) {
      paint(x, y, datfile::MaxChannelGrey(alpha));
    } else if (index < palette.size()) {
      paint(x, y, mode == datfile::DisplayMode::Both ? datfile::ScaleByAlpha(palette[index], alpha)
                                             : palette[index]);
    }
  }
  return out;
}

void NaivePainter(benchmark::State& state, const datfile::DatImage& image, datfile::DisplayMode mode) {
  std::vector<std::uint8_t> painted;
  for (auto _ : state) {
    painted = NaivePaint(image, mode);
    benchmark::DoNotOptimize(painted.data());
  }
  // Not timed: the baseline must paint what the decoder paints.
  if (painted != datfile::DecodeDatImage(image, mode).value.pixels()) {
    state.SkipWithError("the naive painter and the decoder disagree");
  }
  SetRates(state, PixelCount(image), FloorBytes(image));
}

// EncodeRunLength of the record's painted pixels: the record's own data
// again, since the fixture writer encodes with it.
void Encode(benchmark::State& state, const datfile::DatImage& image) {
  const datfile::PaintedPicture picture = datfile::PaintedPictureOf(image).value;
  datfile::tPIX data;
  for (auto _ : state) {
    data = datfile::EncodeRunLength(image.ImageFormat, picture, image.palette.size()).value;
    benchmark::DoNotOptimize(data.data());
  }
  if (data != image.pixels) state.SkipWithError("the encoder did not write the record's data again");
  SetRates(state, PixelCount(image), FloorBytes(image));
}

// The peak of the bytes live during one decode, as a multiple of the decoded
// picture (one byte per pixel), written where the target reads it.
void PeakMemory(benchmark::State& state, const datfile::DatImage& image, datfile::DisplayMode mode, double& ratio) {
  std::size_t peak = 0;
  for (auto _ : state) {
    const AllocationMeter meter;
    {
      const datfile::Result<datfile::Bitmap> bitmap = datfile::DecodeDatImage(image, mode);
      benchmark::DoNotOptimize(bitmap.value.pixels().data());
    }
    peak = meter.peak_bytes();
  }
  ratio = static_cast<double>(peak) / static_cast<double>(PixelCount(image));
  state.counters["peak/picture"] = ratio;
  SetRates(state, PixelCount(image), FloorBytes(image));
}

}  // namespace

std::vector<Target> RegisterDecodeBenchmarks() {
  std::vector<Target> targets;
  for (const DecodeCase& c : DecodeCases()) {
    const std::shared_ptr<const datfile::DatImage> image = MakeRecord(c.format, c.palette);
    const std::string naive = "NaivePainter/" + c.name;
    // The floor depends only on the byte counts, which the format fixes.
    const std::string floor = "MemcpyFloor/" + FormatName(c.format);
    benchmark::RegisterBenchmark(naive.c_str(), [image, mode = c.mode](benchmark::State& state) {
      NaivePainter(state, *image, mode);
    });
    if (c.palette == PaletteKind::kDistinct && c.mode == datfile::DisplayMode::Bitmap) {
      benchmark::RegisterBenchmark(
          floor.c_str(), [pixels = PixelCount(*image), bytes = FloorBytes(*image)](
                             benchmark::State& state) { MemcpyFloor(state, pixels, bytes); });
    }
    // Mode Both resolves a row of 256 alphas for each image colour it meets
    // translucent (all 256 here) and gathers those pixels from the rows:
    // twice the others' bound.
    const double floor_limit = c.mode == datfile::DisplayMode::Both ? 4 : 2;
    for (const datfile::KernelLevel level : datfile::SupportedKernelLevels()) {
      const std::string decode = AtLevel("Decode/" + c.name, level);
      benchmark::RegisterBenchmark(decode.c_str(), [image, mode = c.mode, level](benchmark::State& state) {
        const PinnedKernelLevel pinned(level);
        Decode(state, *image, mode);
      });
      AddLevelGoal(targets, c.name, "Decode/" + c.name, floor, "decode / memcpy floor", floor_limit, level);
      targets.push_back(RatioAtLeast(AtLevel(c.name, level) + ": naive painter / decode", naive, decode, 200));
    }
    if (c.format != datfile::kFormat24 && c.palette == PaletteKind::kDistinct) {
      const std::string encode = "EncodeRunLength/" + FormatName(c.format);
      benchmark::RegisterBenchmark(encode.c_str(), [image](benchmark::State& state) { Encode(state, *image); });
      // Against the decode at the level a program starts at here.
      const std::string decode = AtLevel("Decode/" + c.name, datfile::SupportedKernelLevel());
      targets.push_back(ReportedRatio(FormatName(c.format) + ": encode / decode", encode, {decode}));
    }
  }

  // The largest pictures the game uses are 4096 x 4096. Made when first run.
  constexpr std::int32_t kLargeSide = 4096;
  for (const auto& [name, format, mode] :
       {std::tuple{"format23", datfile::kFormat23, datfile::DisplayMode::Bitmap},
        {"format24_both", datfile::kFormat24, datfile::DisplayMode::Both}}) {
    const std::string label = std::string("PeakMemory/") + name + "_4096x4096";
    auto ratio = std::make_shared<double>(std::numeric_limits<double>::quiet_NaN());
    benchmark::RegisterBenchmark(label.c_str(), [format = format, mode = mode, ratio](
                                                    benchmark::State& state) {
      static std::map<std::uint16_t, datfile::DatImage> images;
      datfile::DatImage& image = images[format];
      if (image.pixels.empty()) {
        image.ImageFormat = format;
        image.width = kLargeSide;
        image.height = kLargeSide;
        image.palette = MakePalette(PaletteKind::kDistinct);
        image.pixels =
            datfile::EncodePixels(format, MakeMixedRunImage(kLargeSide, kLargeSide), image.palette);
      }
      PeakMemory(state, image, mode, *ratio);
    })->Iterations(3);
    targets.push_back({std::string(name) + " 4096 x 4096: peak memory / decoded picture",
                       [ratio](const Timings&) { return *ratio; }, "x",
                       Target::Comparison::kAtMost, 1.5});
  }
  return targets;
}

}  // namespace velmora_bench
