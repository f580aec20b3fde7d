// Plain encoders of BC7, BC3 and BC5 blocks, for the writer's fixtures, the
// demo install and fuzz seeds: every block they write is valid and decodes
// close to the picture, but they make no effort to find the best endpoints.
// BC7 blocks use mode 6 alone (one subset, RGBA endpoints, 4-bit indices).
#pragma once

#include <cstdint>
#include <vector>

#include "datfile/rgba.h"

namespace datfile {

// Blocks of 16 bytes, one per 4 x 4 tile, tiles row by row; edge tiles
// repeat the picture's last column and row. encoding is Bc7, Bc3 or Bc5 (any
// other gives no blocks).
std::vector<std::uint8_t> EncodeBlocks(ImageEncoding encoding, const RgbaImage& picture);

}  // namespace datfile
