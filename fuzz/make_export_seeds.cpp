// Writes the seed corpus of the PNG export fuzz target: the seed images of
// the decoders in formats 7, 23 and 24, then format 25 and its LZMA variant
// 25C, whole, cut short and running past the image.
//
//   make_export_seeds OUTPUT_FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "datfile/dat_writer.h"
#include "decoder_input.h"
#include "datfile/limits.h"
#include "datfile/lzma_pixels.h"
#include "seed_folder.h"
#include "seed_images.h"

namespace {

using datfile::tPIX;
using velmora_fuzz::DecoderInput;

std::vector<std::uint8_t> ExportInput(std::uint8_t format, const DecoderInput& input) {
  std::vector<std::uint8_t> bytes = velmora_fuzz::DecoderInputBytes(input);
  bytes.insert(bytes.begin(), format);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const velmora_fuzz::SeedFolder folder(argv[1], "export_png");
  const std::vector<velmora_fuzz::SeedImage> images = velmora_fuzz::SeedImages();
  for (const velmora_fuzz::SeedImage& seed : images) {
    const std::string name = seed.name;
    DecoderInput input{seed.width, seed.height, 0, seed.palette, {}};
    for (const std::uint16_t format : {datfile::kFormat7, datfile::kFormat23, datfile::kFormat24}) {
      input.pixels = datfile::EncodePixels(format, seed.image, seed.palette);
      folder.Write(name + "_format_" + std::to_string(format),
                   ExportInput(static_cast<std::uint8_t>(format), input));
    }
    if (seed.palette.empty()) continue;
    const tPIX bgra = datfile::EncodeFormat25(seed.image, seed.palette);
    // On format 25 the entry count selects the encoding: none is raw.
    DecoderInput plain{seed.width, seed.height, 0, {}, bgra};
    folder.Write(name + "_format_25", ExportInput(datfile::kFormat25, plain));

    DecoderInput compressed{seed.width, seed.height, 0, {0}, datfile::DeflateLzmaPixels(bgra)};
    folder.Write(name + "_format_25c", ExportInput(datfile::kFormat25, compressed));
  }

  // 25C streams that do not fit their image: cut short, one pixel too many,
  // and a few bytes that claim the largest picture the library accepts.
  const velmora_fuzz::SeedImage& small = images.front();
  const tPIX bgra = datfile::EncodeFormat25(small.image, small.palette);
  DecoderInput cut{small.width, small.height, 0, {0}, datfile::DeflateLzmaPixels(bgra)};
  cut.pixels.resize(cut.pixels.size() / 2);
  folder.Write("25c_stream_cut_short", ExportInput(datfile::kFormat25, cut));
  tPIX longer = bgra;
  longer.insert(longer.end(), {1, 2, 3, 4});
  DecoderInput oversized{small.width, small.height, 0, {0}, datfile::DeflateLzmaPixels(longer)};
  folder.Write("25c_stream_past_the_image", ExportInput(datfile::kFormat25, oversized));
  DecoderInput larger_claim{256, 256, 0, {0}, datfile::DeflateLzmaPixels(bgra)};
  folder.Write("25c_stream_claiming_a_larger_image", ExportInput(datfile::kFormat25, larger_claim));
  DecoderInput huge_claim{datfile::kMaxDimension, datfile::kMaxDimension / 4, 0, {0},
                          datfile::DeflateLzmaPixels(bgra)};
  folder.Write("25c_stream_claiming_the_largest_image", ExportInput(datfile::kFormat25, huge_claim));
  // Block data (no encoder here: bytes of a fixed pseudo-random sequence,
  // which every block decoder accepts) for BC7 (count 0, shorter than raw),
  // BC3 (2) and BC5 (3), one tile short, and exactly whole.
  for (const std::size_t count : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
    const std::int32_t width = 13, height = 6;  // 4 x 2 tiles, the edges cropped
    tPIX blocks(4 * 2 * 16);
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(count);
    for (std::uint8_t& byte : blocks) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    DecoderInput whole{width, height, 0, datfile::tPAL(count, 0), blocks};
    folder.Write("blocks_selector_" + std::to_string(count), ExportInput(datfile::kFormat25, whole));
    whole.pixels.resize(blocks.size() - 16);
    folder.Write("blocks_selector_" + std::to_string(count) + "_one_short",
                 ExportInput(datfile::kFormat25, whole));
  }
  DecoderInput unknown{small.width, small.height, 0, small.palette, bgra};
  folder.Write("format_without_32_bit_rendering", ExportInput(99, unknown));
  return 0;
}
