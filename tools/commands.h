// The commands of velmora-dat: list, export and export-all. Everything the
// tool does happens here; main only sets up Qt and hands over the arguments.
#pragma once

#include <cstddef>
#include <cstdio>

#include <QStringList>

namespace dattool {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
// The image is not found, or has no decoder for the asked output.
inline constexpr int kExitNoImage = 1;
// Bad usage, or a file that cannot be opened, read or written.
inline constexpr int kExitFailure = 2;

struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;  // messages, one line each, naming the file
  bool progress = false;    // err is a terminal: export-all draws a progress bar
};

// Runs the tool on its command line (arguments[0] is the program) and returns
// the exit status. Needs a QCoreApplication for --help and --version.
int RunDatTool(const QStringList& arguments, const Console& console);

}  // namespace dattool
