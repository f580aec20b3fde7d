// The GIF writer and reader: Pillow (Debian's python3-pil) reads our
// animations as we meant them, our reader reads our writer's files exactly
// and Pillow's files as Pillow does, code streams that only a hand-made file
// holds decode as browsers show them, and damaged files are refused with the
// frames before the damage kept. Pillow's tests skip when it is missing.
#include "datfile/gif.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "fixtures.h"
#include "pillow_view.h"
#include "run_command.h"

namespace datfile {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A colour for each index, all different among the first 256.
GifColour TestColour(std::size_t index) {
  return {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index * 53 + 7),
          static_cast<std::uint8_t>(255 - index * 29)};
}

// A frame of colours TestColour(0 .. colours - 1), each pixel's index from
// index_of(x, y) % colours.
template <typename IndexOf>
GifIndexedFrame Frame(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::size_t colours,
                      int transparent, std::uint16_t delay, GifDisposal disposal,
                      IndexOf index_of) {
  GifIndexedFrame frame{x, y, width, height, {}, {}, transparent, delay, disposal};
  for (std::size_t k = 0; k < colours; ++k) frame.palette.push_back(TestColour(k));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      frame.indices.push_back(static_cast<std::uint8_t>(static_cast<std::size_t>(index_of(column, row)) % colours));
    }
  }
  return frame;
}

struct Animation {
  std::string name;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t loop = 0;
  std::vector<GifIndexedFrame> frames;
};

// Animations for the writer. Pillow draws on an RGB canvas, where clearing
// leaves a colour instead of nothing, unless the first frame has a
// transparent index, and it keeps the last disposal for a frame that leaves
// it unspecified: each first frame has a transparent index, and only it may
// leave its disposal unspecified.
std::vector<Animation> Animations() {
  std::vector<Animation> animations;
  using D = GifDisposal;
  animations.push_back({"every disposal", 48, 32, 3, {}});
  auto& disposals = animations.back().frames;
  disposals.push_back(Frame(0, 0, 48, 32, 6, 5, 5, D::Unspecified, [](int x, int y) { return x / 6 + y / 4; }));
  disposals.push_back(Frame(4, 3, 20, 12, 3, 2, 10, D::Background, [](int x, int y) { return x + y; }));
  disposals.push_back(Frame(10, 10, 30, 16, 4, 0, 0, D::Previous, [](int x, int y) { return x * y; }));
  disposals.push_back(Frame(0, 0, 48, 32, 2, 1, 100, D::Keep, [](int x, int) { return x % 5 == 0 ? 0 : 1; }));
  disposals.push_back(Frame(40, 28, 8, 4, 5, -1, 7, D::Previous, [](int x, int y) { return x + 2 * y; }));
  disposals.push_back(Frame(1, 1, 3, 3, 1, -1, 65535, D::Keep, [](int, int) { return 0; }));

  // Noise of 256 colours fills the code table again and again; a flat frame
  // and runs make long strings and codes that name the string being added.
  std::mt19937 random(11);
  animations.push_back({"long code streams", 181, 97, 0, {}});
  auto& streams = animations.back().frames;
  streams.push_back(Frame(0, 0, 181, 97, 256, 255, 4, D::Keep, [&](int, int) { return random() & 0xFF; }));
  streams.push_back(Frame(0, 0, 181, 97, 256, -1, 4, D::Keep, [](int, int) { return 7; }));
  streams.push_back(Frame(20, 10, 150, 80, 256, 3, 4, D::Keep, [](int x, int y) { return x / 3 + y * 5; }));
  streams.push_back(Frame(0, 0, 181, 97, 2, -1, 4, D::Keep, [&](int, int) { return random() & 1; }));

  // Every colour table size, its minimum code size 2 to 8.
  animations.push_back({"palette sizes", 64, 64, 1, {}});
  auto& palettes = animations.back().frames;
  int k = 0;
  for (const std::size_t colours : {2u, 1u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 255u, 256u}) {
    const int transparent = k == 0 || k % 2 ? static_cast<int>(colours) - 1 : -1;
    palettes.push_back(Frame(k * 3 % 20, k * 2 % 30, 40 - k, 30 + k % 5, colours, transparent,
                             static_cast<std::uint16_t>(k), D::Keep, [&](int, int) { return random(); }));
    ++k;
  }
  animations.push_back({"one pixel", 1, 1, 0, {}});
  animations.back().frames.push_back(Frame(0, 0, 1, 1, 1, -1, 0, D::Keep, [](int, int) { return 0; }));
  return animations;
}

// The frame as the reader must give it: palette colours, the transparent
// index (0, 0, 0, 0).
GifFrame Expand(const GifIndexedFrame& indexed) {
  GifFrame frame;
  frame.x = indexed.x;
  frame.y = indexed.y;
  frame.image = {indexed.width, indexed.height, {}};
  for (const std::uint8_t index : indexed.indices) {
    const GifColour colour = indexed.palette[index];
    const bool clear = indexed.transparent == index;
    frame.image.pixels.insert(frame.image.pixels.end(),
                              {clear ? std::uint8_t{0} : colour[0], clear ? std::uint8_t{0} : colour[1],
                               clear ? std::uint8_t{0} : colour[2], clear ? std::uint8_t{0} : std::uint8_t{255}});
  }
  frame.delay = indexed.delay;
  frame.disposal = indexed.disposal;
  return frame;
}

#ifndef _WIN32
// Compared with Pillow's, which runs on the build machine only.
// The canvas after each frame as browsers draw them: it starts transparent,
// a frame's opaque pixels go over it, and before the next frame the region
// is cleared (Background) or put back as it was (Previous).
std::vector<Bytes> Composite(std::int32_t width, std::int32_t height, const std::vector<GifFrame>& frames) {
  std::vector<Bytes> canvases;
  Bytes canvas(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  for (const GifFrame& frame : frames) {
    const Bytes before = canvas;
    const auto at = [&](int x, int y) {
      return (static_cast<std::size_t>(frame.y + y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(frame.x + x)) * 4;
    };
    for (int y = 0; y < frame.image.height; ++y) {
      for (int x = 0; x < frame.image.width; ++x) {
        const std::uint8_t* pixel = frame.image.pixels.data() + (static_cast<std::size_t>(y) * frame.image.width + x) * 4;
        if (pixel[3] != 0) std::copy(pixel, pixel + 4, canvas.begin() + static_cast<std::ptrdiff_t>(at(x, y)));
      }
    }
    canvases.push_back(canvas);
    if (frame.disposal == GifDisposal::Background || frame.disposal == GifDisposal::Previous) {
      for (int y = 0; y < frame.image.height; ++y) {
        const auto row = static_cast<std::ptrdiff_t>(at(0, y));
        const auto length = static_cast<std::ptrdiff_t>(frame.image.width) * 4;
        if (frame.disposal == GifDisposal::Background) {
          std::fill(canvas.begin() + row, canvas.begin() + row + length, 0);
        } else {
          std::copy(before.begin() + row, before.begin() + row + length, canvas.begin() + row);
        }
      }
    }
  }
  return canvases;
}

// "" when two canvases show the same: the same alpha, and the same colour
// where it is not 0. Otherwise the first pixel that differs.
std::string CompareCanvas(const Bytes& ours, const Bytes& theirs, std::int32_t width) {
  if (ours.size() != theirs.size()) {
    return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
  }
  for (std::size_t k = 0; k < ours.size(); k += 4) {
    const bool same = ours[k + 3] == theirs[k + 3] &&
                      (ours[k + 3] == 0 || std::equal(ours.begin() + static_cast<std::ptrdiff_t>(k),
                                                      ours.begin() + static_cast<std::ptrdiff_t>(k + 3),
                                                      theirs.begin() + static_cast<std::ptrdiff_t>(k)));
    if (!same) {
      std::ostringstream text;
      text << "pixel (" << k / 4 % static_cast<std::size_t>(width) << ", " << k / 4 / static_cast<std::size_t>(width)
           << "): ours " << +ours[k] << " " << +ours[k + 1] << " " << +ours[k + 2] << " " << +ours[k + 3] << ", theirs "
           << +theirs[k] << " " << +theirs[k + 1] << " " << +theirs[k + 2] << " " << +theirs[k + 3];
      return text.str();
    }
  }
  return "";
}

using velmora_test::PillowRead;
using velmora_test::PillowView;
#endif

TEST(EncodeGif, PillowShowsEveryFrameAsMeant) {
#ifdef _WIN32
  GTEST_SKIP() << "Pillow runs on the build machine only";
#else
  if (!velmora_test::HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
  const velmora_test::TempDir folder;
  for (const Animation& animation : Animations()) {
    SCOPED_TRACE(animation.name);
    const auto gif = EncodeGif(animation.width, animation.height, animation.loop, animation.frames);
    ASSERT_TRUE(gif.ok()) << GifStatusText(gif.status);
    const std::filesystem::path path = folder / "animation.gif";
    velmora_test::WriteFileBytes(path, gif.value);
    const PillowView pillow = PillowRead(path, folder);
    ASSERT_TRUE(pillow.ok) << pillow.output;
    EXPECT_EQ(pillow.frames, static_cast<int>(animation.frames.size()));
    EXPECT_EQ(pillow.loop, animation.loop);
    EXPECT_EQ(pillow.width, animation.width);
    EXPECT_EQ(pillow.height, animation.height);
    std::vector<GifFrame> expected;
    for (std::size_t k = 0; k < animation.frames.size(); ++k) {
      expected.push_back(Expand(animation.frames[k]));
      EXPECT_EQ(pillow.durations[k], 10 * animation.frames[k].delay) << "frame " << k;
    }
    const std::vector<Bytes> canvases = Composite(animation.width, animation.height, expected);
    for (std::size_t k = 0; k < canvases.size(); ++k) {
      EXPECT_EQ(CompareCanvas(canvases[k], pillow.canvases[k], animation.width), "") << "frame " << k;
    }
  }
#endif
}

// Where an image's data ends: its sub-blocks from data (the minimum code
// size byte) through the terminator.
std::size_t DataEnd(const Bytes& gif, std::size_t data) {
  std::size_t at = data + 1;
  while (gif[at] != 0) at += 1 + gif[at];
  return at + 1;
}

void ExpectSameFrame(const GifFrame& read, const GifFrame& expected) {
  EXPECT_EQ(read.x, expected.x);
  EXPECT_EQ(read.y, expected.y);
  EXPECT_EQ(read.image.width, expected.image.width);
  EXPECT_EQ(read.image.height, expected.image.height);
  EXPECT_TRUE(read.image.pixels == expected.image.pixels);
  EXPECT_EQ(read.delay, expected.delay);
  EXPECT_EQ(read.disposal, expected.disposal);
}

TEST(ReadGif, ReadsTheWritersFilesExactly) {
  std::vector<Animation> animations = Animations();
  // Three codes of 3 bits, after which the end code is 4 bits wide.
  animations.push_back({"end code wider", 5, 4, 9, {}});
  animations.back().frames.push_back(Frame(0, 0, 5, 4, 3, 0, 1, GifDisposal::Keep, [](int x, int) { return x; }));
  animations.back().frames.push_back(Frame(1, 1, 3, 1, 4, -1, 0, GifDisposal::Keep, [](int x, int) { return x; }));
  for (const Animation& animation : animations) {
    SCOPED_TRACE(animation.name);
    const auto gif = EncodeGif(animation.width, animation.height, animation.loop, animation.frames);
    ASSERT_TRUE(gif.ok());
    const auto read = ReadGif(gif.value);
    ASSERT_TRUE(read.ok()) << GifStatusText(read.status);
    EXPECT_EQ(read.value.width, animation.width);
    EXPECT_EQ(read.value.height, animation.height);
    EXPECT_EQ(read.value.loop_count, animation.loop);
    ASSERT_EQ(read.value.frames.size(), animation.frames.size());
    for (std::size_t k = 0; k < animation.frames.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const GifFrame& frame = read.value.frames[k];
      ExpectSameFrame(frame, Expand(animation.frames[k]));
      EXPECT_TRUE(frame.complete);
      EXPECT_FALSE(frame.interlaced);
      // And back through IndexGifFrame: the same pixels, the transparent
      // index where there is alpha 0.
      const auto indexed = IndexGifFrame(frame.image);
      ASSERT_TRUE(indexed.ok()) << GifStatusText(indexed.status);
      EXPECT_TRUE(Expand(indexed.value).image.pixels == frame.image.pixels);
      EXPECT_LE(indexed.value.palette.size(), animation.frames[k].palette.size());
    }
    // Each code stream closes with an end code where a decoder reads it:
    // every region a row taller, the reader stops at the end code, and the
    // extra row stays empty.
    Bytes taller = gif.value;
    const auto grow = [&](std::size_t at) {
      const int height = taller[at] | taller[at + 1] << 8;
      taller[at] = static_cast<std::uint8_t>(height + 1);
      taller[at + 1] = static_cast<std::uint8_t>((height + 1) >> 8);
    };
    grow(8);
    for (std::size_t at = 32 + 8; at < taller.size() && taller[at] == 0x2C; at = DataEnd(taller, at) + 8) {
      grow(at + 7);
      at += 10 + 3 * (std::size_t{2} << (taller[at + 9] & 7));
    }
    const auto read_taller = ReadGif(taller);
    ASSERT_TRUE(read_taller.ok()) << GifStatusText(read_taller.status);
    ASSERT_EQ(read_taller.value.frames.size(), animation.frames.size());
    for (std::size_t k = 0; k < animation.frames.size(); ++k) {
      const RgbaImage& image = read_taller.value.frames[k].image;
      const Bytes& expected = read.value.frames[k].image.pixels;
      ASSERT_EQ(image.pixels.size(), expected.size() + static_cast<std::size_t>(image.width) * 4) << k;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.pixels.begin())) << k;
      EXPECT_TRUE(std::all_of(image.pixels.begin() + static_cast<std::ptrdiff_t>(expected.size()), image.pixels.end(),
                              [](std::uint8_t byte) { return byte == 0; })) << k;
      EXPECT_FALSE(read_taller.value.frames[k].complete) << k;
    }
  }
}

TEST(IndexGifFrame, IndexesInOrderOfFirstAppearanceOrRefuses) {
  // Two opaque colours and alpha 0 under two different colours.
  const RgbaImage few{3, 2, {9, 8, 7, 255, 1, 2, 3, 0, 9, 8, 7, 255, 4, 5, 6, 255, 6, 6, 6, 0, 4, 5, 6, 255}};
  const auto indexed = IndexGifFrame(few);
  ASSERT_TRUE(indexed.ok());
  EXPECT_EQ(indexed.value.palette, (std::vector<GifColour>{{9, 8, 7}, {0, 0, 0}, {4, 5, 6}}));
  EXPECT_EQ(indexed.value.transparent, 1);
  EXPECT_EQ(indexed.value.indices, (Bytes{0, 1, 0, 2, 1, 2}));
  EXPECT_EQ(indexed.value.width, 3);
  EXPECT_EQ(indexed.value.height, 2);

  // 256 colours, with or without alpha 0 among them, fit; one more does not.
  const auto colours = [](int count, bool clear_first) {
    RgbaImage image{count, 1, {}};
    for (int k = 0; k < count; ++k) {
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), 77,
                                               static_cast<std::uint8_t>(clear_first && k == 0 ? 0 : 255)});
    }
    return image;
  };
  struct Case {
    std::string name;
    RgbaImage image;
    GifStatus status;
  };
  RgbaImage partial = colours(4, false);
  partial.pixels[11] = 128;
  const Case cases[] = {
      {"256 opaque", colours(256, false), GifStatus::Ok},
      {"255 opaque and alpha 0", colours(256, true), GifStatus::Ok},
      {"257 opaque", colours(257, false), GifStatus::TooManyColours},
      {"256 opaque and alpha 0", colours(257, true), GifStatus::TooManyColours},
      {"alpha 128", partial, GifStatus::PartialAlpha},
      {"pixels short of the size", RgbaImage{2, 2, Bytes(12)}, GifStatus::IndexCountMismatch},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexGifFrame(c.image).status, c.status) << c.name;
  }
}

TEST(EncodeGif, RefusesWhatCannotBeWritten) {
  const auto frame = [](auto change) {
    GifIndexedFrame good = Frame(1, 2, 3, 2, 4, -1, 0, GifDisposal::Keep, [](int x, int y) { return x + y; });
    change(good);
    return good;
  };
  struct Case {
    std::string name;
    std::int32_t width, height;
    std::vector<GifIndexedFrame> frames;
    GifStatus status;
  };
  const Case cases[] = {
      {"fits", 4, 4, {frame([](auto&) {})}, GifStatus::Ok},
      {"no frames", 4, 4, {}, GifStatus::NoFrames},
      {"canvas of no pixels", 0, 4, {frame([](auto&) {})}, GifStatus::EmptyCanvas},
      {"canvas side over 65535", 65536, 4, {frame([](auto&) {})}, GifStatus::SizeOverGifLimit},
      {"region past the right edge", 3, 4, {frame([](auto&) {})}, GifStatus::RegionOutsideCanvas},
      {"region past the bottom", 4, 3, {frame([](auto&) {})}, GifStatus::RegionOutsideCanvas},
      {"negative offset", 4, 4, {frame([](auto& f) { f.x = -1; })}, GifStatus::RegionOutsideCanvas},
      {"region of no pixels", 4, 4, {frame([](auto& f) { f.height = 0, f.indices.clear(); })}, GifStatus::EmptyRegion},
      {"no colours", 4, 4, {frame([](auto& f) { f.palette.clear(); })}, GifStatus::BadPalette},
      {"257 colours", 4, 4, {frame([](auto& f) { f.palette.resize(257); })}, GifStatus::BadPalette},
      {"an index short", 4, 4, {frame([](auto& f) { f.indices.pop_back(); })}, GifStatus::IndexCountMismatch},
      {"index past the palette", 4, 4, {frame([](auto& f) { f.indices[5] = 4; })}, GifStatus::IndexOutsidePalette},
      {"transparent past the palette", 4, 4, {frame([](auto& f) { f.transparent = 4; })},
       GifStatus::IndexOutsidePalette},
      {"second frame bad", 4, 4, {frame([](auto&) {}), frame([](auto& f) { f.y = 3; })}, GifStatus::RegionOutsideCanvas},
  };
  for (const Case& c : cases) {
    const auto gif = EncodeGif(c.width, c.height, 0, c.frames);
    EXPECT_EQ(gif.status, c.status) << c.name;
    if (!gif.ok()) {
      EXPECT_TRUE(gif.value.empty()) << c.name;
    }
  }
}

TEST(ReadGif, ReadsPillowsFilesAsPillowShowsThem) {
#ifdef _WIN32
  GTEST_SKIP() << "Pillow runs on the build machine only";
#else
  if (!velmora_test::HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
  const velmora_test::TempDir folder;
  // Pillow writes the changed box of each frame after the first (an offset
  // region), interlaced when both sides are 16 or more, the first frame's
  // colours as the global table and later ones' as local tables.
  constexpr char kPillowWrite[] =
      "import sys, random\n"
      "from PIL import Image, ImageDraw\n"
      "folder = sys.argv[1]\n"
      "random.seed(5)\n"
      "frames = []\n"
      "for k in range(5):\n"
      "    im = Image.new('RGBA', (64, 48), (0, 0, 0, 0))\n"
      "    d = ImageDraw.Draw(im)\n"
      "    d.rectangle((4 + 6 * k, 5, 24 + 6 * k, 30), fill=(200, 40 * k, 30, 255))\n"
      "    d.ellipse((30, 8 + 3 * k, 60, 40), fill=(20, 90, 220 - 30 * k, 255))\n"
      "    frames.append(im)\n"
      "frames[0].save(folder + '/moving.gif', save_all=True, append_images=frames[1:],\n"
      "               duration=[40, 50, 60, 70, 80], loop=2, disposal=2)\n"
      "im = Image.new('RGB', (97, 61))\n"
      "im.putdata([((x * 5) % 256, (y * 4) % 256, random.randrange(256)) for y in range(61) for x in range(97)])\n"
      "im.quantize(256).save(folder + '/interlaced.gif', interlace=True)\n"
      "grey = [Image.linear_gradient('L').resize((80, 40)) for k in range(3)]\n"
      "for k, im in enumerate(grey):\n"
      "    ImageDraw.Draw(im).rectangle((10 * k, 20, 10 * k + 15, 35), fill=255 - 60 * k)\n"
      "grey[0].save(folder + '/grey.gif', save_all=True, append_images=grey[1:], duration=120, disposal=1)\n"
      "small = [Image.new('P', (12, 9), k) for k in range(3)]\n"
      "for k, im in enumerate(small):\n"
      "    im.putpalette([v for c in range(256) for v in (c, 255 - c, (c * 7) % 256)])\n"
      "    im.putpixel((k + 2, 4), 200)\n"
      "small[0].save(folder + '/small.gif', save_all=True, append_images=small[1:], duration=[10, 20, 30], loop=0,\n"
      "              interlace=False)\n";
  velmora_test::WriteFileBytes(folder / "write.py", Bytes(kPillowWrite, kPillowWrite + sizeof kPillowWrite - 1));
  const velmora_test::CommandRun written = velmora_test::RunCommand(
      std::string(velmora_test::kDebianPython) + " '" + (folder / "write.py").string() + "' '" + folder.path().string() + "' 2>&1");
  ASSERT_EQ(written.status, 0) << written.out;
  int interlaced = 0, offset = 0;
  for (const char* name : {"moving.gif", "interlaced.gif", "grey.gif", "small.gif"}) {
    SCOPED_TRACE(name);
    const Bytes file = velmora_test::ReadFileBytes(folder / name);
    const auto read = ReadGif(file);
    ASSERT_TRUE(read.ok()) << GifStatusText(read.status);
    const PillowView pillow = PillowRead(folder / name, folder);
    ASSERT_TRUE(pillow.ok) << pillow.output;
    const GifAnimation& ours = read.value;
    EXPECT_EQ(pillow.width, ours.width);
    EXPECT_EQ(pillow.height, ours.height);
    EXPECT_EQ(pillow.loop, ours.loop_count ? int{*ours.loop_count} : -1);
    ASSERT_EQ(pillow.frames, static_cast<int>(ours.frames.size()));
    const std::vector<Bytes> canvases = Composite(ours.width, ours.height, ours.frames);
    for (std::size_t k = 0; k < canvases.size(); ++k) {
      EXPECT_TRUE(ours.frames[k].complete);
      EXPECT_EQ(pillow.durations[k], 10 * ours.frames[k].delay) << "frame " << k;
      EXPECT_EQ(CompareCanvas(canvases[k], pillow.canvases[k], ours.width), "") << "frame " << k;
      interlaced += ours.frames[k].interlaced;
      offset += ours.frames[k].x != 0 || ours.frames[k].y != 0;
    }
  }
  EXPECT_GT(interlaced, 0);
  EXPECT_GT(offset, 0);
#endif
}

// LZW codes packed as a decoder reads them: each at the width the decoder's
// table has reached when it comes, whatever the code.
class Codes {
 public:
  explicit Codes(int min_code_size) : min_code_size_(min_code_size) { Reset(); }

  std::uint32_t clear() const { return 1u << min_code_size_; }
  std::uint32_t end() const { return clear() + 1; }

  Codes& Put(std::uint32_t code) {
    bits_ |= std::uint64_t{code} << count_;
    for (count_ += width_; count_ >= 8; count_ -= 8, bits_ >>= 8) stream_.push_back(static_cast<std::uint8_t>(bits_));
    if (code == clear()) {
      Reset();
    } else if (code != end()) {
      if (!first_ && next_ < 4096 && ++next_ == (1u << width_) && width_ < 12) ++width_;
      first_ = false;
    }
    return *this;
  }
  Codes& Put(std::initializer_list<std::uint32_t> codes) {
    for (const std::uint32_t code : codes) Put(code);
    return *this;
  }

  // The image data: the minimum code size, sub-blocks of block bytes, and
  // the terminator unless cut.
  Bytes Data(std::size_t block = 255, bool terminator = true) const {
    Bytes stream = stream_;
    if (count_ > 0) stream.push_back(static_cast<std::uint8_t>(bits_));
    Bytes data{static_cast<std::uint8_t>(min_code_size_)};
    for (std::size_t at = 0; at < stream.size(); at += block) {
      const std::size_t length = std::min(block, stream.size() - at);
      data.push_back(static_cast<std::uint8_t>(length));
      data.insert(data.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                  stream.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    if (terminator) data.push_back(0);
    return data;
  }

 private:
  void Reset() {
    width_ = min_code_size_ + 1;
    next_ = end() + 1;
    first_ = true;
  }

  int min_code_size_;
  int width_ = 0;
  std::uint32_t next_ = 0;
  bool first_ = true;
  std::uint64_t bits_ = 0;
  int count_ = 0;
  Bytes stream_;
};

// A GIF put together by hand: header, logical screen (with a global table of
// 2^global_bits TestColours, or none), then what the caller appends.
Bytes GifHead(int width, int height, int global_bits) {
  Bytes gif{'G', 'I', 'F', '8', '9', 'a', static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
            static_cast<std::uint8_t>(global_bits ? 0x80 | (global_bits - 1) : 0), 0, 0};
  for (std::size_t k = 0; global_bits && k < std::size_t{1} << global_bits; ++k) {
    const GifColour colour = TestColour(k);
    gif.insert(gif.end(), colour.begin(), colour.end());
  }
  return gif;
}

// An image descriptor with a local table of 2^local_bits TestColours (none
// for 0), and its data.
void AddImage(Bytes& gif, int x, int y, int width, int height, int local_bits, bool interlaced, const Bytes& data) {
  gif.insert(gif.end(), {0x2C, static_cast<std::uint8_t>(x), 0, static_cast<std::uint8_t>(y), 0,
                         static_cast<std::uint8_t>(width), 0, static_cast<std::uint8_t>(height), 0,
                         static_cast<std::uint8_t>((local_bits ? 0x80 | (local_bits - 1) : 0) | (interlaced ? 0x40 : 0))});
  for (std::size_t k = 0; local_bits && k < std::size_t{1} << local_bits; ++k) {
    const GifColour colour = TestColour(k);
    gif.insert(gif.end(), colour.begin(), colour.end());
  }
  gif.insert(gif.end(), data.begin(), data.end());
}

// The RGBA of indices in TestColours, the first decoded of them; the rest
// (0, 0, 0, 0).
Bytes Painted(const Bytes& indices, std::size_t decoded) {
  Bytes rgba(indices.size() * 4, 0);
  for (std::size_t k = 0; k < decoded; ++k) {
    const GifColour colour = TestColour(indices[k]);
    std::copy(colour.begin(), colour.end(), rgba.begin() + static_cast<std::ptrdiff_t>(4 * k));
    rgba[4 * k + 3] = 255;
  }
  return rgba;
}

TEST(ReadGif, DecodesCodeStreamsAsBrowsersShowThem) {
  struct Case {
    std::string name;
    Bytes gif;
    GifStatus status;
    Bytes indices;         // the frame's pixels, row by row, as stored
    std::size_t decoded;   // how many of them the reader reaches
    bool interlaced = false;
  };
  std::vector<Case> cases;
  std::mt19937 random(3);
  // 5120 indices as literal codes, no clear code at all: the table fills
  // after 3838 and the stream goes on in 12-bit codes without adding. One
  // byte a sub-block.
  {
    Codes codes(8);
    Bytes indices;
    for (int k = 0; k < 80 * 64; ++k) {
      indices.push_back(static_cast<std::uint8_t>(random()));
      codes.Put(indices.back());
    }
    Bytes gif = GifHead(80, 64, 8);
    AddImage(gif, 0, 0, 80, 64, 0, false, codes.Put(codes.end()).Data(1));
    gif.push_back(0x3B);
    cases.push_back({"literals past a full table, 1-byte sub-blocks", gif, GifStatus::Ok, indices, indices.size()});
    // The same data, the file cut in the middle of it.
    gif.resize(gif.size() / 2);
    cases.push_back({"the file cut inside the data", gif, GifStatus::Truncated, indices, 0});
  }
  // Codes that name the string being added, and a clear between.
  {
    Codes codes(2);
    codes.Put({codes.clear(), 1, 6, 7, 2, codes.clear(), 3, 3, 6, 0, codes.end()});
    // 1 | 1 1 (6 = 1 + 1) | 1 1 1 (7 = 6 + 1) | 2 || 3 | 3 | 3 3 (6 = 3 + 3) | 0
    const Bytes indices{1, 1, 1, 1, 1, 1, 2, 3, 3, 3, 3, 0};
    Bytes gif = GifHead(4, 3, 2);
    AddImage(gif, 0, 0, 4, 3, 0, false, codes.Data());
    gif.push_back(0x3B);
    cases.push_back({"strings being added, clear mid-stream", gif, GifStatus::Ok, indices, indices.size()});
  }
  // Stored rows 0 to 10 of an interlaced 3 x 11 frame hold their own number.
  {
    Codes codes(4);
    Bytes stored;
    for (std::uint8_t row = 0; row < 11; ++row) {
      for (int x = 0; x < 3; ++x) codes.Put(row), stored.push_back(row);
    }
    Bytes gif = GifHead(3, 11, 0);
    AddImage(gif, 0, 0, 3, 11, 4, true, codes.Put(codes.end()).Data());
    gif.push_back(0x3B);
    cases.push_back({"interlaced", gif, GifStatus::Ok, stored, stored.size(), true});
  }
  const Bytes sixteen{5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4};
  const auto stream = [&](std::initializer_list<std::uint32_t> after, bool end, bool terminator) {
    Codes codes(3);
    codes.Put(codes.clear());
    for (std::size_t k = 0; k < 8; ++k) codes.Put(sixteen[k]);
    codes.Put(after);
    if (end) codes.Put(codes.end());
    Bytes gif = GifHead(4, 4, 3);
    AddImage(gif, 0, 0, 4, 4, 0, false, codes.Data(255, terminator));
    if (terminator) gif.push_back(0x3B);
    return gif;
  };
  cases.push_back({"end code at half", stream({}, true, true), GifStatus::Ok, sixteen, 8});
  {
    // Some writers make a frame of no pixels to wait.
    Bytes gif = GifHead(4, 4, 2);
    Codes codes(2);
    AddImage(gif, 4, 4, 0, 0, 0, false, codes.Put({codes.clear(), codes.end()}).Data());
    gif.push_back(0x3B);
    cases.push_back({"a region of no pixels", gif, GifStatus::Ok, {}, 0});
  }
  cases.push_back({"sub-blocks end at half", stream({}, false, true), GifStatus::Ok, sixteen, 8});
  // After 8 codes the next free code is 17.
  cases.push_back({"a code past the table", stream({18}, true, true), GifStatus::CorruptLzwCode, sixteen, 8});
  cases.push_back({"a table code first after a clear", stream({8, 10}, true, true), GifStatus::CorruptLzwCode, sixteen, 8});
  cases.push_back({"the file ends in the data", stream({}, false, false), GifStatus::Truncated, sixteen, 8});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = ReadGif(c.gif);
    EXPECT_EQ(read.status, c.status) << GifStatusText(read.status);
    ASSERT_EQ(read.value.frames.size(), 1u);
    const GifFrame& frame = read.value.frames[0];
    EXPECT_EQ(frame.interlaced, c.interlaced);
    EXPECT_EQ(frame.complete, c.decoded == c.indices.size());
    Bytes expected = Painted(c.indices, c.decoded);
    if (c.interlaced) {
      // Stored rows 0-10 are rows 0, 8 | 4 | 2, 6, 10 | 1, 3, 5, 7, 9.
      const int rows[] = {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9};
      Bytes moved(expected.size());
      const std::size_t row = static_cast<std::size_t>(frame.image.width) * 4;
      for (std::size_t k = 0; k < 11; ++k) {
        std::copy_n(expected.begin() + static_cast<std::ptrdiff_t>(k * row), row,
                    moved.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(rows[k]) * row));
      }
      expected = moved;
    }
    if (c.status == GifStatus::Truncated && c.decoded == 0) {
      // Cut at some byte: the frame holds the indices before it.
      std::size_t reached = 0;
      while (reached < c.indices.size() && frame.image.pixels[4 * reached + 3] != 0) ++reached;
      EXPECT_GT(reached, 1000u);
      EXPECT_LT(reached, c.indices.size());
      expected = Painted(c.indices, reached);
    }
    EXPECT_TRUE(frame.image.pixels == expected);
  }
  // An index past a table of 2 colours is opaque black, as Pillow shows it.
  Codes codes(3);
  Bytes gif = GifHead(2, 1, 0);
  AddImage(gif, 0, 0, 2, 1, 1, false, codes.Put({codes.clear(), 1, 5, codes.end()}).Data());
  gif.push_back(0x3B);
  const auto read = ReadGif(gif);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value.frames[0].image.pixels, (Bytes{1, 60, 226, 255, 0, 0, 0, 255}));
}

TEST(ReadGif, RefusesDamagedFilesKeepingTheFramesBefore) {
  // Two frames of 4 colours on 10 x 8. The writer's layout: header 0-5,
  // logical screen 6-12, NETSCAPE2.0 13-31; the first frame's graphic
  // control 32-39, descriptor 40-49, colour table 50-61, data from 62.
  const std::vector<GifIndexedFrame> frames = {
      Frame(0, 0, 10, 8, 4, 3, 5, GifDisposal::Keep, [](int x, int y) { return x * y; }),
      Frame(2, 1, 6, 5, 4, -1, 5, GifDisposal::Keep, [](int x, int y) { return x + y; })};
  const Bytes good = EncodeGif(10, 8, 0, frames).value;
  const std::size_t data = 62, data_end = DataEnd(good, data);
  ASSERT_EQ(good[40], 0x2C);
  ASSERT_EQ(good[data_end], 0x21);
  const auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)); };
  const auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes changed = good;
    changed[at] = value;
    return changed;
  };
  const auto then_trailer = [](Bytes bytes) {
    bytes.push_back(0x3B);
    return bytes;
  };
  const auto no_table = [&] {
    Bytes gif = GifHead(4, 4, 0);
    Codes codes(2);
    AddImage(gif, 0, 0, 4, 4, 0, false, codes.Put({codes.clear(), 1, codes.end()}).Data());
    return then_trailer(gif);
  }();
  struct Case {
    std::string name;
    Bytes gif;
    GifStatus status;
    std::size_t frames_kept;
    GifLimits limits = {};
  };
  const Case cases[] = {
      {"cut in the signature", cut(4), GifStatus::NotGif, 0},
      {"another signature", with(4, '8'), GifStatus::NotGif, 0},
      {"cut in the logical screen", cut(10), GifStatus::Truncated, 0},
      {"cut in NETSCAPE2.0", cut(20), GifStatus::Truncated, 0},
      {"cut in the graphic control", cut(36), GifStatus::Truncated, 0},
      {"cut in the descriptor", cut(45), GifStatus::Truncated, 0},
      {"cut in the colour table", cut(55), GifStatus::Truncated, 0},
      {"cut after the code size", cut(data + 1), GifStatus::Truncated, 1},
      {"cut between frames", cut(data_end), GifStatus::Ok, 1},
      {"no trailer", cut(good.size() - 1), GifStatus::Ok, 2},
      {"no image", then_trailer(cut(32)), GifStatus::NoFrames, 0},
      {"a graphic control and no image", then_trailer(cut(40)), GifStatus::NoFrames, 0},
      {"canvas of no pixels", with(6, 0), GifStatus::EmptyCanvas, 0},
      {"region past the canvas", with(41, 1), GifStatus::RegionOutsideCanvas, 0},
      {"second region past the canvas", with(data_end + 8 + 7, 9), GifStatus::RegionOutsideCanvas, 1},
      {"minimum code size 1", with(data, 1), GifStatus::BadLzwCodeSize, 0},
      {"minimum code size 9", with(data, 9), GifStatus::BadLzwCodeSize, 0},
      {"an unknown block", with(good.size() - 1, 0x00), GifStatus::BadBlock, 2},
      {"no colour table", no_table, GifStatus::NoColourTable, 0},
      {"canvas over the limits", good, GifStatus::CanvasTooLarge, 0, {79, 65535, kMaxPixels}},
      {"frames over the limits", good, GifStatus::TooManyFrames, 1, {kMaxPixels, 1, kMaxPixels}},
      {"pixels over the limits", good, GifStatus::TooManyPixels, 1, {kMaxPixels, 65535, 80 + 29}},
      {"pixels at the limits", good, GifStatus::Ok, 2, {80, 2, 80 + 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = ReadGif(c.gif, c.limits);
    EXPECT_EQ(read.status, c.status) << GifStatusText(read.status);
    ASSERT_EQ(read.value.frames.size(), c.frames_kept);
    for (std::size_t k = 0; k < c.frames_kept; ++k) {
      const bool whole = k == 0 ? c.gif.size() >= data_end : c.gif.size() >= good.size() - 1;
      EXPECT_EQ(read.value.frames[k].complete, whole) << k;
      if (whole) ExpectSameFrame(read.value.frames[k], Expand(frames[k]));
    }
  }
  // Every status says something of its own.
  std::set<std::string> texts;
  for (int s = static_cast<int>(GifStatus::Ok); s <= static_cast<int>(GifStatus::BadBlock); ++s) {
    EXPECT_TRUE(texts.insert(std::string(GifStatusText(static_cast<GifStatus>(s)))).second) << s;
  }
  EXPECT_EQ(texts.count("unknown status"), 0u);
}

TEST(ReadGif, ReadsGraphicControlsAndSkipsOtherExtensions) {
  Codes codes(2);
  const Bytes data = codes.Put({codes.clear(), 1, 0, 1, 2, codes.end()}).Data();
  Bytes gif = GifHead(2, 2, 2);
  const auto control = [&](std::uint8_t flags, std::uint8_t delay, std::uint8_t transparent) {
    gif.insert(gif.end(), {0x21, 0xF9, 4, flags, delay, 0, transparent, 0});
  };
  gif.insert(gif.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});  // comment, two sub-blocks
  gif.insert(gif.end(), {0x21, 0xFF, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P', 1, 7, 0});
  gif.insert(gif.end(), {0x21, 0xFF, 11, 'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0', 3, 1, 7, 0, 0});
  gif.insert(gif.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 9, 0, 0});
  control(4 << 2 | 1, 33, 1);  // disposal 4, index 1 transparent
  AddImage(gif, 0, 0, 2, 2, 0, false, data);
  control(2 << 2, 12, 0);      // for the plain text after it, not the image
  gif.insert(gif.end(), {0x21, 0x01, 12, 0, 0, 0, 0, 2, 0, 2, 0, 1, 1, 0, 1, 1, 'x', 0});
  AddImage(gif, 0, 0, 2, 2, 0, false, data);
  control(6 << 2, 5, 0);       // disposal 6: not defined
  gif.insert(gif.end(), {0x21, 0xF9, 2, 8, 1, 0});  // too short for a graphic control: ignored
  AddImage(gif, 0, 0, 2, 2, 0, false, data);
  gif.push_back(0x3B);

  const auto read = ReadGif(gif);
  ASSERT_TRUE(read.ok()) << GifStatusText(read.status);
  EXPECT_EQ(read.value.loop_count, 7);  // the first loop count read counts
  ASSERT_EQ(read.value.frames.size(), 3u);
  const GifFrame* frames = read.value.frames.data();
  EXPECT_EQ(frames[0].disposal, GifDisposal::Previous);
  EXPECT_EQ(frames[0].delay, 33);
  Bytes clear_ones = Painted({1, 0, 1, 2}, 4);
  std::fill_n(clear_ones.begin(), 4, 0);
  std::fill_n(clear_ones.begin() + 8, 4, 0);
  EXPECT_EQ(frames[0].image.pixels, clear_ones);
  EXPECT_EQ(frames[1].disposal, GifDisposal::Unspecified);
  EXPECT_EQ(frames[1].delay, 0);
  EXPECT_EQ(frames[1].image.pixels, Painted({1, 0, 1, 2}, 4));
  EXPECT_EQ(frames[2].disposal, GifDisposal::Unspecified);
  EXPECT_EQ(frames[2].delay, 5);
}

}  // namespace
}  // namespace datfile
