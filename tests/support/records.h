// Records for tests, built for the project's .dat writer; no test framework,
// so that the GoogleTest and the Qt Test programs share them.
#pragma once

#include <cstdint>

#include "datfile/dat_writer.h"

namespace velmora_test {

// A format 24 record of side x side pixels: colours palette entries, the
// pixels running through them with alpha, the drawing offsets (group,
// -image), so that records of different pairs differ.
inline datfile::DatRecord Format24Record(std::uint16_t group, std::uint16_t image, int colours, int side) {
  datfile::DatRecord record;
  record.ImageFormat = datfile::kFormat24;
  record.GroupId = group;
  record.ImageId = image;
  record.width = side;
  record.height = side;
  record.OffsetX = group;
  record.OffsetY = -image;
  for (int k = 0; k < colours; ++k) record.palette.push_back(static_cast<datfile::Colour>(k * 0x010203));
  for (int p = 0; p < side * side; ++p) {
    record.pixels.push_back(static_cast<std::uint8_t>(p % colours));
    record.pixels.push_back(static_cast<std::uint8_t>(p * 7));
  }
  return record;
}

}  // namespace velmora_test
