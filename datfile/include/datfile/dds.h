// DDS files (DirectDraw Surface), the texture files of today's modding
// tools, in and out: a bounded reader of a file held in memory and a writer.
//
// Read: the top level (mip 0) of a 2D texture in one of
//   BC7   DX10 98 (BC7_UNORM), 99 (BC7_UNORM_SRGB)
//   BC3   "DXT5", DX10 77, 78
//   BC5   "ATI2", "BC5U", DX10 83
//   BC1   "DXT1", DX10 71, 72
//   BC2   "DXT3", DX10 73, 74, 75
//   32-bit uncompressed: RGB masks of whole bytes in any order (alpha mask
//         or none, then alpha 255), DX10 28, 29 (R8G8B8A8), 87, 91 (B8G8R8A8)
// sRGB variants read as their UNORM twins: the game draws both alike, so the
// blocks or bytes are the same picture to it. BC7, BC3 and BC5 keep their
// blocks byte for byte; BC1, BC2 and the uncompressed formats become straight
// RGBA. Further mip levels and bytes after the top level are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "datfile/limits.h"
#include "datfile/rgba.h"
#include "datfile/status.h"

namespace datfile {

enum class DdsStatus {
  Ok,
  NotDds,              // shorter than magic + header, or no "DDS " magic
  BadHeader,           // header size not 124, pixel format size not 32, or an unknown DX10 dimension
  TruncatedDx10Header, // "DX10" FourCC, but the 20-byte second header is cut short
  SignedFormat,        // signed BC5 ("BC5S", DX10 84): the records hold unsigned values
  CubeMap,             // six faces (DDSCAPS2_CUBEMAP, or the DX10 cube flag)
  TextureArray,        // DX10 array size other than 1
  VolumeTexture,       // depth above 1, DDSCAPS2_VOLUME, or a DX10 3D texture
  UnknownFormat,       // a FourCC, DXGI format or pixel layout not listed above
  NoPixels,            // width or height 0
  ImageTooLarge,       // a side above kMaxDimension, or more pixels than the limits allow
  SizeMismatch,        // the header's pitch or linear size disagrees with the format and size
  TruncatedData,       // fewer bytes than the top level needs
};

// A short English description, for messages of the command-line tool.
std::string_view DdsStatusText(DdsStatus status);

// A FourCC ("DDS ", "DXT5", "DX10"...) as the little-endian number the
// header stores.
constexpr std::uint32_t DdsFourCc(const char (&text)[5]) {
  return static_cast<std::uint8_t>(text[0]) | (std::uint32_t{static_cast<std::uint8_t>(text[1])} << 8) |
         (std::uint32_t{static_cast<std::uint8_t>(text[2])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(text[3])} << 24);
}

// What a DDS file holds, by the formats above.
enum class DdsFormat { Bc7, Bc3, Bc5, Bc1, Bc2, Uncompressed };

// "BC7", "BC3", "BC5", "BC1", "BC2" or "uncompressed 32-bit".
std::string_view DdsFormatName(DdsFormat format);

struct DdsPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  DdsFormat format = DdsFormat::Uncompressed;
  // Bc7, Bc3 or Bc5 when the file holds those blocks: `blocks` then holds
  // ceil(width / 4) x ceil(height / 4) of them as the file stores them, and
  // `rgba` is empty. Raw32 otherwise: `rgba` holds the picture.
  ImageEncoding encoding = ImageEncoding::Raw32;
  std::vector<std::uint8_t> blocks;
  RgbaImage rgba;
};

// Reads the top level of a DDS file. Every size is checked against the data
// and the limits before anything is allocated; nothing is read outside bytes.
Result<DdsPicture, DdsStatus> ReadDds(std::span<const std::uint8_t> bytes,
                                      const DecodeLimits& limits = {});

// The picture as straight RGBA: `rgba` as read, or the blocks decoded.
RgbaImage DdsPixels(const DdsPicture& picture);

// A DDS file of one level holding blocks byte for byte: BC7 with a DX10
// header (BC7_UNORM), BC3 as "DXT5", BC5 with a DX10 header (BC5_UNORM).
// blocks holds exactly ceil(width / 4) x ceil(height / 4) blocks; an empty
// vector for any other encoding or count, or a size of 0.
std::vector<std::uint8_t> EncodeDdsBlocks(ImageEncoding encoding, std::int32_t width,
                                          std::int32_t height,
                                          std::span<const std::uint8_t> blocks);

// A DDS file of one level holding the picture as uncompressed 32-bit B, G,
// R, A bytes (legacy masks with alpha, the layout every reader knows); an
// empty vector for a picture without pixels.
std::vector<std::uint8_t> EncodeDds32(const RgbaImage& image);

}  // namespace datfile
