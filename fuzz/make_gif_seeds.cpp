// Writes the seed corpus of the gif fuzz target: animations of the library's
// GIF writer (every disposal, transparency, a table that fills, one pixel),
// and the same files changed into what only other writers make (a global
// colour table, interlaced rows, GIF87a, comments and other extensions,
// disposal 4, a frame of no pixels) or what damage makes (cuts, a corrupt code, a bad
// code size, a region past the canvas, no trailer).
//
//   make_gif_seeds OUTPUT_FOLDER
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "datfile/gif.h"
#include "seed_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

datfile::GifIndexedFrame Frame(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                               std::size_t colours, int transparent, datfile::GifDisposal disposal,
                               std::uint32_t seed) {
  datfile::GifIndexedFrame frame{x, y, width, height, {}, {}, transparent, 10, disposal};
  for (std::size_t k = 0; k < colours; ++k) {
    frame.palette.push_back({static_cast<std::uint8_t>(k * 3), static_cast<std::uint8_t>(255 - k),
                             static_cast<std::uint8_t>(k * 41)});
  }
  for (std::int32_t k = 0; k < width * height; ++k) {
    seed = seed * 1664525u + 1013904223u;
    // Runs of a colour with noise between: long strings and short ones.
    frame.indices.push_back(static_cast<std::uint8_t>((seed >> 28) < 10 ? (k / 7) % colours : (seed >> 16) % colours));
  }
  return frame;
}

Bytes Encode(std::int32_t width, std::int32_t height, std::uint16_t loop,
             const std::vector<datfile::GifIndexedFrame>& frames) {
  const auto gif = datfile::EncodeGif(width, height, loop, frames);
  if (!gif.ok()) {
    std::fprintf(stderr, "cannot write a seed: %s\n", std::string(datfile::GifStatusText(gif.status)).c_str());
    std::exit(1);
  }
  return gif.value;
}

Bytes Insert(Bytes bytes, std::size_t at, const Bytes& inserted) {
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
  return bytes;
}
Bytes Set(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}
Bytes Cut(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const velmora_fuzz::SeedFolder folder(argv[1], "gif");
  using D = datfile::GifDisposal;
  // The writer's layout: header and logical screen 0-12, NETSCAPE2.0 13-31,
  // the first frame's graphic control 32-39 (flags at 35), descriptor 40-49
  // (flags at 49), its colour table from 50.
  const Bytes animation = Encode(24, 16, 3, {Frame(0, 0, 24, 16, 6, 5, D::Unspecified, 1),
                                             Frame(3, 2, 10, 8, 3, 0, D::Background, 2),
                                             Frame(5, 5, 19, 11, 4, -1, D::Previous, 3),
                                             Frame(20, 0, 4, 16, 2, 1, D::Keep, 4)});
  folder.Write("every_disposal", animation);
  // 256 colours over 4800 pixels: the code table fills and clears.
  const Bytes full_table = Encode(80, 60, 0, {Frame(0, 0, 80, 60, 256, 255, D::Keep, 5)});
  folder.Write("full_table", full_table);
  folder.Write("one_pixel", Encode(1, 1, 0, {Frame(0, 0, 1, 1, 1, -1, D::Keep, 6)}));
  // A first frame of no pixels (its width and height at 44 and 46 set to
  // 0), which only other writers make.
  folder.Write("empty_region", Set(Set(Encode(4, 4, 1, {Frame(3, 3, 1, 1, 1, -1, D::Keep, 7),
                                                       Frame(0, 0, 4, 4, 2, -1, D::Keep, 8)}),
                                       44, 0),
                                   46, 0));

  // The first frame's 8-colour table moved to a global one.
  {
    const Bytes table(animation.begin() + 50, animation.begin() + 50 + 24);
    Bytes global = Set(animation, 10, 0x80 | 0x70 | 2);
    global.erase(global.begin() + 50, global.begin() + 50 + 24);
    global = Set(global, 49, 0);
    folder.Write("global_table", Insert(global, 13, table));
  }
  folder.Write("interlaced", Set(full_table, 49, static_cast<std::uint8_t>(full_table[49] | 0x40)));
  folder.Write("gif87a", Set(animation, 4, '7'));
  folder.Write("disposal_4", Set(animation, 35, 4 << 2 | 1));
  folder.Write("comment_and_others",
               Insert(animation, 32, {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0,                       // comment
                                      0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 0, 0, 3, 'a', 'b', 'c', 0,  // plain text
                                      0x21, 0xFF, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P', 1, 0, 0}));
  folder.Write("no_netscape", [&] {
    Bytes bytes = animation;
    bytes.erase(bytes.begin() + 13, bytes.begin() + 32);
    return bytes;
  }());

  folder.Write("cut_in_data", Cut(animation, 90));
  folder.Write("cut_in_header", Cut(animation, 20));
  folder.Write("no_trailer", Cut(animation, animation.size() - 1));
  folder.Write("corrupt_code", Set(full_table, 500, 0xFF));
  folder.Write("code_size_12", Set(animation, 50 + 24, 12));
  folder.Write("region_past_canvas", Set(animation, 45, 30));
  folder.Write("unknown_block", Set(animation, animation.size() - 1, 0x42));
  return 0;
}
