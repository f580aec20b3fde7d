// Writes the seed corpus of reencode_run_length: the seed pictures in formats
// 7 and 23 as the project's encoder writes them, and pixel data written by
// hand that it never writes (trailing skips, two-byte pixels at alpha 255,
// runs cut by indices past the palette, rows longer than the picture, data
// that ends inside a run, rows of 255 operations).
//
//   make_reencode_seeds OUTPUT_FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "datfile/dat_writer.h"
#include "decoder_input.h"
#include "seed_folder.h"
#include "seed_images.h"

namespace {

using datfile::tPIX;
using velmora_fuzz::DecoderInput;
using velmora_fuzz::DecoderInputBytes;

datfile::tPAL Greys(int count) {
  datfile::tPAL palette;
  for (int k = 0; k < count; ++k) palette.push_back(static_cast<datfile::Colour>(k * 0x010101));
  return palette;
}

// One row of 255 operations of two one-byte pixels each (format 23: every
// second one a two-byte pixel at alpha 255, which re-encodes as one-byte),
// a few long runs when encoded again. With every second index past a
// palette of 2, the pixels alternate painted and unpainted: 509 operations,
// more than a row can hold.
tPIX RowOf255Operations(bool format23, bool past_palette) {
  tPIX row{255};
  for (int k = 0; k < 255; ++k) {
    if (format23 && k % 2 == 1) {
      row.insert(row.end(), {0x81, 255, 2});
    } else {
      row.insert(row.end(), {0x02, 1, static_cast<std::uint8_t>(past_palette ? 7 : 1)});
    }
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const velmora_fuzz::SeedFolder folder(argv[1], "reencode_run_length");
  // The display mode byte picks the format: 0 is 7, 1 is 23.
  for (const velmora_fuzz::SeedImage& seed : velmora_fuzz::SeedImages()) {
    DecoderInput input{seed.width, seed.height, 0, seed.palette, datfile::EncodeFormat7(seed.image)};
    folder.Write(std::string(seed.name) + "_7", DecoderInputBytes(input));
    input.mode = 1;
    input.pixels = datfile::EncodeFormat23(seed.image);
    folder.Write(std::string(seed.name) + "_23", DecoderInputBytes(input));
  }

  const struct {
    const char* name;
    int mode;
    std::int32_t width, height;
    int colours;
    tPIX pixels;
  } by_hand[] = {
      {"trailing_skips_and_empty_row_7", 0, 8, 3, 4, {2, 0x02, 1, 2, 0x86, 0, 3, 0x81, 0x01, 3, 0x84, 0}},
      {"two_byte_at_255_beside_one_byte_23", 1, 6, 1, 4, {3, 0x01, 1, 0x82, 255, 2, 255, 3, 0x82, 0, 1, 9, 2}},
      {"index_past_palette_splits_a_run_7", 0, 5, 1, 3, {1, 0x05, 0, 1, 9, 2, 200}},
      {"more_rows_than_the_height_23", 1, 2, 1, 2, {1, 0x02, 1, 1, 1, 0x81, 7, 1}},
      {"run_past_the_width_7", 0, 3, 2, 2, {2, 0x82, 0x03, 1, 1, 1, 1, 0x05, 1, 1, 1, 1, 1}},
      {"ends_inside_a_run_23", 1, 4, 2, 2, {1, 0x84, 9, 1, 5}},
      {"skip_of_zero_and_run_of_zero_23", 1, 3, 1, 2, {3, 0xC0, 0x00, 0x81, 1, 1}},
      {"255_operations_7", 0, 600, 1, 2, RowOf255Operations(false, false)},
      {"255_operations_23", 1, 600, 1, 3, RowOf255Operations(true, false)},
      {"255_operations_that_reencode_to_more_7", 0, 600, 1, 2, RowOf255Operations(false, true)},
  };
  for (const auto& seed : by_hand) {
    folder.Write(seed.name, DecoderInputBytes({seed.width, seed.height, seed.mode, Greys(seed.colours),
                                               seed.pixels}));
  }
  return 0;
}
