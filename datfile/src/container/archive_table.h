// The header and group table of a .dat file, filled from its records: what
// both writers of whole files share, the one in memory (BuildDatArchive) and
// the streaming one (WriteDatArchive).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "datfile/dat_archive.h"

namespace datfile {

// One record as the header and group table count it.
struct ArchiveTableRecord {
  std::uint16_t GroupId = 0;
  std::uint16_t ImageId = 0;
  std::int64_t size = 0;            // 18 + PayloadLength
  std::int64_t stored_colours = 0;  // StoredColours of its head
};

struct ArchiveTable {
  ArchiveWriteStatus status = ArchiveWriteStatus::Ok;
  std::vector<std::uint8_t> bytes;  // header and group table; empty unless status is Ok
};

// The header and table of a file of these records in this order (groups in
// the order of their first record), or why no valid file has them: split
// groups, too many groups or images, too many bytes (a repeated pair is kept,
// as BuildDatArchive keeps it). The table's length depends on the order
// alone, not on the sizes.
ArchiveTable ArchiveTableOf(std::span<const ArchiveTableRecord> records);

// Where a record (GroupId, ImageId) goes among records kept in this order
// (InsertionIndex of dat_archive.h), for any list of records with those two
// fields.
template <typename Records>
std::size_t InsertionIndexOf(const Records& records, std::uint16_t GroupId, std::uint16_t ImageId) {
  const std::size_t count = records.size();
  std::size_t first = 0;
  while (first < count && records[first].GroupId != GroupId) ++first;
  if (first < count) {
    std::size_t at = first;
    while (at < count && records[at].GroupId == GroupId && records[at].ImageId <= ImageId) ++at;
    return at;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const bool starts_group = k == 0 || records[k - 1].GroupId != records[k].GroupId;
    if (starts_group && records[k].GroupId > GroupId) return k;
  }
  return count;
}

}  // namespace datfile
