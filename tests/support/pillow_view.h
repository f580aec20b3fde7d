// Pillow's view of a picture file (GIF, APNG, PNG), as Debian's python3-pil
// reads it: frame count, loop (-1: none), canvas size, each frame's duration
// in milliseconds (rounded; 0 where the file gives none) and each frame's
// RGBA as Pillow composites it. Pillow runs on the build machine only: on
// Windows nothing is read (never ok).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run_command.h"

namespace velmora_test {

struct PillowView {
  bool ok = false;
  std::string output;  // what the script printed, for a failure's message
  int frames = 0, loop = -1, width = 0, height = 0;
  std::vector<int> durations;
  std::vector<std::vector<std::uint8_t>> canvases;
};

#ifdef _WIN32
inline PillowView PillowRead(const std::filesystem::path&, const TempDir&) { return {}; }
#else

// GIF frames are composited on an RGBA canvas from the first frame on, where
// Pillow's version lets us choose.
inline constexpr char kPillowDump[] =
    "import sys\n"
    "from PIL import Image, GifImagePlugin\n"
    "if hasattr(GifImagePlugin, 'LoadingStrategy'):\n"
    "    GifImagePlugin.LOADING_STRATEGY = GifImagePlugin.LoadingStrategy.RGB_ALWAYS\n"
    "im = Image.open(sys.argv[1])\n"
    "out = open(sys.argv[2], 'wb')\n"
    "print(getattr(im, 'n_frames', 1), im.info.get('loop', -1), im.width, im.height)\n"
    "for k in range(getattr(im, 'n_frames', 1)):\n"
    "    im.seek(k)\n"
    "    print(int(round(im.info.get('duration', 0))))\n"
    "    out.write(im.convert('RGBA').tobytes())\n";

// Not ok (with Pillow's words in output) when Pillow could not read `file`.
inline PillowView PillowRead(const std::filesystem::path& file, const TempDir& folder) {
  using Bytes = std::vector<std::uint8_t>;
  PillowView view;
  const std::filesystem::path script = folder / "dump.py", rgba = folder / "frames.rgba";
  WriteFileBytes(script, Bytes(kPillowDump, kPillowDump + sizeof kPillowDump - 1));
  const CommandRun run = RunCommand(std::string(kDebianPython) + " '" + script.string() + "' '" + file.string() +
                                    "' '" + rgba.string() + "' 2>&1");
  view.output = run.out;
  std::istringstream text(run.out);
  if (run.status != 0 || !(text >> view.frames >> view.loop >> view.width >> view.height)) return view;
  view.durations.resize(static_cast<std::size_t>(view.frames));
  for (int& duration : view.durations) text >> duration;
  const Bytes all = ReadFileBytes(rgba);
  const std::size_t size = static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height) * 4;
  if (!text || size == 0 || all.size() != size * static_cast<std::size_t>(view.frames)) return view;
  for (std::size_t k = 0; k < all.size(); k += size) {
    view.canvases.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(k), all.begin() + static_cast<std::ptrdiff_t>(k + size));
  }
  view.ok = true;
  return view;
}

#endif

}  // namespace velmora_test
