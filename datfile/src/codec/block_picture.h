// A whole picture from its 4 x 4 blocks: shared by the records' decoders
// (BC7, BC3, BC5) and the DDS reader (also BC1 and BC2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "datfile/rgba.h"
#include "datfile/status.h"

namespace datfile {

class ThreadPool;

struct BlockCodec {
  std::size_t block_bytes;  // 16, or 8 for BC1
  // A row of whole tiles, and one tile alone (block_decode.h).
  void (*decode_row)(const std::uint8_t* blocks, std::size_t count, std::uint8_t* rgba,
                     std::size_t stride);
  void (*decode_block)(const std::uint8_t* block, std::uint8_t* rgba);
};

// Decodes out.width x out.height pixels (both above 0, checked against the
// limits by the caller) into out.pixels, a large picture in bands across
// pool's threads when one is given. ShortPixelData, nothing allocated, when
// blocks holds fewer than ceil(width / 4) x ceil(height / 4) blocks; blocks
// after those are ignored.
DatStatus DecodeBlockPicture(std::span<const std::uint8_t> blocks, const BlockCodec& codec,
                             RgbaImage& out, ThreadPool* pool = nullptr);

}  // namespace datfile
