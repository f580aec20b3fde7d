// The record walk opens and closes its file within each call: after many
// listings and lookups of every kind of path, no descriptor (on Windows, no
// handle) is left open.
#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "datfile/dat_file.h"
#include "datfile/dat_writer.h"
#include "fixtures.h"

namespace {

using datfile::DatStatus;
using velmora_test::TempDir;

constexpr int kCallsPerKind = 10'000;

// Descriptors (handles) the process holds, or nothing when the system does
// not tell.
std::optional<std::size_t> OpenDescriptors() {
#ifdef _WIN32
  DWORD count = 0;
  if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) return std::nullopt;
  return count;
#else
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    ++count;
  }
  if (error) return std::nullopt;
  return count;
#endif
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
#ifdef _WIN32
  // Windows has no read permission: perms::none only marks the file read-only.
  const bool reads_locked = true;
#else
  // Root reads a file without read permission all the same.
  const bool reads_locked = ::geteuid() == 0;
#endif
  std::vector<PathKind> kinds = {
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
       reads_locked ? DatStatus::Ok : DatStatus::OpenFailed,
       reads_locked ? DatStatus::Ok : DatStatus::OpenFailed},
      {"missing", [](const TempDir& dir) { return dir / "missing.dat"; }, DatStatus::OpenFailed,
       DatStatus::OpenFailed},
      // Opens, then is refused as not a regular file.
      {"a folder named .dat",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir / ".dat");
         return dir / ".dat";
       },
       DatStatus::OpenFailed, DatStatus::OpenFailed},
      {"a path through a file",
       [](const TempDir& dir) {
         datfile::DatWriter().WriteFile(dir / "plain.dat");
         return dir / "plain.dat" / "inner.dat";
       },
       DatStatus::OpenFailed, DatStatus::OpenFailed},
  };
#ifndef _WIN32
  // Windows keeps its named pipes out of the file system.
  kinds.push_back({"a pipe named like a .dat file",
                   [](const TempDir& dir) {
                     const auto path = dir / "pipe.dat";
                     EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                     return path;
                   },
                   DatStatus::OpenFailed, DatStatus::OpenFailed});
#endif

  TempDir dir;
  {
    // A count that misses a file opened here proves nothing: Wine answers 0
    // for every process's handle count.
    datfile::DatWriter().WriteFile(dir / "probe.dat");
    const std::optional<std::size_t> closed = OpenDescriptors();
    std::ifstream probe(dir / "probe.dat", std::ios::binary);
    if (!closed || !probe || OpenDescriptors() <= closed) {
      GTEST_SKIP() << "this system does not count the descriptors a process holds";
    }
  }
  const std::optional<std::size_t> before = OpenDescriptors();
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
  // Windows removes no read-only file, and so not the folder either.
  std::filesystem::permissions(dir / "locked.dat", std::filesystem::perms::owner_all);
}

}  // namespace
