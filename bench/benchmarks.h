// Each group of benchmarks registers itself and returns the targets that
// compare its results.
#pragma once

#include <vector>

#include "targets.h"

namespace velmora_bench {

// Decoders of formats 7, 23 and 24 on 1024 x 1024 pictures, with the memcpy
// floor and the naive painter as baselines.
std::vector<Target> RegisterDecodeBenchmarks();
// Listing and lookup in a file of the most records a header can count, and
// listing of a sparse file over 4 GB.
std::vector<Target> RegisterDatFileBenchmarks();
// EncodeBmp of a 1024 x 1024 bitmap against memcpy of the file's size.
std::vector<Target> RegisterBmpBenchmarks();
// The BC7, BC3 and BC5 block decoders on a 1024 x 1024 picture against memcpy
// of its RGBA output.
std::vector<Target> RegisterBlockDecodeBenchmarks();
// DecodeRgba of 1024 x 1024 pictures of every 32-bit encoding against memcpy of
// the output, and 25C against liblzma inflating alone.
std::vector<Target> RegisterRgbaBenchmarks();
// The BC3 and BC5 picture encoders at each level on one thread, and on one
// thread against two.
std::vector<Target> RegisterBlockEncodeBenchmarks();
// EncodeGif, ReadGif and IndexGifFrame on a 1024 x 1024 frame of 256 colours,
// reported against memcpy of its RGBA.
std::vector<Target> RegisterGifBenchmarks();

// EncodeApng of 30 frames of 1024 x 1024 against EncodePng of each, and
// ReadApng of the file.
std::vector<Target> RegisterApngBenchmarks();

}  // namespace velmora_bench
