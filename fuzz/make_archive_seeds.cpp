// Writes the seed corpus of the dat_archive fuzz target: consistent files
// written by the archive writer (every pixel encoding the writer has, several
// groups, an empty file), the same files with the header or group table
// broken, and files whose chain ends early.
//
//   make_archive_seeds OUTPUT_FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "datfile/dat_archive.h"
#include "datfile/dat_writer.h"
#include "seed_folder.h"
#include "seed_images.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Archive(const std::vector<datfile::DatRecord>& records) {
  std::vector<Bytes> storage;
  std::vector<datfile::DatArchiveEntry> entries;
  storage.reserve(records.size());
  for (const datfile::DatRecord& record : records) {
    storage.push_back(datfile::DatWriter::RecordBytes(record));
    entries.push_back({record.GroupId, record.ImageId,
                       datfile::StoredColours(record.ImageFormat, record.ColourCount.value_or(
                                                                      static_cast<std::int32_t>(record.palette.size()))),
                       storage.back()});
  }
  return datfile::BuildDatArchive(entries).bytes;
}

datfile::DatRecord Record(std::uint16_t format, std::uint16_t group, std::uint16_t image,
                          const velmora_fuzz::SeedImage& seed) {
  datfile::DatRecord record;
  record.ImageFormat = format;
  record.GroupId = group;
  record.ImageId = image;
  record.width = seed.width;
  record.height = seed.height;
  record.OffsetX = group;
  record.OffsetY = -1;
  record.palette = format == datfile::kFormat25 ? datfile::tPAL{} : seed.palette;
  record.pixels = datfile::EncodePixels(format, seed.image, seed.palette);
  return record;
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const velmora_fuzz::SeedFolder folder(argv[1], "dat_archive");
  const std::vector<velmora_fuzz::SeedImage> images = velmora_fuzz::SeedImages();
  const velmora_fuzz::SeedImage& small = images[0];

  const Bytes every_format = Archive({Record(datfile::kFormat7, 1, 1, small), Record(datfile::kFormat23, 1, 2, small),
                                      Record(datfile::kFormat24, 4, 0, small), Record(datfile::kFormat25, 9, 3, small)});
  folder.Write("every_format.dat", every_format);
  folder.Write("empty.dat", Archive({}));
  std::vector<datfile::DatRecord> groups;
  for (std::uint16_t k = 0; k < 12; ++k) groups.push_back(Record(datfile::kFormat24, static_cast<std::uint16_t>(100 - k), k, small));
  folder.Write("twelve_groups.dat", Archive(groups));

  // The same file broken in its header, its table and its chain.
  Bytes broken = every_format;
  Put32(broken, 14, 1);
  broken[0] = 0;
  folder.Write("bad_header.dat", broken);
  broken = every_format;
  Put32(broken, 34 + 24 + 20, 5);
  broken[34 + 2] = 9;
  folder.Write("bad_group_table.dat", broken);
  broken = every_format;
  broken[11] = 0x80;  // a negative group count
  folder.Write("negative_group_count.dat", broken);
  broken = every_format;
  broken.resize(broken.size() - 3);
  folder.Write("short_last_record.dat", broken);
  broken = every_format;
  Put32(broken, 34 + 3 * 24 + 14, 10);  // a payload shorter than the head
  folder.Write("short_payload.dat", broken);
  return 0;
}
