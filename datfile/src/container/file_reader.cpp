#include "container/file_reader.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace datfile {

#ifdef _WIN32

std::unique_ptr<FileReader> FileReader::Open(const std::filesystem::path& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    return nullptr;
  }
  std::unique_ptr<FileReader> file(new FileReader);
  file->handle_ = handle;
  file->size_ = size.QuadPart;
  return file;
}

FileReader::~FileReader() { CloseHandle(static_cast<HANDLE>(handle_)); }

std::int64_t FileReader::ReadDirect(std::int64_t offset, void* dst, std::size_t n) {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  while (done < n) {
    // A seek and a plain read rather than a read at an OVERLAPPED offset:
    // given an OVERLAPPED, Wine asks its server about a completion port at
    // every read, a round trip that made listings 5-14 times slower than on
    // Linux. The handle's position is this reader's alone.
    LARGE_INTEGER position;
    position.QuadPart = offset + static_cast<std::int64_t>(done);
    DWORD got = 0;
    ++reads_;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    if (!SetFilePointerEx(static_cast<HANDLE>(handle_), position, nullptr, FILE_BEGIN) ||
        !ReadFile(static_cast<HANDLE>(handle_), out + done, want, &got, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
    if (offset + static_cast<std::int64_t>(done) >= size_) break;
  }
  return static_cast<std::int64_t>(done);
}

#else

std::unique_ptr<FileReader> FileReader::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<FileReader> file(new FileReader);
  file->fd_ = fd;
  file->size_ = static_cast<std::int64_t>(info.st_size);
  return file;
}

FileReader::~FileReader() { ::close(fd_); }

std::int64_t FileReader::ReadDirect(std::int64_t offset, void* dst, std::size_t n) {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  while (done < n) {
    ++reads_;
    const ssize_t got = ::pread(fd_, out + done, std::min<std::size_t>(n - done, 1u << 30),
                                static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    // A short read that reaches the size seen at opening is the end: asking
    // again would cost a call to learn that nothing follows.
    if (offset + static_cast<std::int64_t>(done) >= size_) break;
  }
  return static_cast<std::int64_t>(done);
}

#endif

std::int64_t FileReader::ReadAt(std::int64_t offset, void* dst, std::size_t n) {
  if (offset < 0 || n == 0) return 0;
  const auto window_end = window_offset_ + static_cast<std::int64_t>(window_.size());
  if (offset >= window_offset_ && offset + static_cast<std::int64_t>(n) <= window_end) {
    std::memcpy(dst, window_.data() + (offset - window_offset_), n);
    return static_cast<std::int64_t>(n);
  }
  if (n >= kSmallestWindow / 2) return ReadDirect(offset, dst, n);
  // A walk whose next head lies just past the window (records smaller than
  // it) doubles the window, so that one call fetches several heads; one that
  // jumps farther (records larger than the window) or back starts again at a
  // page, so that large records cost a page per head and no more.
  const std::int64_t gap = offset - window_end;
  const bool just_past = !window_.empty() && gap >= 0 && gap < static_cast<std::int64_t>(window_size_);
  window_size_ = just_past ? std::min(2 * window_size_, kLargestWindow) : kSmallestWindow;
  window_.resize(window_size_);
  const std::int64_t got = ReadDirect(offset, window_.data(), window_size_);
  if (got < 0) {
    window_.clear();
    return -1;
  }
  window_.resize(static_cast<std::size_t>(got));
  window_offset_ = offset;
  const std::size_t available = std::min<std::size_t>(n, window_.size());
  std::memcpy(dst, window_.data(), available);
  return static_cast<std::int64_t>(available);
}

std::int64_t MemorySource::ReadAt(std::int64_t offset, void* dst, std::size_t n) {
  const auto size = static_cast<std::int64_t>(bytes_.size());
  if (offset < 0 || offset >= size || n == 0) return 0;
  const auto left = static_cast<std::uint64_t>(size - offset);
  const std::size_t available = n < left ? n : static_cast<std::size_t>(left);
  std::memcpy(dst, bytes_.data() + offset, available);
  return static_cast<std::int64_t>(available);
}

std::unique_ptr<ByteSource> OpenFileSource(const std::filesystem::path& path) {
  return FileReader::Open(path);
}

}  // namespace datfile
