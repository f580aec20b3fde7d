#include "datfile/atomic_file.h"

#include <algorithm>
#include <atomic>

#include "container/file_reader.h"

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

// What a source that fails or ends early reports: ByteSource says only that
// it failed or how much it had.
std::error_code SourceError() { return std::make_error_code(std::errc::io_error); }

#ifdef _WIN32

std::error_code LastError() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

#else

std::error_code Errno() { return {errno, std::generic_category()}; }

#endif

}  // namespace

FileWriteResult AtomicFileWriter::Fail(std::string_view step, std::error_code error) {
  if (!done_) {
#ifdef _WIN32
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    DeleteFileW(temporary_.c_str());
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
#endif
    done_ = true;
    failure_ = Failure(step, error);
  }
  return failure_;
}

// A step after the end: a failure repeats, a committed file takes no more.
FileWriteResult AtomicFileWriter::AfterEnd() const {
  return failure_.ok() ? Failure("write", std::make_error_code(std::errc::bad_file_descriptor))
                       : failure_;
}

AtomicFileWriter::~AtomicFileWriter() {
  if (!done_) Fail("close", {});
}

FileWriteResult AtomicFileWriter::CopyThroughBuffer(ByteSource& source, std::int64_t offset,
                                                    std::int64_t length) {
  buffer_.resize(kCopyBufferSize);
  while (length > 0) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer_.size())));
    const std::int64_t got = source.ReadAt(offset, buffer_.data(), want);
    if (got <= 0) return Fail("read", SourceError());
    const FileWriteResult written =
        Write(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(got)));
    if (!written.ok()) return written;
    offset += got;
    length -= got;
  }
  return {};
}

std::unique_ptr<AtomicFileWriter> AtomicFileWriter::Create(const std::filesystem::path& target,
                                                           SyncMode sync,
                                                           FileWriteResult& result) {
  std::unique_ptr<AtomicFileWriter> writer(new AtomicFileWriter);
  writer->target_ = ResolveLinks(target);
  writer->sync_ = sync;
  for (unsigned attempt = 0;; ++attempt) {
    writer->temporary_ = TemporaryName(writer->target_, attempt);
    bool name_taken = false;
    const std::error_code error = writer->OpenTemporary(name_taken);
    if (!error) break;
    if (!name_taken || attempt + 1 == kNameAttempts) {
      result = Failure("create", error);
      writer->done_ = true;  // nothing to remove
      return nullptr;
    }
  }
  result = {};
  return writer;
}

#ifdef _WIN32

std::error_code AtomicFileWriter::OpenTemporary(bool& name_taken) {
  HANDLE file = CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    name_taken = GetLastError() == ERROR_FILE_EXISTS;
    return LastError();
  }
  handle_ = file;
  return {};
}

FileWriteResult AtomicFileWriter::Write(std::span<const std::uint8_t> bytes) {
  if (done_) return AfterEnd();
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data() + done, chunk, &written, nullptr)) {
      return Fail("write", LastError());
    }
    done += written;
  }
  return {};
}

FileWriteResult AtomicFileWriter::WriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  if (done_) return AfterEnd();
  auto* handle = static_cast<HANDLE>(handle_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at{};
    const auto position = static_cast<std::uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(handle, bytes.data() + done, chunk, &written, &at)) return Fail("write", LastError());
    done += written;
  }
  // A positioned write moves the file pointer of a synchronous handle.
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END)) return Fail("write", LastError());
  return {};
}

// Windows has no copy between two files by handle that keeps to a range
// (CopyFileEx copies whole files), so the bytes pass through the buffer.
FileWriteResult AtomicFileWriter::CopyFrom(ByteSource& source, std::int64_t offset,
                                           std::int64_t length) {
  if (done_) return AfterEnd();
  return CopyThroughBuffer(source, offset, length);
}

FileWriteResult AtomicFileWriter::Commit() {
  if (done_) return AfterEnd();
  // Windows has no cheap sync of a whole file system for a deferred batch, so
  // every file is flushed here.
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return Fail("sync", LastError());
  const BOOL closed = CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!closed) return Fail("close", LastError());
  if (!MoveFileExW(temporary_.c_str(), target_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail("rename", LastError());
  }
  done_ = true;
  return {};
}

#else

std::error_code AtomicFileWriter::OpenTemporary(bool& name_taken) {
  // Mode 0666 less the umask, as any new file of the user's gets.
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    name_taken = errno == EEXIST;
    return Errno();
  }
  return {};
}

FileWriteResult AtomicFileWriter::Write(std::span<const std::uint8_t> bytes) {
  if (done_) return AfterEnd();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A refused write (EFBIG under a file-size limit, ENOSPC) ends here.
    const ssize_t written =
        ::write(fd_, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail("write", Errno());
    }
    done += static_cast<std::size_t>(written);
  }
  return {};
}

FileWriteResult AtomicFileWriter::WriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  if (done_) return AfterEnd();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::pwrite(fd_, bytes.data() + done,
                                     std::min<std::size_t>(bytes.size() - done, 1u << 30),
                                     static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail("write", Errno());
    }
    done += static_cast<std::size_t>(written);
  }
  return {};
}

FileWriteResult AtomicFileWriter::CopyFrom(ByteSource& source, std::int64_t offset,
                                           std::int64_t length) {
  if (done_) return AfterEnd();
#ifdef __linux__
  // The kernel copies file to file without the bytes passing through this
  // process (and shares the blocks where the file system can). File systems
  // or kernels that cannot copy between these two files say so at the first
  // call; the rest then goes through the buffer.
  if (auto* file = dynamic_cast<FileReader*>(&source)) {
    loff_t from = offset;
    while (length > 0) {
      const ssize_t copied =
          ::copy_file_range(file->descriptor(), &from, fd_, nullptr,
                            static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 30)), 0);
      if (copied < 0) {
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
        return Fail("write", Errno());
      }
      if (copied == 0) return Fail("read", SourceError());
      length -= copied;
    }
    offset = from;
  }
#endif
  return CopyThroughBuffer(source, offset, length);
}

FileWriteResult AtomicFileWriter::Commit() {
  if (done_) return AfterEnd();
  if (sync_ == SyncMode::Sync && ::fdatasync(fd_) != 0) return Fail("sync", Errno());
#ifdef __linux__
  // A deferred file starts on its way to the disk now, without waiting, so
  // that the batch's one sync at its end finds most of the batch written
  // already instead of writing it all then. Only a hint: that sync reports.
  if (sync_ == SyncMode::Deferred) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return Fail("close", Errno());
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return Fail("rename", Errno());
  done_ = true;
  if (sync_ == SyncMode::Sync) {
    // The rename itself reaches the disk with the folder. The target already
    // holds the new bytes here, so a folder that cannot be synced (some file
    // systems refuse) is not reported as a failed save.
    const std::filesystem::path folder =
        target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
      ::fsync(folder_fd);
      ::close(folder_fd);
    }
  }
  return {};
}

#endif

std::string FileWriteResult::Message() const {
  if (ok()) return "ok";
  return std::string(step) + ": " + error.message();
}

FileWriteResult WriteFileAtomically(const std::filesystem::path& target,
                                    std::span<const std::uint8_t> bytes, SyncMode sync) {
  FileWriteResult result;
  const std::unique_ptr<AtomicFileWriter> writer = AtomicFileWriter::Create(target, sync, result);
  if (!writer) return result;
  result = writer->Write(bytes);
  if (!result.ok()) return result;
  return writer->Commit();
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
