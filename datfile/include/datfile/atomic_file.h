// Writing a file whole or not at all: the one way the programs save files.
//
// The bytes go to a new temporary file in the target's folder (so that the
// rename below stays on one file system); every step is checked: each write,
// the sync to disk, the close, and only then the rename over the target. Any
// failure removes the temporary file and leaves the target exactly as it was.
// A target that is a symbolic link keeps the link: the file it points to is
// replaced.
//
// Checking each step matters: a write that the system only buffers can still
// fail at the sync or the close (a full disk, a quota, a file-size limit),
// and renaming the short file over the target then would lose the old one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "datfile/byte_source.h"

namespace datfile {

// Whether the new file is synced to disk before it replaces the target.
// Deferred is for a batch of many files that the caller syncs once at its end
// (SyncFileSystem): each file is still whole-or-absent for other programs,
// but after a power cut a file renamed before that sync may be empty.
enum class SyncMode { Sync, Deferred };

struct FileWriteResult {
  std::error_code error;         // empty on success
  std::string_view step;         // where it failed: "create", "write", "read" (a copied source),
                                 // "sync", "close", "rename", or "cancel" (a caller's choice)

  bool ok() const { return !error; }
  // "<step>: <system message>", for messages to the user.
  std::string Message() const;
};

FileWriteResult WriteFileAtomically(const std::filesystem::path& target,
                                    std::span<const std::uint8_t> bytes,
                                    SyncMode sync = SyncMode::Sync);

// The same write in pieces, for files too large to hold in memory: a
// temporary file beside the target that Write and CopyFrom append to and
// Commit syncs, closes and renames over the target. Once a step has failed
// every later one fails with it; a writer destroyed before a successful
// Commit removes its temporary file, so the target is replaced whole or not
// at all. WriteFileAtomically is Create, Write, Commit.
class AtomicFileWriter {
 public:
  // Creates the temporary file (step "create" on failure: nothing is left).
  static std::unique_ptr<AtomicFileWriter> Create(const std::filesystem::path& target,
                                                  SyncMode sync, FileWriteResult& result);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  FileWriteResult Write(std::span<const std::uint8_t> bytes);
  // Overwrites bytes written before, at offset (a header known only at the
  // end); the next Write still appends.
  FileWriteResult WriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes);
  // Appends `length` bytes of `source` from `offset`, file to file through
  // the kernel where it can copy (copy_file_range on Linux), else through a
  // buffer of kCopyBufferSize. A source that ends early fails at step "read".
  FileWriteResult CopyFrom(ByteSource& source, std::int64_t offset, std::int64_t length);
  // Sync (unless deferred), close, rename over the target.
  FileWriteResult Commit();

  static constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;

 private:
  AtomicFileWriter() = default;
  // Creates temporary_ if no file has that name.
  std::error_code OpenTemporary(bool& name_taken);
  FileWriteResult Fail(std::string_view step, std::error_code error);
  FileWriteResult AfterEnd() const;
  FileWriteResult CopyThroughBuffer(ByteSource& source, std::int64_t offset, std::int64_t length);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  SyncMode sync_ = SyncMode::Sync;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  FileWriteResult failure_;  // the first failure; every later step repeats it
  bool done_ = false;        // committed or failed: the temporary is gone
  std::vector<std::uint8_t> buffer_;
};

// Syncs to disk what has been written to the file system holding `folder`:
// the end of a batch written with SyncMode::Deferred.
FileWriteResult SyncFileSystem(const std::filesystem::path& folder);

}  // namespace datfile
