/*
 * Writes the bytes of each call to one path, fixed for the process, and returns that path. The
 * path is built at the first call and held in a static object whose destructor deletes the file.
 * Each call replaces what the last one wrote, so a caller must finish reading before it calls
 * again.
 */
#include "input_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <unistd.h>

namespace velmora_fuzz {
namespace {

class InputFile {
 public:
  // The process id keeps fuzzers running side by side from overwriting each other's file.
  InputFile()
      : path_(std::filesystem::temp_directory_path() /
              ("velmora-fuzz-" + std::to_string(::getpid()) + ".dat")) {}
  ~InputFile() {
    // The error_code overload reports failure without throwing, which would end the program from a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::filesystem::path& Write(const std::uint8_t* data, std::size_t size) {
    // A path is wide on Windows.
#ifdef _WIN32
    std::FILE* file = ::_wfopen(path_.c_str(), L"wb");
#else
    std::FILE* file = std::fopen(path_.c_str(), "wb");
#endif
    // An empty input skips fwrite, since its data may be null, and still leaves a valid empty
    // file.
    const bool written = file != nullptr && (size == 0 || std::fwrite(data, 1, size, file) == size);
    // fclose comes before the test of written, so the file is closed even after a short write;
    // closing flushes the buffer and can itself fail.
    if (file == nullptr || std::fclose(file) != 0 || !written) {
      // Without its input file the target would test nothing; stop loudly.
      std::perror(reinterpret_cast<const char*>(path_.u8string().c_str()));
      std::abort();
    }
    return path_;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& WriteInputFile(const std::uint8_t* data, std::size_t size) {
  static InputFile file;
  return file.Write(data, size);
}

}  // namespace velmora_fuzz
