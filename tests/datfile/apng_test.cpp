// APNG out and in. EncodeApng's files are read by Pillow (Debian's
// python3-pil), which composites the frames as a viewer shows them, and
// checked by pngcheck; ReadApng reads them back exactly, reads Pillow's own
// PNG files of every colour type and its APNG files as Pillow reads them, and
// refuses broken files, each with its own status. The readers that are not on
// the machine skip, saying so.
#include "datfile/apng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "datfile/dat_file.h"
#include "datfile/png.h"
#include "datfile/thread_pool.h"
#include "fixtures.h"
#include "picture/png_chunks.h"
#include "run_command.h"

namespace datfile {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Calls pixel(x, y, c) row by row for the channels red, green, blue and alpha, the order in which
// the tests index pixels. The cast keeps the low eight bits, so a formula may run past 255: in the
// first frame of Regions, x 19, y 9, c 2 gives 171 + 45 + 80 = 296, stored as 40.
template <typename Pixel>
RgbaImage Picture(int width, int height, Pixel pixel) {
  RgbaImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) image.pixels.push_back(static_cast<std::uint8_t>(pixel(x, y, c)));
    }
  }
  return image;
}

// The delay is numerator / denominator seconds. The default operations, Background and Source, are
// also what ReadApng is expected to report for a plain PNG.
ApngFrame Frame(int x, int y, RgbaImage image, std::uint16_t numerator, std::uint16_t denominator,
                ApngDispose dispose = ApngDispose::Background, ApngBlend blend = ApngBlend::Source) {
  return {x, y, std::move(image), numerator, denominator, dispose, blend};
}

// The name goes into SCOPED_TRACE, so that a failure in a shared loop says which animation it came
// from.
struct Case {
  std::string name;
  ApngAnimation animation;
};

// Frames of their own sizes and places on a 40 x 30 canvas: a first frame
// smaller than the canvas (written padded), a whole-canvas one, one in the
// bottom-right corner, one pixel; translucent alpha and colours under alpha
// 0; delays as fractions of a second, as hundredths (denominator 0) and none.
ApngAnimation Regions() {
  // Other tests count on these exact frames: the chunk test spells out their bytes, the refusal
  // tests change frames by index, and ChangeRows assumes the 40 x 30 canvas. A change here has to
  // be carried over to all of them.
  ApngAnimation animation{40, 30, 3, {}};
  animation.frames.push_back(Frame(5, 7, Picture(20, 10, [](int x, int y, int c) {
                                     return c == 3 ? (x * 13) & 0xFF : x * 9 + y * 5 + c * 40;
                                   }), 1, 10));
  // The top four rows have alpha 0 but keep their colours, so a writer or reader that cleared
  // invisible pixels would fail the exact comparison.
  animation.frames.push_back(Frame(0, 0, Picture(40, 30, [](int x, int y, int c) {
                                     return c == 3 ? (y < 4 ? 0 : 255) : (x * y + c * 77) & 0xFF;
                                   }), 60, 1000));
  // It touches both edges, 33 + 7 = 40 and 27 + 3 = 30, so moving it by a single pixel puts it
  // outside. Denominator 0 counts as 100, which makes the delay 30 ms.
  animation.frames.push_back(Frame(33, 27, Picture(7, 3, [](int x, int y, int c) { return 200 - x * 3 - y * 50 + c; }),
                                   3, 0));
  animation.frames.push_back(Frame(0, 29, Picture(1, 1, [](int, int, int c) { return 60 * c + 10; }), 0, 100));
  return animation;
}

// Frames that keep the canvas (dispose None), restore it (Previous) and are
// drawn over it (blend Over, alpha only 0 or 255: where every compositor
// agrees); a first frame of the whole canvas.
ApngAnimation Ops() {
  // The inner lambda outlives this call and therefore captures shade by value. Each shade gives
  // another opaque picture, so a wrongly kept or restored region shows up as different pixels.
  const auto opaque = [](int shade) {
    return [shade](int x, int y, int c) { return c == 3 ? 255 : (shade + x * 7 + y * 3 + c * 30) & 0xFF; };
  };
  // A loop count of 0 means playing without end in APNG, and must survive the round trip like any
  // other count.
  ApngAnimation animation{24, 16, 0, {}};
  animation.frames.push_back(Frame(0, 0, Picture(24, 16, opaque(0)), 1, 20, ApngDispose::None));
  // After this frame the canvas must return to what frame 0 left, and the Over frame that follows
  // lets it show through its holes.
  animation.frames.push_back(Frame(2, 3, Picture(10, 6, opaque(100)), 1, 20, ApngDispose::Previous));
  // Every third diagonal is transparent: (1, 1) has alpha 255, (1, 2) has alpha 0 and keeps the
  // canvas pixel beneath it.
  animation.frames.push_back(Frame(8, 5, Picture(12, 9, [](int x, int y, int c) {
                                     return c == 3 ? ((x + y) % 3 ? 255 : 0) : 90 + x + c;
                                   }), 1, 20, ApngDispose::None, ApngBlend::Over));
  // Background clears only this frame's 5 x 5 region at (4, 1); the rest of the canvas stays for
  // the last frame.
  animation.frames.push_back(Frame(4, 1, Picture(5, 5, opaque(200)), 1, 20, ApngDispose::Background));
  animation.frames.push_back(Frame(3, 0, Picture(9, 4, opaque(50)), 1, 20));
  return animation;
}

// A group of the real file whose images change size (weapon impacts), each
// centred on a canvas of the largest; none when the file is absent.
std::vector<Case> RealGroup() {
  // The samples folder comes from the build as a macro. When the listing fails, the loop below
  // takes no picture and the group is left out instead of failing the tests.
  const std::filesystem::path real = std::filesystem::path(VELMORA_REAL_SAMPLES) / "ANIMATIONS.DAT";
  const auto listing = ReadDatDirectory(real);
  std::vector<RgbaImage> pictures;
  // Twelve pictures at most keep the test short, as every animation is encoded many times over
  // with different threads and pieces.
  for (std::size_t k = 0; listing.ok() && k < listing.value.size() && pictures.size() < 12; ++k) {
    if (listing.value[k].GroupId != 3100) continue;
    const auto image = ReadDatImageAt(real, listing.value[k]);
    auto rgba = image.ok() ? DecodeRgba(image.value) : Result<RgbaImage>{};
    if (rgba.ok()) pictures.push_back(std::move(rgba.value));
  }
  // One picture would not be an animation of changing sizes, so fewer than two give no case at
  // all.
  if (pictures.size() < 2) return {};
  ApngAnimation animation;
  // The canvas has to be known in full before any frame is placed, hence two passes over the
  // pictures.
  for (const RgbaImage& picture : pictures) {
    animation.width = std::max(animation.width, picture.width);
    animation.height = std::max(animation.height, picture.height);
  }
  for (RgbaImage& picture : pictures) {
    // The canvas is at least as large as each picture, so offsets are never negative. An odd
    // remainder goes to the right or bottom: a picture 7 wide on a canvas of 10 starts at 1 and
    // leaves 2 after it.
    const int x = (animation.width - picture.width) / 2, y = (animation.height - picture.height) / 2;
    animation.frames.push_back(Frame(x, y, std::move(picture), 1, 30));
  }
  return {{"real group 3100", std::move(animation)}};
}

// The real group comes last and may be missing, so callers loop over the cases and must not rely
// on their number.
std::vector<Case> Animations() {
  std::vector<Case> cases = {{"regions", Regions()}, {"ops", Ops()}};
  for (Case& real : RealGroup()) cases.push_back(std::move(real));
  return cases;
}

// The animation as the file holds it: the first frame padded to the canvas.
ApngAnimation AsWritten(ApngAnimation animation) {
  // APNG stores an animation's first frame in IDAT at the full canvas size, so a smaller one comes
  // back padded with transparent black. The later frames keep their own rectangles. The animation
  // needs at least one frame, and the first must lie inside the canvas, since the copy below has
  // no bounds check.
  ApngFrame& first = animation.frames.front();
  RgbaImage canvas{animation.width, animation.height,
                   Bytes(static_cast<std::size_t>(animation.width) * static_cast<std::size_t>(animation.height) * 4)};
  for (int y = 0; y < first.image.height; ++y) {
    // Offsets are in bytes, four to a pixel. In Regions the first frame stands at (5, 7), so its
    // row 0 lands at (7 * 40 + 5) * 4 = 1140.
    std::copy_n(first.image.pixels.begin() + y * first.image.width * 4, first.image.width * 4,
                canvas.pixels.begin() + ((first.y + y) * animation.width + first.x) * 4);
  }
  // The new frame is built whole before it is assigned, so reading the old delay and operations
  // from first here still works. The place becomes (0, 0) because the padding now holds the
  // offset.
  first = {0, 0, std::move(canvas), first.delay_numerator, first.delay_denominator, first.dispose, first.blend};
  return animation;
}

#ifndef _WIN32
// The canvas after each frame is drawn, as the format defines it (and a
// viewer shows it): blend Over here only with alpha 0 or 255. Compared with
// Pillow's, which runs on the build machine only.
std::vector<Bytes> Composite(const ApngAnimation& animation) {
  // The canvas starts transparent black and carries over from frame to frame. The result holds one
  // full canvas per frame, whatever the size of the frame's own rectangle.
  const std::size_t width = static_cast<std::size_t>(animation.width);
  Bytes canvas(width * static_cast<std::size_t>(animation.height) * 4, 0);
  std::vector<Bytes> shown;
  for (std::size_t k = 0; k < animation.frames.size(); ++k) {
    const ApngFrame& frame = animation.frames[k];
    // Taken before drawing, because Previous restores the canvas as it was before this frame.
    const Bytes before = canvas;
    // Byte offset in the canvas of the frame's pixel (x, y). For a frame at (33, 27) on a canvas
    // 40 wide, pixel (2, 1) is at (28 * 40 + 35) * 4 = 4620.
    const auto at = [&](int x, int y) { return ((static_cast<std::size_t>(frame.y + y)) * width + frame.x + x) * 4; };
    for (int y = 0; y < frame.image.height; ++y) {
      for (int x = 0; x < frame.image.width; ++x) {
        const std::uint8_t* source = frame.image.pixels.data() + (y * frame.image.width + x) * 4;
        // Partial alpha under Over would need real blending, which this function does not do. Such
        // a test picture is reported here and not left to show up as a puzzling pixel difference.
        EXPECT_TRUE(frame.blend == ApngBlend::Source || source[3] == 0 || source[3] == 255);
        // Source replaces all four channels, even with alpha 0, and so can make the canvas
        // transparent again. Over with alpha 0 leaves the canvas pixel alone.
        if (frame.blend == ApngBlend::Source || source[3] == 255) std::copy_n(source, 4, canvas.begin() + at(x, y));
      }
    }
    // A viewer shows the frame before it is disposed of, so the copy is taken first; disposal only
    // changes what the next frame is drawn on.
    shown.push_back(canvas);
    // The first frame's Previous restores the empty canvas: Background.
    const ApngDispose dispose = k == 0 && frame.dispose == ApngDispose::Previous ? ApngDispose::Background : frame.dispose;
    // Disposal touches the frame's rectangle only, one row at a time. With None the condition
    // fails at once and the canvas stays as drawn.
    for (int y = 0; dispose != ApngDispose::None && y < frame.image.height; ++y) {
      const std::size_t row = at(0, y), length = static_cast<std::size_t>(frame.image.width) * 4;
      if (dispose == ApngDispose::Background) std::fill_n(canvas.begin() + row, length, 0);
      if (dispose == ApngDispose::Previous) std::copy_n(before.begin() + row, length, canvas.begin() + row);
    }
  }
  return shown;
}
#endif

// Data leaves out the length, type and CRC fields. An edit can therefore change its size freely,
// and JoinChunks writes fields that fit.
struct Chunk {
  std::string type;
  Bytes data;
};

// The chunks of a well-formed file, after the signature.
std::vector<Chunk> SplitChunks(const Bytes& png) {
  std::vector<Chunk> chunks;
  // A chunk is a four-byte length, a four-byte type, the data and a four-byte CRC, and the length
  // counts the data alone. A chunk with 8 bytes of data thus moves the position on by 20.
  for (std::size_t at = kPngSignature.size(); at + kPngChunkFraming <= png.size();) {
    const std::size_t length = BigEndian32(png.data() + at);
    chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                      Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)});
    at += kPngChunkFraming + length;
  }
  return chunks;
}

// The file of those chunks, each with its right CRC.
Bytes JoinChunks(const std::vector<Chunk>& chunks) {
  Bytes png(kPngSignature.begin(), kPngSignature.end());
  for (const Chunk& chunk : chunks) {
    // PutPngChunk gets a terminated type: four letters are copied and the fifth byte stays zero.
    // Chunk types must have at least four characters.
    char type[5] = {};
    std::copy_n(chunk.type.begin(), 4, type);
    PutPngChunk(png, type, chunk.data);
  }
  return png;
}

// Compares everything a file carries, exactly. Because the assertion on the frame count returns
// only from this helper, the calling test goes on after it.
void ExpectSameAnimation(const ApngAnimation& read, const ApngAnimation& expected) {
  EXPECT_EQ(read.width, expected.width);
  EXPECT_EQ(read.height, expected.height);
  EXPECT_EQ(read.loops, expected.loops);
  // Must stop here on a mismatch, as the loop indexes both lists by the same k.
  ASSERT_EQ(read.frames.size(), expected.frames.size());
  for (std::size_t k = 0; k < read.frames.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const ApngFrame& a = read.frames[k];
    const ApngFrame& b = expected.frames[k];
    // Place and size are compared as one list, so that a failure prints all four numbers together.
    EXPECT_EQ(std::vector<int>({a.x, a.y, a.image.width, a.image.height}),
              std::vector<int>({b.x, b.y, b.image.width, b.image.height}));
    EXPECT_EQ(a.delay_numerator, b.delay_numerator);
    EXPECT_EQ(a.delay_denominator, b.delay_denominator);
    EXPECT_EQ(a.dispose, b.dispose);
    EXPECT_EQ(a.blend, b.blend);
    // Compared as a bool so that a failure does not print thousands of pixel bytes.
    EXPECT_TRUE(a.image.pixels == b.image.pixels);
  }
}

// The expectation is AsWritten and not the animation itself, since the padded first frame is all
// that the file can give back.
TEST(Apng, ReaderReadsTheWritersFilesBackExactly) {
  for (const Case& c : Animations()) {
    SCOPED_TRACE(c.name);
    const auto written = EncodeApng(c.animation);
    ASSERT_TRUE(written.ok()) << ApngStatusText(written.status);
    const auto read = ReadApng(written.value);
    ASSERT_TRUE(read.ok()) << ApngStatusText(read.status);
    ExpectSameAnimation(read.value, AsWritten(c.animation));
  }
  // A plain PNG is one frame of the whole canvas.
  const RgbaImage picture = Regions().frames[1].image;
  const auto plain = ReadApng(EncodePng(picture));
  ASSERT_TRUE(plain.ok()) << ApngStatusText(plain.status);
  // Without animation chunks there is nothing to take times from: the expected frame has loop
  // count 0 and a delay of 0/100.
  ExpectSameAnimation(plain.value, {40, 30, 0, {Frame(0, 0, picture, 0, 100)}});
}

// IHDR, acTL, then per frame fcTL and its data, IEND; fcTL and fdAT numbered
// 0, 1, 2... in file order; the first frame's fcTL is the whole canvas.
TEST(Apng, ChunksAreInSequence) {
  const auto written = EncodeApng(Regions());
  ASSERT_TRUE(written.ok());
  std::vector<std::string> order;
  for (const Chunk& chunk : SplitChunks(written.value)) {
    const bool numbered = chunk.type == "fcTL" || chunk.type == "fdAT";
    // Both chunk types begin their data with the sequence number, so it can be read in the same
    // way for either and joined to the name.
    order.push_back(chunk.type + (numbered ? " " + std::to_string(BigEndian32(chunk.data.data())) : ""));
    if (chunk.type == "acTL") {
      // Four frames, then three loops, both as big-endian 32-bit numbers.
      EXPECT_EQ(chunk.data, (Bytes{0, 0, 0, 4, 0, 0, 0, 3}));
    }
    // The third chunk is the first fcTL: sequence 0, size 40 x 30 and place (0, 0) after padding,
    // delay 1/10, dispose 1 (Background), blend 0 (Source).
    if (chunk.type == "fcTL" && order.size() == 3) {
      EXPECT_EQ(chunk.data, (Bytes{0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 10, 1, 0}));
    }
    // The seventh chunk belongs to the third frame: sequence 3, size 7 x 3 at (33, 27). Its delay
    // must stay 3/0 in the file and not be rewritten as 3/100.
    if (chunk.type == "fcTL" && order.size() == 7) {
      EXPECT_EQ(chunk.data, (Bytes{0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 33, 0, 0, 0, 27, 0, 3, 0, 0, 1, 0}));
    }
  }
  // IDAT carries no number, which is why fcTL 1 follows fcTL 0 directly while the later frames use
  // two numbers each.
  EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "acTL", "fcTL 0", "IDAT", "fcTL 1", "fdAT 2", "fcTL 3",
                                             "fdAT 4", "fcTL 5", "fdAT 6", "IEND"}));
}

// The animation through ApngWriter, `batch` frames at a time on a pool of
// `threads`: its bytes, or the first status that is not Ok.
Result<Bytes, ApngStatus> ThroughWriter(const ApngAnimation& animation, unsigned threads, std::size_t batch) {
  // Start, AddFrames and Finish all add to the same buffer, in that order. The writer is told the
  // number of frames beforehand, because acTL stands ahead of them in the file. A batch of 0 would
  // never advance the loop.
  ThreadPool pool(threads);
  ApngWriter writer(animation.width, animation.height, static_cast<std::uint32_t>(animation.frames.size()),
                    animation.loops);
  Result<Bytes, ApngStatus> result;
  result.status = writer.Start(result.value);
  // Stops at the first refusal, so the returned status is that of the piece which caused it.
  for (std::size_t first = 0; result.ok() && first < animation.frames.size(); first += batch) {
    // The last piece may be shorter: five frames in batches of two go in as 2, 2 and 1.
    const std::size_t count = std::min(batch, animation.frames.size() - first);
    result.status = writer.AddFrames(std::span(animation.frames).subspan(first, count), pool, result.value);
  }
  // Skipped after a failure, since its status would replace the one to report.
  if (result.ok()) result.status = writer.Finish(result.value);
  return result;
}

// The writer in pieces makes EncodeApng's bytes, whatever the threads and
// the pieces; frames more or fewer than announced are refused.
TEST(Apng, WriterInPiecesGivesTheSameBytes) {
  for (const Case& c : Animations()) {
    SCOPED_TRACE(c.name);
    const auto whole = EncodeApng(c.animation);
    ASSERT_TRUE(whole.ok());
    // A single thread, fewer threads than frames, and pieces of one, two and all frames: neither
    // the order in which threads finish nor the cuts between pieces may show in the bytes.
    for (const unsigned threads : {1u, 2u, 3u}) {
      for (const std::size_t batch : {std::size_t{1}, std::size_t{2}, c.animation.frames.size()}) {
        const auto pieces = ThroughWriter(c.animation, threads, batch);
        ASSERT_TRUE(pieces.ok()) << ApngStatusText(pieces.status);
        EXPECT_TRUE(pieces.value == whole.value) << threads << " threads, " << batch << " at a time";
      }
    }
  }
  ThreadPool pool(2);
  const ApngAnimation regions = Regions();
  Bytes out;
  // Five announced and four given: too few can only be noticed at Finish, so AddFrames still has
  // to return Ok.
  ApngWriter fewer(regions.width, regions.height, 5, 0);
  fewer.Start(out);
  EXPECT_EQ(fewer.AddFrames(regions.frames, pool, out), ApngStatus::Ok);
  EXPECT_EQ(fewer.Finish(out), ApngStatus::FrameCountMismatch);
  // Three announced and four given: the surplus is already known in AddFrames, before any Finish.
  ApngWriter more(regions.width, regions.height, 3, 0);
  more.Start(out);
  EXPECT_EQ(more.AddFrames(regions.frames, pool, out), ApngStatus::FrameCountMismatch);
}

TEST(Apng, WriterRefusesBadAnimations) {
  // Each change breaks one thing in a fresh copy of Regions, so the expected status can come only
  // from that change.
  struct Refusal {
    std::string name;
    std::function<void(ApngAnimation&)> change;
    ApngStatus status;
  };
  // Sides of 2^14 without pixels: the sizes are refused before the pixels
  // are looked at.
  const auto huge = [](ApngAnimation& a) {
    // Each frame claims 2^28 pixels, the two together 2^29. The empty pixel vectors keep the test
    // from allocating them, and would give ShortPixelData if the writer looked at the pixels
    // first.
    a.width = a.height = 1 << 14;
    a.frames = {Frame(0, 0, RgbaImage{1 << 14, 1 << 14, {}}, 0, 0), Frame(0, 0, RgbaImage{1 << 14, 1 << 14, {}}, 0, 0)};
  };
  // Most cases lie just past a limit: x 34 + 7 = 41 on a width of 40, y 28 + 3 = 31 and, for the
  // first frame, y 21 + 10 = 31 on a height of 30. Dispose 3 and blend 2 are the first values
  // after the defined ones, 0 to 2 and 0 to 1. PNG keeps its four-byte integers below 2^31, hence
  // the loop count.
  const std::vector<Refusal> refusals = {
      {"no frames", [](ApngAnimation& a) { a.frames.clear(); }, ApngStatus::NoFrames},
      {"canvas without pixels", [](ApngAnimation& a) { a.height = 0; }, ApngStatus::NoPixels},
      {"frame without pixels", [](ApngAnimation& a) { a.frames[2].image = RgbaImage{0, 3, {}}; }, ApngStatus::NoPixels},
      {"frame past the right edge", [](ApngAnimation& a) { a.frames[2].x = 34; }, ApngStatus::FrameOutsideCanvas},
      {"frame past the bottom edge", [](ApngAnimation& a) { a.frames[2].y = 28; }, ApngStatus::FrameOutsideCanvas},
      {"frame left of the canvas", [](ApngAnimation& a) { a.frames[3].x = -1; }, ApngStatus::FrameOutsideCanvas},
      {"first frame outside", [](ApngAnimation& a) { a.frames[0].y = 21; }, ApngStatus::FrameOutsideCanvas},
      {"pixels short of the size", [](ApngAnimation& a) { a.frames[1].image.pixels.pop_back(); },
       ApngStatus::ShortPixelData},
      {"unknown dispose op", [](ApngAnimation& a) { a.frames[1].dispose = static_cast<ApngDispose>(3); },
       ApngStatus::BadFrameOps},
      {"unknown blend op", [](ApngAnimation& a) { a.frames[3].blend = static_cast<ApngBlend>(2); },
       ApngStatus::BadFrameOps},
      {"loop count over 2^31 - 1", [](ApngAnimation& a) { a.loops = 1u << 31; }, ApngStatus::LoopCountTooLarge},
      {"canvas side over the limit", [](ApngAnimation& a) { a.width = kMaxDimension + 1; }, ApngStatus::ImageTooLarge},
      {"frames over the limit",
       [](ApngAnimation& a) { a.frames.resize(ApngLimits{}.max_frames + 1, Frame(0, 0, RgbaImage{1, 1, Bytes(4)}, 0, 0)); },
       ApngStatus::TooManyFrames},
      {"pixels over the limit", huge, ApngStatus::TooManyPixels},
  };
  for (const Refusal& refusal : refusals) {
    ApngAnimation animation = Regions();
    refusal.change(animation);
    const auto written = EncodeApng(animation);
    EXPECT_EQ(written.status, refusal.status) << refusal.name << ": " << ApngStatusText(written.status);
    // A refusal must not leave half a file behind in the value.
    EXPECT_TRUE(written.value.empty()) << refusal.name;
    // The writer in pieces refuses the same, at the same frame.
    EXPECT_EQ(ThroughWriter(animation, 2, 2).status, refusal.status) << refusal.name;
  }
}

// The filtered rows of the first frame (the IDAT stream), changed, then
// compressed again.
void ChangeRows(std::vector<Chunk>& chunks, const std::function<void(Bytes&)>& change) {
  // Expects the whole stream in a single IDAT, as EncodeApng writes it for Regions; a split stream
  // would not decompress from its first chunk alone.
  const auto idat = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IDAT"; });
  // Each of the 30 rows is one filter byte and 40 pixels of four bytes, 161 in all, so the buffer
  // is 4830 bytes and fits only the canvas of Regions.
  Bytes rows((40 * 4 + 1) * 30);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  // With no place given for the actual size, libdeflate succeeds only when the output fills the
  // buffer exactly, so this also checks the row layout.
  ASSERT_EQ(libdeflate_zlib_decompress(inflater, idat->data.data(), idat->data.size(), rows.data(), rows.size(), nullptr),
            LIBDEFLATE_SUCCESS);
  libdeflate_free_decompressor(inflater);
  // The change may alter the length as well as the bytes; the compression below uses whatever size
  // rows has afterwards.
  change(rows);
  libdeflate_compressor* deflater = libdeflate_alloc_compressor(6);
  // Grown to the worst case first, so that the compressor has room, then cut to the size it
  // returns.
  idat->data.resize(libdeflate_zlib_compress_bound(deflater, rows.size()));
  idat->data.resize(libdeflate_zlib_compress(deflater, rows.data(), rows.size(), idat->data.data(), idat->data.size()));
  libdeflate_free_compressor(deflater);
}

TEST(Apng, ReaderRefusesBrokenFiles) {
  const auto written = EncodeApng(Regions());
  ASSERT_TRUE(written.ok());
  const Bytes& file = written.value;
  // For Regions the indexes are IHDR 0, acTL 1, then fcTL and data in pairs from 2 to 9, and IEND
  // 10. The edits below rely on this order.
  const std::vector<Chunk> chunks = SplitChunks(file);
  // Where each chunk starts in the file, by its index in chunks.
  const auto offset = [&](std::size_t index) {
    // The result is the position of the chunk's length field; its type is 4 bytes further on and
    // its data 8.
    std::size_t at = kPngSignature.size();
    for (std::size_t k = 0; k < index; ++k) at += kPngChunkFraming + chunks[k].data.size();
    return at;
  };
  const auto index_of = [&](const std::string& type, int nth) {
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      // nth counts from 0 and goes down only on a matching type, because && stops before the
      // decrement otherwise. For "fcTL" and 2 it passes two matches and returns the third.
      if (chunks[k].type == type && nth-- == 0) return k;
    }
    // A missing chunk is recorded as a failure, and index 0 lets the test go on with a valid
    // index.
    ADD_FAILURE() << "no " << type;
    return std::size_t{0};
  };
  const auto cut = [&](std::size_t size) { return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)); };
  // The file again with its chunks changed (CRCs made right).
  const auto edited = [&](const std::function<void(std::vector<Chunk>&)>& change) {
    // Works on a copy, so that the edits of one case do not reach the next.
    std::vector<Chunk> copy = chunks;
    change(copy);
    return JoinChunks(copy);
  };
  const auto set32 = [](Bytes& data, std::size_t at, std::uint32_t value) {
    // Big-endian, as PNG stores its numbers: 39 becomes 0, 0, 0, 39. The four bytes must already
    // exist in data.
    for (int k = 0; k < 4; ++k) data[at + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
  };
  const std::size_t actl = index_of("acTL", 0), idat = index_of("IDAT", 0), fdat = index_of("fdAT", 1);
  const std::size_t first_fctl = index_of("fcTL", 0), third_fctl = index_of("fcTL", 2);
  Bytes bad_crc = file;
  // Byte 12 comes after the length, the type and the sequence number, so it is the first byte of
  // the compressed stream. The sequence stays right, and the expected status is the one for the
  // checksum.
  bad_crc[offset(fdat) + 12] ^= 0x40;

  struct Refusal {
    std::string name;
    Bytes file;
    ApngStatus status;
    // Left at the reader's defaults except in the last three cases, which take the intact file and
    // tighten the limits instead.
    ApngLimits limits = {};
  };
  // Offsets count within a chunk's data. In fcTL, 4 is the width, 12 is x and 24 the dispose
  // operation; in IHDR, 8 is the bit depth, 9 the colour type and 12 the interlace method. The two
  // swaps for "acTL after IDAT" give IHDR, fcTL, IDAT, acTL. ABCD counts as critical because its
  // first letter is a capital. Byte 161 * 7 is the filter byte of row 7. The frames hold 1200 +
  // 1200 + 21 + 1 = 2422 pixels, one more than the last limit allows.
  const std::vector<Refusal> refusals = {
      {"cut inside the signature", cut(5), ApngStatus::NotPng},
      {"cut inside IHDR", cut(offset(0) + 14), ApngStatus::Truncated},
      {"cut inside acTL", cut(offset(actl) + 10), ApngStatus::Truncated},
      {"cut inside IDAT", cut(offset(idat) + 40), ApngStatus::Truncated},
      {"cut inside an fdAT", cut(offset(fdat) + 20), ApngStatus::Truncated},
      {"cut before IEND", cut(file.size() - kPngChunkFraming), ApngStatus::Truncated},
      {"an fdAT's CRC wrong", bad_crc, ApngStatus::BadCrc},
      {"fdAT sequence out of order", edited([&](auto& c) {
         // Exchanges the low bytes of 4 and 3: the third fcTL now says 4 where 3 is due, and its
         // fdAT says 3.
         std::swap(c[fdat].data[3], c[index_of("fcTL", 2)].data[3]);
       }), ApngStatus::BadSequence},
      {"frame outside the canvas", edited([&](auto& c) { set32(c[third_fctl].data, 12, 34); }),
       ApngStatus::FrameOutsideCanvas},
      {"acTL counts one frame more", edited([&](auto& c) { set32(c[actl].data, 0, 5); }), ApngStatus::FrameCountMismatch},
      {"acTL counts one frame fewer", edited([&](auto& c) { set32(c[actl].data, 0, 3); }), ApngStatus::FrameCountMismatch},
      {"acTL counts no frames", edited([&](auto& c) { set32(c[actl].data, 0, 0); }), ApngStatus::BadAnimationControl},
      {"no IDAT", edited([&](auto& c) { c.erase(c.begin() + static_cast<std::ptrdiff_t>(idat)); }),
       ApngStatus::NoImageData},
      {"acTL after IDAT", edited([&](auto& c) { std::swap(c[actl], c[idat]); std::swap(c[actl], c[first_fctl]); }),
       ApngStatus::BadChunkOrder},
      {"first frame not the whole canvas", edited([&](auto& c) { set32(c[first_fctl].data, 4, 39); }),
       ApngStatus::BadFrameControl},
      {"unknown dispose op", edited([&](auto& c) { c[third_fctl].data[24] = 3; }), ApngStatus::BadFrameControl},
      {"fcTL of 25 bytes", edited([&](auto& c) { c[third_fctl].data.pop_back(); }), ApngStatus::BadChunkLength},
      {"interlaced", edited([&](auto& c) { c[0].data[12] = 1; }), ApngStatus::InterlaceNotSupported},
      {"16-bit", edited([&](auto& c) { c[0].data[8] = 16; }), ApngStatus::SixteenBitNotSupported},
      {"unknown colour type", edited([&](auto& c) { c[0].data[9] = 5; }), ApngStatus::BadHeader},
      {"unknown critical chunk", edited([&](auto& c) { c.insert(c.begin() + 1, Chunk{"ABCD", {1, 2}}); }),
       ApngStatus::UnknownCriticalChunk},
      {"zlib header wrong", edited([&](auto& c) { c[idat].data[0] = 0; }), ApngStatus::CorruptImageData},
      {"row filter 5", edited([&](auto& c) { ChangeRows(c, [](Bytes& rows) { rows[161 * 7] = 5; }); }),
       ApngStatus::BadFilter},
      {"rows a byte short", edited([&](auto& c) { ChangeRows(c, [](Bytes& rows) { rows.pop_back(); }); }),
       ApngStatus::ImageDataSizeMismatch},
      {"rows a byte long", edited([&](auto& c) { ChangeRows(c, [](Bytes& rows) { rows.push_back(0); }); }),
       ApngStatus::ImageDataSizeMismatch},
      {"canvas over the limit", file, ApngStatus::ImageTooLarge, {40 * 30 - 1, 4, 1 << 20}},
      {"frames over the limit", file, ApngStatus::TooManyFrames, {40 * 30, 3, 1 << 20}},
      {"pixels over the limit", file, ApngStatus::TooManyPixels, {40 * 30, 4, 2 * 40 * 30 + 7 * 3}},
  };
  for (const Refusal& refusal : refusals) {
    const auto read = ReadApng(refusal.file, refusal.limits);
    EXPECT_EQ(read.status, refusal.status) << refusal.name << ": " << ApngStatusText(read.status);
    // No frames may be handed out from a broken file, even when the fault lies behind frames that
    // were read without trouble.
    EXPECT_TRUE(read.value.frames.empty()) << refusal.name;
  }
  // What a reader must take: an ancillary chunk it does not know, and a
  // frame's stream split over several IDAT or fdAT chunks.
  const auto split = [](std::vector<Chunk>& c, std::size_t index, std::size_t head, std::size_t at) {
    // Cuts chunk c[index] in two. The first head bytes are repeated at the start of the second
    // chunk, and the first keeps at bytes of the stream after them. For fdAT, head is 4, the
    // sequence number; IDAT has none and passes 0.
    Chunk second{c[index].type, Bytes(c[index].data.begin(), c[index].data.begin() + static_cast<std::ptrdiff_t>(head))};
    second.data.insert(second.data.end(), c[index].data.begin() + static_cast<std::ptrdiff_t>(head + at),
                       c[index].data.end());
    // Shortened only after second has copied the tail, which would be lost otherwise.
    c[index].data.resize(head + at);
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(index + 1), second);
  };
  // fcTL and fdAT numbered again in file order.
  const auto renumber = [&](std::vector<Chunk>& c) {
    // Needed after an fdAT is split, as both halves carry the number 4. The chunks then count 0 to
    // 7 and no longer 0 to 6.
    std::uint32_t sequence = 0;
    for (Chunk& chunk : c) {
      if (chunk.type == "fcTL" || chunk.type == "fdAT") set32(chunk.data, 0, sequence++);
    }
  };
  // The first letter of zzZz is lower case, which marks a chunk that a reader may pass over. It
  // goes in at index 3, between the first fcTL and IDAT.
  const std::vector<std::pair<std::string, Bytes>> accepted = {
      {"unknown ancillary chunk", edited([](auto& c) { c.insert(c.begin() + 3, Chunk{"zzZz", {9}}); })},
      {"IDAT in three", edited([&](auto& c) {
         // The first piece keeps 20 bytes. The next line splits the remainder again after a single
         // byte, so a reader has to join pieces of very uneven length.
         split(c, idat, 0, 20);
         split(c, idat + 1, 0, 1);
       })},
      {"fdAT in two", edited([&](auto& c) {
         // The first chunk keeps its number and 10 bytes of the stream; the second gets a copy of
         // the number and the rest.
         split(c, fdat, 4, 10);
         renumber(c);
       })},
  };
  for (const auto& [name, same] : accepted) {
    SCOPED_TRACE(name);
    const auto read = ReadApng(same);
    ASSERT_TRUE(read.ok()) << ApngStatusText(read.status);
    // However the stream was cut, the result must equal that of the unedited file.
    ExpectSameAnimation(read.value, AsWritten(Regions()));
  }
}

#ifndef _WIN32
// Pillow reads argv[1] and prints its format, frame count, loop count and
// each frame's duration in milliseconds on one line, then the frames'
// pixels as it composites them, RGBA.
constexpr char kPillowReadFrames[] =
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1])\n"
    "n = getattr(im, 'n_frames', 1)\n"
    "durations, pixels = [], b''\n"
    "for k in range(n):\n"
    "    im.seek(k)\n"
    "    durations.append('%g' % im.info.get('duration', 0))\n"
    "    pixels += im.convert('RGBA').tobytes()\n"
    "line = '%s %d %d %s\\n' % (im.format, n, im.info.get('loop', -1), ' '.join(durations))\n"
    "sys.stdout.buffer.write(line.encode() + pixels)\n";

// The line kPillowReadFrames prints for the animation, and its frames.
std::string PillowLine(const ApngAnimation& animation) {
  // Has to match the script's format string character for character. For Regions the line is "PNG
  // 4 3 100 60 30 0".
  std::string line = "PNG " + std::to_string(animation.frames.size()) + " " + std::to_string(animation.loops);
  for (const ApngFrame& frame : animation.frames) {
    char ms[32];
    // Python's %g prints these values as C's does. The 1000.0 makes the division a floating one,
    // so 1/30 of a second gives 33.3333 and not 33.
    std::snprintf(ms, sizeof ms, " %g",
                  1000.0 * frame.delay_numerator / (frame.delay_denominator == 0 ? 100 : frame.delay_denominator));
    line += ms;
  }
  return line + "\n";
}

// Puts the frames into a std::string, the type in which a command's output arrives, so the two
// compare directly.
std::string Joined(const std::vector<Bytes>& frames) {
  std::string all;
  for (const Bytes& frame : frames) all.append(frame.begin(), frame.end());
  return all;
}
#endif

TEST(Apng, PillowShowsTheFramesAndPngcheckPassesThem) {
#ifdef _WIN32
  GTEST_SKIP() << "Pillow and pngcheck run on the build machine only";
#else
  const bool pillow = velmora_test::HavePillow();
  const bool pngcheck = velmora_test::HavePngcheck();
  // Skips only when both programs are missing; with either one installed its half of the checks
  // still runs.
  if (!pillow && !pngcheck) GTEST_SKIP() << "neither python3-pil nor pngcheck is installed";
  const velmora_test::TempDir folder;
  const std::filesystem::path path = folder / "animation.png";
  const std::filesystem::path script = folder / "read.py";
  // The - 1 leaves out the literal's terminating zero, which would otherwise end up in the Python
  // file.
  velmora_test::WriteFileBytes(script, Bytes(kPillowReadFrames, kPillowReadFrames + sizeof kPillowReadFrames - 1));
  for (const Case& c : Animations()) {
    SCOPED_TRACE(c.name);
    const auto written = EncodeApng(c.animation);
    ASSERT_TRUE(written.ok());
    velmora_test::WriteFileBytes(path, written.value);
    if (pillow) {
      const auto read = velmora_test::RunCommand(std::string(velmora_test::kDebianPython) + " '" + script.string() +
                                                 "' '" + path.string() + "'");
      // Without a successful run there is no output to take apart, so the test stops here.
      ASSERT_EQ(read.status, 0);
      const std::string line = PillowLine(c.animation);
      // Takes the output up to its first newline. When there is none, find returns npos, npos + 1
      // is 0, and the comparison fails against an empty string.
      EXPECT_EQ(read.out.substr(0, read.out.find('\n') + 1), line);
      // The pixels are taken from the end of the expected line and not by searching, since pixel
      // bytes may be newlines too. The min keeps substr from throwing when the output is shorter
      // than the line.
      EXPECT_TRUE(read.out.substr(std::min(line.size(), read.out.size())) == Joined(Composite(AsWritten(c.animation))))
          << "Pillow composited other pixels";
    }
    if (pngcheck) {
      // Sending stderr to stdout puts pngcheck's messages into the text that a failure prints.
      const auto check = velmora_test::RunCommand("pngcheck '" + path.string() + "' 2>&1");
      EXPECT_EQ(check.status, 0) << check.out;
    }
  }
  // These skips come after the loop, so the installed program has checked every case by then. The
  // first skip has already dealt with both missing, so at most one of the two applies.
  if (!pillow) GTEST_SKIP() << "pngcheck passed them; python3-pil is not installed";
  if (!pngcheck) GTEST_SKIP() << "Pillow read them back; pngcheck is not installed";
#endif
}

#ifndef _WIN32
// Pillow writes a PNG of each colour type and bit depth it can (palettes of
// 2, 4, 16 and 256 colours as 1, 2, 4 and 8 bits; tRNS for grey, RGB and
// palette), 16-bit grey, and APNG files of its own (frames cropped to what
// changed, with and without a default image outside the animation), each
// NAME.png with NAME.rgba: the frames as Pillow reads and composites them.
constexpr char kPillowWritePngs[] =
    "import os, sys\n"
    "from PIL import Image\n"
    "out = sys.argv[1]\n"
    "W, H = 23, 9\n"
    "def make(mode, value):\n"
    "    im = Image.new(mode, (W, H))\n"
    "    im.putdata([value(x, y) for y in range(H) for x in range(W)])\n"
    "    return im\n"
    "files = {\n"
    "    'grey_1bit': (make('1', lambda x, y: 255 * ((x + y) % 2)), {}),\n"
    "    'grey': (make('L', lambda x, y: (x * 11 + y * 29) % 256), {}),\n"
    "    'grey_trns': (make('L', lambda x, y: (x * 11 + y * 29) % 256), {'transparency': 40}),\n"
    "    'grey_alpha': (make('LA', lambda x, y: ((x * 11) % 256, (y * 40) % 256)), {}),\n"
    "    'rgb': (make('RGB', lambda x, y: (x * 11 % 256, y * 29 % 256, x * y % 256)), {}),\n"
    "    'rgb_trns': (make('RGB', lambda x, y: (x % 3 * 9, y % 2 * 5, 7)), {'transparency': (9, 5, 7)}),\n"
    "    'rgba': (make('RGBA', lambda x, y: (x * 11 % 256, y * 29 % 256, 3, (x * y * 7) % 256)), {}),\n"
    "    'grey_16bit': (make('I;16', lambda x, y: x * 1000 + y), {}),\n"
    "}\n"
    "for n in (2, 4, 16, 256):\n"
    "    im = make('P', lambda x, y: (x + 3 * y) % n)\n"
    "    im.putpalette(bytes((k * 37 + c * 80) % 256 for k in range(n) for c in range(3)))\n"
    "    files['palette_%d' % n] = (im, {'transparency': bytes(k * 60 % 256 for k in range(max(1, n // 2)))})\n"
    "for name, (im, options) in files.items():\n"
    "    im.save(os.path.join(out, name + '.png'), **options)\n"
    "frames = [make('RGBA', lambda x, y, k=k: (x * 9 + k * 40, y * 20, k * 60, 255 if (x + k) % 5 else 0)\n"
    "               if 3 * k <= x < 3 * k + 8 else (10, 20, 30, 255)) for k in range(5)]\n"
    "frames[0].save(os.path.join(out, 'apng.png'), save_all=True, append_images=frames[1:], duration=40, loop=2,\n"
    "               disposal=[0, 1, 2, 0, 1])\n"
    "frames[0].save(os.path.join(out, 'apng_default_image.png'), save_all=True, append_images=frames[1:],\n"
    "               default_image=True, duration=40, disposal=[1, 0, 2, 1, 0])\n"
    "for name in list(files) + ['apng', 'apng_default_image']:\n"
    "    im = Image.open(os.path.join(out, name + '.png'))\n"
    "    with open(os.path.join(out, name + '.rgba'), 'wb') as f:\n"
    "        for k in range(getattr(im, 'n_frames', 1)):\n"
    "            im.seek(k)\n"
    "            f.write(im.convert('RGBA').tobytes())\n";
#endif

TEST(Apng, ReaderReadsPillowsFilesAsPillowDoes) {
#ifdef _WIN32
  GTEST_SKIP() << "Pillow runs on the build machine only";
#else
  if (!velmora_test::HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
  const velmora_test::TempDir folder;
  const std::filesystem::path script = folder / "write.py";
  // Written without the literal's terminating zero, like the script of the test above.
  velmora_test::WriteFileBytes(script, Bytes(kPillowWritePngs, kPillowWritePngs + sizeof kPillowWritePngs - 1));
  // The script gets the folder as its argument and leaves each NAME.png and NAME.rgba there. Its
  // error messages join the output, for the assertion below.
  const auto run = velmora_test::RunCommand(std::string(velmora_test::kDebianPython) + " '" + script.string() + "' '" +
                                            folder.path().string() + "' 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  int compared = 0;
  // The names must match those in the script. As std::string they can be joined to the extensions
  // and compared by content.
  for (const std::string name : {"grey_1bit", "grey", "grey_trns", "grey_alpha", "rgb", "rgb_trns", "rgba",
                                 "palette_2", "palette_4", "palette_16", "palette_256", "apng", "apng_default_image"}) {
    SCOPED_TRACE(name);
    const auto read = ReadApng(velmora_test::ReadFileBytes(folder / (name + ".png")));
    ASSERT_TRUE(read.ok()) << ApngStatusText(read.status);
    // Bare RGBA pixels, one full canvas after another, with no header between the frames.
    const Bytes pillow = velmora_test::ReadFileBytes(folder / (name + ".rgba"));
    // Pillow gives a default image outside the animation as a frame before
    // it; a viewer of APNG, and ReadApng, leaves it out.
    const std::size_t outside = name == "apng_default_image" ? 23 * 9 * 4 : 0;
    // The default image is 23 * 9 * 4 = 828 bytes. A shorter file would put the start below past
    // its end.
    ASSERT_GE(pillow.size(), outside);
    // Pillow saves composited canvases while ReadApng returns cropped frames, so ours are
    // composited first. For a plain PNG, one Source frame, this gives the picture itself. The
    // script uses only alpha 0 and 255 in its animations, as Composite requires.
    const std::string ours = Joined(Composite(read.value));
    EXPECT_TRUE(ours == std::string(pillow.begin() + static_cast<std::ptrdiff_t>(outside), pillow.end()))
        << "our pixels differ from Pillow's";
    ++compared;
  }
  // Matches the 13 names in the list, so adding or dropping one has to be a deliberate change in
  // both places.
  EXPECT_EQ(compared, 13);
  // Pillow can write 16-bit grey, but the reader refuses it, so this file stays out of the list
  // and is checked for its status alone.
  EXPECT_EQ(ReadApng(velmora_test::ReadFileBytes(folder / "grey_16bit.png")).status,
            ApngStatus::SixteenBitNotSupported);
#endif
}

}  // namespace
}  // namespace datfile
