// The wording of velmora-dat's output, shared by its commands: one line per
// message on stderr, naming the file first, and the parsing of GROUP and
// IMAGE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include <QString>

#include "dattool/commands.h"

namespace dattool {

void PrintLine(std::FILE* stream, const QString& line);
// "velmora-dat: text" on stderr.
void Message(const Console& console, const QString& text);
// Messages about a file start with its name as the user gave it.
void FileMessage(const Console& console, const QString& file, const QString& text);
// A usage message with a pointer to --help; returns kExitFailure.
int UsageError(const Console& console, const QString& text);

QString Text(std::string_view text);
QString PairText(std::uint16_t group, std::uint16_t image);
// Why a file did not open: the library only says that it did not, so the
// system is asked again.
QString DescribeOpenFailure(const QString& file);

// One line on stderr, redrawn in place, while stderr is a terminal
// (export-all, convert).
class ProgressBar {
 public:
  ProgressBar(const Console& console, std::size_t total) : console_(console), total_(total) {}

  void Show(std::size_t done);
  // Before a message, so that it starts on a clean line, and at the end.
  void Clear();

 private:
  const Console& console_;
  std::size_t total_;
  bool drawn_ = false;
};

// GROUP and IMAGE: decimal digits only, 0 to 65535.
std::optional<std::uint16_t> ParseId(const QString& text);

}  // namespace dattool
