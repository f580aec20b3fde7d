// The pictures behind the seed corpora: small images that reach every kind
// of operation of the pixel encodings (transparent runs, one- and two-byte
// pixels, runs longer than one operation holds), palettes from none to more
// than 256 colours, and sizes the decoders must refuse or leave empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "datfile/dat_writer.h"

namespace velmora_fuzz {

struct SeedImage {
  const char* name;
  datfile::IndexImage image;
  datfile::tPAL palette;
  // The sizes a record carries; the image's own for most seeds.
  std::int32_t width;
  std::int32_t height;
};

// The first is a small picture of 16 colours with every kind of pixel.
std::vector<SeedImage> SeedImages();

// count bytes of a linear congruential stream from seed: block data, pixels,
// palettes that nothing in particular shaped.
std::vector<std::uint8_t> SeedBytes(std::size_t count, std::uint32_t seed);

}  // namespace velmora_fuzz
