// Running the independent readers that tests compare the library's files
// with: Debian's python3 with Pillow (python3-pil), pngcheck. POSIX only.
#pragma once

#ifndef _WIN32

#include <cstdio>
#include <string>

namespace velmora_test {

// A shell command's exit status and standard output.
struct CommandRun {
  int status = -1;
  std::string out;
};

inline CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, got);
  run.status = pclose(pipe);
  return run;
}

// Debian's own Python, which python3-pil installs into, whatever else is
// first on the path.
inline constexpr char kDebianPython[] = "/usr/bin/python3";

inline bool HavePillow() { return RunCommand(std::string(kDebianPython) + " -c 'import PIL' 2>/dev/null").status == 0; }
inline bool HavePngcheck() { return RunCommand("command -v pngcheck >/dev/null").status == 0; }

}  // namespace velmora_test

#endif
