// Files that claim far more than they hold: the record walk lists them or
// fails with what the file really holds, never with what the counts claim.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <vector>

#include "allocation_meter.h"
#include "datfile/dat_file.h"
#include "datfile/dat_writer.h"
#include "fixtures.h"

namespace {

using datfile::DatRecord;
using datfile::DatStatus;
using datfile::DatWriter;
using velmora_test::AllocationMeter;
using velmora_test::TempDir;

// The reader's own buffers (a 64 KiB read window, the file object, a listing
// of a few entries) with room to spare.
constexpr std::size_t kSmallCallBytes = 256 * 1024;

constexpr std::int32_t kLargestInt32 = 0x7FFFFFFF;

DatRecord Record() {
  DatRecord record;
  record.GroupId = 1;
  record.ImageId = 1;
  record.width = 2;
  record.height = 1;
  record.palette = {0x112233};
  record.pixels = {1, 2, 0, 1};
  return record;
}

// Writes the header and one record head, then makes the file `size` bytes
// long with a hole: the claimed bytes exist but cost no disk.
bool WriteSparse(const std::filesystem::path& path, const DatRecord& record, std::uint16_t images,
                 std::int64_t size) {
  std::vector<std::uint8_t> bytes = DatWriter::HeaderBytes(0, images);
  const std::vector<std::uint8_t> head = DatWriter::RecordBytes(record);
  bytes.insert(bytes.end(), head.begin(), head.end());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) return false;
  }
  std::error_code error;
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
  return !error;
}

struct Claim {
  const char* name;
  // Writes the file; false when the file system cannot hold it.
  std::function<bool(const std::filesystem::path&)> write;
  DatStatus listing;
  std::size_t listed;
  DatStatus found;    // lookup of the record's own pair (1, 1)
  DatStatus missing;  // lookup of a pair no record carries
  std::size_t peak_bytes;
};

TEST(Claims, ListOrFailWithinTheMemoryTheFileHolds) {
  const std::size_t full_listing = 0xFFFF * sizeof(datfile::DatImageEntry);
  const std::vector<Claim> claims = {
      {"65,535 records of 2^31 - 1 bytes",
       [](const std::filesystem::path& path) {
         DatRecord record = Record();
         record.PayloadLength = kLargestInt32;
         return DatWriter().AddRecord(record).SetImageCount(0xFFFF).WriteFile(path);
       },
       DatStatus::TruncatedRecordHead, 1, DatStatus::TruncatedPixels,
       DatStatus::TruncatedRecordHead, kSmallCallBytes},
      // Every head is the same record: all 65,535 are listed, in memory for
      // the listing itself (a vector that grows by doubling) and no more.
      {"65,535 records that point at themselves",
       [](const std::filesystem::path& path) {
         DatRecord record = Record();
         record.PayloadLength = -static_cast<std::int32_t>(datfile::kRecordLeadIn);
         return DatWriter().AddRecord(record).SetImageCount(0xFFFF).WriteFile(path);
       },
       DatStatus::Ok, 0xFFFF, DatStatus::BadPixelLength, DatStatus::NotFound,
       2 * full_listing + kSmallCallBytes},
      {"a palette of 2^31 - 1 colours",
       [](const std::filesystem::path& path) {
         DatRecord record = Record();
         record.ColourCount = kLargestInt32;
         return DatWriter().AddRecord(record).WriteFile(path);
       },
       DatStatus::Ok, 1, DatStatus::TruncatedPalette, DatStatus::NotFound, kSmallCallBytes},
      // The file really is long enough for the palette (6 GB, nearly all of
      // it a hole): the count is refused rather than read.
      {"a palette of 2^31 - 1 colours that the file holds",
       [](const std::filesystem::path& path) {
         DatRecord record = Record();
         record.ColourCount = kLargestInt32;
         return WriteSparse(path, record, 1, 34 + 62 + 3 * std::int64_t{kLargestInt32} + 4);
       },
       DatStatus::Ok, 1, DatStatus::BadColourCount, DatStatus::NotFound, kSmallCallBytes},
  };

  TempDir dir;
  for (const Claim& claim : claims) {
    SCOPED_TRACE(claim.name);
    const auto path = dir / "claim.dat";
    if (!claim.write(path)) {
      ADD_FAILURE() << "the file system refused the file";
      continue;
    }
    const AllocationMeter meter;
    const auto listing = datfile::ReadDatDirectory(path);
    EXPECT_EQ(listing.status, claim.listing);
    EXPECT_EQ(listing.value.size(), claim.listed);
    EXPECT_EQ(datfile::ReadDatImage(path, 1, 1).status, claim.found);
    EXPECT_EQ(datfile::ReadDatImage(path, 9, 9).status, claim.missing);
    EXPECT_LE(meter.peak_bytes(), claim.peak_bytes);
  }
}

}  // namespace
