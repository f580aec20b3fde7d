/*
 * Checks the DDS reader and writer and the BC1, BC2 and BC3 block decoders on files assembled in
 * memory. A DdsSpec describes a header, Build turns it into bytes, and ReadDds must keep BC7, BC3
 * and BC5 blocks as they are, decode BC1, BC2 and 32-bit pixels to RGBA, or refuse with an exact
 * DdsStatus. Pixel data comes mostly from Counting, whose pattern makes shifted or swapped bytes
 * visible. The encoder tests go the other way, checking header fields at fixed offsets before
 * reading the file back.
 */
#include "datfile/dds.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "datfile/block_decode.h"

namespace datfile {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes little-endian, as DDS stores its fields, whatever the byte order of the host: 0x1007
// becomes 07 10 00 00. The caller must have made the buffer large enough, since nothing is
// appended.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  // The bytes are promoted to int before shifting. The top one is widened to unsigned first,
  // because a value of 0x80 or more shifted by 24 would not fit in a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// A DDS file built field by field, to reach every branch of the reader with
// headers other writers make. Defaults: a 2D texture with no size field set.
struct DdsSpec {
  std::uint32_t width = 8, height = 4;
  std::uint32_t flags = 0x1007;  // caps, height, width, pixel format
  std::uint32_t pitch = 0, depth = 0;
  std::uint32_t pixel_flags = 0x4;  // FourCC
  std::uint32_t four_cc = DdsFourCc("DXT5");
  std::uint32_t bit_count = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  std::uint32_t caps2 = 0;
  std::uint32_t header_size = 124, pixel_format_size = 32;
  // The DX10 header, written when four_cc is "DX10".
  std::uint32_t dxgi = 98, dimension = 3, misc = 0, array_size = 1;
  Bytes data;
};

// Offsets count from the start of the file, so they are four higher than within the header, which
// follows the magic. The buffer starts zeroed, and fields without a member in DdsSpec stay zero,
// among them the mip count at 28. The DX10 header adds 20 bytes after byte 128, and the pixel data
// follows whichever header came last.
Bytes Build(const DdsSpec& s) {
  const bool dx10 = s.four_cc == DdsFourCc("DX10");
  Bytes b(128 + (dx10 ? 20 : 0), 0);
  Put32(b, 0, DdsFourCc("DDS "));
  Put32(b, 4, s.header_size);
  Put32(b, 8, s.flags);
  Put32(b, 12, s.height);
  Put32(b, 16, s.width);
  Put32(b, 20, s.pitch);
  Put32(b, 24, s.depth);
  Put32(b, 76, s.pixel_format_size);
  Put32(b, 80, s.pixel_flags);
  Put32(b, 84, s.four_cc);
  Put32(b, 88, s.bit_count);
  for (int k = 0; k < 4; ++k) Put32(b, 92 + 4 * static_cast<std::size_t>(k), s.masks[k]);
  Put32(b, 108, 0x1000);
  Put32(b, 112, s.caps2);
  if (dx10) {
    Put32(b, 128, s.dxgi);
    Put32(b, 132, s.dimension);
    Put32(b, 136, s.misc);
    Put32(b, 140, s.array_size);
  }
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

// Steps of 7 modulo 256 give 1, 8, 15, 22 and so on, and because 7 is odd no value repeats within
// 256 bytes. A block read from the wrong offset therefore cannot match by chance, as it could with
// constant data.
Bytes Counting(std::size_t size, std::uint8_t start = 1) {
  Bytes bytes(size);
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(start + 7 * k);
  return bytes;
}

// The array reference accepts only a literal of four characters plus the terminator, so a code of
// the wrong length does not compile.
DdsSpec Legacy(const char (&four_cc)[5], std::size_t data_bytes) {
  DdsSpec s;
  s.four_cc = DdsFourCc(four_cc);
  s.data = Counting(data_bytes);
  return s;
}
DdsSpec Dx10(std::uint32_t dxgi, std::size_t data_bytes) {
  DdsSpec s;
  s.four_cc = DdsFourCc("DX10");
  s.dxgi = dxgi;
  s.data = Counting(data_bytes);
  return s;
}
// Describes 32-bit pixels: 0x40 marks RGB masks and 0x1 says that the alpha mask counts. The
// FourCC is cleared along with its flag, and the 128 bytes of data cover 8 x 4 pixels of four
// bytes.
DdsSpec Masks(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a, bool alpha) {
  DdsSpec s;
  s.pixel_flags = 0x40 | (alpha ? 0x1 : 0);
  s.four_cc = 0;
  s.bit_count = 32;
  s.masks[0] = r;
  s.masks[1] = g;
  s.masks[2] = b;
  s.masks[3] = a;
  s.data = Counting(8 * 4 * 4);
  return s;
}

// An 8 x 4 picture: two tiles, 32 bytes of BC7, BC3, BC5 or BC2, 16 of BC1.
struct KeptCase {
  const char* name;
  DdsSpec spec;
  ImageEncoding encoding;
  DdsFormat format;
};

TEST(ReadDds, KeepsTheBlocksOfBc7Bc3AndBc5) {
  const std::vector<KeptCase> cases = {
      {"DX10 BC7_UNORM", Dx10(98, 32), ImageEncoding::Bc7, DdsFormat::Bc7},
      {"DX10 BC7_UNORM_SRGB", Dx10(99, 32), ImageEncoding::Bc7, DdsFormat::Bc7},
      {"DXT5", Legacy("DXT5", 32), ImageEncoding::Bc3, DdsFormat::Bc3},
      {"DX10 BC3_UNORM", Dx10(77, 32), ImageEncoding::Bc3, DdsFormat::Bc3},
      {"DX10 BC3_UNORM_SRGB", Dx10(78, 32), ImageEncoding::Bc3, DdsFormat::Bc3},
      {"ATI2", Legacy("ATI2", 32), ImageEncoding::Bc5, DdsFormat::Bc5},
      {"BC5U", Legacy("BC5U", 32), ImageEncoding::Bc5, DdsFormat::Bc5},
      {"DX10 BC5_UNORM", Dx10(83, 32), ImageEncoding::Bc5, DdsFormat::Bc5},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Mip levels after the top one are ignored.
    DdsSpec spec = c.spec;
    // The extra 16 bytes stand where a smaller level would begin. The result must still be the
    // first 32 bytes alone, two tiles of 16, so trailing data is neither an error nor part of the
    // picture.
    spec.data.resize(spec.data.size() + 16, 0xEE);
    const auto read = ReadDds(Build(spec));
    ASSERT_EQ(read.status, DdsStatus::Ok) << DdsStatusText(read.status);
    EXPECT_EQ(read.value.width, 8);
    EXPECT_EQ(read.value.height, 4);
    EXPECT_EQ(read.value.encoding, c.encoding);
    EXPECT_EQ(read.value.format, c.format);
    EXPECT_EQ(read.value.blocks, Counting(32));
    EXPECT_TRUE(read.value.rgba.pixels.empty());
  }
}

using Pixel = std::array<std::uint8_t, 4>;

// The coordinates are not checked, so callers first assert the size of the pixel buffer. For an
// 8-pixel-wide image, (2, 3) starts at byte (3 * 8 + 2) * 4 = 104.
Pixel PixelAt(const RgbaImage& image, int x, int y) {
  const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

// BC1: red 0xF800 and blue 0x001F, pixels taking indices 0, 1, 2, 3 along each row.
Bytes Bc1Block(std::uint16_t c0, std::uint16_t c1) {
  return {static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8), static_cast<std::uint8_t>(c1),
          static_cast<std::uint8_t>(c1 >> 8), 0xE4, 0xE4, 0xE4, 0xE4};
}

TEST(DecodeBc1Block, FourColoursWhenC0IsLargerElseThreeAndTransparentBlack) {
  std::uint8_t rgba[64];
  DecodeBc1Block(Bc1Block(0xF800, 0x001F).data(), rgba);
  // Index 2 is two thirds of the first endpoint and one third of the second, so red and blue give
  // 170 and 85; index 3 is the reverse.
  const std::vector<Pixel> four = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
  for (int p = 0; p < 16; ++p) {
    EXPECT_EQ((Pixel{rgba[4 * p], rgba[4 * p + 1], rgba[4 * p + 2], rgba[4 * p + 3]}), four[p % 4]) << p;
  }
  DecodeBc1Block(Bc1Block(0x001F, 0xF800).data(), rgba);
  // With the smaller endpoint first, index 2 is the plain average, 255 / 2 cut to 127, and index 3
  // has zero alpha as well as zero colour.
  const std::vector<Pixel> three = {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}};
  for (int p = 0; p < 16; ++p) {
    EXPECT_EQ((Pixel{rgba[4 * p], rgba[4 * p + 1], rgba[4 * p + 2], rgba[4 * p + 3]}), three[p % 4]) << p;
  }
  // Equal endpoints are the three-colour mode too.
  DecodeBc1Block(Bc1Block(0x07E0, 0x07E0).data(), rgba);
  EXPECT_EQ((Pixel{rgba[12], rgba[13], rgba[14], rgba[15]}), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ((Pixel{rgba[8], rgba[9], rgba[10], rgba[11]}), (Pixel{0, 255, 0, 255}));
}

TEST(DecodeBc2Block, ExplicitAlphaAndFourColoursWhateverTheEndpointOrder) {
  // Each pixel has four bits of alpha, low half of the byte first, so 0x10 holds 0 for pixel 0 and
  // 1 for pixel 1. Multiplying by 17 spreads 0 to 15 over 0 to 255.
  Bytes block = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};  // pixel k: alpha k
  // The endpoints are blue then red, the order that would switch BC1 to three colours and give
  // (127, 0, 127). BC2 has its own alpha and keeps four colours, so index 2 is (85, 0, 170).
  const Bytes colour = {0x1F, 0x00, 0x00, 0xF8, 0xAA, 0xAA, 0xAA, 0xAA};  // c0 < c1, index 2
  block.insert(block.end(), colour.begin(), colour.end());
  std::uint8_t rgba[64];
  DecodeBc2Block(block.data(), rgba);
  for (int p = 0; p < 16; ++p) {
    EXPECT_EQ((Pixel{rgba[4 * p], rgba[4 * p + 1], rgba[4 * p + 2], rgba[4 * p + 3]}),
              (Pixel{85, 0, 170, static_cast<std::uint8_t>(17 * p)}))
        << p;
  }
}

TEST(ReadDds, DecodesBc1AndBc2ToRgba) {
  // The left tile uses the four-colour mode and the right one the three-colour mode, so the pixels
  // checked below show both the tile order and a mode chosen separately for each block.
  Bytes bc1 = Bc1Block(0xF800, 0x001F);
  const Bytes second = Bc1Block(0x001F, 0xF800);
  bc1.insert(bc1.end(), second.begin(), second.end());
  for (const DdsSpec& spec : {Legacy("DXT1", 0), Dx10(71, 0), Dx10(72, 0)}) {
    DdsSpec s = spec;
    s.data = bc1;
    const auto read = ReadDds(Build(s));
    ASSERT_EQ(read.status, DdsStatus::Ok) << DdsStatusText(read.status);
    EXPECT_EQ(read.value.format, DdsFormat::Bc1);
    EXPECT_EQ(read.value.encoding, ImageEncoding::Raw32);
    EXPECT_TRUE(read.value.blocks.empty());
    ASSERT_EQ(read.value.rgba.pixels.size(), 8u * 4 * 4);
    EXPECT_EQ(PixelAt(read.value.rgba, 2, 3), (Pixel{170, 0, 85, 255}));
    EXPECT_EQ(PixelAt(read.value.rgba, 7, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(PixelAt(read.value.rgba, 6, 1), (Pixel{127, 0, 127, 255}));
  }
  for (const DdsSpec& spec : {Legacy("DXT3", 32), Dx10(73, 32), Dx10(74, 32), Dx10(75, 32)}) {
    const auto read = ReadDds(Build(spec));
    ASSERT_EQ(read.status, DdsStatus::Ok) << DdsStatusText(read.status);
    EXPECT_EQ(read.value.format, DdsFormat::Bc2);
    std::uint8_t tile[64];
    // Pixel (5, 2) lies in the second tile, whose block starts at byte 16, at column 1 and row 2.
    // That is pixel 9 of the tile, hence bytes 36 to 39.
    DecodeBc2Block(spec.data.data() + 16, tile);
    EXPECT_EQ(PixelAt(read.value.rgba, 5, 2), (Pixel{tile[36], tile[37], tile[38], tile[39]}));
  }
}

TEST(ReadDds, ConvertsUncompressedToStraightRgba) {
  struct Case {
    const char* name;
    DdsSpec spec;
    // A mask names a byte by its position in the little-endian word: 0xFF0000 is byte 2 and 0xFF
    // is byte 0. Without an alpha mask the fourth byte of the file is ignored and the result is
    // opaque.
    std::array<int, 4> byte;  // of R, G, B, A in each file pixel; -1: 255
  };
  const std::vector<Case> cases = {
      {"B8G8R8A8 masks", Masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000, true), {2, 1, 0, 3}},
      {"R8G8B8A8 masks", Masks(0xFF, 0xFF00, 0xFF0000, 0xFF000000, true), {0, 1, 2, 3}},
      {"A8B8G8R8 odd order", Masks(0xFF000000, 0xFF0000, 0xFF00, 0xFF, true), {3, 2, 1, 0}},
      {"X8R8G8B8, no alpha", Masks(0xFF0000, 0xFF00, 0xFF, 0, false), {2, 1, 0, -1}},
      {"DX10 R8G8B8A8_UNORM", Dx10(28, 128), {0, 1, 2, 3}},
      {"DX10 R8G8B8A8_UNORM_SRGB", Dx10(29, 128), {0, 1, 2, 3}},
      {"DX10 B8G8R8A8_UNORM", Dx10(87, 128), {2, 1, 0, 3}},
      {"DX10 B8G8R8A8_UNORM_SRGB", Dx10(91, 128), {2, 1, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdsSpec spec = c.spec;
    spec.flags |= 0x8;  // the pitch, given right
    // One row is 8 * 4 = 32 bytes. With its flag set, a pitch that agrees with the picture must be
    // accepted; the refusal cases cover one that does not.
    spec.pitch = 32;
    const auto read = ReadDds(Build(spec));
    ASSERT_EQ(read.status, DdsStatus::Ok) << DdsStatusText(read.status);
    EXPECT_EQ(read.value.format, DdsFormat::Uncompressed);
    ASSERT_EQ(read.value.rgba.pixels.size(), 128u);
    for (std::size_t p = 0; p < 32; ++p) {
      for (std::size_t channel = 0; channel < 4; ++channel) {
        const int byte = c.byte[channel];
        ASSERT_EQ(read.value.rgba.pixels[4 * p + channel], byte < 0 ? 255 : spec.data[4 * p + static_cast<std::size_t>(byte)])
            << "pixel " << p << " channel " << channel;
      }
    }
  }
}

struct RefusedCase {
  const char* name;
  Bytes file;
  DdsStatus status;
};

// Takes its own copy, so the full file can be reused for other cases. The size must not exceed the
// length of the file, or resize would pad with zeros instead of cutting.
Bytes Prefix(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Changes a copy in passing, so a case can stay one expression. Only lambdas without captures
// convert to the plain function pointer.
DdsSpec With(DdsSpec spec, void (*change)(DdsSpec&)) {
  change(spec);
  return spec;
}

TEST(ReadDds, RefusesWhatCannotBeStored) {
  const Bytes good = Build(Legacy("DXT5", 32));
  Bytes bad_magic = good;
  bad_magic[3] = 'X';
  // Each file should have a single reason for refusal, because the exact status is compared. The
  // cube, array and volume cases therefore carry more than enough data for one picture and cannot
  // fail as truncated first. Size limits are judged before the data length: 20000 x 20000 over 32
  // bytes is too large, while 16384 x 16384 passes the limits and is refused as truncated.
  const std::vector<RefusedCase> cases = {
      {"empty", {}, DdsStatus::NotDds},
      {"shorter than the header", Prefix(good, 127), DdsStatus::NotDds},
      {"bad magic", bad_magic, DdsStatus::NotDds},
      {"header size 123", Build(With(Legacy("DXT5", 32), [](DdsSpec& s) { s.header_size = 123; })), DdsStatus::BadHeader},
      {"pixel format size 24", Build(With(Legacy("DXT5", 32), [](DdsSpec& s) { s.pixel_format_size = 24; })), DdsStatus::BadHeader},
      {"DX10 header cut short", Prefix(Build(Dx10(98, 32)), 140), DdsStatus::TruncatedDx10Header},
      {"BC5S", Build(Legacy("BC5S", 32)), DdsStatus::SignedFormat},
      {"DX10 BC5_SNORM", Build(Dx10(84, 32)), DdsStatus::SignedFormat},
      {"cube map", Build(With(Legacy("DXT5", 32 * 6), [](DdsSpec& s) { s.caps2 = 0x200 | 0xFC00; })), DdsStatus::CubeMap},
      {"DX10 cube", Build(With(Dx10(98, 32 * 6), [](DdsSpec& s) { s.misc = 0x4; })), DdsStatus::CubeMap},
      {"array of 2", Build(With(Dx10(98, 64), [](DdsSpec& s) { s.array_size = 2; })), DdsStatus::TextureArray},
      {"array of 0", Build(With(Dx10(98, 64), [](DdsSpec& s) { s.array_size = 0; })), DdsStatus::TextureArray},
      {"volume caps", Build(With(Legacy("DXT5", 64), [](DdsSpec& s) { s.caps2 = 0x200000; })), DdsStatus::VolumeTexture},
      {"depth 2", Build(With(Legacy("DXT5", 64), [](DdsSpec& s) { s.flags |= 0x800000; s.depth = 2; })), DdsStatus::VolumeTexture},
      {"DX10 3D", Build(With(Dx10(98, 64), [](DdsSpec& s) { s.dimension = 4; })), DdsStatus::VolumeTexture},
      {"DX10 dimension 9", Build(With(Dx10(98, 64), [](DdsSpec& s) { s.dimension = 9; })), DdsStatus::BadHeader},
      {"DXT2 (premultiplied)", Build(Legacy("DXT2", 32)), DdsStatus::UnknownFormat},
      {"ATI1 (BC4)", Build(Legacy("ATI1", 16)), DdsStatus::UnknownFormat},
      {"DX10 BC6H", Build(Dx10(95, 32)), DdsStatus::UnknownFormat},
      {"DX10 BC7_TYPELESS", Build(Dx10(97, 32)), DdsStatus::UnknownFormat},
      {"24-bit RGB", Build(With(Masks(0xFF0000, 0xFF00, 0xFF, 0, false), [](DdsSpec& s) { s.bit_count = 24; })), DdsStatus::UnknownFormat},
      {"5:6:5 masks", Build(Masks(0xF800, 0x7E0, 0x1F, 0, false)), DdsStatus::UnknownFormat},
      {"two channels in one byte", Build(Masks(0xFF, 0xFF, 0xFF00, 0xFF000000, true)), DdsStatus::UnknownFormat},
      {"no format flags", Build(With(Legacy("DXT5", 32), [](DdsSpec& s) { s.pixel_flags = 0; })), DdsStatus::UnknownFormat},
      {"width 0", Build(With(Legacy("DXT5", 32), [](DdsSpec& s) { s.width = 0; })), DdsStatus::NoPixels},
      {"height 0", Build(With(Legacy("DXT5", 32), [](DdsSpec& s) { s.height = 0; })), DdsStatus::NoPixels},
      {"width 32768", Build(With(Legacy("DXT5", 32), [](DdsSpec& s) { s.width = 32768; })), DdsStatus::ImageTooLarge},
      {"width 2^32 - 1", Build(With(Legacy("DXT5", 32), [](DdsSpec& s) { s.width = 0xFFFFFFFF; })), DdsStatus::ImageTooLarge},
      {"more pixels than kMaxPixels", Build(With(Legacy("DXT5", 32), [](DdsSpec& s) { s.width = s.height = 20000; })), DdsStatus::ImageTooLarge},
      {"linear size too small", Build(With(Legacy("DXT5", 32), [](DdsSpec& s) { s.flags |= 0x80000; s.pitch = 16; })), DdsStatus::SizeMismatch},
      {"linear size of the whole chain", Build(With(Legacy("DXT5", 48), [](DdsSpec& s) { s.flags |= 0x80000; s.pitch = 48; })), DdsStatus::SizeMismatch},
      {"pitch of 3-byte pixels", Build(With(Masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000, true), [](DdsSpec& s) { s.flags |= 0x8; s.pitch = 24; })), DdsStatus::SizeMismatch},
      {"blocks one byte short", Build(Legacy("DXT5", 31)), DdsStatus::TruncatedData},
      {"BC1 one byte short", Build(Legacy("DXT1", 15)), DdsStatus::TruncatedData},
      {"no pixel data", Build(Dx10(98, 0)), DdsStatus::TruncatedData},
      {"pixels one byte short", Build(With(Masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000, true), [](DdsSpec& s) { s.data.pop_back(); })), DdsStatus::TruncatedData},
      {"a 16384 x 16384 header over 32 bytes", Build(With(Legacy("DXT5", 32), [](DdsSpec& s) { s.width = s.height = 16384; })), DdsStatus::TruncatedData},
  };
  for (const RefusedCase& c : cases) {
    const auto read = ReadDds(c.file);
    // Besides the status, a refusal must leave both outputs empty, so a caller never finds half a
    // picture.
    EXPECT_EQ(read.status, c.status) << c.name << ": " << DdsStatusText(read.status);
    EXPECT_TRUE(read.value.blocks.empty() && read.value.rgba.pixels.empty()) << c.name;
  }
}

TEST(ReadDds, TheLimitsBoundThePicture) {
  const Bytes file = Build(Legacy("DXT5", 32));  // 8 x 4
  // The limit counts pixels and is inclusive: 8 * 4 = 32 fits a limit of 32 and exceeds one of 31.
  EXPECT_EQ(ReadDds(file, DecodeLimits{32}).status, DdsStatus::Ok);
  EXPECT_EQ(ReadDds(file, DecodeLimits{31}).status, DdsStatus::ImageTooLarge);
}

TEST(ReadDds, EveryPrefixOfAFileIsRefused) {
  for (const Bytes& file : {Build(Dx10(98, 32)), Build(Legacy("DXT1", 16)),
                            Build(Masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000, true))}) {
    // The whole file must read first; otherwise the loop would pass for a file that is refused at
    // any length. The three files cover the DX10 header, decoded blocks and plain pixels, and each
    // ends exactly with its data, so even one missing byte counts.
    ASSERT_EQ(ReadDds(file).status, DdsStatus::Ok);
    for (std::size_t size = 0; size < file.size(); ++size) {
      const auto read = ReadDds(std::span(file.data(), size));
      EXPECT_NE(read.status, DdsStatus::Ok) << size;
    }
  }
}

TEST(DdsStatusText, EveryStatusHasItsOwnText) {
  std::set<std::string> seen;
  // The loop needs the statuses numbered without gaps and TruncatedData last. A status added after
  // it would not be checked until this bound is moved.
  for (int s = static_cast<int>(DdsStatus::Ok); s <= static_cast<int>(DdsStatus::TruncatedData); ++s) {
    const std::string text(DdsStatusText(static_cast<DdsStatus>(s)));
    EXPECT_NE(text, "unknown status") << s;
    EXPECT_TRUE(seen.insert(text).second) << "duplicate text: " << text;
  }
}

TEST(EncodeDds, BlocksRoundTripByteForByteInTheHeadersOtherToolsRead) {
  struct Case {
    ImageEncoding encoding;
    std::uint32_t four_cc;
    std::optional<std::uint32_t> dxgi;
  };
  // BC3 is written with the older DXT5 code and no extra header, while BC7 and BC5 get the DX10
  // header. The optional holds the format number expected there and also decides whether 20 more
  // bytes are counted in the file size.
  for (const Case& c : {Case{ImageEncoding::Bc7, DdsFourCc("DX10"), 98u}, Case{ImageEncoding::Bc3, DdsFourCc("DXT5"), {}},
                        Case{ImageEncoding::Bc5, DdsFourCc("DX10"), 83u}}) {
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{64, 32}, std::pair{13, 17}}) {
      SCOPED_TRACE(std::string(EncodingName(c.encoding)) + " " + std::to_string(width) + " x " + std::to_string(height));
      // Partial tiles take a whole block: 5 x 3 needs two tiles, 32 bytes, and 13 x 17 needs 4 * 5
      // = 20 tiles, 320 bytes. The header still has to carry the true width and height, which the
      // read-back checks.
      const std::size_t size = static_cast<std::size_t>((width + 3) / 4) * static_cast<std::size_t>((height + 3) / 4) * 16;
      const Bytes blocks = Counting(size, 3);
      const Bytes file = EncodeDdsBlocks(c.encoding, width, height, blocks);
      ASSERT_EQ(file.size(), 128 + (c.dxgi ? 20 : 0) + size);
      EXPECT_EQ(Get32(file, 84), c.four_cc);
      EXPECT_EQ(Get32(file, 8), 0x1007u | 0x20000u | 0x80000u);  // linear size given
      EXPECT_EQ(Get32(file, 20), size);
      EXPECT_EQ(Get32(file, 28), 1u);  // one level
      if (c.dxgi) {
        EXPECT_EQ(Get32(file, 128), *c.dxgi);
      }
      const auto read = ReadDds(file);
      ASSERT_EQ(read.status, DdsStatus::Ok) << DdsStatusText(read.status);
      EXPECT_EQ(read.value.encoding, c.encoding);
      EXPECT_EQ(read.value.width, width);
      EXPECT_EQ(read.value.height, height);
      EXPECT_EQ(read.value.blocks, blocks);
    }
  }
  // The encoder reports bad input as an empty file: an encoding without blocks, a block buffer one
  // byte short of the 16 a 4 x 4 picture needs, and a width of zero.
  EXPECT_TRUE(EncodeDdsBlocks(ImageEncoding::Raw32, 4, 4, Counting(16)).empty());
  EXPECT_TRUE(EncodeDdsBlocks(ImageEncoding::Bc7, 4, 4, Counting(15)).empty());
  EXPECT_TRUE(EncodeDdsBlocks(ImageEncoding::Bc7, 0, 4, {}).empty());
}

TEST(EncodeDds, UncompressedRoundTripsAsB8G8R8A8) {
  // Neither side is a multiple of four, so any rounding up to whole tiles would show in the size.
  // The pitch expected below is 7 * 4 = 28 bytes, with no padding between rows.
  RgbaImage image{7, 5, Counting(7 * 5 * 4, 9)};
  const Bytes file = EncodeDds32(image);
  ASSERT_EQ(file.size(), 128u + 7 * 5 * 4);
  EXPECT_EQ(Get32(file, 8), 0x1007u | 0x20000u | 0x8u);  // pitch given
  EXPECT_EQ(Get32(file, 20), 28u);
  EXPECT_EQ(Get32(file, 80), 0x41u);  // RGB with alpha
  EXPECT_EQ(Get32(file, 92), 0x00FF0000u);
  EXPECT_EQ(Get32(file, 104), 0xFF000000u);
  // The image holds RGBA, so its third byte, blue, comes first in the file. The reader undoes the
  // swap through the masks, which is why the pixels match again below.
  EXPECT_EQ(file[128], image.pixels[2]);  // blue first
  const auto read = ReadDds(file);
  ASSERT_EQ(read.status, DdsStatus::Ok) << DdsStatusText(read.status);
  EXPECT_EQ(read.value.encoding, ImageEncoding::Raw32);
  EXPECT_EQ(read.value.rgba.pixels, image.pixels);
  // For an uncompressed picture DdsPixels has nothing to decode and must give back the same
  // pixels.
  EXPECT_EQ(DdsPixels(read.value).pixels, image.pixels);
  EXPECT_TRUE(EncodeDds32(RgbaImage{}).empty());
}

TEST(DdsPixels, DecodesKeptBlocksAsTheRecordsDo) {
  // A 6 x 5 BC3 picture: edge tiles cropped.
  const Bytes blocks = Counting(4 * 16, 5);
  // 6 x 5 pixels need 2 x 2 tiles, 64 bytes of blocks, but the decoded image must keep only its
  // own 30 pixels.
  const auto read = ReadDds(EncodeDdsBlocks(ImageEncoding::Bc3, 6, 5, blocks));
  ASSERT_TRUE(read.ok());
  const RgbaImage rgba = DdsPixels(read.value);
  ASSERT_EQ(rgba.pixels.size(), 6u * 5 * 4);
  std::uint8_t tile[64];
  // Tiles are stored row by row, so tile (1, 1) is the fourth block. Pixel (5, 4) is column 1 of
  // its top row, hence bytes 4 to 7 of the decoded tile.
  DecodeBc3Block(blocks.data() + 3 * 16, tile);  // tile (1, 1) holds pixel (5, 4)
  EXPECT_EQ(PixelAt(rgba, 5, 4), (Pixel{tile[4], tile[5], tile[6], tile[7]}));
}

}  // namespace
}  // namespace datfile
