// The input of the decoder fuzz targets: one record's decoder arguments in a
// compact layout, so that every input byte reaches the decoder (no file, no
// record walk). Little-endian:
//
//   0   4  width, int32
//   4   4  height, int32
//   8   1  display mode as a signed byte, -128..127 (format 24; the others
//          ignore it), so that modes other than 0, 1 and 2 are tried too
//   9   2  palette entries claimed, uint16: fewer are used when the input
//          ends first, more than 256 are allowed
//   11  3 x entries  palette, red, green, blue per entry
//   then the pixel data, up to the end of the input
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "datfile/dat_file.h"

namespace velmora_fuzz {

struct DecoderInput {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int mode = 0;
  datfile::tPAL palette;
  datfile::tPIX pixels;
};

inline constexpr std::size_t kDecoderInputHeadSize = 11;

// nullopt for inputs shorter than the fixed head.
std::optional<DecoderInput> ParseDecoderInput(const std::uint8_t* data, std::size_t size);
// The layout above, for the seed corpus.
std::vector<std::uint8_t> DecoderInputBytes(const DecoderInput& input);

}  // namespace velmora_fuzz
