// Writes the seed corpus of the flip_record fuzz target: a direction byte,
// then one small record of each encoding the flip reads, in sizes whose
// sides are and are not multiples of 4.
//
//   make_flip_seeds OUTPUT_FOLDER
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "datfile/dat_writer.h"
#include "datfile/rgba.h"
#include "datfile/run_length_encode.h"
#include "seed_folder.h"

namespace {

// Builds small image records in code, with no input files, and stores each one twice, once per
// direction byte. The record of index and alpha pairs comes first, because the run-length records
// copy it for its palette and then replace format, size and pixels. The remaining records start
// from a computed RGBA picture that the library encodes. All of them pass through one lambda that
// serialises the record, puts the direction in front and names the file.
datfile::RgbaImage Picture(int width, int height) {
  datfile::RgbaImage picture{width, height, {}};
  for (int p = 0; p < width * height; ++p) {
    // The casts keep the low 8 bits, so the first channel wraps from p = 7 on (259 becomes 3).
    picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(p * 37), static_cast<std::uint8_t>(p * 11),
                                                 static_cast<std::uint8_t>(255 - p * 5), static_cast<std::uint8_t>(p * 29 + 1)});
  }
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const velmora_fuzz::SeedFolder folder(argv[1], "flip_record");
  const auto write = [&](const std::string& name, const datfile::DatRecord& record) {
    for (const std::uint8_t direction : {std::uint8_t{0}, std::uint8_t{1}}) {
      std::vector<std::uint8_t> seed{direction};
      const std::vector<std::uint8_t> bytes = datfile::DatWriter::RecordBytes(record);
      seed.insert(seed.end(), bytes.begin(), bytes.end());
      folder.Write(name + (direction ? "_vertical" : "_horizontal"), seed);
    }
  };
  datfile::DatRecord format24;
  format24.ImageFormat = datfile::kFormat24;
  format24.width = 5;
  format24.height = 3;
  format24.palette = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
  // Two bytes a pixel: an index that stays below the 4 palette entries, then an alpha that rises
  // from 0 to 238 (14 * 17) without wrapping.
  for (int p = 0; p < 15; ++p) format24.pixels.insert(format24.pixels.end(), {static_cast<std::uint8_t>(p % 4), static_cast<std::uint8_t>(p * 17)});
  write("format24", format24);
  // 7 and 23: rows with unpainted stretches at either end and between runs;
  // 23 with alphas other than 255.
  for (const std::uint16_t format : {datfile::kFormat7, datfile::kFormat23}) {
    datfile::PaintedPicture painted{6, 3, {}};
    for (int p = 0; p < 18; ++p) {
      // Of the multiples of 3 only p = 9 and p = 15 are painted below, so the painted alphas other
      // than 255 are 117 and 195.
      const auto alpha = static_cast<std::uint8_t>(format == datfile::kFormat23 && p % 3 == 0 ? p * 13 : 255);
      // Column 0 is unpainted in each row, and so are p = 3, 10 and 17: a gap in column 3, then 4,
      // then 5, the last of its row.
      painted.pixels.push_back({static_cast<std::uint8_t>(p % 4), alpha, p % 6 != 0 && p % 7 != 3});
    }
    datfile::DatRecord run_length = format24;
    run_length.ImageFormat = format;
    run_length.width = painted.width;
    run_length.height = painted.height;
    run_length.pixels = datfile::EncodeRunLength(format, painted, run_length.palette.size()).value;
    write(format == datfile::kFormat7 ? "format7" : "format23", run_length);
  }
  const struct {
    const char* name;
    datfile::ImageEncoding encoding;
    int width, height;
  } pictures[] = {
      {"raw32", datfile::ImageEncoding::Raw32, 3, 2},     {"lzma32", datfile::ImageEncoding::Lzma32, 4, 3},
      {"bc3_8x4", datfile::ImageEncoding::Bc3, 8, 4},     {"bc3_6x5", datfile::ImageEncoding::Bc3, 6, 5},
      {"bc5_4x8", datfile::ImageEncoding::Bc5, 4, 8},     {"bc7_8x8", datfile::ImageEncoding::Bc7, 8, 8},
  };
  for (const auto& picture : pictures) {
    write(picture.name, datfile::Format25Record(1, 2, picture.encoding, Picture(picture.width, picture.height)));
  }
  return 0;
}
