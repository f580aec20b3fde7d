// Writes the seed corpus of the system.reg fuzz target: registry files as
// Wine writes them, holding the game's key in its variants (64-bit prefix
// with Wow6432Node, 32-bit prefix, value types, escapes, line endings).
//
//   make_registry_seeds OUTPUT_FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "seed_folder.h"

namespace {

// Composes registry texts from shared pieces: a header with an architecture line, a key heading,
// then value lines. The order within each sum matters, since a value belongs to the key heading
// above it. The finished strings are turned into bytes and written one by one.
constexpr char kHeader[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n";
// Four backslashes here are two in the file, the escaped form of one separator. The final newline
// lets a value line be appended directly.
constexpr char kGameKey[] =
    "[Software\\\\LucasArts Entertainment Company LLC\\\\X-Wing Alliance\\\\v1.0] 1700000000\n"
    "#time=1d9c0a0b0c0d0e0\n";
constexpr char kWow64GameKey[] =
    "[Software\\\\Wow6432Node\\\\LucasArts Entertainment Company LLC\\\\X-Wing Alliance\\\\v1.0] "
    "1700000000\n";

struct RegistrySeed {
  const char* name;
  std::string text;
};

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Expects bare \n endings: "a\n" becomes "a\r\n", while text already in CRLF would get a second
// \r.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  // The first operand has to be a std::string, as + cannot join two character arrays.
  const std::string win64 = std::string(kHeader) + "#arch=win64\n\n";
  const std::string win32 = std::string(kHeader) + "#arch=win32\n\n";
  // A complete key with its value, also appended after the Wow6432Node key and after the
  // unterminated strings, where it is a second, intact entry with a different path.
  const std::string installed =
      std::string(kGameKey) + "\"Executable\"=\"C:\\\\Games\\\\X-Wing Alliance\\\\XWINGALLIANCE.exe\"\n";
  // Registry escapes such as \x63 and \0 are written with a doubled backslash, so the file holds
  // the escape's own characters; a real zero byte in a literal would end the std::string built
  // from it. In contrast, \xc3\xa4 puts two raw bytes into the text.
  const std::vector<RegistrySeed> seeds = {
      {"installed", win64 + installed},
      {"installed_crlf", WithCrLf(win64 + installed)},
      {"32_bit_prefix", win32 + installed},
      {"under_wow6432node", win64 + kWow64GameKey +
                                "\"Executable\"=\"D:\\\\XWA\\\\..\\\\Alliance\\\\.\\\\xwa.exe\"\n" +
                                installed},
      {"expandable_string", win64 + kGameKey + "\"Executable\"=str(2):\"%ProgramFiles%\\\\XWA\\\\xwa.exe\"\n"},
      {"str_prefix", win64 + kGameKey + "\"Executable\"=str:\"E:xwa.exe\"\n"},
      {"wrong_type", win64 + kGameKey + "\"Executable\"=dword:00000001\n"},
      {"binary_over_lines",
       win64 + kGameKey + "\"Executable\"=hex(2):43,00,3a,00,\\\n  5c,00,00,00\n\"Path\"=\"x\"\n"},
      {"escapes", win64 + kGameKey +
                      "\"Exe\\x63utable\"=\"C:\\\\\\x58WA\\101\\\"q\\\"\\n\\t\\\\Spiel\xc3\xa4\\\\a.exe\"\n"},
      {"embedded_nul", win64 + kGameKey + "\"Executable\"=\"C:\\\\a\\0b\\\\xwa.exe\"\n"},
      {"unc_and_device_paths", win64 + kGameKey + "\"Executable\"=\"\\\\\\\\?\\\\UNC\\\\srv\\\\share\\\\xwa.exe\"\n"},
      {"relative_path", win64 + kGameKey + "\"Executable\"=\"..\\\\..\\\\games\\\\xwa.exe\"\n"},
      {"default_value_and_case", win64 + "[software\\\\lucasarts entertainment company llc\\\\x-wing alliance\\\\V1.0]\n"
                                         "@=\"default\"\n\"EXECUTABLE\"=\"c:\\\\x\\\\y.exe\"\n"},
      {"unterminated_strings", win64 + "[Software\\\\Open\n\"Executable\"=\"C:\\\\no end\n" + installed},
      {"empty_value", win64 + kGameKey + "\"Executable\"=\"\"\n"},
  };
  const velmora_fuzz::SeedFolder folder(argv[1], "system_reg");
  for (const RegistrySeed& seed : seeds) folder.Write(seed.name, Bytes(seed.text));
  return 0;
}
