// Writes the seed corpus of the apng fuzz target: files of the library's APNG
// and PNG writers (frames of their own sizes and places, every dispose and
// blend op), PNG files of the other colour types and bit depths with PLTE and
// tRNS, an APNG whose default image is outside the animation, and the
// writer's file changed into what the reader refuses (interlaced, 16-bit,
// truncated, a broken sequence).
//
//   make_apng_seeds OUTPUT_FOLDER
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "datfile/apng.h"
#include "datfile/png.h"
#include "picture/png_chunks.h"
#include "seed_folder.h"
#include "seed_images.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using velmora_fuzz::SeedBytes;

datfile::RgbaImage Picture(int width, int height, std::uint32_t seed) {
  return {width, height, SeedBytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, seed)};
}

// height rows of stride bytes, each after filter byte y % 5, zlib-compressed.
Bytes Rows(std::size_t stride, std::size_t height, std::uint32_t seed) {
  Bytes rows = SeedBytes((stride + 1) * height, seed);
  for (std::size_t y = 0; y < height; ++y) rows[y * (stride + 1)] = static_cast<std::uint8_t>(y % 5);
  libdeflate_compressor* deflater = libdeflate_alloc_compressor(6);
  Bytes stream(libdeflate_zlib_compress_bound(deflater, rows.size()));
  stream.resize(libdeflate_zlib_compress(deflater, rows.data(), rows.size(), stream.data(), stream.size()));
  libdeflate_free_compressor(deflater);
  return stream;
}

Bytes Header(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour) {
  Bytes data;
  datfile::PutBigEndian32(data, width);
  datfile::PutBigEndian32(data, height);
  data.insert(data.end(), {depth, colour, 0, 0, 0});
  return data;
}

// A PNG of 9 x 5 pixels of the colour type and depth, with the chunks given
// before its data.
Bytes OtherPng(std::uint8_t depth, std::uint8_t colour, unsigned channels, const Bytes& palette,
               const Bytes& transparency) {
  Bytes png(datfile::kPngSignature.begin(), datfile::kPngSignature.end());
  datfile::PutPngChunk(png, "IHDR", Header(9, 5, depth, colour));
  if (!palette.empty()) datfile::PutPngChunk(png, "PLTE", palette);
  if (!transparency.empty()) datfile::PutPngChunk(png, "tRNS", transparency);
  datfile::PutPngChunk(png, "IDAT", Rows((9 * channels * depth + 7) / 8, 5, depth * 16u + colour));
  datfile::PutPngChunk(png, "IEND", {});
  return png;
}

Bytes Set(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

// The writer's file with a header byte changed and the CRC made right.
Bytes SetHeaderByte(const Bytes& png, std::size_t field, std::uint8_t value) {
  Bytes out = Set(png, 16 + field, value);
  const std::uint32_t crc = libdeflate_crc32(0, out.data() + 12, 17);
  for (std::size_t k = 0; k < 4; ++k) out[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const velmora_fuzz::SeedFolder folder(argv[1], "apng");
  using datfile::ApngBlend;
  using datfile::ApngDispose;
  datfile::ApngAnimation animation{16, 12, 2, {}};
  animation.frames.push_back({2, 3, Picture(8, 6, 1), 1, 10, ApngDispose::None, ApngBlend::Source});
  animation.frames.push_back({0, 0, Picture(16, 12, 2), 5, 0, ApngDispose::Previous, ApngBlend::Over});
  animation.frames.push_back({11, 9, Picture(5, 3, 3), 0, 100, ApngDispose::Background, ApngBlend::Source});
  const Bytes apng = datfile::EncodeApng(animation).value;
  folder.Write("apng", apng);
  folder.Write("plain_png", datfile::EncodePng(Picture(7, 4, 4)));

  folder.Write("grey_1bit", OtherPng(1, 0, 1, {}, {}));
  folder.Write("grey_4bit_trns", OtherPng(4, 0, 1, {}, {0, 3}));
  folder.Write("grey_8bit_trns", OtherPng(8, 0, 1, {}, {0, 40}));
  folder.Write("rgb_trns", OtherPng(8, 2, 3, {}, {0, 9, 0, 5, 0, 7}));
  folder.Write("palette_2bit_trns", OtherPng(2, 3, 1, SeedBytes(4 * 3, 5), {0, 128}));
  folder.Write("palette_8bit", OtherPng(8, 3, 1, SeedBytes(200 * 3, 6), SeedBytes(50, 7)));
  folder.Write("grey_alpha", OtherPng(8, 4, 2, {}, {}));

  // A default image that is not a frame: IDAT before the first fcTL.
  Bytes outside(datfile::kPngSignature.begin(), datfile::kPngSignature.end());
  datfile::PutPngChunk(outside, "IHDR", Header(6, 4, 8, 6));
  Bytes control;
  datfile::PutBigEndian32(control, 2);
  datfile::PutBigEndian32(control, 0);
  datfile::PutPngChunk(outside, "acTL", control);
  datfile::PutPngChunk(outside, "IDAT", Rows(6 * 4, 4, 8));
  std::uint32_t sequence = 0;
  for (std::uint32_t k = 0; k < 2; ++k) {
    control.clear();
    datfile::PutBigEndian32(control, sequence++);
    for (const std::uint32_t field : {3u, 2u, k, 2 * k}) datfile::PutBigEndian32(control, field);
    control.insert(control.end(), {0, 1, 0, 30, 1, 0});
    datfile::PutPngChunk(outside, "fcTL", control);
    datfile::PutPngImageData(outside, Rows(3 * 4, 2, 9 + k), &sequence);
  }
  datfile::PutPngChunk(outside, "IEND", {});
  folder.Write("default_image_outside", outside);

  folder.Write("interlaced", SetHeaderByte(apng, 12, 1));
  folder.Write("sixteen_bit", SetHeaderByte(apng, 8, 16));
  folder.Write("truncated", Bytes(apng.begin(), apng.end() - 20));
  folder.Write("bad_crc", Set(apng, apng.size() - 30, 0x55));
  return 0;
}
