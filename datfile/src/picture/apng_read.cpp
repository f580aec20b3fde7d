#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <libdeflate.h>

#include "datfile/apng.h"
#include "picture/png_chunks.h"
#include "picture/png_rows.h"

namespace datfile {
namespace {

// Layouts, big-endian, offsets into a chunk's data:
//   IHDR, 13 bytes: 0 width, 4 height, 8 bit depth, 9 colour type (0 grey,
//        2 RGB, 3 palette, 4 grey and alpha, 6 RGBA), 10 compression method
//        (0), 11 filter method (0), 12 interlace method (0 none, 1 Adam7).
//   PLTE: 3 bytes an entry, R, G, B; 1 to 256 entries.
//   tRNS: colour type 3: an alpha byte for each of the first palette entries
//        (the others opaque); 0: the transparent grey, 2 bytes; 2: the
//        transparent R, G, B, 2 bytes each. Samples wider than the bit depth
//        match nothing.
//   acTL, 8 bytes: 0 number of frames, 4 number of plays (0: forever).
//   fcTL, 26 bytes: 0 sequence number, 4 width, 8 height, 12 x offset,
//        16 y offset, 20 delay numerator (2 bytes), 22 delay denominator (2),
//        24 dispose op, 25 blend op.
//   fdAT: 0 sequence number, then image data as IDAT's.
//   IDAT: image data, one zlib stream across the run of IDAT chunks.
//   IEND: empty.
constexpr std::size_t kHeaderSize = 13, kAnimationControlSize = 8, kFrameControlSize = 26, kSequenceSize = 4;

enum ColourType : std::uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

bool IsType(const std::uint8_t* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned depth = 0;
  ColourType colour = kRgba;
  unsigned channels = 0;
};

ApngStatus ReadHeader(const std::uint8_t* data, const ApngLimits& limits, Header& header) {
  header.width = BigEndian32(data);
  header.height = BigEndian32(data + 4);
  header.depth = data[8];
  const std::uint8_t colour = data[9];
  if (header.width == 0 || header.height == 0 || header.width > kMaxPngNumber || header.height > kMaxPngNumber) {
    return ApngStatus::BadHeader;
  }
  const unsigned depth = header.depth;
  const bool depth_ok = depth == 8 || depth == 16 ||
                        ((colour == kGrey || colour == kPalette) && (depth == 1 || depth == 2 || depth == 4));
  switch (colour) {
    case kGrey: header.channels = 1; break;
    case kRgb: header.channels = 3; break;
    case kPalette: header.channels = 1; break;
    case kGreyAlpha: header.channels = 2; break;
    case kRgba: header.channels = 4; break;
    default: return ApngStatus::BadHeader;
  }
  header.colour = static_cast<ColourType>(colour);
  if (!depth_ok || (colour == kPalette && depth == 16) || data[10] != 0 || data[11] != 0 || data[12] > 1) {
    return ApngStatus::BadHeader;
  }
  if (depth == 16) return ApngStatus::SixteenBitNotSupported;
  if (data[12] == 1) return ApngStatus::InterlaceNotSupported;
  if (header.width > static_cast<std::uint32_t>(kMaxDimension) ||
      header.height > static_cast<std::uint32_t>(kMaxDimension) ||
      std::int64_t{header.width} * header.height > limits.max_canvas_pixels) {
    return ApngStatus::ImageTooLarge;
  }
  return ApngStatus::Ok;
}

// A frame as the chunks give it: its control (region, delay, ops; no
// pixels yet) and the data of its IDAT or fdAT chunks in order.
struct FrameChunks {
  ApngFrame frame;
  std::vector<std::span<const std::uint8_t>> data;
};

// Everything the chunks say, checked; the pixels come after.
struct Layout {
  Header header;
  SampleColours colours{};  // colour types 0 and 3
  RgbKey key;               // colour type 2
  std::uint32_t loops = 0;
  std::vector<FrameChunks> frames;
};

// The colours of grey levels, scaled up to 8 bits, with the tRNS grey clear.
void GreyColours(unsigned depth, std::int32_t transparent, SampleColours& colours) {
  const unsigned levels = 1u << depth;
  const unsigned scale = 255 / (levels - 1);
  for (unsigned v = 0; v < levels; ++v) {
    const auto grey = static_cast<std::uint8_t>(v * scale);
    colours[v] = {grey, grey, grey, static_cast<std::uint8_t>(static_cast<std::int32_t>(v) == transparent ? 0 : 255)};
  }
}

// Walks the chunks: every chunk's bounds and CRC, the order the formats ask
// for, each control chunk's fields, and the limits, before any pixel is
// decoded. Without acTL the APNG chunks are ancillary chunks like any other,
// ignored, and the file is a plain PNG of one frame.
ApngStatus ReadLayout(std::span<const std::uint8_t> bytes, const ApngLimits& limits, Layout& layout) {
  if (bytes.size() < kPngSignature.size() ||
      std::memcmp(bytes.data(), kPngSignature.data(), kPngSignature.size()) != 0) {
    return ApngStatus::NotPng;
  }
  Header& header = layout.header;
  std::vector<FrameChunks>& frames = layout.frames;
  FrameChunks default_image;
  bool seen_header = false, seen_palette = false, seen_transparency = false, animated = false;
  std::size_t palette_entries = 0;
  std::vector<std::uint8_t> transparency;
  enum { kBeforeIdat, kInIdat, kAfterIdat } idat = kBeforeIdat;
  std::uint32_t frame_count = 0;  // acTL's
  std::uint32_t sequence = 0;     // the next fcTL or fdAT's
  std::int64_t total_pixels = 0;
  bool default_is_frame = false;

  for (std::size_t at = kPngSignature.size();;) {
    if (bytes.size() - at < kPngChunkFraming) return ApngStatus::Truncated;
    const std::uint32_t length = BigEndian32(bytes.data() + at);
    if (length > kMaxPngNumber) return ApngStatus::BadChunkLength;
    if (length > bytes.size() - at - kPngChunkFraming) return ApngStatus::Truncated;
    const std::uint8_t* type = bytes.data() + at + 4;
    const std::uint8_t* data = type + 4;
    if (BigEndian32(data + length) != libdeflate_crc32(0, type, 4 + std::size_t{length})) return ApngStatus::BadCrc;
    at += kPngChunkFraming + length;

    if (!seen_header) {
      if (!IsType(type, "IHDR")) return ApngStatus::BadChunkOrder;
      if (length != kHeaderSize) return ApngStatus::BadChunkLength;
      seen_header = true;
      if (const ApngStatus status = ReadHeader(data, limits, header); status != ApngStatus::Ok) return status;
      if (header.colour == kGrey) GreyColours(header.depth, -1, layout.colours);
      continue;
    }
    if (IsType(type, "IEND")) {
      if (length != 0) return ApngStatus::BadChunkLength;
      break;
    }
    if (IsType(type, "IDAT")) {
      if (idat == kAfterIdat) return ApngStatus::BadChunkOrder;
      if (header.colour == kPalette && !seen_palette) return ApngStatus::BadPalette;
      idat = kInIdat;
      (default_is_frame ? frames.front() : default_image).data.emplace_back(data, length);
      continue;
    }
    // Anything else ends a run of IDAT.
    if (idat == kInIdat) idat = kAfterIdat;
    if (IsType(type, "PLTE")) {
      if (idat != kBeforeIdat || seen_palette || seen_transparency) return ApngStatus::BadChunkOrder;
      if (length == 0 || length % 3 != 0 || length > 3 * 256 || header.colour == kGrey ||
          header.colour == kGreyAlpha) {
        return ApngStatus::BadPalette;
      }
      seen_palette = true;
      palette_entries = length / 3;
      for (std::size_t k = 0; k < palette_entries; ++k) {
        layout.colours[k] = {data[3 * k], data[3 * k + 1], data[3 * k + 2], 255};
      }
      for (std::size_t k = palette_entries; k < 256; ++k) layout.colours[k] = {0, 0, 0, 255};
    } else if (IsType(type, "tRNS")) {
      if (idat != kBeforeIdat || seen_transparency || (header.colour == kPalette && !seen_palette)) {
        return ApngStatus::BadChunkOrder;
      }
      seen_transparency = true;
      transparency.assign(data, data + length);
    } else if (IsType(type, "acTL")) {
      if (idat != kBeforeIdat || animated) return ApngStatus::BadChunkOrder;
      if (length != kAnimationControlSize) return ApngStatus::BadChunkLength;
      frame_count = BigEndian32(data);
      layout.loops = BigEndian32(data + 4);
      if (frame_count == 0 || frame_count > kMaxPngNumber || layout.loops > kMaxPngNumber) {
        return ApngStatus::BadAnimationControl;
      }
      if (frame_count > limits.max_frames) return ApngStatus::TooManyFrames;
      animated = true;
    } else if (animated && IsType(type, "fcTL")) {
      if (length != kFrameControlSize) return ApngStatus::BadChunkLength;
      if (BigEndian32(data) != sequence++) return ApngStatus::BadSequence;
      // The frame before has had all its data: an fcTL before IDAT must be
      // the first frame's, and a frame after IDAT needs its fdAT.
      if (idat == kBeforeIdat ? !frames.empty() : !frames.empty() && frames.back().data.empty()) {
        return ApngStatus::NoImageData;
      }
      if (frames.size() == frame_count) return ApngStatus::FrameCountMismatch;
      const std::uint32_t width = BigEndian32(data + 4), height = BigEndian32(data + 8);
      const std::uint32_t x = BigEndian32(data + 12), y = BigEndian32(data + 16);
      const std::uint8_t dispose = data[24], blend = data[25];
      if (width == 0 || height == 0 || dispose > static_cast<std::uint8_t>(ApngDispose::Previous) ||
          blend > static_cast<std::uint8_t>(ApngBlend::Over)) {
        return ApngStatus::BadFrameControl;
      }
      if (std::uint64_t{x} + width > header.width || std::uint64_t{y} + height > header.height) {
        return ApngStatus::FrameOutsideCanvas;
      }
      // The default image is the first frame when its fcTL comes first: the
      // whole canvas, as the format asks.
      if (idat == kBeforeIdat) {
        if (x != 0 || y != 0 || width != header.width || height != header.height) {
          return ApngStatus::BadFrameControl;
        }
        default_is_frame = true;
      }
      total_pixels += std::int64_t{width} * height;
      if (total_pixels > limits.max_total_pixels) return ApngStatus::TooManyPixels;
      ApngFrame& frame = frames.emplace_back().frame;
      frame.x = static_cast<std::int32_t>(x);
      frame.y = static_cast<std::int32_t>(y);
      frame.image.width = static_cast<std::int32_t>(width);
      frame.image.height = static_cast<std::int32_t>(height);
      frame.delay_numerator = BigEndian16(data + 20);
      frame.delay_denominator = BigEndian16(data + 22);
      frame.dispose = static_cast<ApngDispose>(dispose);
      frame.blend = static_cast<ApngBlend>(blend);
    } else if (animated && IsType(type, "fdAT")) {
      if (length < kSequenceSize) return ApngStatus::BadChunkLength;
      if (BigEndian32(data) != sequence++) return ApngStatus::BadSequence;
      // fdAT belongs to a frame whose fcTL came after IDAT.
      if (idat == kBeforeIdat || frames.empty() || (default_is_frame && frames.size() == 1)) {
        return ApngStatus::BadChunkOrder;
      }
      frames.back().data.emplace_back(data + kSequenceSize, length - kSequenceSize);
    } else if ((type[0] & 0x20) == 0) {
      return ApngStatus::UnknownCriticalChunk;  // bit 5 of the first letter clear: upper case
    }
  }

  if (idat == kBeforeIdat) return ApngStatus::NoImageData;
  if (header.colour == kPalette && !seen_palette) return ApngStatus::BadPalette;
  if (seen_transparency) {
    const std::size_t length = transparency.size();
    const std::uint8_t* trns = transparency.data();
    switch (header.colour) {
      case kPalette:
        if (length > palette_entries) return ApngStatus::BadTransparency;
        for (std::size_t k = 0; k < length; ++k) layout.colours[k][3] = trns[k];
        break;
      case kGrey:
        if (length != 2) return ApngStatus::BadTransparency;
        GreyColours(header.depth, BigEndian16(trns), layout.colours);
        break;
      case kRgb:
        if (length != 6) return ApngStatus::BadTransparency;
        layout.key.present = BigEndian16(trns) < 256 && BigEndian16(trns + 2) < 256 && BigEndian16(trns + 4) < 256;
        layout.key.rgb = {trns[1], trns[3], trns[5]};
        break;
      default: break;  // with an alpha channel tRNS has no meaning: ignored, as libpng does
    }
  }
  if (!animated) {
    if (std::int64_t{header.width} * header.height > limits.max_total_pixels) return ApngStatus::TooManyPixels;
    default_image.frame.image.width = static_cast<std::int32_t>(header.width);
    default_image.frame.image.height = static_cast<std::int32_t>(header.height);
    frames.push_back(std::move(default_image));
    return ApngStatus::Ok;
  }
  if (frames.size() != frame_count) return ApngStatus::FrameCountMismatch;
  if (frames.back().data.empty()) return ApngStatus::NoImageData;
  return ApngStatus::Ok;
}

// Decode-time state kept from one frame to the next: the inflater, and
// buffers that grow to the largest frame.
class FrameDecoder {
 public:
  explicit FrameDecoder(const Layout& layout) : layout_(layout), inflater_(libdeflate_alloc_decompressor()) {}

  bool has_memory() const { return inflater_ != nullptr; }

  ApngStatus Decode(const FrameChunks& chunks, RgbaImage& image) {
    const Header& header = layout_.header;
    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    const std::size_t stride = (width * header.channels * header.depth + 7) / 8;
    const std::size_t pixel_bytes = header.depth < 8 ? 1 : header.channels;
    const std::size_t rows_size = (stride + 1) * height;
    rows_.resize(std::max(rows_.size(), rows_size));

    // One zlib stream across the chunks: joined when there are several.
    std::span<const std::uint8_t> stream;
    if (chunks.data.size() == 1) {
      stream = chunks.data.front();
    } else {
      joined_.clear();
      for (const auto& part : chunks.data) joined_.insert(joined_.end(), part.begin(), part.end());
      stream = joined_;
    }
    switch (libdeflate_zlib_decompress(inflater_.get(), stream.data(), stream.size(), rows_.data(), rows_size,
                                       nullptr)) {
      case LIBDEFLATE_SUCCESS: break;
      case LIBDEFLATE_SHORT_OUTPUT:
      case LIBDEFLATE_INSUFFICIENT_SPACE: return ApngStatus::ImageDataSizeMismatch;
      default: return ApngStatus::CorruptImageData;
    }
    if (!UnfilterRows(rows_.data(), stride, height, pixel_bytes)) return ApngStatus::BadFilter;

    image.pixels.resize(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t* row = rows_.data() + y * (stride + 1) + 1;
      std::uint8_t* out = image.pixels.data() + y * width * 4;
      switch (header.colour) {
        case kRgba: std::memcpy(out, row, width * 4); break;
        case kRgb: ExpandRgb(row, width, layout_.key, out); break;
        case kGreyAlpha: ExpandGreyAlpha(row, width, out); break;
        case kGrey:
        case kPalette: ExpandSamples(row, width, header.depth, layout_.colours, out); break;
      }
    }
    return ApngStatus::Ok;
  }

 private:
  struct FreeInflater {
    void operator()(libdeflate_decompressor* inflater) const { libdeflate_free_decompressor(inflater); }
  };
  const Layout& layout_;
  std::unique_ptr<libdeflate_decompressor, FreeInflater> inflater_;
  std::vector<std::uint8_t> rows_;
  std::vector<std::uint8_t> joined_;
};

}  // namespace

std::string_view ApngStatusText(ApngStatus status) {
  switch (status) {
    case ApngStatus::Ok: return "ok";
    case ApngStatus::ImageTooLarge: return "the canvas is too large";
    case ApngStatus::TooManyFrames: return "the animation has too many frames";
    case ApngStatus::TooManyPixels: return "the frames hold too many pixels together";
    case ApngStatus::FrameOutsideCanvas: return "a frame lies outside the canvas";
    case ApngStatus::NoFrames: return "the animation has no frames";
    case ApngStatus::NoPixels: return "the canvas or a frame has no pixels (width or height is 0 or less)";
    case ApngStatus::ShortPixelData: return "a frame's pixels do not fill its size";
    case ApngStatus::BadFrameOps: return "a frame's dispose or blend op is unknown";
    case ApngStatus::LoopCountTooLarge: return "the loop count is above 2^31 - 1";
    case ApngStatus::OutOfMemory: return "out of memory while compressing or inflating";
    case ApngStatus::NotPng: return "not a PNG file";
    case ApngStatus::Truncated: return "the PNG file is truncated";
    case ApngStatus::BadCrc: return "a PNG chunk's CRC is wrong";
    case ApngStatus::BadChunkLength: return "a PNG chunk has a wrong length";
    case ApngStatus::BadChunkOrder: return "the PNG chunks are out of order";
    case ApngStatus::UnknownCriticalChunk: return "the PNG file has a critical chunk this reader does not know";
    case ApngStatus::BadHeader: return "the PNG header (IHDR) is malformed";
    case ApngStatus::SixteenBitNotSupported: return "16-bit PNG samples are not supported";
    case ApngStatus::InterlaceNotSupported: return "interlaced PNG files are not supported";
    case ApngStatus::BadPalette: return "the PNG palette is missing or malformed";
    case ApngStatus::BadTransparency: return "the PNG transparency (tRNS) is malformed";
    case ApngStatus::BadAnimationControl: return "the APNG animation control (acTL) is malformed";
    case ApngStatus::BadFrameControl: return "an APNG frame control (fcTL) is malformed";
    case ApngStatus::BadSequence: return "the APNG sequence numbers are out of order";
    case ApngStatus::FrameCountMismatch: return "the APNG frames are more or fewer than acTL counts";
    case ApngStatus::NoImageData: return "the PNG file or a frame has no image data";
    case ApngStatus::CorruptImageData: return "the PNG image data is corrupt or cut short";
    case ApngStatus::ImageDataSizeMismatch: return "the PNG image data inflates to another size than the frame's";
    case ApngStatus::BadFilter: return "a PNG row has an unknown filter type";
  }
  return "unknown status";
}

Result<ApngAnimation, ApngStatus> ReadApng(std::span<const std::uint8_t> bytes, const ApngLimits& limits) {
  Result<ApngAnimation, ApngStatus> result;
  Layout layout;
  result.status = ReadLayout(bytes, limits, layout);
  if (!result.ok()) return result;
  FrameDecoder decoder(layout);
  if (!decoder.has_memory()) {
    result.status = ApngStatus::OutOfMemory;
    return result;
  }
  ApngAnimation& animation = result.value;
  animation.width = static_cast<std::int32_t>(layout.header.width);
  animation.height = static_cast<std::int32_t>(layout.header.height);
  animation.loops = layout.loops;
  animation.frames.reserve(layout.frames.size());
  for (FrameChunks& chunks : layout.frames) {
    ApngFrame& frame = animation.frames.emplace_back(std::move(chunks.frame));
    result.status = decoder.Decode(chunks, frame.image);
    if (!result.ok()) {
      animation = {};
      return result;
    }
  }
  return result;
}

}  // namespace datfile
