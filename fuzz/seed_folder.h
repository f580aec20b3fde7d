// Writing a seed corpus: the generators of fuzz/ build every seed in code with
// the project's own writers and put them in one folder per fuzz target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora_fuzz {

class SeedFolder {
 public:
  // Empties root/target first, so that a seed dropped from the generator does
  // not linger in the build folder.
  SeedFolder(const std::filesystem::path& root, std::string_view target) : path_(root / target) {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    std::filesystem::create_directories(path_, error);
    if (error) Fail(path_.string());
  }

  void Write(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) Fail(file.string());
  }

 private:
  [[noreturn]] static void Fail(const std::string& what) {
    std::fprintf(stderr, "cannot write %s\n", what.c_str());
    std::exit(1);
  }

  std::filesystem::path path_;
};

}  // namespace velmora_fuzz
