/*
 * Reads the text of a Wine registry file into a lookup of keys and their values. Load reads the
 * file and Parse goes through it line by line, using UnescapeWineString for key names, value names
 * and quoted data, and ClassifyData to tell the data's type. Lines it cannot read are skipped
 * rather than failing the whole parse. Names are case-folded both when stored and when looked up,
 * so HasKey and Value ignore case; a change to the folding must be made on both sides.
 */
#include "workbench/discovery/wine_registry.h"

#include <QFile>

namespace velmora {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that IsHexDigit accepts; anything else gives a meaningless number.
unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

QString Fold(QStringView text) { return text.toString().toCaseFolded(); }

// The type of a value from the start of its data, as Wine's loader tells them
// apart. Returns the type and the bytes of the prefix, or nullopt for data
// that Wine would refuse (the value is then skipped).
struct DataPrefix {
  RegistryValue::Type type;
  std::size_t length;  // bytes before the string's first character, or the whole prefix
  bool quoted;
};

std::optional<DataPrefix> ClassifyData(std::string_view data) {
  using Type = RegistryValue::Type;
  // The quoted forms include the opening quote in their length, so the caller can unescape from
  // the first character of the string: str(2):" is 8 bytes.
  if (StartsWith(data, "\"")) return DataPrefix{Type::String, 1, true};
  if (StartsWith(data, "str:\"")) return DataPrefix{Type::String, 5, true};
  if (StartsWith(data, "str(2):\"")) return DataPrefix{Type::ExpandString, 8, true};
  if (StartsWith(data, "str(7):\"")) return DataPrefix{Type::Other, 8, true};
  if (StartsWith(data, "hex:")) return DataPrefix{Type::Other, 4, false};
  if (StartsWith(data, "dword:")) return DataPrefix{Type::Other, 6, false};
  if (StartsWith(data, "hex(")) {
    std::size_t i = 4;
    while (i < data.size() && IsHexDigit(data[i])) ++i;
    // At least one digit is needed between the parentheses. For "hex(7):" the scan stops at i = 5,
    // and the prefix is 7 bytes long.
    if (i > 4 && StartsWith(data.substr(i), "):")) return DataPrefix{Type::Other, i + 2, false};
  }
  return std::nullopt;
}

}  // namespace

// Decodes up to the first unescaped `end` and also returns the number of bytes used, that
// character included. A NUL byte or the end of the input before it gives nullopt.
std::optional<UnescapedString> UnescapeWineString(std::string_view input, char end) {
  QString text;
  std::size_t i = 0;
  std::size_t run_start = 0;  // start of the pending run of plain (UTF-8) bytes
  // Leaves run_start alone; each escape sets it again once its own bytes are passed.
  auto flush = [&](std::size_t run_end) {
    if (run_end > run_start) {
      text += QString::fromUtf8(input.data() + run_start,
                                static_cast<qsizetype>(run_end - run_start));
    }
  };
  const std::size_t n = input.size();
  while (i < n && input[i] != '\0') {
    const char c = input[i];
    if (c == end) {
      flush(i);
      return UnescapedString{text, i + 1};
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    flush(i);
    ++i;
    if (i >= n || input[i] == '\0') break;
    const char e = input[i];
    char16_t code = 0;
    bool escaped = true;
    switch (e) {
      case 'a': code = 0x07; ++i; break;
      case 'b': code = 0x08; ++i; break;
      case 'e': code = 0x1B; ++i; break;
      case 'f': code = 0x0C; ++i; break;
      case 'n': code = 0x0A; ++i; break;
      case 'r': code = 0x0D; ++i; break;
      case 't': code = 0x09; ++i; break;
      case 'v': code = 0x0B; ++i; break;
      case 'x': {
        ++i;
        if (i >= n || !IsHexDigit(input[i])) {
          code = u'x';  // "\x" without digits is a plain x
          break;
        }
        unsigned value = 0;
        // Four digits at most, so the value fits one UTF-16 unit. A character beyond that range
        // takes two escapes in a row: \xd83d\xde80 adds two units that form one character.
        for (int k = 0; k < 4 && i < n && IsHexDigit(input[i]); ++k, ++i) {
          value = value * 16 + HexValue(input[i]);
        }
        code = static_cast<char16_t>(value);
        break;
      }
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        unsigned value = 0;
        // Three digits at most: \101 gives 65, the letter A. \0 puts a NUL into the text, where
        // GameValueFromWineRegistry later cuts it.
        for (int k = 0; k < 3 && i < n && input[i] >= '0' && input[i] <= '7'; ++k, ++i) {
          value = value * 8 + static_cast<unsigned>(input[i] - '0');
        }
        code = static_cast<char16_t>(value);
        break;
      }
      default:
        // Any other escaped character stands for itself: \\ \" \] and so on.
        escaped = false;
        break;
    }
    if (escaped) {
      text += QChar(code);
      run_start = i;
    } else {
      // Stepping over the character keeps an escaped `end` from closing the string, and leaving it
      // in the run lets it be decoded with the bytes that follow.
      run_start = i;  // the escaped character starts the next plain run
      ++i;
    }
  }
  return std::nullopt;
}

WineRegistry WineRegistry::Parse(std::string_view text) {
  WineRegistry registry;
  // Points into keys_, which gains entries only at a header line, where this pointer is replaced
  // as well.
  Values* current = nullptr;  // the values of the key being read, if any
  bool in_sections = false;
  bool continuing = false;    // inside binary data that goes on over lines

  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    // Must come before the tests for a trailing backslash, which a carriage return would hide.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Tested before anything else, since a continued line is data whatever its first character is.
    if (continuing) {
      continuing = !line.empty() && line.back() == '\\';
      continue;
    }
    line = TrimLeft(line);
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      in_sections = true;
      // Cleared first, so values under a header that cannot be read are dropped instead of landing
      // in the key before it.
      current = nullptr;
      const auto name = UnescapeWineString(line.substr(1), ']');
      // Creates the key even if no value follows, so HasKey finds it; a key that appears twice
      // collects its values in one place. What follows the bracket on the line is ignored.
      if (name) current = &registry.keys_[Fold(name->text)];
      continue;
    }
    if (line.front() == '#') {
      // Counts only ahead of the first key header.
      if (!in_sections && StartsWith(line, "#arch=")) {
        const std::string_view arch = line.substr(6);
        registry.arch_ = QString::fromUtf8(arch.data(), static_cast<qsizetype>(arch.size()));
      }
      continue;
    }

    // A value line: "name"=data or @=data.
    QString name;
    std::string_view rest;
    // The key's default value, stored under the empty name.
    if (line.front() == '@') {
      rest = line.substr(1);
    } else if (line.front() == '"') {
      const auto parsed = UnescapeWineString(line.substr(1), '"');
      if (!parsed) continue;
      name = parsed->text;
      // The 1 is the opening quote, which was not passed on. For "Executable"="..." the ten
      // letters and closing quote make 11 bytes used, so the rest starts at offset 12, the equals
      // sign.
      rest = line.substr(1 + parsed->consumed);
    } else {
      continue;  // not a line Wine understands
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') continue;
    rest = TrimLeft(rest.substr(1));

    const auto prefix = ClassifyData(rest);
    if (!prefix) continue;
    RegistryValue value;
    value.type = prefix->type;
    if (prefix->quoted) {
      const auto data = UnescapeWineString(rest.substr(prefix->length), '"');
      if (!data) continue;
      // Other types keep no text, but are still stored so that a caller can tell a value of the
      // wrong type from a missing one.
      if (value.type != RegistryValue::Type::Other) value.text = data->text;
    } else {
      continuing = !rest.empty() && rest.back() == '\\';
    }
    if (current) current->insert(name.toCaseFolded(), value);
  }
  return registry;
}

std::optional<WineRegistry> WineRegistry::Load(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // Tells a failed read from an empty file, which parses to a registry without keys.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return Parse(bytes);
}

bool WineRegistry::HasKey(QStringView keyPath) const { return keys_.contains(Fold(keyPath)); }

// Gives nullptr for a missing key and a missing value alike. The pointer leads into this registry
// and must not be used after it is gone.
const RegistryValue* WineRegistry::Value(QStringView keyPath, QStringView valueName) const {
  const auto key = keys_.constFind(Fold(keyPath));
  if (key == keys_.cend()) return nullptr;
  const auto value = key->constFind(Fold(valueName));
  return value == key->cend() ? nullptr : &value.value();
}

}  // namespace velmora
