// Writes the seed corpus of the dds fuzz target: files of the library's DDS
// writer (BC7 and BC5 with a DX10 header, BC3 as "DXT5", uncompressed 32-bit),
// and the same headers changed field by field into every other format and
// layout the reader takes or refuses (BC1, BC2, other DXGI formats and masks,
// cube maps, arrays, volumes, signed BC5, sizes that disagree).
//
//   make_dds_seeds OUTPUT_FOLDER
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "datfile/dds.h"
#include "seed_folder.h"
#include "seed_images.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Set32(Bytes bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const velmora_fuzz::SeedFolder folder(argv[1], "dds");
  // 7 x 5: edge tiles; 2 x 2 tiles of 16 bytes.
  const Bytes blocks = velmora_fuzz::SeedBytes(4 * 16, 1);
  const Bytes bc7 = datfile::EncodeDdsBlocks(datfile::ImageEncoding::Bc7, 7, 5, blocks);
  const Bytes bc3 = datfile::EncodeDdsBlocks(datfile::ImageEncoding::Bc3, 7, 5, blocks);
  const Bytes bc5 = datfile::EncodeDdsBlocks(datfile::ImageEncoding::Bc5, 7, 5, blocks);
  const Bytes rgba = datfile::EncodeDds32(datfile::RgbaImage{7, 5, velmora_fuzz::SeedBytes(7 * 5 * 4, 2)});
  folder.Write("bc7_dx10", bc7);
  folder.Write("bc3_dxt5", bc3);
  folder.Write("bc5_dx10", bc5);
  folder.Write("uncompressed_bgra", rgba);

  // Legacy FourCCs over the DXT5 file; BC1 needs half its bytes.
  folder.Write("bc1_dxt1", Set32(Set32(bc3, 84, datfile::DdsFourCc("DXT1")), 20, 32));
  folder.Write("bc2_dxt3", Set32(bc3, 84, datfile::DdsFourCc("DXT3")));
  folder.Write("bc5_ati2", Set32(bc3, 84, datfile::DdsFourCc("ATI2")));
  folder.Write("bc5_bc5u", Set32(bc3, 84, datfile::DdsFourCc("BC5U")));
  folder.Write("bc5s_signed", Set32(bc3, 84, datfile::DdsFourCc("BC5S")));
  folder.Write("dxt2_unknown", Set32(bc3, 84, datfile::DdsFourCc("DXT2")));
  // DXGI formats over the DX10 BC7 file.
  for (const std::uint32_t dxgi : {99u, 77u, 78u, 83u, 84u, 71u, 72u, 73u, 74u, 75u, 95u, 97u}) {
    const bool bc1 = dxgi == 71 || dxgi == 72;  // half the bytes, as the linear size says
    folder.Write("dx10_format_" + std::to_string(dxgi), Set32(Set32(bc7, 128, dxgi), 20, bc1 ? 32 : 64));
  }
  const Bytes dx10_rgba = Set32(Set32(Set32(Set32(bc7, 128, 28), 132, 3), 20, 0), 8, 0x1007);
  const Bytes dx10_pixels = [&] {
    Bytes file(dx10_rgba.begin(), dx10_rgba.begin() + 148);
    const Bytes pixels = velmora_fuzz::SeedBytes(7 * 5 * 4, 3);
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
  }();
  for (const std::uint32_t dxgi : {28u, 29u, 87u, 91u}) {
    folder.Write("dx10_uncompressed_" + std::to_string(dxgi), Set32(dx10_pixels, 128, dxgi));
  }
  folder.Write("dx10_cube", Set32(bc7, 136, 4));
  folder.Write("dx10_array", Set32(bc7, 140, 6));
  folder.Write("dx10_volume", Set32(bc7, 132, 4));
  folder.Write("dx10_header_cut", Bytes(bc7.begin(), bc7.begin() + 140));
  // Masks and layouts over the uncompressed file.
  folder.Write("rgba_masks", Set32(Set32(rgba, 92, 0xFF), 100, 0xFF0000));
  folder.Write("no_alpha", Set32(Set32(rgba, 80, 0x40), 104, 0));
  folder.Write("masks_565", Set32(Set32(Set32(rgba, 92, 0xF800), 96, 0x7E0), 100, 0x1F));
  folder.Write("pitch_wrong", Set32(rgba, 20, 27));
  folder.Write("cube_caps", Set32(bc3, 112, 0xFE00));
  folder.Write("volume_depth", Set32(Set32(bc3, 8, 0x881007), 24, 3));
  folder.Write("linear_size_wrong", Set32(bc3, 20, 63));
  folder.Write("truncated", Bytes(bc3.begin(), bc3.end() - 1));
  folder.Write("huge_sides", Set32(Set32(bc3, 12, 0xFFFF), 16, 0x7FFF));
  folder.Write("mip_levels_after", [&] {
    Bytes file = Set32(Set32(bc3, 28, 3), 8, 0xA1007);
    const Bytes mips = velmora_fuzz::SeedBytes(2 * 16, 4);
    file.insert(file.end(), mips.begin(), mips.end());
    return file;
  }());
  return 0;
}
