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

#include "tools/commands.h"
#include "workbench/records.h"

namespace dattool {

// The record-level work the commands share with the window.
using velmora::BlockSettings;
using velmora::ConvertedRecord;
using velmora::ConvertRecord;
using velmora::DefaultEncoding;
using velmora::DescribeOpenFailure;
using velmora::EncodedFile;
using velmora::EncodeFile;
using velmora::EncodeRecord;
using velmora::EncodingOfHead;
using velmora::EncodingText;
using velmora::ImageOfRecord;
using velmora::IsBlockEncoding;
using velmora::IsWritable;
using velmora::kWritableEncodings;
using velmora::KeepsBlocks;
using velmora::NewRecord;
using velmora::NotWritable;
using velmora::Outcome;
using velmora::Output;
using velmora::OutputOfName;
using velmora::ParseEncoding;
using velmora::Picture;
using velmora::PixelsOf;
using velmora::ReadPicture;
using velmora::RecordOfPicture;
using velmora::Replacement;
using velmora::ReplacementRecord;
using velmora::Text;
using velmora::WriteEncoded;

void PrintLine(std::FILE* stream, const QString& line);
// "velmora-dat: text" on stderr.
void Message(const Console& console, const QString& text);
// Messages about a file start with its name as the user gave it.
void FileMessage(const Console& console, const QString& file, const QString& text);
// A usage message with a pointer to --help; returns kExitFailure.
int UsageError(const Console& console, const QString& text);

QString PairText(std::uint16_t group, std::uint16_t image);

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
