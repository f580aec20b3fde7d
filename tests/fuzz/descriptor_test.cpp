// The record walk opens and closes its file within each call: after many
// listings and lookups of every kind of path, no descriptor is left open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "datfile/dat_file.h"
#include "datfile/dat_writer.h"
#include "fixtures.h"

namespace {

using datfile::DatStatus;
using velmora_test::TempDir;

constexpr int kCallsPerKind = 10'000;

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

datfile::DatRecord Record(std::uint16_t group, std::uint16_t image) {
  datfile::DatRecord record;
  record.GroupId = group;
  record.ImageId = image;
  record.width = 2;
  record.height = 1;
  record.palette = {0x112233, 0x445566};
  record.pixels = {1, 2, 0, 1};
  return record;
}

struct PathKind {
  const char* name;
  // Makes the path in dir and returns it.
  std::function<std::filesystem::path(const TempDir&)> make;
  DatStatus listing;
  DatStatus lookup;  // of the pair (1, 1)
};

TEST(Descriptors, NoneLeftOpenAfterTenThousandListingsAndLookups) {
  if (!std::filesystem::is_directory("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
  // Root reads a file without read permission all the same.
  const bool root = ::geteuid() == 0;
  const std::vector<PathKind> kinds = {
      {"found",
       [](const TempDir& dir) {
         datfile::DatWriter().AddRecord(Record(1, 1)).WriteFile(dir / "found.dat");
         return dir / "found.dat";
       },
       DatStatus::Ok, DatStatus::Ok},
      {"not found",
       [](const TempDir& dir) {
         datfile::DatWriter().AddRecord(Record(2, 2)).WriteFile(dir / "other.dat");
         return dir / "other.dat";
       },
       DatStatus::Ok, DatStatus::NotFound},
      {"record cut short",
       [](const TempDir& dir) {
         datfile::DatWriter().AddRecord(Record(1, 1)).SetImageCount(2).WriteFile(dir / "cut.dat");
         return dir / "cut.dat";
       },
       DatStatus::TruncatedRecordHead, DatStatus::Ok},
      {"no read permission",
       [](const TempDir& dir) {
         datfile::DatWriter().AddRecord(Record(1, 1)).WriteFile(dir / "locked.dat");
         std::filesystem::permissions(dir / "locked.dat", std::filesystem::perms::none);
         return dir / "locked.dat";
       },
       root ? DatStatus::Ok : DatStatus::OpenFailed, root ? DatStatus::Ok : DatStatus::OpenFailed},
      {"missing", [](const TempDir& dir) { return dir / "missing.dat"; }, DatStatus::OpenFailed,
       DatStatus::OpenFailed},
      // Opens, then is refused as not a regular file.
      {"a folder named .dat",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir / ".dat");
         return dir / ".dat";
       },
       DatStatus::OpenFailed, DatStatus::OpenFailed},
      {"a pipe named like a .dat file",
       [](const TempDir& dir) {
         const auto path = dir / "pipe.dat";
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       DatStatus::OpenFailed, DatStatus::OpenFailed},
      {"a path through a file",
       [](const TempDir& dir) {
         datfile::DatWriter().WriteFile(dir / "plain.dat");
         return dir / "plain.dat" / "inner.dat";
       },
       DatStatus::OpenFailed, DatStatus::OpenFailed},
  };

  TempDir dir;
  const std::size_t before = OpenDescriptors();
  for (const PathKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::filesystem::path path = kind.make(dir);
    for (int k = 0; k < kCallsPerKind; ++k) {
      const auto listing = datfile::ReadDatDirectory(path);
      const auto image = datfile::ReadDatImage(path, 1, 1);
      if (k == 0) {
        EXPECT_EQ(listing.status, kind.listing);
        EXPECT_EQ(image.status, kind.lookup);
      }
    }
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

}  // namespace
