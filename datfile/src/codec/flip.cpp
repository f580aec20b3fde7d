/*
 * Mirrors pictures left to right or top to bottom, from single compressed tiles up to whole
 * archive records. FlipRecord drives the rest: it parses the head, finds where the pixel data
 * starts, asks FlipSupport about the encoding and picks the cheapest route for it. Plain pixels
 * are swapped in place by FlipPixels, compressed or run-length data is unpacked, mirrored and
 * packed again, and block data is either moved tile by tile or decoded and encoded anew. The head
 * and palette are then joined to the new pixel data, and the stored lengths are rewritten if the
 * size changed.
 */
#include "datfile/flip.h"

#include <algorithm>
#include <array>
#include <utility>

#include "container/little_endian.h"
#include "datfile/block_decode.h"
#include "datfile/block_encode.h"
#include "datfile/dat_archive.h"
#include "datfile/lzma_pixels.h"
#include "datfile/run_length_encode.h"

namespace datfile {
namespace {

// The pixel of a 4 x 4 tile whose index moves to pixel (x, y).
int SourcePixel(int x, int y, FlipDirection direction) {
  // Tiles are numbered row by row, so with a horizontal flip pixel (0, 1) takes its index from 1 *
  // 4 + 3 = 7, and with a vertical one from (3 - 1) * 4 + 0 = 8. The mapping is its own inverse.
  return direction == FlipDirection::Horizontal ? y * 4 + (3 - x) : (3 - y) * 4 + x;
}

// The painted pixels of a format 7 or 23 picture mirrored in place.
void FlipPainted(PaintedPicture& picture, FlipDirection direction) {
  const auto width = static_cast<std::ptrdiff_t>(picture.width);
  const auto rows = static_cast<std::ptrdiff_t>(picture.height);
  const auto row = [&](std::ptrdiff_t y) { return picture.pixels.begin() + y * width; };
  if (direction == FlipDirection::Horizontal) {
    for (std::ptrdiff_t y = 0; y < rows; ++y) std::reverse(row(y), row(y + 1));
  } else {
    // Stopping at rows / 2 matters: going on would swap each pair back. The middle row of an odd
    // height stays where it is.
    for (std::ptrdiff_t y = 0; y < rows / 2; ++y) std::swap_ranges(row(y), row(y + 1), row(rows - 1 - y));
  }
}

}  // namespace

// Rearranges the sixteen 3-bit indices without decoding them, so no value changes. The order of
// the endpoints also selects how the values between them are formed, which is why they are copied
// as they stand.
void FlipBc4Block(const std::uint8_t* block, FlipDirection direction, std::uint8_t* out) {
  // The endpoints (bytes 0, 1) decide the values, not where they are used.
  out[0] = block[0];
  out[1] = block[1];
  // The indices fill the 48 bits after the endpoints, read as one little-endian number with pixel
  // 0 lowest. In a horizontal flip pixel 0 takes the index of pixel 3, from bits 9 to 11.
  const std::uint64_t indices = std::uint64_t{U32(block + 2)} | (std::uint64_t{U16(block + 6)} << 32);
  std::uint64_t flipped = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint64_t index = (indices >> (3 * SourcePixel(x, y, direction))) & 7;
      flipped |= index << (3 * (y * 4 + x));
    }
  }
  Put32(out + 2, static_cast<std::uint32_t>(flipped));
  Put16(out + 6, static_cast<std::uint32_t>(flipped >> 32));
}

// The same rearrangement with 2-bit indices: in a vertical flip pixel 0 takes the index of pixel
// 12, from bits 24 and 25. Swapping the two endpoint colours would change what the indices mean.
void FlipBc1ColourBlock(const std::uint8_t* block, FlipDirection direction, std::uint8_t* out) {
  std::copy_n(block, 4, out);  // the endpoints
  const std::uint32_t indices = U32(block + 4);
  std::uint32_t flipped = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint32_t index = (indices >> (2 * SourcePixel(x, y, direction))) & 3;
      flipped |= index << (2 * (y * 4 + x));
    }
  }
  Put32(out + 4, flipped);
}

// The first 8 bytes hold alpha in the BC4 layout, the last 8 the colours. Both halves need the
// same mirror, or alpha would part from its colour.
void FlipBc3Block(const std::uint8_t* block, FlipDirection direction, std::uint8_t* out) {
  FlipBc4Block(block, direction, out);
  FlipBc1ColourBlock(block + 8, direction, out + 8);
}

// Two BC4 halves, one per channel, mirrored alike so that the channels stay aligned.
void FlipBc5Block(const std::uint8_t* block, FlipDirection direction, std::uint8_t* out) {
  FlipBc4Block(block, direction, out);
  FlipBc4Block(block + 8, direction, out + 8);
}

// Tells whether moving tiles gives an exact flip. The mirrored side must fill its tiles: a width
// of 10 takes 3 tiles, or 12 columns, and a mirror would bring the padding columns 11 and 10 to
// columns 0 and 1. The other side may have any length, since its padding stays at the end. BC7
// gets false and is encoded again.
bool FlipsByBlocks(ImageEncoding encoding, std::int32_t width, std::int32_t height,
                   FlipDirection direction) {
  if (encoding != ImageEncoding::Bc3 && encoding != ImageEncoding::Bc5) return false;
  return (direction == FlipDirection::Horizontal ? width : height) % 4 == 0;
}

// Call it when FlipsByBlocks says true: any encoding but BC3 is handled as BC5 here, and blocks
// must hold across * down whole tiles.
void FlipBlocks(ImageEncoding encoding, std::int32_t width, std::int32_t height,
                FlipDirection direction, std::span<std::uint8_t> blocks) {
  const auto flip_block = encoding == ImageEncoding::Bc3 ? FlipBc3Block : FlipBc5Block;
  const std::size_t across = (static_cast<std::size_t>(width) + 3) / 4;
  const std::size_t down = (static_cast<std::size_t>(height) + 3) / 4;
  const auto at = [&](std::size_t tx, std::size_t ty) { return blocks.data() + (ty * across + tx) * kBlockBytes; };
  // Each tile swaps with its mirror, both mirrored inside; the middle tile
  // of an odd count is its own mirror.
  std::array<std::uint8_t, kBlockBytes> first;
  std::array<std::uint8_t, kBlockBytes> second;
  const bool horizontal = direction == FlipDirection::Horizontal;
  // Rounded up so that a middle tile is visited too, as it still needs its inside mirrored. With 5
  // tiles across, tx runs from 0 to 2 and meets tiles 4, 3 and 2.
  const std::size_t pairs_across = horizontal ? (across + 1) / 2 : across;
  const std::size_t pairs_down = horizontal ? down : (down + 1) / 2;
  for (std::size_t ty = 0; ty < pairs_down; ++ty) {
    for (std::size_t tx = 0; tx < pairs_across; ++tx) {
      std::uint8_t* a = at(tx, ty);
      std::uint8_t* b = horizontal ? at(across - 1 - tx, ty) : at(tx, down - 1 - ty);
      // Both tiles are mirrored into scratch space before either is overwritten, since each one's
      // place receives the other.
      flip_block(a, direction, first.data());
      flip_block(b, direction, second.data());
      std::copy(second.begin(), second.end(), a);
      if (b != a) std::copy(first.begin(), first.end(), b);
    }
  }
}

// Mirrors tightly packed rows in place, with no padding between them. Whole pixels are swapped, so
// the bytes inside a pixel keep their order. Bytes after width * height pixels are left alone.
void FlipPixels(std::span<std::uint8_t> pixels, std::int32_t width, std::int32_t height,
                std::size_t bytes_per_pixel, FlipDirection direction) {
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const std::size_t stride = w * bytes_per_pixel;
  if (direction == FlipDirection::Vertical) {
    for (std::size_t y = 0; y < h / 2; ++y) {
      std::swap_ranges(pixels.begin() + static_cast<std::ptrdiff_t>(y * stride),
                       pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride),
                       pixels.begin() + static_cast<std::ptrdiff_t>((h - 1 - y) * stride));
    }
    return;
  }
  for (std::size_t y = 0; y < h; ++y) {
    std::uint8_t* row = pixels.data() + y * stride;
    for (std::size_t x = 0; x < w / 2; ++x) {
      // With 5 pixels of 4 bytes, x = 0 swaps bytes 0 to 3 with bytes 16 to 19, and the middle
      // pixel stays.
      std::swap_ranges(row + x * bytes_per_pixel, row + (x + 1) * bytes_per_pixel,
                       row + (w - 1 - x) * bytes_per_pixel);
    }
  }
}

std::string_view FlipMethodText(FlipMethod method) {
  switch (method) {
    case FlipMethod::Exact: return "exact";
    case FlipMethod::Blocks: return "lossless, blocks moved";
    case FlipMethod::Reencoded: return "decoded, flipped and encoded again";
  }
  // Reached when the value matches none of the cases above.
  return "unknown";
}

std::string_view FlipStatusText(FlipStatus status) {
  switch (status) {
    case FlipStatus::Ok: return "ok";
    case FlipStatus::NoDecoder: return "its encoding has no decoder";
    case FlipStatus::BadRecord: return "its palette or head does not fit its length";
    case FlipStatus::DecodeFailed: return "its pixels do not decode";
    case FlipStatus::EncodeFailed: return "liblzma could not compress the flipped pixels";
    case FlipStatus::RowTooLong: return "a flipped row would need more than 255 run-length operations";
  }
  return "unknown status";
}

// FlipRecord relies on this to stop Unknown, because its switch treats whatever has no case of its
// own as block data.
FlipStatus FlipSupport(ImageEncoding encoding) {
  return encoding == ImageEncoding::Unknown ? FlipStatus::NoDecoder : FlipStatus::Ok;
}

// Works on a copy of the pixel data and leaves record untouched. The result's bytes are filled at
// the very end, so a failure returns before any are written, with the reason in status and, for
// DecodeFailed, in decode_status.
FlippedRecord FlipRecord(std::span<const std::uint8_t> record, FlipDirection direction,
                         EncodeQuality quality, ThreadPool& pool) {
  FlippedRecord flipped;
  if (record.size() < static_cast<std::size_t>(kRecordHeadSize)) {
    flipped.status = FlipStatus::BadRecord;
    return flipped;
  }
  const DatFullRecordHead head = ParseFullRecordHead(record.first<kRecordHeadSize>());
  // The pixel data follows the palette and runs to the record's end, as the
  // record walk reads it.
  const std::int64_t colours = head.ColourCount < 0 ? -1 : StoredColours(head.ImageFormat, head.ColourCount);
  // Three bytes per palette colour. A count of -1 makes this position meaningless, which the next
  // test catches by looking at colours first.
  const std::int64_t pixels_at = kRecordHeadSize + 3 * colours;
  if (colours < 0 || colours > kMaxColourCount || pixels_at > static_cast<std::int64_t>(record.size())) {
    flipped.status = FlipStatus::BadRecord;
    return flipped;
  }
  const auto pixel_start = static_cast<std::size_t>(pixels_at);
  DatImage image;
  image.ImageFormat = head.ImageFormat;
  image.width = head.width;
  image.height = head.height;
  image.ColourCount = head.ColourCount;
  image.pixels.assign(record.begin() + static_cast<std::ptrdiff_t>(pixel_start), record.end());
  const ImageEncoding encoding = EncodingOf(image);
  // Worked out here but reported after the encoding check, so a record with both problems is given
  // as NoDecoder.
  DatStatus size_status = head.width <= 0 || head.height <= 0 ? DatStatus::NoPixels
                                                             : CheckImageSize(head.width, head.height);
  const auto fail = [&](DatStatus status) {
    flipped.status = FlipStatus::DecodeFailed;
    flipped.decode_status = status;
    return flipped;
  };
  if (const FlipStatus support = FlipSupport(encoding); support != FlipStatus::Ok) {
    flipped.status = support;
    return flipped;
  }
  // Must come before the products below: a negative side cast to size_t would become a huge
  // number.
  if (size_status != DatStatus::Ok) return fail(size_status);
  const std::size_t area = static_cast<std::size_t>(head.width) * static_cast<std::size_t>(head.height);
  // Sides round up to whole tiles: 10 x 6 pixels make 3 * 2 = 6.
  const std::size_t tiles = ((static_cast<std::size_t>(head.width) + 3) / 4) *
                            ((static_cast<std::size_t>(head.height) + 3) / 4);
  tPIX& pixels = image.pixels;

  switch (encoding) {
    case ImageEncoding::Format24:
    case ImageEncoding::Raw32: {
      const std::size_t bytes_per_pixel = encoding == ImageEncoding::Format24 ? 2 : 4;
      if (pixels.size() < area * bytes_per_pixel) return fail(DatStatus::ShortPixelData);
      FlipPixels(pixels, head.width, head.height, bytes_per_pixel, direction);
      flipped.method = FlipMethod::Exact;
      break;
    }
    case ImageEncoding::Lzma32: {
      std::vector<std::uint8_t> bgra;
      if (const DatStatus status = InflateLzmaPixels(pixels, area * 4, bgra); status != DatStatus::Ok) {
        return fail(status);
      }
      FlipPixels(bgra, head.width, head.height, 4, direction);
      // The new stream replaces the old one whole and may differ in length. There is at least one
      // pixel here, so an empty result can be taken as failure.
      pixels = DeflateLzmaPixels(bgra);
      if (pixels.empty()) {
        flipped.status = FlipStatus::EncodeFailed;
        return flipped;
      }
      flipped.method = FlipMethod::Exact;
      break;
    }
    case ImageEncoding::Format7:
    case ImageEncoding::Format23: {
      // The pixels a record paints depend on how many palette entries it
      // has, not on their colours; indices reach the first 256.
      image.palette.resize(static_cast<std::size_t>(std::min<std::int64_t>(colours, kMaxRunLengthColours)));
      auto painted = PaintedPictureOf(image);
      if (!painted.ok()) return fail(painted.status);
      FlipPainted(painted.value, direction);
      auto rows = EncodeRunLength(head.ImageFormat, painted.value, image.palette.size());
      // Read from a record of this format and palette, the pixels fit it;
      // only a row's count of operations can grow (a leading stretch of
      // unpainted pixels needs skips, a trailing one none).
      if (!rows.ok()) {
        flipped.status = FlipStatus::RowTooLong;
        return flipped;
      }
      pixels = std::move(rows.value);
      flipped.method = FlipMethod::Exact;
      break;
    }
    default: {  // BC7, BC3, BC5
      // Both routes below count on this: FlipBlocks touches every tile in place, and the encoded
      // blocks are copied over the old ones.
      if (pixels.size() < tiles * kBlockBytes) return fail(DatStatus::ShortPixelData);
      if (FlipsByBlocks(encoding, head.width, head.height, direction)) {
        FlipBlocks(encoding, head.width, head.height, direction, pixels);
        flipped.method = FlipMethod::Blocks;
        break;
      }
      auto decoded = DecodeRgba(image, pool);
      if (!decoded.ok()) return fail(decoded.status);
      FlipPixels(decoded.value.pixels, head.width, head.height, 4, direction);
      const std::vector<std::uint8_t> blocks = EncodeBlocks(encoding, decoded.value, quality, pool);
      // Copied over the start instead of replacing the vector, so bytes after the last tile, and
      // with them the record's length, are kept.
      std::copy(blocks.begin(), blocks.end(), pixels.begin());
      flipped.method = FlipMethod::Reencoded;
      break;
    }
  }

  flipped.bytes.assign(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(pixel_start));
  flipped.bytes.insert(flipped.bytes.end(), pixels.begin(), pixels.end());
  // Run-length rows encoded anew can change the length as well. The other routes keep it and leave
  // the head as it was.
  if (flipped.bytes.size() != record.size()) {
    // 25C's stream has a new length: PayloadLength at 14, and its copies at
    // 18 and 30 where they repeated it.
    const auto payload = static_cast<std::uint32_t>(flipped.bytes.size() - static_cast<std::size_t>(kRecordLeadIn));
    Put32(flipped.bytes.data() + 14, payload);
    // The head was parsed before the write at 14, so this compares the old values. A field that
    // held some other number is left alone.
    if (head.PayloadLength2 == head.PayloadLength) Put32(flipped.bytes.data() + 18, payload);
    if (head.PayloadLength3 == head.PayloadLength) Put32(flipped.bytes.data() + 30, payload);
  }
  return flipped;
}

}  // namespace datfile
