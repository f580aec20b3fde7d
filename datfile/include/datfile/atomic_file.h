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
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace datfile {

// Whether the new file is synced to disk before it replaces the target.
// Deferred is for a batch of many files that the caller syncs once at its end
// (SyncFileSystem): each file is still whole-or-absent for other programs,
// but after a power cut a file renamed before that sync may be empty.
enum class SyncMode { Sync, Deferred };

struct FileWriteResult {
  std::error_code error;         // empty on success
  std::string_view step;         // where it failed: "create", "write", "sync", "close", "rename"

  bool ok() const { return !error; }
  // "<step>: <system message>", for messages to the user.
  std::string Message() const;
};

FileWriteResult WriteFileAtomically(const std::filesystem::path& target,
                                    std::span<const std::uint8_t> bytes,
                                    SyncMode sync = SyncMode::Sync);

// Syncs to disk what has been written to the file system holding `folder`:
// the end of a batch written with SyncMode::Deferred.
FileWriteResult SyncFileSystem(const std::filesystem::path& folder);

}  // namespace datfile
