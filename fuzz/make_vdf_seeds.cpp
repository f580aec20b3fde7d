// Writes the seed corpus of the Steam KeyValues fuzz target: the files Steam
// writes (libraryfolders.vdf in its current and older layouts, an app
// manifest) and the corners of the text format (escapes, comments,
// conditions, unquoted tokens, deep nesting).
//
//   make_vdf_seeds OUTPUT_FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "seed_folder.h"

namespace {

// A seed's name becomes its file name in the target's folder, so two seeds must not share one: the
// second would overwrite the first.
struct VdfSeed {
  const char* name;
  std::string text;
};

// SeedFolder::Write takes bytes, not text. The string's terminator is not copied, so a seed holds
// exactly its text.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  // Both loops must run the same number of times for the braces to balance: 15 sections open, the
  // innermost holds the pair "a" "b", then 15 close.
  std::string deep = "\"a\"";
  for (int i = 0; i < 15; ++i) deep += " { \"a\"";
  deep += " \"b\"";
  for (int i = 0; i < 15; ++i) deep += " }";
  // Escapes are resolved twice, first by C++ and then by the KeyValues reader: four backslashes
  // here are two in the file, which stand for one in the path.
  const std::vector<VdfSeed> seeds = {
      {"libraryfolders",
       "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/pilot/.local/share/Steam\"\n"
       "\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"4829485749\"\n\t\t\"totalsize\"\t\t\"0\"\n"
       "\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"229143283\"\n\t\t}\n\t}\n"
       "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games/SteamLibrary\"\n"
       "\t\t\"apps\"\n\t\t{\n\t\t\t\"361670\"\t\t\"734003200\"\n\t\t}\n\t}\n}\n"},
      {"libraryfolders_windows",
       "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\r\n"
       "\t}\r\n\t\"1\"\r\n\t{\r\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\r\n\t}\r\n}\r\n"},
      {"libraryfolders_older",
       "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1700000000\"\n"
       "\t\"ContentStatsID\"\t\t\"-123\"\n\t\"1\"\t\t\"/mnt/games/SteamLibrary\"\n}\n"},
      {"appmanifest",
       "\"AppState\"\n{\n\t\"appid\"\t\t\"361670\"\n\t\"Universe\"\t\t\"1\"\n"
       "\t\"name\"\t\t\"STAR WARS\xe2\x84\xa2: X-Wing Alliance\xe2\x84\xa2\"\n\t\"StateFlags\"\t\t\"4\"\n"
       "\t\"installdir\"\t\t\"Star Wars X-Wing Alliance\"\n"
       "\t\"InstalledDepots\"\n\t{\n\t\t\"361671\"\n\t\t{\n\t\t\t\"manifest\"\t\t\"1\"\n\t\t}\n\t}\n}\n"},
      {"appmanifest_hostile", "\"AppState\" { \"installdir\" \"..\\\\..\\\\..\" \"installdir\" \"C:x\" }"},
      {"unquoted_and_conditions",
       "// comment\nlibraryfolders { 1 /mnt/a [$LINUX] 2 { path /mnt/b [$WIN32] } } // end"},
      {"escapes", "\"k\\\"ey\" \"v\\n\\t\\r\\\\\\q\""},
      {"deep", deep},
      {"unterminated", "\"libraryfolders\" { \"1\" { \"path\" \"/mnt"},
  };
  // Constructing the folder deletes what OUTPUT_FOLDER/vdf held, so it happens once, before the
  // first Write. A failure there or in Write ends the program with status 1, while wrong usage
  // returns 2.
  const velmora_fuzz::SeedFolder folder(argv[1], "vdf");
  for (const VdfSeed& seed : seeds) folder.Write(seed.name, Bytes(seed.text));
  return 0;
}
