/*
 * Checks EncodeBmp on small images that DecodeFormat7 or DecodeFormat24 produce first, so a failed
 * decode stops a test before the encoder is judged. One test pins down the complete output, one
 * varies the width to cover row padding, and one passes images without pixels. U32 and U16 read
 * header fields back, low byte first.
 */
#include "datfile/bmp.h"

#include <gtest/gtest.h>

#include "datfile/decode.h"

namespace datfile {
namespace {

// The top byte is widened before its shift, because as a promoted int a value of 0x80 or more
// would reach the sign bit.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(EncodeBmp, WritesTheExactLayout) {
  // 3 x 2: rows padded to 4 bytes, bottom row first.
  const tPAL palette = {0x112233, 0x445566, 0x778899};
  const auto decoded = DecodeFormat7(3, 2, palette, {0x01, 0x03, 0x01, 0x02, 0x00, 0x02, 0x81, 0x01, 0x02});
  ASSERT_TRUE(decoded.ok());
  const std::vector<std::uint8_t> bmp = EncodeBmp(decoded.value);

  // 1078 is 14 + 40 header bytes plus 256 colour entries of 4 bytes; 8 is two rows of 3 pixels
  // padded to 4.
  ASSERT_EQ(bmp.size(), 1078u + 8u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  struct Field {
    std::size_t offset;
    std::uint32_t value;
  };
  for (const Field& f : std::vector<Field>{{2, 1086}, {6, 0}, {10, 1078}, {14, 40}, {18, 3}, {22, 2},
                                           {30, 0}, {34, 8}, {38, 0}, {42, 0}, {46, 256}, {50, 0}}) {
    EXPECT_EQ(U32(bmp, f.offset), f.value) << "offset " << f.offset;
  }
  EXPECT_EQ(U16(bmp, 26), 1);
  EXPECT_EQ(U16(bmp, 28), 8);
  // Colour entries: blue, green, red, 0; black after the image's colours.
  EXPECT_EQ((std::vector<std::uint8_t>(bmp.begin() + 54, bmp.begin() + 66)),
            (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0, 0x77, 0x88, 0x99, 0}));
  for (std::size_t k = 66; k < 1078; ++k) ASSERT_EQ(bmp[k], 0) << k;
  // Image rows: top (1, 2, 0), bottom (0, 2, 0); transparent pixels are 0.
  EXPECT_EQ((std::vector<std::uint8_t>(bmp.begin() + 1078, bmp.end())),
            (std::vector<std::uint8_t>{0, 2, 0, 0, 1, 2, 0, 0}));
}

TEST(EncodeBmp, StrideForEveryWidthRemainder) {
  for (std::int32_t width = 1; width <= 8; ++width) {
    const auto decoded = DecodeFormat24(width, 3, {0x1}, {}, DisplayMode::Bitmap);
    ASSERT_TRUE(decoded.ok());
    const auto bmp = EncodeBmp(decoded.value);
    // Rounds up to a multiple of 4: width 4 gives 4, width 5 gives 8.
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) + 3) / 4 * 4;
    EXPECT_EQ(bmp.size(), 1078u + 3 * stride) << width;
    EXPECT_EQ(U32(bmp, 34), 3 * stride) << width;
  }
}

TEST(EncodeBmp, NoPixelStorageGivesNoBytes) {
  for (const auto& size : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-1, -1}}) {
    // Decoding succeeds for these sizes; the encoder then gives nothing at all, not even a header.
    const auto decoded = DecodeFormat7(size.first, size.second, {0x1}, {0x01, 0x01, 0x00});
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(EncodeBmp(decoded.value).empty());
  }
  EXPECT_TRUE(EncodeBmp(Bitmap()).empty());
}

}  // namespace
}  // namespace datfile
