// A read-only file with positioned reads through a window of one page that
// grows to 64 KiB while the walk finds its next heads just past it, so that
// walking many small records costs few system calls while a walk over large
// records still reads little more than their heads (the system reads whole
// pages anyway). Opened so that others may go on reading and writing the
// file; closed by the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "datfile/byte_source.h"

namespace datfile {

class FileReader final : public ByteSource {
 public:
  // Only regular files open; folders, devices and pipes do not (a pipe
  // named like a .dat file must not block the caller).
  static std::unique_ptr<FileReader> Open(const std::filesystem::path& path);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The size when the file was opened.
  std::int64_t size() const override { return size_; }
  // Copies up to n bytes at offset into dst and returns how many were
  // available: fewer than n at the end of the file, -1 on an I/O error.
  std::int64_t ReadAt(std::int64_t offset, void* dst, std::size_t n) override;
  // The system read calls made so far.
  std::int64_t backing_reads() const override { return reads_; }
#ifndef _WIN32
  // For the kernel's file-to-file copy (atomic_file.cpp).
  int descriptor() const { return fd_; }
#endif

 private:
  FileReader() = default;
  std::int64_t ReadDirect(std::int64_t offset, void* dst, std::size_t n);

  static constexpr std::size_t kSmallestWindow = 4096;
  static constexpr std::size_t kLargestWindow = 65536;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::int64_t size_ = 0;
  std::vector<std::uint8_t> window_;
  std::int64_t window_offset_ = 0;
  std::size_t window_size_ = kSmallestWindow;
  std::int64_t reads_ = 0;
};

}  // namespace datfile
