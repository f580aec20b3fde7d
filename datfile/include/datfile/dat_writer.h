// Writing .dat files: the fixtures of the tests, the demo install, the fuzz
// seeds and the benchmarks. Any field can be set to a broken value on purpose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "datfile/dat_file.h"
#include "datfile/rgba.h"

namespace datfile {

// An image as palette indices, top row first; kTransparent marks a pixel
// that the run-length formats skip. alpha (same size, or empty for all 255)
// feeds format 23's two-byte pixels and format 24.
inline constexpr int kTransparent = -1;
struct IndexImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<int> index;
  std::vector<std::uint8_t> alpha;
};

// Pixel data encoders. Format 7 and 23: EncodeRunLength's data
// (run_length_encode.h), for a palette of 256 colours; format 7 ignores
// alpha, and a picture it refuses (a row of more than 255 operations, a
// wrong size) gets no pixel data. Format 24: index, alpha per pixel
// (transparent pixels as index 0, alpha 0). Format 25: B, G, R, A per pixel
// from the palette.
tPIX EncodeFormat7(const IndexImage& image);
tPIX EncodeFormat23(const IndexImage& image);
tPIX EncodeFormat24(const IndexImage& image);
tPIX EncodeFormat25(const IndexImage& image, const tPAL& palette);
// The encoder of format: 7, 23, 24 or 25 (only 25 reads the palette). Other
// formats have no encoder and get no pixel data.
tPIX EncodePixels(std::uint16_t format, const IndexImage& image, const tPAL& palette);

// One image record. The optional fields override what the writer derives
// (a consistent record), to build broken ones.
struct DatRecord {
  std::uint16_t ImageFormat = kFormat7;
  std::uint16_t GroupId = 0;
  std::uint16_t ImageId = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t OffsetX = 0;
  std::int32_t OffsetY = 0;
  tPAL palette;
  tPIX pixels;
  std::optional<std::int32_t> PayloadLength;     // default 44 + 3 * colours + pixels
  std::optional<std::uint32_t> PixelDataOffset;  // default 44 + 3 * colours
  std::optional<std::int32_t> ColourCount;       // default palette.size()
};

// A format-25 record holding `picture` in `encoding` (Raw32, Lzma32, Bc7, Bc3
// or Bc5), laid out as the game's files lay them: no palette,
// PixelDataOffset 44, the encoding's selector as ColourCount. The block
// encodings are lossy (block_encode.h; written here at EncodeQuality::Fast). A BC7 picture so small that its
// blocks hold at least width x height x 4 bytes (1 x 1, 2 x 2) reads back as
// raw pixels: the files cannot tell the two apart.
// The ColourCount that selects a block encoding (Bc7, Bc3, Bc5).
std::int32_t BlockSelector(ImageEncoding encoding);

DatRecord Format25Record(std::uint16_t group, std::uint16_t image, ImageEncoding encoding,
                         const RgbaImage& picture);

class DatWriter {
 public:
  DatWriter& AddGroupRecords(int count);
  DatWriter& AddRecord(DatRecord record);
  // Overrides the header's record counts (default: what was added).
  DatWriter& SetGroupCount(std::uint16_t count);
  DatWriter& SetImageCount(std::uint16_t count);

  std::vector<std::uint8_t> Bytes() const;
  // Writes Bytes() to path, whole or not at all; false on any failure.
  bool WriteFile(const std::filesystem::path& path) const;

  // The header and one record's head + palette, for tests that place records
  // themselves (sparse files).
  static std::vector<std::uint8_t> HeaderBytes(std::uint16_t groups, std::uint16_t images);
  static std::vector<std::uint8_t> RecordBytes(const DatRecord& record);

 private:
  int groups_ = 0;
  std::optional<std::uint16_t> group_count_;
  std::optional<std::uint16_t> image_count_;
  std::vector<DatRecord> records_;
};

}  // namespace datfile
