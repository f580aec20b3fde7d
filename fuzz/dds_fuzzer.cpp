// The DDS reader: any input is read under small limits; a picture it accepts
// must be whole (its blocks exactly the tiles of its size, or width x height
// pixels), decode to width x height pixels, and come back the same through the
// writer: blocks byte for byte, pixels exactly.
#include <cstddef>
#include <cstdint>
#include <span>

#include "datfile/dds.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A 1024 x 1024 picture at most: a fuzzer's input claims any size.
  const datfile::DecodeLimits limits{std::int64_t{1} << 20};
  const auto read = datfile::ReadDds(std::span(data, size), limits);
  if (!read.ok()) {
    FUZZ_CHECK(!datfile::DdsStatusText(read.status).empty());
    return 0;
  }
  const datfile::DdsPicture& picture = read.value;
  FUZZ_CHECK(picture.width > 0 && picture.height > 0);
  const auto pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  const auto tiles = ((static_cast<std::size_t>(picture.width) + 3) / 4) *
                     ((static_cast<std::size_t>(picture.height) + 3) / 4);
  const datfile::RgbaImage rgba = datfile::DdsPixels(picture);
  FUZZ_CHECK(rgba.width == picture.width && rgba.height == picture.height && rgba.pixels.size() == 4 * pixels);

  if (picture.encoding == datfile::ImageEncoding::Raw32) {
    FUZZ_CHECK(picture.blocks.empty() && picture.rgba.pixels.size() == 4 * pixels);
    const auto again = datfile::ReadDds(datfile::EncodeDds32(picture.rgba), limits);
    FUZZ_CHECK(again.ok() && again.value.rgba.pixels == picture.rgba.pixels);
  } else {
    FUZZ_CHECK(picture.rgba.pixels.empty() && picture.blocks.size() == 16 * tiles);
    const auto again = datfile::ReadDds(
        datfile::EncodeDdsBlocks(picture.encoding, picture.width, picture.height, picture.blocks), limits);
    FUZZ_CHECK(again.ok() && again.value.encoding == picture.encoding && again.value.blocks == picture.blocks);
  }
  return 0;
}
