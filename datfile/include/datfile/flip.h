// Flipping pictures, horizontally (left to right) or vertically (top to
// bottom), in the encoding they are stored in.
//
//   24, 25       the pixels moved: exact.
//   25C          inflated, moved, compressed again: the same pixels, exactly.
//   BC3, BC5     where the flipped side is a multiple of 4: each 4 x 4 block
//                moved to its mirrored tile and its index bits mirrored
//                inside it, endpoints untouched: lossless, every block
//                decodes to the mirror of what it decoded to before.
//                Otherwise, and BC7 always (its partitions and anchor
//                indices are not symmetric): decoded, flipped and encoded
//                again, which loses what a new encoding loses.
//   7, 23        the painted pixels read out, moved and written again as
//                rows of runs: exact, in the same palette (a horizontal
//                flip can make a row need more operations than its count
//                byte holds: refused).
//
// A record is flipped whole: head and palette kept, the pixel data replaced
// (its length, and the head's three copies of PayloadLength, change only for
// 25C, 7 and 23, whose data is made anew). Bytes after the picture's pixels
// or blocks stay where they are, but for 7 and 23, whose rows are written
// anew from the pixels they paint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "datfile/encode_quality.h"
#include "datfile/rgba.h"
#include "datfile/status.h"
#include "datfile/thread_pool.h"

namespace datfile {

enum class FlipDirection { Horizontal, Vertical };

// --- kernels: one block, pure, no allocation ------------------------------

// A BC4 block (8 bytes: two endpoints, sixteen 3-bit indices, pixel y * 4 + x
// at bit 3 * (y * 4 + x) of bytes 2-7) mirrored.
void FlipBc4Block(const std::uint8_t* block, FlipDirection direction, std::uint8_t* out);
// A BC1 colour block (8 bytes: two 5:6:5 endpoints, sixteen 2-bit indices,
// row y in byte 4 + y, pixel x at bit 2 * x) mirrored.
void FlipBc1ColourBlock(const std::uint8_t* block, FlipDirection direction, std::uint8_t* out);
// BC3: the alpha block (BC4) and the colour block. BC5: the red and green
// blocks (both BC4). 16 bytes each.
void FlipBc3Block(const std::uint8_t* block, FlipDirection direction, std::uint8_t* out);
void FlipBc5Block(const std::uint8_t* block, FlipDirection direction, std::uint8_t* out);

// Whether a BC3 or BC5 picture of this size flips by moving its blocks: the
// flipped side must be a multiple of 4, so that no padding moves into the
// picture.
bool FlipsByBlocks(ImageEncoding encoding, std::int32_t width, std::int32_t height,
                   FlipDirection direction);
// Moves and mirrors the ceil(width / 4) x ceil(height / 4) blocks at the
// start of `blocks`, in place. The caller has checked FlipsByBlocks and that
// the blocks are there.
void FlipBlocks(ImageEncoding encoding, std::int32_t width, std::int32_t height,
                FlipDirection direction, std::span<std::uint8_t> blocks);

// The width x height pixels of bytes_per_pixel bytes each at the start of
// `pixels`, mirrored in place. The caller has checked that they are there.
void FlipPixels(std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height,
                std::size_t bytes_per_pixel, FlipDirection direction);

// --- records ----------------------------------------------------------------

enum class FlipMethod {
  Exact,      // 24, 25, 25C, 7, 23: the pixels moved
  Blocks,     // BC3, BC5: blocks and their index bits moved, lossless
  Reencoded,  // BC7, BC3 or BC5 of a side not a multiple of 4: encoded again
};
// "exact", "lossless, blocks moved" or "decoded, flipped and encoded again".
std::string_view FlipMethodText(FlipMethod method);

enum class FlipStatus {
  Ok,
  NoDecoder,      // an encoding the library does not read
  BadRecord,      // shorter than its head, or its palette runs past its end
  DecodeFailed,   // the pixels do not decode (decode_status says why)
  EncodeFailed,   // liblzma failed to compress the flipped pixels
  RowTooLong,     // 7, 23: a flipped row needs more than 255 operations
};
std::string_view FlipStatusText(FlipStatus status);

// Whether a record of this encoding can be flipped: Ok or NoDecoder, known
// from its head alone.
FlipStatus FlipSupport(ImageEncoding encoding);

struct FlippedRecord {
  FlipStatus status = FlipStatus::Ok;
  DatStatus decode_status = DatStatus::Ok;  // for DecodeFailed
  FlipMethod method = FlipMethod::Exact;
  std::vector<std::uint8_t> bytes;  // the new record, head to last byte
};

// `record` is one whole record (head, palette, pixel data) as a walk cut it.
// Encoding again searches at `quality` on pool's threads; the bytes do not
// depend on how many there are.
FlippedRecord FlipRecord(std::span<const std::uint8_t> record, FlipDirection direction,
                         EncodeQuality quality, ThreadPool& pool);

}  // namespace datfile
