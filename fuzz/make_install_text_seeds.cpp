// Writes the seed corpus of the install_text fuzz target: game lists as
// installs and mods leave them, and search queries of every term.
//
//   make_install_text_seeds OUTPUT_FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "seed_folder.h"

// Keeps the inputs as a table of names and literal texts, and passes each text on with no selector
// byte in front, so nothing marks it as a list or a query. Well-formed texts stand beside ones
// with reversed ranges, missing values or no final newline.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  struct Seed {
    const char* name;
    std::string text;
  };
  const std::vector<Seed> seeds = {
      {"resdata_stock", "Resdata\\Animations.dat\r\nResdata\\Cockpit.dat\r\nResdata\\Planet.dat\r\n"},
      {"resdata_modded",
       "; upgrade packs first\nResdata\\Planet_hd.dat\nresdata\\PLANET.DAT\n\n# old\n// off\n"
       "Resdata\\Planet.dat\nResdata\\..\\Missions\\art.dat\n"},
      {"resdata_broken", "C:\\XWA\\Resdata\\abs.dat\nResdata\\a|b.dat\nResdata\\\n\tResdata\\tab.dat\t\n"},
      {"resdata_no_newline", "Resdata\\Only.dat"},
      {"query_all_terms", "group:6100-6199 image:0 encoding:BC7 size:>=2048 file:planet edited"},
      {"query_sizes", "size:>2048 size:<=4096 size:<9 size:=64 size:512"},
      {"query_faults", "group:6199-6100 image:- encoding:BC9 size:>=x colour:red edited:1 file:"},
      {"query_case", "GROUP:1 Image:2 ENCODING:bc3 File:HUD"},
  };
  const velmora_fuzz::SeedFolder folder(argv[1], "install_text");
  // The iterator pair copies exactly the characters of the text, so no terminating zero is added
  // to the seed.
  for (const Seed& seed : seeds) folder.Write(seed.name, {seed.text.begin(), seed.text.end()});
  return 0;
}
