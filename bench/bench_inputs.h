// Inputs of the benchmarks, made in code by the project's own .dat writer:
// pictures with a realistic mix of runs, palettes with and without repeated
// colours, and temporary folders for the files the benchmarks read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "datfile/dat_file.h"
#include "datfile/dat_writer.h"

namespace velmora_bench {

// The side of the pictures that the decode, BMP and load-path benchmarks use.
inline constexpr std::int32_t kSide = 1024;

enum class PaletteKind {
  kDistinct,    // 256 different colours
  kDuplicates,  // 256 entries holding 128 colours twice each, at scattered positions
};

datfile::tPAL MakePalette(PaletteKind kind);

// Rows of runs of random length (1 to 48 pixels): about 30% of the pixels are
// transparent, 60% opaque (alpha 255) and 10% translucent, whose alpha ramps
// up across the run as along an antialiased edge. Indices are random over
// all 256 palette entries. The same seed always gives the same picture.
datfile::IndexImage MakeMixedRunImage(std::int32_t width, std::int32_t height);

// The share of kTransparent pixels, to report next to the results.
double TransparentShare(const datfile::IndexImage& image);

// `size` bytes in a pattern of k (an xorshift stream seeded by k): bytes that
// nothing decodes, different for each k.
std::vector<std::uint8_t> PatternBytes(std::size_t size, int k);

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora_bench
