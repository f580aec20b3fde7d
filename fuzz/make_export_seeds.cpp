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
#include "dattool/lzma_pixels.h"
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
    // Format 25 proper needs a colour count other than 1.
    DecoderInput plain{seed.width, seed.height, 0, {0, 0}, bgra};
    folder.Write(name + "_format_25", ExportInput(datfile::kFormat25, plain));

    DecoderInput compressed{seed.width, seed.height, 0, {0}, dattool::DeflateLzmaPixels(bgra)};
    folder.Write(name + "_format_25c", ExportInput(datfile::kFormat25, compressed));
  }

  // 25C streams that do not fit their image: cut short, one pixel too many,
  // and a few bytes that claim the largest picture the library accepts.
  const velmora_fuzz::SeedImage& small = images.front();
  const tPIX bgra = datfile::EncodeFormat25(small.image, small.palette);
  DecoderInput cut{small.width, small.height, 0, {0}, dattool::DeflateLzmaPixels(bgra)};
  cut.pixels.resize(cut.pixels.size() / 2);
  folder.Write("25c_stream_cut_short", ExportInput(datfile::kFormat25, cut));
  tPIX longer = bgra;
  longer.insert(longer.end(), {1, 2, 3, 4});
  DecoderInput oversized{small.width, small.height, 0, {0}, dattool::DeflateLzmaPixels(longer)};
  folder.Write("25c_stream_past_the_image", ExportInput(datfile::kFormat25, oversized));
  DecoderInput larger_claim{256, 256, 0, {0}, dattool::DeflateLzmaPixels(bgra)};
  folder.Write("25c_stream_claiming_a_larger_image", ExportInput(datfile::kFormat25, larger_claim));
  DecoderInput huge_claim{datfile::kMaxDimension, datfile::kMaxDimension / 4, 0, {0},
                          dattool::DeflateLzmaPixels(bgra)};
  folder.Write("25c_stream_claiming_the_largest_image", ExportInput(datfile::kFormat25, huge_claim));
  DecoderInput unknown{small.width, small.height, 0, small.palette, bgra};
  folder.Write("format_without_32_bit_rendering", ExportInput(99, unknown));
  return 0;
}
