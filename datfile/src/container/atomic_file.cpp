#include "datfile/atomic_file.h"

#include <algorithm>
#include <atomic>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace datfile {
namespace {

// Links are followed (to a depth where the system would give up too), so
// that saving over a link replaces the file it names, not the link.
std::filesystem::path ResolveLinks(std::filesystem::path target) {
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code error;
    if (!std::filesystem::is_symlink(target, error)) break;
    const std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

// A hidden name beside the target that no other save picks at the same time:
// the process id and a counter, tried again while the name is taken.
std::filesystem::path TemporaryName(const std::filesystem::path& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const auto process = static_cast<unsigned long>(getpid());
#endif
  std::filesystem::path name = target;
  name.replace_filename("." + target.filename().string() + "." + std::to_string(process) + "-" +
                        std::to_string(counter++) + "-" + std::to_string(attempt) + ".tmp");
  return name;
}

constexpr unsigned kNameAttempts = 100;

FileWriteResult Failure(std::string_view step, std::error_code error) { return {error, step}; }

#ifdef _WIN32

std::error_code LastError() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

FileWriteResult WriteNew(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         SyncMode /*sync*/) {
  std::filesystem::path temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < kNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = TemporaryName(target, attempt);
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return Failure("create", LastError());

  const auto fail = [&](std::string_view step) {
    const std::error_code error = LastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteFileW(temporary.c_str());
    return Failure(step, error);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return fail("write");
    done += written;
  }
  // Windows has no cheap sync of a whole file system for a deferred batch, so
  // every file is flushed here.
  if (!FlushFileBuffers(file)) return fail("sync");
  const BOOL closed = CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  if (!closed) return fail("close");
  if (!MoveFileExW(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail("rename");
  }
  return {};
}

#else

std::error_code Errno() { return {errno, std::generic_category()}; }

FileWriteResult WriteNew(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         SyncMode sync) {
  std::filesystem::path temporary;
  int fd = -1;
  for (unsigned attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = TemporaryName(target, attempt);
    // Mode 0666 less the umask, as any new file of the user's gets.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Failure("create", Errno());

  const auto fail = [&](std::string_view step) {
    const std::error_code error = Errno();
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return Failure(step, error);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A refused write (EFBIG under a file-size limit, ENOSPC) ends here.
    const ssize_t written =
        ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += static_cast<std::size_t>(written);
  }
  if (sync == SyncMode::Sync && ::fdatasync(fd) != 0) return fail("sync");
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("close");
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail("rename");
  if (sync == SyncMode::Sync) {
    // The rename itself reaches the disk with the folder. The target already
    // holds the new bytes here, so a folder that cannot be synced (some file
    // systems refuse) is not reported as a failed save.
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
      ::fsync(folder_fd);
      ::close(folder_fd);
    }
  }
  return {};
}

#endif

}  // namespace

std::string FileWriteResult::Message() const {
  if (ok()) return "ok";
  return std::string(step) + ": " + error.message();
}

FileWriteResult WriteFileAtomically(const std::filesystem::path& target,
                                    std::span<const std::uint8_t> bytes, SyncMode sync) {
  return WriteNew(ResolveLinks(target), bytes, sync);
}

FileWriteResult SyncFileSystem(const std::filesystem::path& folder) {
#ifdef _WIN32
  (void)folder;  // every file was flushed as it was written
  return {};
#else
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure("sync", Errno());
#ifdef __linux__
  const int synced = ::syncfs(fd);
#else
  ::sync();
  const int synced = 0;
#endif
  const std::error_code error = synced != 0 ? Errno() : std::error_code();
  ::close(fd);
  if (error) return Failure("sync", error);
  return {};
#endif
}

}  // namespace datfile
