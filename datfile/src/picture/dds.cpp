#include "datfile/dds.h"

#include <array>
#include <cstring>
#include <optional>

#include "codec/block_picture.h"
#include "container/little_endian.h"
#include "datfile/block_decode.h"

namespace datfile {
namespace {

// Layout, little-endian. The file starts with the magic "DDS " (4 bytes),
// then DDS_HEADER (124 bytes); offsets here are from the start of the file:
//   4   size, 124                  8   flags (kFlag* below)
//   12  height                     16  width
//   20  pitch (uncompressed: bytes per row) or linear size (blocks: bytes
//       of the top level), as flags say
//   24  depth (volumes)            28  mip map count
//   32  44 bytes reserved
//   76  DDS_PIXELFORMAT, 32 bytes:
//       76 size, 32                80 flags (kPixel* below)
//       84 FourCC                  88 RGB bit count
//       92 red mask   96 green mask   100 blue mask   104 alpha mask
//   108 caps   112 caps2 (cube map, volume)   116 caps3   120 caps4
//   124 reserved
// With FourCC "DX10", DDS_HEADER_DXT10 follows (20 bytes):
//   128 DXGI format                132 resource dimension (2 1D, 3 2D, 4 3D)
//   136 misc flag (4: cube)        140 array size
//   144 misc flags 2 (alpha mode)
// Then the pixel data: the top level first (block rows top first, or pixel
// rows top first), then its mip levels, which are not read.
constexpr std::size_t kMagicSize = 4;
constexpr std::uint32_t kHeaderSize = 124;
constexpr std::uint32_t kPixelFormatSize = 32;
constexpr std::size_t kDx10HeaderSize = 20;
constexpr std::size_t kLegacyDataOffset = kMagicSize + kHeaderSize;  // 128

constexpr std::uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPitch = 0x8,
                        kFlagPixelFormat = 0x1000, kFlagMipMapCount = 0x20000,
                        kFlagLinearSize = 0x80000, kFlagDepth = 0x800000;
constexpr std::uint32_t kPixelAlphaPixels = 0x1, kPixelFourCc = 0x4, kPixelRgb = 0x40;
constexpr std::uint32_t kCapsTexture = 0x1000;
constexpr std::uint32_t kCaps2CubeMap = 0x200, kCaps2Volume = 0x200000;
constexpr std::uint32_t kDimensionTexture1d = 2, kDimensionTexture2d = 3, kDimensionTexture3d = 4;
constexpr std::uint32_t kMiscTextureCube = 0x4;

// The DXGI formats written.
constexpr std::uint32_t kDxgiBc7Unorm = 98, kDxgiBc5Unorm = 83;

// Where each of R, G, B, A sits in a 32-bit uncompressed pixel: its byte.
struct ByteOrder {
  std::array<int, 4> byte;  // R, G, B, A; -1 for A: no alpha, 255
};
constexpr ByteOrder kRgbaOrder{{0, 1, 2, 3}};
constexpr ByteOrder kBgraOrder{{2, 1, 0, 3}};

// The format of the top level, or why it is refused.
struct Format {
  DdsStatus status = DdsStatus::Ok;
  DdsFormat format = DdsFormat::Uncompressed;
  ByteOrder order{};  // Uncompressed only
};

std::optional<DdsFormat> DxgiFormat(std::uint32_t dxgi) {
  switch (dxgi) {
    case 98: case 99: return DdsFormat::Bc7;        // BC7 UNORM, UNORM_SRGB
    case 77: case 78: return DdsFormat::Bc3;        // BC3 UNORM, UNORM_SRGB
    case 83: return DdsFormat::Bc5;                 // BC5 UNORM
    case 71: case 72: return DdsFormat::Bc1;        // BC1 UNORM, UNORM_SRGB
    case 73: case 74: case 75: return DdsFormat::Bc2;  // BC2 TYPELESS, UNORM, UNORM_SRGB
    case 28: case 29: case 87: case 91: return DdsFormat::Uncompressed;
    default: return std::nullopt;
  }
}

// A legacy uncompressed pixel format: 32 bits, each of red, green, blue (and
// alpha, when the alpha flag is set) one whole byte, no two the same.
std::optional<ByteOrder> MaskOrder(const std::uint8_t* pixel_format) {
  const std::uint32_t flags = U32(pixel_format + 4);
  if (U32(pixel_format + 12) != 32) return std::nullopt;
  const bool alpha = (flags & kPixelAlphaPixels) != 0;
  ByteOrder order{{-1, -1, -1, -1}};
  unsigned used = 0;
  for (int channel = 0; channel < (alpha ? 4 : 3); ++channel) {
    const std::uint32_t mask = U32(pixel_format + 16 + 4 * channel);
    for (int byte = 0; byte < 4; ++byte) {
      if (mask == 0xFFu << (8 * byte) && !(used & (1u << byte))) {
        order.byte[static_cast<std::size_t>(channel)] = byte;
        used |= 1u << byte;
      }
    }
    if (order.byte[static_cast<std::size_t>(channel)] < 0) return std::nullopt;
  }
  return order;
}

Format LegacyFormat(const std::uint8_t* pixel_format) {
  const std::uint32_t flags = U32(pixel_format + 4);
  if (flags & kPixelFourCc) {
    switch (U32(pixel_format + 8)) {
      case DdsFourCc("DXT5"): return {DdsStatus::Ok, DdsFormat::Bc3};
      case DdsFourCc("ATI2"):
      case DdsFourCc("BC5U"): return {DdsStatus::Ok, DdsFormat::Bc5};
      case DdsFourCc("DXT1"): return {DdsStatus::Ok, DdsFormat::Bc1};
      case DdsFourCc("DXT3"): return {DdsStatus::Ok, DdsFormat::Bc2};
      case DdsFourCc("BC5S"): return {DdsStatus::SignedFormat};
      default: return {DdsStatus::UnknownFormat};
    }
  }
  if (flags & kPixelRgb) {
    if (const auto order = MaskOrder(pixel_format)) {
      return {DdsStatus::Ok, DdsFormat::Uncompressed, *order};
    }
  }
  return {DdsStatus::UnknownFormat};
}

std::size_t BlockBytesOf(DdsFormat format) {
  return format == DdsFormat::Bc1 ? kBc1BlockBytes : kBlockBytes;
}

BlockCodec CodecOf(DdsFormat format) {
  switch (format) {
    case DdsFormat::Bc7: return {kBlockBytes, DecodeBc7Row, DecodeBc7Block};
    case DdsFormat::Bc3: return {kBlockBytes, DecodeBc3Row, DecodeBc3Block};
    case DdsFormat::Bc5: return {kBlockBytes, DecodeBc5Row, DecodeBc5Block};
    case DdsFormat::Bc1: return {kBc1BlockBytes, DecodeBc1Row, DecodeBc1Block};
    case DdsFormat::Bc2:
    case DdsFormat::Uncompressed: break;  // Uncompressed has no blocks
  }
  return {kBlockBytes, DecodeBc2Row, DecodeBc2Block};
}

ImageEncoding KeptEncoding(DdsFormat format) {
  switch (format) {
    case DdsFormat::Bc7: return ImageEncoding::Bc7;
    case DdsFormat::Bc3: return ImageEncoding::Bc3;
    case DdsFormat::Bc5: return ImageEncoding::Bc5;
    default: return ImageEncoding::Raw32;
  }
}

std::size_t TileCount(std::int32_t width, std::int32_t height) {
  return ((static_cast<std::size_t>(width) + 3) / 4) * ((static_cast<std::size_t>(height) + 3) / 4);
}

// The 128 bytes of magic and DDS_HEADER common to every file written, with
// the pixel format's flags left for the caller.
std::vector<std::uint8_t> HeaderBytes(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t size_flag, std::uint32_t pitch_or_linear_size,
                                      std::size_t total) {
  std::vector<std::uint8_t> out(total, 0);
  std::uint8_t* p = out.data();
  Put32(p, DdsFourCc("DDS "));
  Put32(p + 4, kHeaderSize);
  Put32(p + 8, kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat | kFlagMipMapCount | size_flag);
  Put32(p + 12, height);
  Put32(p + 16, width);
  Put32(p + 20, pitch_or_linear_size);
  Put32(p + 28, 1);  // one level
  Put32(p + 76, kPixelFormatSize);
  Put32(p + 108, kCapsTexture);
  return out;
}

}  // namespace

std::string_view DdsStatusText(DdsStatus status) {
  switch (status) {
    case DdsStatus::Ok: return "ok";
    case DdsStatus::NotDds: return "not a DDS file";
    case DdsStatus::BadHeader: return "the DDS header is malformed";
    case DdsStatus::TruncatedDx10Header: return "the DDS file ends inside its DX10 header";
    case DdsStatus::SignedFormat: return "signed BC5 (BC5_SNORM) cannot be stored: the records hold unsigned values";
    case DdsStatus::CubeMap: return "a cube map: only a single 2D picture can be stored";
    case DdsStatus::TextureArray: return "a texture array: only a single 2D picture can be stored";
    case DdsStatus::VolumeTexture: return "a volume texture: only a single 2D picture can be stored";
    case DdsStatus::UnknownFormat:
      return "the DDS pixel format is not one of BC7, BC3, BC5, BC1, BC2 or uncompressed 32-bit";
    case DdsStatus::NoPixels: return "the picture has no pixels (width or height is 0)";
    case DdsStatus::ImageTooLarge: return "the picture is too large";
    case DdsStatus::SizeMismatch: return "the DDS header's pitch or linear size disagrees with the picture";
    case DdsStatus::TruncatedData: return "the DDS pixel data is shorter than the picture needs";
  }
  return "unknown status";
}

std::string_view DdsFormatName(DdsFormat format) {
  switch (format) {
    case DdsFormat::Bc7: return "BC7";
    case DdsFormat::Bc3: return "BC3";
    case DdsFormat::Bc5: return "BC5";
    case DdsFormat::Bc1: return "BC1";
    case DdsFormat::Bc2: return "BC2";
    case DdsFormat::Uncompressed: break;
  }
  return "uncompressed 32-bit";
}

Result<DdsPicture, DdsStatus> ReadDds(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  Result<DdsPicture, DdsStatus> result;
  const auto fail = [&](DdsStatus status) {
    result.status = status;
    return result;
  };
  if (bytes.size() < kLegacyDataOffset || U32(bytes.data()) != DdsFourCc("DDS ")) {
    return fail(DdsStatus::NotDds);
  }
  const std::uint8_t* header = bytes.data();
  const std::uint8_t* pixel_format = header + 76;
  if (U32(header + 4) != kHeaderSize || U32(pixel_format) != kPixelFormatSize) {
    return fail(DdsStatus::BadHeader);
  }
  const std::uint32_t flags = U32(header + 8);
  const std::uint32_t caps2 = U32(header + 112);
  if (caps2 & kCaps2CubeMap) return fail(DdsStatus::CubeMap);
  if ((caps2 & kCaps2Volume) || ((flags & kFlagDepth) && U32(header + 24) > 1)) {
    return fail(DdsStatus::VolumeTexture);
  }

  Format format;
  std::size_t data_offset = kLegacyDataOffset;
  if ((U32(pixel_format + 4) & kPixelFourCc) && U32(pixel_format + 8) == DdsFourCc("DX10")) {
    if (bytes.size() < kLegacyDataOffset + kDx10HeaderSize) return fail(DdsStatus::TruncatedDx10Header);
    const std::uint8_t* dx10 = header + kLegacyDataOffset;
    data_offset += kDx10HeaderSize;
    const std::uint32_t dimension = U32(dx10 + 4);
    if (dimension == kDimensionTexture3d) return fail(DdsStatus::VolumeTexture);
    if (dimension != kDimensionTexture2d && dimension != kDimensionTexture1d) {
      return fail(DdsStatus::BadHeader);
    }
    if (U32(dx10 + 8) & kMiscTextureCube) return fail(DdsStatus::CubeMap);
    if (U32(dx10 + 12) != 1) return fail(DdsStatus::TextureArray);
    const std::uint32_t dxgi = U32(dx10);
    if (dxgi == 84) return fail(DdsStatus::SignedFormat);  // BC5_SNORM
    const std::optional<DdsFormat> known = DxgiFormat(dxgi);
    if (!known) return fail(DdsStatus::UnknownFormat);
    format.format = *known;
    format.order = dxgi == 87 || dxgi == 91 ? kBgraOrder : kRgbaOrder;
  } else {
    format = LegacyFormat(pixel_format);
    if (format.status != DdsStatus::Ok) return fail(format.status);
  }

  const std::uint32_t height = U32(header + 12), width = U32(header + 16);
  if (width == 0 || height == 0) return fail(DdsStatus::NoPixels);
  if (width > static_cast<std::uint32_t>(kMaxDimension) || height > static_cast<std::uint32_t>(kMaxDimension) ||
      CheckImageSize(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), limits) !=
          DatStatus::Ok) {
    return fail(DdsStatus::ImageTooLarge);
  }
  DdsPicture& picture = result.value;
  picture.width = static_cast<std::int32_t>(width);
  picture.height = static_cast<std::int32_t>(height);
  picture.format = format.format;
  picture.encoding = KeptEncoding(format.format);

  // Sizes of at most 2^15 x 2^15 x 4 bytes: no overflow below. A pitch or
  // linear size of 0 is taken as not given, as several writers leave it.
  const std::uint32_t pitch_or_linear_size = U32(header + 20);
  const bool blocks = format.format != DdsFormat::Uncompressed;
  const std::size_t level_bytes = blocks ? TileCount(picture.width, picture.height) * BlockBytesOf(format.format)
                                         : std::size_t{width} * height * 4;
  if (pitch_or_linear_size != 0) {
    if (blocks && (flags & kFlagLinearSize) && pitch_or_linear_size != level_bytes) {
      return fail(DdsStatus::SizeMismatch);
    }
    if (!blocks && (flags & kFlagPitch) && pitch_or_linear_size != std::size_t{width} * 4) {
      return fail(DdsStatus::SizeMismatch);
    }
  }
  if (bytes.size() - data_offset < level_bytes) return fail(DdsStatus::TruncatedData);
  const std::span<const std::uint8_t> level = bytes.subspan(data_offset, level_bytes);

  if (picture.encoding != ImageEncoding::Raw32) {
    picture.blocks.assign(level.begin(), level.end());
  } else {
    picture.rgba.width = picture.width;
    picture.rgba.height = picture.height;
    if (blocks) {
      // The level's length was checked against its tiles above.
      DecodeBlockPicture(level, CodecOf(format.format), picture.rgba);
    } else {
      picture.rgba.pixels.resize(level_bytes);
      std::uint8_t* out = picture.rgba.pixels.data();
      for (std::size_t at = 0; at < level_bytes; at += 4, out += 4) {
        for (std::size_t channel = 0; channel < 4; ++channel) {
          const int byte = format.order.byte[channel];
          out[channel] = byte < 0 ? 255 : level[at + static_cast<std::size_t>(byte)];
        }
      }
    }
  }
  return result;
}

RgbaImage DdsPixels(const DdsPicture& picture) {
  if (picture.encoding == ImageEncoding::Raw32) return picture.rgba;
  RgbaImage rgba;
  rgba.width = picture.width;
  rgba.height = picture.height;
  // ReadDds made blocks exactly the tiles of width x height.
  if (DecodeBlockPicture(picture.blocks, CodecOf(picture.format), rgba) != DatStatus::Ok) return {};
  return rgba;
}

std::vector<std::uint8_t> EncodeDdsBlocks(ImageEncoding encoding, std::int32_t width,
                                          std::int32_t height,
                                          std::span<const std::uint8_t> blocks) {
  if (width <= 0 || height <= 0 || blocks.size() != TileCount(width, height) * kBlockBytes) return {};
  const bool dx10 = encoding == ImageEncoding::Bc7 || encoding == ImageEncoding::Bc5;
  if (!dx10 && encoding != ImageEncoding::Bc3) return {};
  const std::size_t data_offset = kLegacyDataOffset + (dx10 ? kDx10HeaderSize : 0);
  std::vector<std::uint8_t> out =
      HeaderBytes(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), kFlagLinearSize,
                  static_cast<std::uint32_t>(blocks.size()), data_offset + blocks.size());
  std::uint8_t* p = out.data();
  Put32(p + 80, kPixelFourCc);
  if (dx10) {
    // BC5 goes in a DX10 header rather than as "ATI2": BC5_UNORM says which
    // of red and green comes first and that the values are unsigned, where
    // some old tools read "ATI2" with the channels swapped. Pillow, texconv
    // and GIMP read both.
    Put32(p + 84, DdsFourCc("DX10"));
    Put32(p + 128, encoding == ImageEncoding::Bc7 ? kDxgiBc7Unorm : kDxgiBc5Unorm);
    Put32(p + 132, kDimensionTexture2d);
    Put32(p + 140, 1);  // array size
  } else {
    Put32(p + 84, DdsFourCc("DXT5"));
  }
  std::memcpy(p + data_offset, blocks.data(), blocks.size());
  return out;
}

std::vector<std::uint8_t> EncodeDds32(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return {};
  }
  const auto pitch = static_cast<std::uint32_t>(image.width) * 4;
  std::vector<std::uint8_t> out =
      HeaderBytes(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height), kFlagPitch,
                  pitch, kLegacyDataOffset + image.pixels.size());
  std::uint8_t* p = out.data();
  Put32(p + 80, kPixelRgb | kPixelAlphaPixels);
  Put32(p + 88, 32);
  Put32(p + 92, 0x00FF0000);   // red
  Put32(p + 96, 0x0000FF00);   // green
  Put32(p + 100, 0x000000FF);  // blue
  Put32(p + 104, 0xFF000000);  // alpha
  std::uint8_t* bgra = p + kLegacyDataOffset;
  for (std::size_t at = 0; at < image.pixels.size(); at += 4) {
    bgra[at] = image.pixels[at + 2];
    bgra[at + 1] = image.pixels[at + 1];
    bgra[at + 2] = image.pixels[at];
    bgra[at + 3] = image.pixels[at + 3];
  }
  return out;
}

}  // namespace datfile
