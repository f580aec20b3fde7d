// Runs a fuzz target over saved inputs without libFuzzer, so that every build
// (g++, clang, with or without sanitizers) replays the seed corpus and the
// regression inputs under ctest.
//
//   <target>_replay PATH...
//
// A PATH is a file or a folder whose regular files are replayed in name order
// (not recursively). Each input's name is printed before it runs, so that a
// crash points at its input. The run fails when a PATH cannot be read or when
// no input was found at all: a corpus that went missing must not pass as a
// corpus that passed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

// Files to replay for one argument, or false when it names nothing readable.
bool CollectInputs(const std::filesystem::path& argument,
                   std::vector<std::filesystem::path>& inputs) {
  std::error_code error;
  if (std::filesystem::is_regular_file(argument, error)) {
    inputs.push_back(argument);
    return true;
  }
  if (!std::filesystem::is_directory(argument, error)) return false;
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(argument, error)) {
    if (entry.is_regular_file(error)) found.push_back(entry.path());
  }
  if (error) return false;
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int k = 1; k < argc; ++k) {
    if (!CollectInputs(argv[k], inputs)) {
      std::fprintf(stderr, "cannot read %s\n", argv[k]);
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  for (const auto& input : inputs) {
    if (!ReadWholeFile(input, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
      return 2;
    }
    std::printf("%s (%zu bytes)\n", input.string().c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
