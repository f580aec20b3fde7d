// velmora-dat export-animation and import-animation: the animated pictures
// as Pillow (Debian's python3-pil) shows them, frame by frame, against the
// records decoded and placed by hand; the sprite sheet and its JSON; each
// kind of input brought back, each bad one refused with nothing written;
// and the round trip export -> import -> export.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "datfile/dat_archive.h"
#include "datfile/dat_writer.h"
#include "datfile/decode.h"
#include "datfile/gif.h"
#include "datfile/png.h"
#include "datfile/rgba.h"
#include "fixtures.h"
#include "pillow_view.h"
#include "run_command.h"
#include "tool_fixtures.h"

namespace velmora_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame of a fixture group: its size and drawing offsets.
struct FrameSpec {
  // The offsets are signed drawing offsets, written unchanged into the record by GroupFile; unless
  // the export centres the frames, they decide where each lands on the canvas.
  int width, height, offset_x, offset_y;
};

// A few colours (at most 6 a frame) in blocks, its border of alpha 0, one
// pixel of alpha 100 and one of 200 (on either side of GIF's threshold):
// every frame differs.
datfile::RgbaImage Pattern(int width, int height, int seed) {
  // Blocks are 3 pixels wide and 2 high, and the seed shifts their colours. Blue is 17 * seed
  // across the whole picture, so pictures of different seeds differ even where red and green
  // agree. Seeds above 15 would wrap in the byte.
  datfile::RgbaImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int colour = (x / 3 + y / 2 + seed) % 6;
      const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      std::uint8_t alpha = border ? 0 : 255;
      // These two come after the border rule and override it: in a picture 3 wide, x = 2 is the
      // right border, yet that pixel still gets alpha 200. Both alphas are above 0, so a crop to
      // the visible pixels keeps them.
      if (x == 1 && y == 1) alpha = 100;
      if (x == 2 && y == 1) alpha = 200;
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(40 * colour), static_cast<std::uint8_t>(255 - 30 * colour),
                                               static_cast<std::uint8_t>(17 * seed), alpha});
    }
  }
  return image;
}

// Group `group` of these frames (format 25, image numbers from 0) between
// two records of other groups, which an import must leave as they are.
datfile::DatWriter GroupFile(std::uint16_t group, const std::vector<FrameSpec>& frames) {
  // The neighbours are groups 1 and 60000, so `group` must lie between them for the file to stay
  // in ascending order. The frame's index serves as both image number and seed, which is why no
  // two frames share their pixels.
  datfile::DatWriter writer;
  writer.AddRecord(datfile::Format25Record(1, 0, datfile::ImageEncoding::Raw32, Pattern(5, 4, 9)));
  for (std::size_t k = 0; k < frames.size(); ++k) {
    datfile::DatRecord record = datfile::Format25Record(
        group, static_cast<std::uint16_t>(k), datfile::ImageEncoding::Raw32,
        Pattern(frames[k].width, frames[k].height, static_cast<int>(k)));
    record.OffsetX = frames[k].offset_x;
    record.OffsetY = frames[k].offset_y;
    writer.AddRecord(record);
  }
  writer.AddRecord(datfile::Format25Record(60000, 2, datfile::ImageEncoding::Raw32, Pattern(3, 7, 4)));
  return writer;
}

// EXPECT and not ASSERT, because the function returns a value and gtest's ASSERT macros need a
// void one. A failed read is therefore recorded and the test carries on.
datfile::RgbaImage Decoded(const std::filesystem::path& dat, std::uint16_t group, std::uint16_t image) {
  const auto record = datfile::ReadDatImage(dat, group, image);
  EXPECT_TRUE(record.ok());
  const auto rgba = datfile::DecodeRgba(record.value);
  EXPECT_TRUE(rgba.ok());
  return rgba.value;
}

// The frame alone at (x, y) on a transparent canvas.
Bytes OnCanvas(const datfile::RgbaImage& frame, int x, int y, int width, int height) {
  // Pixels are copied, not blended, and nothing is clipped, so the frame must fit: x + frame.width
  // at most width, y + frame.height at most height. At (4, 1) on a canvas 13 wide, row 0 starts at
  // pixel 1 * 13 + 4 = 17, which is byte 68.
  Bytes canvas(static_cast<std::size_t>(width) * height * 4, 0);
  for (int row = 0; row < frame.height; ++row) {
    std::copy_n(frame.pixels.begin() + static_cast<std::ptrdiff_t>(row) * frame.width * 4, frame.width * 4,
                canvas.begin() + (static_cast<std::ptrdiff_t>(row + y) * width + x) * 4);
  }
  return canvas;
}

// What a GIF can hold of a canvas: alpha below 128 nothing, any other opaque.
Bytes AsGifShowsIt(Bytes canvas) {
  // Pattern's two odd pixels show both sides of the threshold: alpha 100 is cleared with its
  // colour, alpha 200 becomes 255 and keeps its colour. The canvas comes by value, so the caller's
  // pixels stay as they were.
  for (std::size_t p = 0; p < canvas.size(); p += 4) {
    if (canvas[p + 3] < 128) {
      std::fill_n(canvas.begin() + static_cast<std::ptrdiff_t>(p), 4, std::uint8_t{0});
    } else {
      canvas[p + 3] = 255;
    }
  }
  return canvas;
}

// Pixels of alpha 0 compare by alpha alone: their colour is nobody's to see.
bool SameShown(Bytes a, Bytes b) {
  // Both canvases are copies, so clearing the hidden colours does not touch the caller's. Equal
  // byte counts do not prove equal shapes (2 x 3 and 3 x 2 match), which is why the tests compare
  // width and height separately.
  if (a.size() != b.size()) return false;
  for (Bytes* canvas : {&a, &b}) {
    for (std::size_t p = 0; p < canvas->size(); p += 4) {
      if ((*canvas)[p + 3] == 0) std::fill_n(canvas->begin() + static_cast<std::ptrdiff_t>(p), 3, std::uint8_t{0});
    }
  }
  return a == b;
}

#ifndef _WIN32
#define VELMORA_NEED_PILLOW() \
  if (!HavePillow()) GTEST_SKIP() << "python3-pil (Debian's Pillow) is not installed"
#else
#define VELMORA_NEED_PILLOW() GTEST_SKIP() << "Pillow runs on the build machine only"
#endif

// A group and where its frames go on the canvas, worked out by hand.
struct PlacementCase {
  // The name goes into the failure trace and the options are added to the export's command line.
  // Width and height are the canvas expected, and `at` holds each frame's top left corner on it,
  // in the order of `frames`.
  const char* name;
  std::vector<FrameSpec> frames;
  QStringList options;
  int width, height;
  std::vector<std::pair<int, int>> at;
};

// Centred, the canvas is the largest width by the largest height, here 32 x 32: an 8 x 8 frame
// starts at (32 - 8) / 2 = 12, and a 9 x 9 one at 23 / 2, rounded down to 11. With offsets, the
// canvas spans all the frames: x from -4 to 3 + 6 = 9 gives 13, y from -1 to 9 gives 10. Each
// frame then sits at its offset less the smallest one, so (-4, 2) becomes (0, 3) and (3, -1)
// becomes (7, 0).
std::vector<PlacementCase> PlacementCases() {
  return {
      // The real file's weapon impacts: no offsets, sizes up and down.
      {"zero offsets: centred", {{8, 8, 0, 0}, {16, 12, 0, 0}, {32, 32, 0, 0}, {9, 9, 0, 0}}, {}, 32, 32,
       {{12, 12}, {8, 10}, {0, 0}, {11, 11}}},
      {"offsets, some negative", {{10, 6, -4, 2}, {6, 10, 3, -1}, {8, 8, 0, 0}}, {}, 13, 10,
       {{0, 3}, {7, 0}, {4, 1}}},
      {"centre asked over offsets", {{10, 6, -4, 2}, {6, 10, 3, -1}}, {"--placement", "centre"}, 10, 10,
       {{0, 2}, {2, 0}}},
  };
}

// The GIF's delays: hundredths, the start times rounded.
std::vector<int> GifDurations(std::size_t frames, int fps) {
  std::vector<int> durations;
  for (std::size_t k = 0; k < frames; ++k) {
    // Rounding the start times, not each delay, keeps the error from adding up. At 24 fps the
    // starts are 0, 4, 8, 13 (from 12.5) and 17, so the delays are 4, 4, 5 and 4 hundredths, given
    // as 40, 40, 50 and 40 ms to match Pillow's unit.
    const auto at = [fps](std::size_t frame) { return static_cast<int>(std::lround(static_cast<double>(frame) * 100.0 / fps)); };
    durations.push_back(10 * (at(k + 1) - at(k)));
  }
  return durations;
}

// Both animated pictures, read back by Pillow: the GIF's delays in
// hundredths, its loop count the plays after the first, its pixels what GIF
// can hold; the APNG exact.
TEST(ExportAnimation, FramesAsPillowShowsThem) {
  VELMORA_NEED_PILLOW();
  TempDir dir;
  for (const bool gif : {false, true}) {
    for (const PlacementCase& c : PlacementCases()) {
      SCOPED_TRACE(std::string(gif ? "GIF, " : "APNG, ") + c.name);
      const std::filesystem::path dat = dir / "group.dat", out = dir / (gif ? "out.gif" : "out.png");
      ASSERT_TRUE(GroupFile(300, c.frames).WriteFile(dat));
      const ToolRun run = RunTool(QStringList{"export-animation", QPath(dat), "300", QPath(out), "--fps", "24",
                                              "--loop", "3"} + c.options);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      const PillowView pillow = PillowRead(out, dir);
      ASSERT_TRUE(pillow.ok) << pillow.output;
      EXPECT_EQ(pillow.frames, static_cast<int>(c.frames.size()));
      EXPECT_EQ(pillow.loop, gif ? 2 : 3);
      EXPECT_EQ(std::pair(pillow.width, pillow.height), std::pair(c.width, c.height));
      // One frame at 24 fps lasts 1000 / 24 = 41.67 ms, which the Pillow script rounds to 42 for
      // each APNG frame. The GIF's delays vary from frame to frame instead, because they are whole
      // hundredths.
      EXPECT_EQ(pillow.durations, gif ? GifDurations(c.frames.size(), 24) : std::vector<int>(c.frames.size(), 42));
      for (std::size_t k = 0; k < c.frames.size(); ++k) {
        SCOPED_TRACE(k);
        // The expected canvas holds this frame and nothing else, so pixels left over from the
        // frame before would fail here. The 9 x 9 frame after the 32 x 32 one puts that to the
        // test.
        const Bytes placed = OnCanvas(Decoded(dat, 300, static_cast<std::uint16_t>(k)), c.at[k].first,
                                      c.at[k].second, c.width, c.height);
        EXPECT_TRUE(SameShown(pillow.canvases[k], gif ? AsGifShowsIt(placed) : placed));
      }
    }
  }
}

// More than 256 colours in a frame: libimagequant's palette, close to the
// picture, the transparent pixels exactly where they were.
TEST(ExportAnimation, GifOfManyColoursKeepsItsTransparencyAndComesClose) {
  VELMORA_NEED_PILLOW();
  TempDir dir;
  // Red and green alone tell each x and y apart, so the 36 x 30 opaque pixels have 1080 different
  // colours, far more than a GIF palette's 256 entries. Columns 0 to 3 are the transparent part.
  datfile::RgbaImage rich{40, 30, {}};
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      rich.pixels.insert(rich.pixels.end(), {static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8),
                                             static_cast<std::uint8_t>((x * y) % 256),
                                             static_cast<std::uint8_t>(x < 4 ? 0 : 255)});
    }
  }
  datfile::DatWriter writer;
  writer.AddRecord(datfile::Format25Record(5, 0, datfile::ImageEncoding::Raw32, rich));
  const std::filesystem::path dat = dir / "rich.dat", gif = dir / "rich.gif";
  ASSERT_TRUE(writer.WriteFile(dat));
  ASSERT_EQ(RunTool({"export-animation", QPath(dat), "5", QPath(gif)}).exit_code, 0);
  const PillowView pillow = PillowRead(gif, dir);
  ASSERT_TRUE(pillow.ok) << pillow.output;
  ASSERT_EQ(pillow.canvases.size(), 1u);
  const Bytes& shown = pillow.canvases[0];
  int largest = 0;
  for (std::size_t p = 0; p < shown.size(); p += 4) {
    // Alpha must match exactly, and ASSERT stops at the first wrong pixel. The single frame fills
    // its own canvas, so `p` points at the same pixel in both pictures. Where alpha is 0 the
    // colour is not compared.
    ASSERT_EQ(shown[p + 3], rich.pixels[p + 3]) << "pixel " << p / 4;
    if (shown[p + 3] == 0) continue;
    for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(shown[p + c] - rich.pixels[p + c]));
  }
  // The limit applies to the worst single channel of any visible pixel, out of 255, not to an
  // average.
  EXPECT_LE(largest, 24);
}

TEST(ExportAnimation, TheSheetHoldsEachFrameWhereItsJsonSays) {
  TempDir dir;
  // The widest frame (16) and the tallest (20) are different ones, so the cell size has to come
  // from both. The offsets differ from 0 in two frames to show that they go into the JSON and do
  // not move a frame within its cell.
  const std::vector<FrameSpec> frames = {{8, 8, 0, 0}, {16, 12, 2, -3}, {5, 20, 0, 0}, {9, 9, -7, 1}, {3, 3, 0, 0}};
  const std::filesystem::path dat = dir / "group.dat", png = dir / "sheet.png";
  ASSERT_TRUE(GroupFile(42, frames).WriteFile(dat));
  const ToolRun run = RunTool({"export-animation", QPath(dat), "42", QPath(png), "--sheet", "--fps", "12"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Bytes json_text = ReadFileBytes(dir / "sheet.json");
  const QJsonObject json =
      QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(json_text.data()), static_cast<qsizetype>(json_text.size()))).object();
  EXPECT_EQ(json.value("fps").toInt(), 12);
  const QJsonArray list = json.value("frames").toArray();
  ASSERT_EQ(list.size(), 5);
  const Png sheet = ReadPng(png);
  // 3 columns of cells 16 x 20, row by row.
  EXPECT_EQ(std::pair(sheet.width, sheet.height), std::pair(48, 40));
  Bytes expected(static_cast<std::size_t>(48 * 40 * 4), 0);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const QJsonObject frame = list[k].toObject();
    // The eight keys are the ones checked below, so an extra field would fail as well as a missing
    // one.
    EXPECT_EQ(frame.keys().size(), 8);
    EXPECT_EQ(frame.value("group").toInt(), 42);
    EXPECT_EQ(frame.value("image").toInt(), k);
    // Frame 4, for example, is in column 4 % 3 = 1 and row 4 / 3 = 1, so its cell starts at (16,
    // 20).
    EXPECT_EQ(frame.value("x").toInt(), k % 3 * 16);
    EXPECT_EQ(frame.value("y").toInt(), k / 3 * 20);
    EXPECT_EQ(frame.value("width").toInt(), frames[k].width);
    EXPECT_EQ(frame.value("height").toInt(), frames[k].height);
    EXPECT_EQ(frame.value("offset_x").toInt(), frames[k].offset_x);
    EXPECT_EQ(frame.value("offset_y").toInt(), frames[k].offset_y);
    const Bytes placed = OnCanvas(Decoded(dat, 42, static_cast<std::uint16_t>(k)), k % 3 * 16, k / 3 * 20, 48, 40);
    for (std::size_t p = 0; p < placed.size(); p += 4) {
      // `placed` is a whole 48 x 40 canvas, transparent outside its frame. Copying just its
      // visible pixels keeps it from wiping out the frames already laid into `expected`.
      if (placed[p + 3] != 0) std::copy_n(placed.begin() + static_cast<std::ptrdiff_t>(p), 4, expected.begin() + static_cast<std::ptrdiff_t>(p));
    }
  }
  EXPECT_TRUE(SameShown(sheet.rgba, expected));
}

// The group a file holds after an import: each record's image number,
// offsets and pixels; the other groups' records byte for byte as before.
struct ExpectedFrame {
  // ExpectGroup matches these by position with the group's records as they stand in the file, so
  // list them in file order, here by ascending image number.
  std::uint16_t image;
  int offset_x, offset_y;
  datfile::RgbaImage rgba;
};

void ExpectGroup(const std::filesystem::path& before, const std::filesystem::path& after, std::uint16_t group,
                 const std::vector<ExpectedFrame>& frames) {
  // Records of other groups are compared as slices of raw bytes, in file order, not by position:
  // they may move when the group grows or shrinks. An ASSERT here leaves this function alone, and
  // the calling test goes on.
  const Bytes old_bytes = ReadFileBytes(before), new_bytes = ReadFileBytes(after);
  const auto old_layout = datfile::ReadDatArchive(old_bytes);
  const auto new_layout = datfile::ReadDatArchive(new_bytes);
  ASSERT_TRUE(new_layout.ok());
  EXPECT_TRUE(datfile::CheckDatArchive(new_bytes).empty());
  std::vector<const datfile::DatArchiveRecord*> mine;
  std::vector<Bytes> old_others, new_others;
  for (const auto& record : old_layout.value.records) {
    if (record.head.GroupId != group) {
      old_others.emplace_back(old_bytes.begin() + record.offset, old_bytes.begin() + record.offset + record.size);
    }
  }
  for (const auto& record : new_layout.value.records) {
    if (record.head.GroupId == group) {
      // These pointers lead into new_layout, which must stay alive and unchanged until the last
      // loop is done.
      mine.push_back(&record);
    } else {
      new_others.emplace_back(new_bytes.begin() + record.offset, new_bytes.begin() + record.offset + record.size);
    }
  }
  EXPECT_EQ(new_others, old_others);
  ASSERT_EQ(mine.size(), frames.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(mine[k]->head.ImageId, frames[k].image);
    EXPECT_EQ(mine[k]->head.OffsetX, frames[k].offset_x);
    EXPECT_EQ(mine[k]->head.OffsetY, frames[k].offset_y);
    const datfile::RgbaImage rgba = Decoded(after, group, frames[k].image);
    EXPECT_EQ(std::pair(rgba.width, rgba.height), std::pair(frames[k].rgba.width, frames[k].rgba.height));
    EXPECT_TRUE(SameShown(rgba.pixels, frames[k].rgba.pixels));
  }
}

datfile::RgbaImage Cut(const datfile::RgbaImage& image, int x, int y, int width, int height) {
  datfile::RgbaImage cut{width, height, {}};
  for (int row = 0; row < height; ++row) {
    // The rectangle must lie inside the image. Cut(b, 1, 1, 2, 7) on the 4 x 9 picture starts at
    // pixel 1 * 4 + 1 = 5, byte 20, and takes 8 bytes from each of 7 rows.
    const auto from = image.pixels.begin() + (static_cast<std::ptrdiff_t>(row + y) * image.width + x) * 4;
    cut.pixels.insert(cut.pixels.end(), from, from + width * 4);
  }
  return cut;
}

TEST(ImportAnimation, EachKindBecomesTheGroup) {
  TempDir dir;
  const std::filesystem::path dat = dir / "game.dat", out = dir / "new.dat";
  ASSERT_TRUE(GroupFile(300, {{4, 4, 1, 1}, {6, 5, 0, 0}}).WriteFile(dat));
  const datfile::RgbaImage a = Pattern(7, 5, 1), b = Pattern(4, 9, 2), c = Pattern(6, 6, 3);

  // A folder: by the last digits of the names (2 before 10), each whole at 0, 0.
  std::filesystem::create_directories(dir / "folder");
  WriteBytes(dir / "folder" / "frame_10.png", datfile::EncodePng(a));
  WriteBytes(dir / "folder" / "frame_2.png", datfile::EncodePng(b));
  // The extension counts in capitals too, while notes.txt is passed over, hence the "3 frames"
  // below. The numbers in the names set the order alone: 2, 10 and 17 become images 0, 1 and 2,
  // that is b, a and c.
  WriteBytes(dir / "folder" / "frame_17.PNG", datfile::EncodePng(c));
  WriteBytes(dir / "folder" / "notes.txt", {'h', 'i'});
  ToolRun run = RunTool({"import-animation", QPath(dat), "300", QPath(dir / "folder"), "-o", QPath(out), "--encoding", "25"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("3 frames from the folder"), std::string::npos) << run.out;
  ExpectGroup(dat, out, 300, {{0, 0, 0, b}, {1, 0, 0, a}, {2, 0, 0, c}});

  // Cropped: each cut to its pixels of alpha above 0 (the border goes), its
  // offsets moved to keep it in place.
  run = RunTool({"import-animation", QPath(dat), "300", QPath(dir / "folder"), "-o", QPath(out), "--crop"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectGroup(dat, out, 300, {{0, 1, 1, Cut(b, 1, 1, 2, 7)}, {1, 1, 1, Cut(a, 1, 1, 5, 3)}, {2, 1, 1, Cut(c, 1, 1, 4, 4)}});

  // A sheet: the rectangles its JSON names, with their image numbers and
  // offsets, into a group the file does not hold yet (in ascending place).
  datfile::RgbaImage sheet{20, 10, std::vector<std::uint8_t>(20 * 10 * 4, 0)};
  const auto paste = [&](const datfile::RgbaImage& picture, int x, int y) {
    for (int row = 0; row < picture.height; ++row) {
      std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(row) * picture.width * 4, picture.width * 4,
                  sheet.pixels.begin() + (static_cast<std::ptrdiff_t>(row + y) * 20 + x) * 4);
    }
  };
  paste(a, 0, 0);
  paste(b, 10, 1);
  WriteBytes(dir / "s.png", datfile::EncodePng(sheet));
  // The JSON names group 9 and lists image 7 before image 4. The import must use the group from
  // the command line, 500, and put the records in ascending order of image.
  const std::string json =
      "{\"fps\": 30, \"frames\": [\n"
      "{\"group\": 9, \"image\": 7, \"x\": 10, \"y\": 1, \"width\": 4, \"height\": 9, \"offset_x\": -3, \"offset_y\": 2},\n"
      "{\"group\": 9, \"image\": 4, \"x\": 0, \"y\": 0, \"width\": 7, \"height\": 5, \"offset_x\": 5, \"offset_y\": 0}\n"
      "]}\n";
  WriteBytes(dir / "s.json", Bytes(json.begin(), json.end()));
  // Either file of the pair may be named, and the other is found beside it under the same stem.
  for (const char* in : {"s.json", "s.png"}) {
    SCOPED_TRACE(in);
    run = RunTool({"import-animation", QPath(dat), "500", QPath(dir / in), "-o", QPath(out)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("a new group"), std::string::npos) << run.out;
    ExpectGroup(dat, out, 500, {{4, 5, 0, a}, {7, -3, 2, b}});
    const auto layout = datfile::ReadDatArchive(ReadFileBytes(out));
    std::vector<int> groups;
    for (const auto& group : layout.value.groups) groups.push_back(static_cast<std::uint16_t>(group.GroupId));
    EXPECT_EQ(groups, (std::vector<int>{1, 300, 500, 60000}));
  }

  // A GIF: each frame's own region at its offset, drawn as GIF draws.
  std::vector<datfile::GifIndexedFrame> gif_frames;
  // The two regions do not overlap and just fit the 12 x 11 canvas: b at (8, 2) ends at 8 + 4 = 12
  // and 2 + 9 = 11. Alpha is made 0 or 255 at the same threshold of 128 that AsGifShowsIt applies
  // to the expected pictures.
  for (const auto& [picture, x, y] : {std::tuple{a, 0, 0}, std::tuple{b, 8, 2}}) {
    datfile::RgbaImage binary = picture;
    for (std::size_t p = 0; p < binary.pixels.size(); p += 4) binary.pixels[p + 3] = binary.pixels[p + 3] < 128 ? 0 : 255;
    auto frame = datfile::IndexGifFrame(binary);
    ASSERT_TRUE(frame.ok());
    frame.value.x = x;
    frame.value.y = y;
    frame.value.disposal = datfile::GifDisposal::Background;
    gif_frames.push_back(frame.value);
  }
  const auto gif = datfile::EncodeGif(12, 11, 0, gif_frames);
  ASSERT_TRUE(gif.ok());
  WriteBytes(dir / "in.gif", gif.value);
  run = RunTool({"import-animation", QPath(dat), "300", QPath(dir / "in.gif"), "-o", QPath(out)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto as_gif = [](datfile::RgbaImage picture) {
    picture.pixels = AsGifShowsIt(picture.pixels);
    return picture;
  };
  ExpectGroup(dat, out, 300, {{0, 0, 0, as_gif(a)}, {1, 8, 2, as_gif(b)}});
}

// Each refused with its reason, the output not written (nor the file, when
// it is the output).
TEST(ImportAnimation, BadInputIsRefusedAndNothingIsWritten) {
  TempDir dir;
  const std::filesystem::path dat = dir / "game.dat";
  ASSERT_TRUE(GroupFile(300, {{4, 4, 0, 0}}).WriteFile(dat));
  const Bytes original = ReadFileBytes(dat);

  auto gif_of = [](int width, int height, int frames) {
    std::vector<datfile::GifIndexedFrame> list;
    for (int k = 0; k < frames; ++k) {
      datfile::GifIndexedFrame frame;
      frame.width = width;
      frame.height = 1;
      frame.palette = {{1, 2, 3}};
      frame.indices.assign(static_cast<std::size_t>(width), 0);
      list.push_back(frame);
    }
    return datfile::EncodeGif(width, height, 0, list).value;
  };
  const Bytes whole = gif_of(10, 1, 3);
  // A GIF's trailer is a single byte, so losing six cuts into the last frame's data.
  WriteBytes(dir / "truncated.gif", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() - 6)));
  // A header, a screen and the trailer: a GIF with no image in it.
  WriteBytes(dir / "empty.gif", {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0, 0x3B});
  ASSERT_EQ(RunTool({"export-animation", QPath(dat), "300", QPath(dir / "whole.png")}).exit_code, 0);
  const Bytes apng = ReadFileBytes(dir / "whole.png");
  // The closing IEND chunk takes 12 bytes, so losing 20 also damages the chunk before it.
  WriteBytes(dir / "truncated.png", Bytes(apng.begin(), apng.begin() + static_cast<std::ptrdiff_t>(apng.size() - 20)));
  // One past the limit in each case: 32768 against 32767 pixels, 257 against 256 frames. GIF
  // itself can hold both, so it is the import that has to refuse them.
  WriteBytes(dir / "wide.gif", gif_of(32768, 1, 1));
  WriteBytes(dir / "many.gif", gif_of(2, 1, 257));
  const Bytes one_pixel = datfile::EncodePng({1, 1, {9, 9, 9, 255}});
  WriteBytes(dir / "sheet.png", datfile::EncodePng({8, 8, Bytes(8 * 8 * 4, 200)}));
  // Each JSON gets a sound 8 x 8 sheet under its own name, so that the refusal comes from the JSON
  // and not from a missing picture.
  const auto sheet_json = [&](const std::string& name, const std::string& frames) {
    const std::string text = "{\"fps\": 30, \"frames\": [" + frames + "]}";
    WriteBytes(dir / (name + ".json"), Bytes(text.begin(), text.end()));
    std::filesystem::copy_file(dir / "sheet.png", dir / (name + ".png"), std::filesystem::copy_options::overwrite_existing);
  };
  // x 4 plus width 5 is 9, one pixel beyond the sheet's 8.
  sheet_json("outside", R"({"group": 1, "image": 0, "x": 4, "y": 0, "width": 5, "height": 8, "offset_x": 0, "offset_y": 0})");
  sheet_json("no_width", R"({"group": 1, "image": 0, "x": 0, "y": 0, "height": 8, "offset_x": 0, "offset_y": 0})");
  sheet_json("twice", R"({"group": 1, "image": 3, "x": 0, "y": 0, "width": 2, "height": 2, "offset_x": 0, "offset_y": 0},
                         {"group": 1, "image": 3, "x": 2, "y": 0, "width": 2, "height": 2, "offset_x": 0, "offset_y": 0})");
  sheet_json("no_frames", "");
  std::filesystem::create_directories(dir / "unnumbered");
  // This one has a number, so the folder is refused for last.png and not for lacking numbered
  // pictures.
  WriteBytes(dir / "unnumbered" / "1.png", one_pixel);
  WriteBytes(dir / "unnumbered" / "last.png", one_pixel);
  std::filesystem::create_directories(dir / "same");
  WriteBytes(dir / "same" / "a1.png", one_pixel);
  // b01 reads as 1, the same as a1: the leading zero makes no difference.
  WriteBytes(dir / "same" / "b01.png", one_pixel);
  std::filesystem::create_directories(dir / "too_many");
  for (int k = 0; k < 257; ++k) WriteBytes(dir / "too_many" / (std::to_string(k) + ".png"), one_pixel);
  std::filesystem::create_directories(dir / "nothing");

  const struct {
    const char* in;
    const char* reason;
  } cases[] = {
      {"truncated.gif", "truncated"},
      {"truncated.png", "truncated"},
      {"empty.gif", "no frames"},
      {"wide.gif", "32767"},
      {"many.gif", "at most 256"},
      {"outside.json", "not inside the sheet"},
      {"no_width.json", "needs whole numbers"},
      {"twice.json", "image 3 is there twice"},
      {"no_frames.json", "no \"frames\""},
      {"unnumbered", "no number in its name"},
      {"same", "have the same number"},
      {"too_many", "at most 256"},
      {"nothing", "no numbered"},
      {"missing.gif", "cannot open"},
      {"game.dat", "not an APNG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Once into a new file and once over the input itself. After each run new.dat must be absent
    // and game.dat must hold its original bytes, which also leaves both ready for the next case.
    for (const std::filesystem::path& out : {dir / "new.dat", dat}) {
      const ToolRun run = RunTool({"import-animation", QPath(dat), "300", QPath(dir / c.in), "-o", QPath(out)});
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(std::filesystem::exists(dir / "new.dat"));
      EXPECT_EQ(ReadFileBytes(dat), original);
    }
  }
}

// Out and back and out again: the same pictures, the same offsets.
TEST(AnimationRoundTrip, ExportImportExportGivesTheSameFrames) {
  TempDir dir;
  const std::vector<FrameSpec> growing = {{8, 8, 0, 0}, {16, 16, 0, 0}, {32, 32, 0, 0}, {16, 16, 0, 0}};
  const std::vector<FrameSpec> placed = {{10, 6, -4, 2}, {6, 10, 3, -1}, {8, 8, 0, 0}};
  for (const auto& frames : {growing, placed}) {
    const std::filesystem::path dat = dir / "game.dat", back = dir / "back.dat";
    ASSERT_TRUE(GroupFile(300, frames).WriteFile(dat));
    // The sheet keeps each record as it was, image numbers and offsets too.
    ASSERT_EQ(RunTool({"export-animation", QPath(dat), "300", QPath(dir / "a.png"), "--sheet"}).exit_code, 0);
    ASSERT_EQ(RunTool({"import-animation", QPath(dat), "300", QPath(dir / "a.json"), "-o", QPath(back), "--encoding", "25"}).exit_code, 0);
    ASSERT_EQ(RunTool({"export-animation", QPath(back), "300", QPath(dir / "b.png"), "--sheet"}).exit_code, 0);
    // The sheets must be compared before the loop below, which writes its APNGs over a.png and
    // b.png.
    EXPECT_EQ(ReadFileBytes(dir / "a.png"), ReadFileBytes(dir / "b.png"));
    EXPECT_EQ(ReadFileBytes(dir / "a.json"), ReadFileBytes(dir / "b.json"));
    // The APNG and the GIF: each frame its region at its offset, the same
    // file again.
    for (const std::string kind : {".png", ".gif"}) {
      SCOPED_TRACE(kind);
      const std::filesystem::path first = dir / ("a" + kind), second = dir / ("b" + kind);
      ASSERT_EQ(RunTool({"export-animation", QPath(dat), "300", QPath(first)}).exit_code, 0);
      ASSERT_EQ(RunTool({"import-animation", QPath(dat), "300", QPath(first), "-o", QPath(back)}).exit_code, 0);
      // The second export is compared with the first, not back.dat with game.dat, which may
      // differ: centred frames come back with their canvas position as offsets, and a GIF turns
      // alpha 200 into 255. Exporting that result again must change nothing more.
      ASSERT_EQ(RunTool({"export-animation", QPath(back), "300", QPath(second)}).exit_code, 0);
      EXPECT_EQ(ReadFileBytes(first), ReadFileBytes(second));
    }
  }
}

}  // namespace
}  // namespace velmora_test
