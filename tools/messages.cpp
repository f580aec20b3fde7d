/*
 * Writes the tool's lines and messages and reads numeric ids. UsageError and FileMessage build on
 * Message, and Message on PrintLine, so the prefix and the newline are each added in one place.
 */
#include "tools/messages.h"

#include <algorithm>
#include <string>

#include <QFile>
#include <QFileInfo>

namespace dattool {

void PrintLine(std::FILE* stream, const QString& line) {
  std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
}

void Message(const Console& console, const QString& text) {
  PrintLine(console.err, QStringLiteral("velmora-dat: ") + text);
}

void ProgressBar::Show(std::size_t done) {
  if (!console_.progress || total_ == 0) return;
  constexpr std::size_t kWidth = 40;
  // Whole cells, rounded down: 3 of 8 gives 3 * 40 / 8 = 15. done must not exceed total_, since
  // kWidth - filled is unsigned.
  const std::size_t filled = done * kWidth / total_;
  std::fprintf(console_.err, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
               std::string(kWidth - filled, ' ').c_str(), done, total_);
  std::fflush(console_.err);
  drawn_ = true;
}

void ProgressBar::Clear() {
  // Without a drawn bar no escape sequence is written, so redirected output stays plain.
  if (!drawn_) return;
  std::fputs("\r\033[K", console_.err);
  drawn_ = false;
}

void FileMessage(const Console& console, const QString& file, const QString& text) {
  Message(console, file + QStringLiteral(": ") + text);
}

int UsageError(const Console& console, const QString& text) {
  Message(console, text + QStringLiteral(" (see velmora-dat --help)"));
  return kExitFailure;
}

QString PairText(std::uint16_t group, std::uint16_t image) {
  return QStringLiteral("group %1 image %2").arg(group).arg(image);
}

std::optional<std::uint16_t> ParseId(const QString& text) {
  // Checked digit by digit because toUInt alone also accepts surrounding spaces and a plus sign.
  if (text.isEmpty() ||
      !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
    return std::nullopt;
  }
  bool ok = false;
  const uint value = text.toUInt(&ok);
  if (!ok || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace dattool
