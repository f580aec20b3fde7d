// Where the record walk reads its bytes: a file (what the programs open) or a
// span of memory (what a caller that already holds the bytes, a fuzzer or a
// test passes). Every entry point of dat_file.h reads through this interface;
// the overloads here take a source or a span instead of a path, with the same
// results and statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "datfile/dat_file.h"
#include "datfile/status.h"

namespace datfile {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The size in bytes: for a file, when it was opened.
  virtual std::int64_t size() const = 0;
  // Copies up to n bytes at offset into dst and returns how many were
  // available: fewer than n at the end, 0 for a negative offset, -1 on an
  // I/O error.
  virtual std::int64_t ReadAt(std::int64_t offset, void* dst, std::size_t n) = 0;
  // How many reads the source made of what backs it: system calls for a file
  // (its read window answers the rest), none for memory. For benchmarks.
  virtual std::int64_t backing_reads() const { return 0; }
};

// A span of memory that outlives the source; nothing is copied.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t ReadAt(std::int64_t offset, void* dst, std::size_t n) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A regular file for reading (64-bit offsets, a read window of 4 to 64 KiB), or
// nullptr when it cannot be opened: missing, no rights, a folder, a device
// or a pipe.
std::unique_ptr<ByteSource> OpenFileSource(const std::filesystem::path& path);

Result<std::vector<DatImageEntry>> ReadDatDirectory(ByteSource& source);
Result<DatImage> ReadDatImage(ByteSource& source, std::uint16_t GroupId, std::uint16_t ImageId);
Result<DatImage> ReadDatImageAt(ByteSource& source, const DatImageEntry& entry);

Result<std::vector<DatImageEntry>> ReadDatDirectory(std::span<const std::uint8_t> bytes);
Result<DatImage> ReadDatImage(std::span<const std::uint8_t> bytes, std::uint16_t GroupId,
                              std::uint16_t ImageId);
Result<DatImage> ReadDatImageAt(std::span<const std::uint8_t> bytes, const DatImageEntry& entry);

}  // namespace datfile
