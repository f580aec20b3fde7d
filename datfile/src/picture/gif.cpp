#include "datfile/gif.h"

#include <algorithm>
#include <cstring>

#include "container/little_endian.h"
#include "picture/gif_lzw.h"

namespace datfile {
namespace {

// Layout: numbers are 16-bit little-endian; offsets are from the start of
// each part.
// Header, 6 bytes: "GIF89a" (written; "GIF87a" read too).
// Logical screen descriptor, 7 bytes:
//   0 canvas width              2 canvas height
//   4 flags: bit 7 a global colour table follows, bits 4-6 colour
//     resolution - 1, bit 3 the table is sorted, bits 0-2 n: the table
//     holds 2^(n + 1) colours
//   5 background colour index   6 pixel aspect ratio (0: not given)
// Global colour table: 2^(n + 1) colours of 3 bytes, red, green, blue.
// Then blocks, each opened by one byte:
//   0x21 '!' extension: a label byte, then sub-blocks (a length byte of 1 to
//        255 and that many bytes) closed by a length byte of 0:
//        0xF9 graphic control, one sub-block of 4 bytes, for the next image:
//             0 flags: bits 2-4 disposal method, bit 1 wait for user
//               input, bit 0 byte 3 is the transparent index
//             1 delay in hundredths of a second   3 transparent index
//        0xFF application: a sub-block of 11 bytes, identifier (8) and
//             authentication code (3): "NETSCAPE2.0", then a sub-block of
//             3 bytes: 0 sub-block id 1, 1 loop count
//        0xFE comment, 0x01 plain text, other applications: skipped
//   0x2C ',' image descriptor, 9 bytes after that byte:
//        0 x   2 y   4 width   6 height (the region on the canvas)
//        8 flags: bit 7 a local colour table follows, bit 6 interlaced,
//          bit 5 the table is sorted, bits 0-2 n: the table holds 2^(n + 1)
//          colours
//        then the local colour table, laid out as the global one, and the
//        image data: the LZW minimum code size byte, then sub-blocks of
//        codes and a 0 terminator (picture/gif_lzw.h)
//   0x3B ';' trailer
constexpr std::uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;
constexpr std::uint8_t kGraphicControl = 0xF9, kApplication = 0xFF, kPlainText = 0x01;
constexpr std::size_t kHeaderSize = 6, kScreenSize = 7, kDescriptorSize = 9;
constexpr std::uint8_t kTableFlag = 0x80, kInterlacedFlag = 0x40;
constexpr std::uint8_t kTransparentFlag = 0x01;
constexpr std::int32_t kMaxSide = 65535;
// The minimum code size: 2 even for 1-bit indices, at most 8 for 8-bit ones.
constexpr int kMinMinCodeSize = 2, kMaxMinCodeSize = 8;

// How many bits n the colour table field holds for a palette of count
// colours: the table has 2^n >= count entries, n >= 1.
int TableBits(std::size_t count) {
  int bits = 1;
  while ((std::size_t{1} << bits) < count) ++bits;
  return bits;
}

void Append16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

GifStatus CheckFrame(const GifIndexedFrame& frame, std::int32_t width, std::int32_t height) {
  if (frame.x < 0 || frame.y < 0 || frame.width < 0 || frame.height < 0 ||
      std::int64_t{frame.x} + frame.width > width || std::int64_t{frame.y} + frame.height > height) {
    return GifStatus::RegionOutsideCanvas;
  }
  if (frame.width == 0 || frame.height == 0) return GifStatus::EmptyRegion;
  if (frame.palette.empty() || frame.palette.size() > 256) return GifStatus::BadPalette;
  if (frame.indices.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height)) {
    return GifStatus::IndexCountMismatch;
  }
  const std::size_t colours = frame.palette.size();
  if (frame.transparent < -1 || frame.transparent >= static_cast<int>(colours)) return GifStatus::IndexOutsidePalette;
  if (colours < 256 && std::any_of(frame.indices.begin(), frame.indices.end(),
                                   [&](std::uint8_t index) { return index >= colours; })) {
    return GifStatus::IndexOutsidePalette;
  }
  return GifStatus::Ok;
}

// A bounded cursor over the file: reading past the end gives nothing and
// leaves the cursor where it was.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool AtEnd() const { return at_ == bytes_.size(); }

  // The next n bytes, or nullptr when fewer are left.
  const std::uint8_t* Take(std::size_t n) {
    if (bytes_.size() - at_ < n) return nullptr;
    const std::uint8_t* p = bytes_.data() + at_;
    at_ += n;
    return p;
  }

  // The sub-blocks from here through their terminator, length bytes
  // included; whole = false when the bytes end first (all the rest).
  struct SubBlocks {
    std::span<const std::uint8_t> bytes;
    bool whole = true;
  };
  SubBlocks TakeSubBlocks() {
    const std::size_t start = at_;
    while (at_ < bytes_.size()) {
      const std::size_t length = bytes_[at_];
      if (length == 0) {
        ++at_;
        return {bytes_.subspan(start, at_ - start), true};
      }
      if (bytes_.size() - at_ - 1 < length) break;
      at_ += 1 + length;
    }
    at_ = bytes_.size();
    return {bytes_.subspan(start), false};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The graphic control extension waiting for its image.
struct Control {
  std::uint16_t delay = 0;
  GifDisposal disposal = GifDisposal::Unspecified;
  int transparent = -1;  // none
};

GifDisposal DisposalOf(int method) {
  switch (method) {
    case 1: return GifDisposal::Keep;
    case 2: return GifDisposal::Background;
    case 3:
    case 4: return GifDisposal::Previous;
    default: return GifDisposal::Unspecified;
  }
}

// One extension's sub-blocks (whole): the graphic control's fields, the
// NETSCAPE2.0 loop count (the first one found counts); the rest is skipped.
void ReadExtension(std::uint8_t label, std::span<const std::uint8_t> blocks, Control& control,
                   std::optional<std::uint16_t>& loop_count) {
  const std::size_t first = blocks[0];  // 0: no data at all
  if (label == kGraphicControl) {
    // A shorter block than the format's 4 bytes: ignored, as browsers do.
    if (first < 4) return;
    control.disposal = DisposalOf((blocks[1] >> 2) & 7);
    control.delay = U16(blocks.data() + 2);
    control.transparent = blocks[1] & kTransparentFlag ? blocks[4] : -1;
  } else if (label == kApplication && first == 11 && !loop_count) {
    const std::uint8_t* id = blocks.data() + 1;
    if (std::memcmp(id, "NETSCAPE2.0", 11) != 0 && std::memcmp(id, "ANIMEXTS1.0", 11) != 0) return;
    const std::span<const std::uint8_t> second = blocks.subspan(12);
    if (second.size() >= 4 && second[0] >= 3 && (second[1] & 7) == 1) loop_count = U16(second.data() + 2);
  } else if (label == kPlainText) {
    // A graphic control extension before plain text was for the text.
    control = {};
  }
}

// The colour of every index: the table's colours, opaque black past it,
// the transparent index (0, 0, 0, 0).
using ColourMap = std::array<std::uint8_t, 256 * 4>;
void MakeColourMap(std::span<const std::uint8_t> table, int transparent, ColourMap& map) {
  for (std::size_t index = 0; index < 256; ++index) {
    std::uint8_t* colour = map.data() + 4 * index;
    const bool listed = 3 * index < table.size();
    for (std::size_t c = 0; c < 3; ++c) colour[c] = listed ? table[3 * index + c] : 0;
    colour[3] = 255;
  }
  if (transparent >= 0) std::memset(map.data() + 4 * static_cast<std::size_t>(transparent), 0, 4);
}

// Paints count indices as RGBA.
void PaintRow(const std::uint8_t* indices, std::size_t count, const ColourMap& map, std::uint8_t* rgba) {
  for (std::size_t k = 0; k < count; ++k) std::memcpy(rgba + 4 * k, map.data() + 4 * indices[k], 4);
}

// The frame's pixels from its decoded indices (the first decoded of them in
// stored row order); the rest stay (0, 0, 0, 0). Interlaced rows are stored
// in four passes: every 8th row from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1.
void PaintFrame(std::span<const std::uint8_t> indices, std::size_t decoded, bool interlaced, const ColourMap& map,
                RgbaImage& image) {
  const auto width = static_cast<std::size_t>(image.width), height = static_cast<std::size_t>(image.height);
  image.pixels.assign(width * height * 4, 0);
  if (width == 0) return;
  struct Pass {
    std::size_t first, step;
  };
  static constexpr Pass kInterlaced[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  static constexpr Pass kProgressive[] = {{0, 1}};
  const std::span<const Pass> passes = interlaced ? std::span<const Pass>(kInterlaced) : kProgressive;
  std::size_t stored = 0;  // rows read so far
  for (const Pass& pass : passes) {
    for (std::size_t y = pass.first; y < height; y += pass.step, ++stored) {
      const std::size_t start = stored * width;
      if (start >= decoded) return;
      PaintRow(indices.data() + start, std::min(width, decoded - start), map, image.pixels.data() + y * width * 4);
    }
  }
}

}  // namespace

std::string_view GifStatusText(GifStatus status) {
  switch (status) {
    case GifStatus::Ok: return "ok";
    case GifStatus::NoFrames: return "the GIF has no frames";
    case GifStatus::EmptyCanvas: return "the GIF canvas has no pixels (width or height is 0)";
    case GifStatus::SizeOverGifLimit: return "a side is above 65535 pixels, the GIF format's limit";
    case GifStatus::RegionOutsideCanvas: return "a frame's region is not inside the canvas";
    case GifStatus::EmptyRegion: return "a frame's region has no pixels";
    case GifStatus::BadPalette: return "a frame's palette has no colours or more than 256";
    case GifStatus::IndexCountMismatch: return "a frame's indices do not fill its region";
    case GifStatus::IndexOutsidePalette: return "a frame's index is outside its palette";
    case GifStatus::TooManyColours: return "the picture has more than 256 colours";
    case GifStatus::PartialAlpha: return "the picture has partial transparency, which a GIF cannot hold";
    case GifStatus::NotGif: return "not a GIF file";
    case GifStatus::Truncated: return "the GIF file is truncated";
    case GifStatus::CanvasTooLarge: return "the GIF canvas is too large";
    case GifStatus::TooManyFrames: return "the GIF has too many frames";
    case GifStatus::TooManyPixels: return "the GIF's frames have too many pixels in all";
    case GifStatus::NoColourTable: return "a GIF frame has no colour table";
    case GifStatus::BadLzwCodeSize: return "a GIF frame's LZW code size is invalid";
    case GifStatus::CorruptLzwCode: return "a GIF frame's LZW data is corrupt";
    case GifStatus::BadBlock: return "the GIF holds an unknown block";
  }
  return "unknown status";
}

Result<std::vector<std::uint8_t>, GifStatus> EncodeGif(std::int32_t width, std::int32_t height,
                                                      std::uint16_t loop_count,
                                                      std::span<const GifIndexedFrame> frames) {
  Result<std::vector<std::uint8_t>, GifStatus> result;
  if (frames.empty()) {
    result.status = GifStatus::NoFrames;
  } else if (width <= 0 || height <= 0) {
    result.status = GifStatus::EmptyCanvas;
  } else if (width > kMaxSide || height > kMaxSide) {
    result.status = GifStatus::SizeOverGifLimit;
  }
  for (std::size_t k = 0; k < frames.size() && result.ok(); ++k) result.status = CheckFrame(frames[k], width, height);
  if (!result.ok()) return result;

  std::vector<std::uint8_t>& out = result.value;
  out.insert(out.end(), {'G', 'I', 'F', '8', '9', 'a'});
  Append16(out, static_cast<std::uint32_t>(width));
  Append16(out, static_cast<std::uint32_t>(height));
  out.insert(out.end(), {0x70, 0, 0});  // 8-bit colour resolution, no global table
  out.insert(out.end(), {kExtension, kApplication, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1});
  Append16(out, loop_count);
  out.push_back(0);
  for (const GifIndexedFrame& frame : frames) {
    out.insert(out.end(), {kExtension, kGraphicControl, 4});
    out.push_back(static_cast<std::uint8_t>((static_cast<unsigned>(frame.disposal) & 7) << 2 |
                                            (frame.transparent >= 0 ? kTransparentFlag : 0)));
    Append16(out, frame.delay);
    out.push_back(static_cast<std::uint8_t>(std::max(frame.transparent, 0)));
    out.push_back(0);

    const int bits = TableBits(frame.palette.size());
    out.push_back(kImage);
    for (const std::int32_t value : {frame.x, frame.y, frame.width, frame.height}) {
      Append16(out, static_cast<std::uint32_t>(value));
    }
    out.push_back(static_cast<std::uint8_t>(kTableFlag | (bits - 1)));
    for (const GifColour& colour : frame.palette) out.insert(out.end(), colour.begin(), colour.end());
    out.resize(out.size() + 3 * ((std::size_t{1} << bits) - frame.palette.size()), 0);
    AppendGifLzw(frame.indices, std::max(kMinMinCodeSize, bits), out);
  }
  out.push_back(kTrailer);
  return result;
}

Result<GifIndexedFrame, GifStatus> IndexGifFrame(const RgbaImage& image) {
  Result<GifIndexedFrame, GifStatus> result;
  GifIndexedFrame& frame = result.value;
  frame.width = std::max(image.width, 0);
  frame.height = std::max(image.height, 0);
  const std::size_t count = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
  if (image.pixels.size() != 4 * count) {
    result.status = GifStatus::IndexCountMismatch;
    return result;
  }
  // Colours as R | G << 8 | B << 16 | 255 << 24, alpha 0 as 0, in a table
  // of open addressing twice the 256 a frame may hold.
  constexpr std::uint32_t kSlots = 512;
  std::array<std::uint32_t, kSlots> keys{};
  std::array<std::int16_t, kSlots> slot_index;
  slot_index.fill(-1);
  frame.indices.resize(count);
  std::uint32_t last_key = 0;
  int last_index = -1;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* p = image.pixels.data() + 4 * k;
    if (p[3] != 0 && p[3] != 255) {
      result.status = GifStatus::PartialAlpha;
      return result;
    }
    const std::uint32_t key = p[3] == 0 ? 0 : U32(p);
    if (key != last_key || last_index < 0) {
      std::uint32_t slot = (key * 2654435761u) >> 23;
      while (slot_index[slot] >= 0 && keys[slot] != key) slot = (slot + 1) & (kSlots - 1);
      if (slot_index[slot] < 0) {
        if (frame.palette.size() == 256) {
          result.status = GifStatus::TooManyColours;
          return result;
        }
        keys[slot] = key;
        slot_index[slot] = static_cast<std::int16_t>(frame.palette.size());
        if (key == 0) {
          frame.transparent = static_cast<int>(frame.palette.size());
          frame.palette.push_back({0, 0, 0});
        } else {
          frame.palette.push_back({p[0], p[1], p[2]});
        }
      }
      last_key = key;
      last_index = slot_index[slot];
    }
    frame.indices[k] = static_cast<std::uint8_t>(last_index);
  }
  // A palette needs a colour, even for a picture without pixels.
  if (frame.palette.empty()) frame.palette.push_back({0, 0, 0});
  return result;
}

Result<GifAnimation, GifStatus> ReadGif(std::span<const std::uint8_t> bytes, const GifLimits& limits) {
  Result<GifAnimation, GifStatus> result;
  GifAnimation& animation = result.value;
  const auto fail = [&](GifStatus status) {
    result.status = status;
    return std::move(result);
  };
  Cursor in(bytes);
  const std::uint8_t* header = in.Take(kHeaderSize);
  if (header == nullptr ||
      (std::memcmp(header, "GIF87a", kHeaderSize) != 0 && std::memcmp(header, "GIF89a", kHeaderSize) != 0)) {
    return fail(GifStatus::NotGif);
  }
  const std::uint8_t* screen = in.Take(kScreenSize);
  if (screen == nullptr) return fail(GifStatus::Truncated);
  animation.width = U16(screen);
  animation.height = U16(screen + 2);
  if (animation.width == 0 || animation.height == 0) return fail(GifStatus::EmptyCanvas);
  if (std::int64_t{animation.width} * animation.height > limits.max_canvas_pixels) {
    return fail(GifStatus::CanvasTooLarge);
  }
  std::span<const std::uint8_t> global_table;
  if (screen[4] & kTableFlag) {
    const std::size_t size = std::size_t{3} << ((screen[4] & 7) + 1);
    const std::uint8_t* table = in.Take(size);
    if (table == nullptr) return fail(GifStatus::Truncated);
    global_table = {table, size};
  }

  Control control;
  std::int64_t total_pixels = 0;
  GifLzwDecoder decoder;
  std::vector<std::uint8_t> indices;
  ColourMap colours;
  while (!in.AtEnd()) {
    const std::uint8_t introducer = *in.Take(1);
    if (introducer == kTrailer) break;
    if (introducer == kExtension) {
      const std::uint8_t* label = in.Take(1);
      const Cursor::SubBlocks blocks = in.TakeSubBlocks();
      if (label == nullptr || !blocks.whole) return fail(GifStatus::Truncated);
      ReadExtension(*label, blocks.bytes, control, animation.loop_count);
      continue;
    }
    if (introducer != kImage) return fail(GifStatus::BadBlock);

    const std::uint8_t* descriptor = in.Take(kDescriptorSize);
    if (descriptor == nullptr) return fail(GifStatus::Truncated);
    GifFrame frame;
    frame.x = U16(descriptor);
    frame.y = U16(descriptor + 2);
    frame.image.width = U16(descriptor + 4);
    frame.image.height = U16(descriptor + 6);
    if (frame.x + frame.image.width > animation.width || frame.y + frame.image.height > animation.height) {
      return fail(GifStatus::RegionOutsideCanvas);
    }
    const std::uint8_t flags = descriptor[8];
    frame.interlaced = (flags & kInterlacedFlag) != 0;
    std::span<const std::uint8_t> table = global_table;
    if (flags & kTableFlag) {
      const std::size_t size = std::size_t{3} << ((flags & 7) + 1);
      const std::uint8_t* local = in.Take(size);
      if (local == nullptr) return fail(GifStatus::Truncated);
      table = {local, size};
    }
    if (table.empty()) return fail(GifStatus::NoColourTable);
    const std::uint8_t* code_size = in.Take(1);
    if (code_size == nullptr) return fail(GifStatus::Truncated);
    if (*code_size < kMinMinCodeSize || *code_size > kMaxMinCodeSize) return fail(GifStatus::BadLzwCodeSize);
    if (animation.frames.size() >= static_cast<std::size_t>(std::max(limits.max_frames, 0))) {
      return fail(GifStatus::TooManyFrames);
    }
    const std::int64_t pixels = std::int64_t{frame.image.width} * frame.image.height;
    if (pixels > limits.max_total_pixels - total_pixels) return fail(GifStatus::TooManyPixels);
    total_pixels += pixels;

    const Cursor::SubBlocks data = in.TakeSubBlocks();
    indices.resize(static_cast<std::size_t>(pixels));
    const LzwDecoded decoded = decoder.Decode(data.bytes, *code_size, indices);
    MakeColourMap(table, control.transparent, colours);
    PaintFrame(indices, decoded.decoded, frame.interlaced, colours, frame.image);
    frame.delay = control.delay;
    frame.disposal = control.disposal;
    frame.complete = decoded.end == LzwEnd::Filled;
    animation.frames.push_back(std::move(frame));
    control = {};
    if (decoded.end == LzwEnd::CorruptCode) return fail(GifStatus::CorruptLzwCode);
    if (!data.whole) return fail(GifStatus::Truncated);
  }
  if (animation.frames.empty()) return fail(GifStatus::NoFrames);
  return result;
}

}  // namespace datfile
