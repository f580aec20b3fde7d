// Writes the seed corpus of the datfile fuzz targets, built with the
// project's .dat writer and pixel encoders: valid files and pixel data of
// every format, plus a few records whose counts are broken on purpose.
//
//   make_datfile_seeds OUTPUT_FOLDER
//
// makes OUTPUT_FOLDER/<target>/ for record_walk and each decoder target.
#include <cstdio>
#include <string>
#include <vector>

#include "datfile/dat_writer.h"
#include "decoder_input.h"
#include "seed_folder.h"
#include "seed_images.h"

namespace {

using datfile::DatRecord;
using datfile::DatWriter;
using datfile::tPIX;
using velmora_fuzz::DecoderInput;
using velmora_fuzz::DecoderInputBytes;
using velmora_fuzz::SeedFolder;
using velmora_fuzz::SeedImage;
using velmora_fuzz::SeedImages;

// Encodes each seed image once per format and reuses one DecoderInput, replacing only its pixels.
// Formats 7 and 23 are written with mode 0; the mode loop has to come last, because it leaves the
// input's mode at -1.
void WriteDecoderSeeds(const std::string& root) {
  const SeedFolder format7(root, "decode_format7");
  const SeedFolder format23(root, "decode_format23");
  const SeedFolder format24(root, "decode_format24");
  for (const SeedImage& seed : SeedImages()) {
    DecoderInput input{seed.width, seed.height, 0, seed.palette, {}};
    input.pixels = datfile::EncodeFormat7(seed.image);
    format7.Write(seed.name, DecoderInputBytes(input));
    input.pixels = datfile::EncodeFormat23(seed.image);
    format23.Write(seed.name, DecoderInputBytes(input));
    input.pixels = datfile::EncodeFormat24(seed.image);
    // Bitmap, Mask, Both, and two values that act as Bitmap.
    for (const int mode : {0, 1, 2, 3, -1}) {
      // Only the mode changes here, so the five files of an image share the same format 24 pixels
      // and differ in name by suffix, from _mode_0 to _mode_-1.
      input.mode = mode;
      format24.Write(std::string(seed.name) + "_mode_" + std::to_string(mode),
                     DecoderInputBytes(input));
    }
  }
}

// Takes the pixels as given and doesn't compare them with the format or the size, so a caller can
// pair them wrongly on purpose. ColourCount, PayloadLength and PixelDataOffset stay unset; the
// broken seeds set them on the returned record.
DatRecord Record(std::uint16_t format, std::uint16_t group, std::uint16_t image,
                 const SeedImage& seed, tPIX pixels) {
  DatRecord record;
  record.ImageFormat = format;
  record.GroupId = group;
  record.ImageId = image;
  record.width = seed.width;
  record.height = seed.height;
  record.palette = seed.palette;
  record.pixels = std::move(pixels);
  return record;
}

// Writes whole files first, then the broken ones. The record named loop is the base of several of
// these: huge_payload is a changed copy, and loop itself is used again in the last file, so it
// must keep its negative length.
void WriteRecordWalkSeeds(const std::string& root) {
  const SeedFolder folder(root, "record_walk");
  const std::vector<SeedImage> images = SeedImages();
  const SeedImage& small = images[0];

  // Two groups with the four known formats, then a record of format 99 with three bytes of data,
  // which a walk can only step over by its length.
  DatWriter every_format;
  every_format.AddGroupRecords(2)
      .AddRecord(Record(datfile::kFormat7, 1, 1, small, datfile::EncodeFormat7(small.image)))
      .AddRecord(Record(datfile::kFormat23, 1, 2, small, datfile::EncodeFormat23(small.image)))
      .AddRecord(Record(datfile::kFormat24, 1, 3, small, datfile::EncodeFormat24(small.image)))
      .AddRecord(Record(datfile::kFormat25, 2, 1, small,
                        datfile::EncodeFormat25(small.image, small.palette)))
      .AddRecord(Record(99, 2, 2, small, {1, 2, 3}));
  folder.Write("every_format.dat", every_format.Bytes());

  DatWriter every_image;
  // Counted up before use, so the images get ids from 1 and no pair of group 5 repeats.
  std::uint16_t id = 0;
  for (const SeedImage& seed : images) {
    every_image.AddRecord(Record(datfile::kFormat7, 5, ++id, seed, datfile::EncodeFormat7(seed.image)));
  }
  folder.Write("every_seed_image_in_format_7.dat", every_image.Bytes());

  folder.Write("no_images.dat", DatWriter().AddGroupRecords(3).Bytes());
  folder.Write("empty_file.dat", {});
  // Both records carry group 7 and image 7 but differ in format, so a reader that looks up by pair
  // has to cope with two answers.
  folder.Write("repeated_pair.dat",
               DatWriter()
                   .AddRecord(Record(datfile::kFormat24, 7, 7, small, datfile::EncodeFormat24(small.image)))
                   .AddRecord(Record(datfile::kFormat7, 7, 7, small, datfile::EncodeFormat7(small.image)))
                   .Bytes());
  // The image is picked by its position, so a new order in SeedImages would change what this file
  // tests.
  folder.Write("empty_palette.dat",
               DatWriter().AddRecord(Record(datfile::kFormat24, 0, 0, images[3], {0, 255})).Bytes());

  // Broken on purpose: a record pointing at itself, counts far past the
  // file, and a PixelDataOffset that disagrees with the palette.
  DatRecord loop = Record(datfile::kFormat7, 3, 3, small, datfile::EncodeFormat7(small.image));
  // The negative length cancels the lead-in, so start + lead-in + length is the start again. With
  // an image count of 50 over a single record, a walk that trusted both would read the same record
  // repeatedly.
  loop.PayloadLength = -static_cast<std::int32_t>(datfile::kRecordLeadIn);
  folder.Write("record_pointing_at_itself.dat", DatWriter().AddRecord(loop).SetImageCount(50).Bytes());
  DatRecord huge_payload = loop;
  // The largest 32-bit signed value: adding even a small offset to it in 32 bits overflows.
  huge_payload.PayloadLength = 0x7FFFFFFF;
  folder.Write("huge_payloads.dat",
               DatWriter().AddRecord(huge_payload).SetImageCount(0xFFFF).Bytes());
  DatRecord huge_palette = Record(datfile::kFormat7, 3, 3, small, {});
  // The count is set apart from the palette, which keeps its few colours. At 3 bytes a colour it
  // claims 6,442,450,941 bytes, more than 32 bits hold.
  huge_palette.ColourCount = 0x7FFFFFFF;
  folder.Write("huge_colour_count.dat", DatWriter().AddRecord(huge_palette).Bytes());
  DatRecord odd_offset = Record(datfile::kFormat24, 4, 4, small, datfile::EncodeFormat24(small.image));
  // This gives 100, 8 bytes past the 92 that 44 bytes and a palette of 16 colours add up to.
  odd_offset.PixelDataOffset = 44 + 3 * 16 + 8;
  folder.Write("pixel_offset_disagrees_with_palette.dat",
               DatWriter().AddRecord(odd_offset).AddRecord(loop).Bytes());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  // Both calls get the same root, and each SeedFolder adds its target's name to it.
  WriteDecoderSeeds(argv[1]);
  WriteRecordWalkSeeds(argv[1]);
  return 0;
}
