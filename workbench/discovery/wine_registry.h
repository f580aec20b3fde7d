// Reading a Wine prefix's registry file (system.reg, user.reg) as text.
//
// The file is what Wine's server writes:
//
//   WINE REGISTRY Version 2
//   ;; All keys relative to \\Machine
//   #arch=win64
//
//   [Software\\LucasArts Entertainment Company LLC\\X-Wing Alliance\\v1.0] 1700000000
//   #time=1d9c0a0b0c0d0e0
//   "Executable"="C:\\Games\\X-Wing Alliance\\XWINGALLIANCE.exe"
//   "Path"=str(2):"%ProgramFiles%\\X-Wing Alliance"
//   "Version"=dword:00000001
//   @="the key's default value"
//
// A section header names a key with its path escaped like a string (so each
// backslash separator appears doubled); value lines follow until the next
// header. Strings use Wine's escapes: \\ \" \a \b \e \f \n \r \t \v, \x with
// up to four hex digits and \ with up to three octal digits; other bytes are
// UTF-8. Binary data (hex:, hex(N):) may continue over several lines that end
// with a backslash. Key and value names compare without case, as in Windows.
//
// This class has no widgets and no file access of its own beyond Load(), so
// that a fuzzer can feed it any bytes.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace velmora {

// One registry value, as far as the viewer tells types apart.
struct RegistryValue {
  enum class Type {
    String,        // REG_SZ: "..." or str:"..."
    ExpandString,  // REG_EXPAND_SZ: str(2):"...", kept unexpanded
    Other,         // dword:, hex:, hex(N):, str(7): and any other type
  };
  Type type = Type::Other;
  QString text;  // the unescaped text for String and ExpandString, else empty
};

class WineRegistry {
 public:
  // Parses the text of a registry file. Never fails: a line that is not
  // understood is skipped, as Wine skips it; the result then lacks it.
  static WineRegistry Parse(std::string_view text);
  static WineRegistry Parse(const QByteArray& bytes) {
    return Parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  // Reads and parses a file; nullopt when it cannot be read.
  static std::optional<WineRegistry> Load(const QString& path);

  // Key paths are given with single backslashes: "Software\\Wine" in C++.
  bool HasKey(QStringView keyPath) const;
  // nullptr when the key or the value is absent. The default value's name is "".
  const RegistryValue* Value(QStringView keyPath, QStringView valueName) const;

  // The "#arch=" line's value ("win32", "win64"), or empty when absent.
  const QString& Arch() const { return arch_; }
  qsizetype KeyCount() const { return keys_.size(); }

 private:
  using Values = QHash<QString, RegistryValue>;  // folded value name -> value
  QHash<QString, Values> keys_;                  // folded key path -> values
  QString arch_;
};

// Wine's unescaping of one quoted string, starting just after the opening
// quote: reads up to the unescaped `end` character and returns the text and
// the number of bytes consumed including `end`, or nullopt when `end` never
// comes. Exposed for tests.
struct UnescapedString {
  QString text;
  std::size_t consumed = 0;
};
std::optional<UnescapedString> UnescapeWineString(std::string_view input, char end);

}  // namespace velmora
