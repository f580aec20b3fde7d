// A group as an animation, without widgets: where each frame lies on the
// canvas (a table of frame sizes and offsets, both placements), a group's
// frames in image order, the sprite sheet's grid and JSON, the frames an
// imported APNG or GIF shows after its ops, the frame cache's budget and
// the player's steps and speeds.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

#include "datfile/dat_writer.h"
#include "workbench/animation.h"
#include "workbench/animation_export.h"
#include "workbench/animation_import.h"
#include "workbench/animation_player.h"
#include "workbench/group_names.h"
#include "workbench/host_path.h"

using velmora::CanvasLayout;
using velmora::FrameHead;
using velmora::Placement;

Q_DECLARE_METATYPE(std::vector<FrameHead>)
Q_DECLARE_METATYPE(std::vector<CanvasLayout::Point>)
Q_DECLARE_METATYPE(std::optional<Placement>)

namespace {

// w x h at (x, y): a frame of group 1.
FrameHead Frame(std::int32_t width, std::int32_t height, std::int32_t x = 0, std::int32_t y = 0) {
  return {1, 0, width, height, x, y};
}

// A picture whose every pixel is (r, g, b, a).
datfile::RgbaImage Solid(std::int32_t width, std::int32_t height, std::array<std::uint8_t, 4> pixel) {
  datfile::RgbaImage image{width, height, {}};
  for (std::int32_t p = 0; p < width * height; ++p) image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  return image;
}

std::array<std::uint8_t, 4> PixelAt(const datfile::RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A group of `count` frames of format 25, frame k side 2 + k, pixels of
// value k * 10 + 1 (so that every frame differs), zero offsets.
QString WriteGroup(const QTemporaryDir& dir, std::uint16_t group, int count) {
  datfile::DatWriter writer;
  for (int k = 0; k < count; ++k) {
    datfile::DatRecord r;
    r.ImageFormat = datfile::kFormat25;
    r.GroupId = group;
    r.ImageId = static_cast<std::uint16_t>(k);
    r.width = r.height = 2 + k;
    r.pixels.assign(static_cast<std::size_t>(r.width * r.height) * 4, static_cast<std::uint8_t>(k * 10 + 1));
    writer.AddRecord(r);
  }
  const QString path = dir.filePath(QStringLiteral("group%1.dat").arg(group));
  return writer.WriteFile(velmora::ToFsPath(path)) ? path : QString();
}

velmora::GroupFrames Group(const QString& path, std::uint16_t group) {
  QString error;
  return velmora::FramesOfGroup(path, velmora::RecordsOfFile(path, &error).value(), group);
}

}  // namespace

class AnimationTest : public QObject {
  Q_OBJECT

 private slots:
  void canvasOfFrames_data() {
    QTest::addColumn<std::vector<FrameHead>>("frames");
    QTest::addColumn<std::optional<Placement>>("asked");
    QTest::addColumn<Placement>("placement");
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<std::vector<CanvasLayout::Point>>("at");
    using P = CanvasLayout::Point;
    const std::optional<Placement> by_default;
    // The real file's weapon impacts: zero offsets, sizes 8 -> 64 -> 8.
    QTest::newRow("zero offsets: centred, growing and shrinking")
        << std::vector{Frame(8, 8), Frame(16, 16), Frame(64, 64), Frame(32, 32), Frame(8, 8)} << by_default
        << Placement::Centre << QSize(64, 64)
        << std::vector<P>{{28, 28}, {24, 24}, {0, 0}, {16, 16}, {28, 28}};
    QTest::newRow("centred: an odd difference rounds down, width and height apart")
        << std::vector{Frame(5, 3), Frame(8, 2), Frame(2, 8)} << by_default << Placement::Centre << QSize(8, 8)
        << std::vector<P>{{1, 2}, {0, 3}, {3, 0}};
    QTest::newRow("one non-zero offset: every frame at its offsets")
        << std::vector{Frame(8, 8), Frame(8, 8, 4, 2)} << by_default << Placement::Offsets << QSize(12, 10)
        << std::vector<P>{{0, 0}, {4, 2}};
    QTest::newRow("negative offsets: the canvas starts at the leftmost and topmost")
        << std::vector{Frame(10, 10, -5, -5), Frame(4, 4, 3, 0)} << by_default << Placement::Offsets
        << QSize(12, 10) << std::vector<P>{{0, 0}, {8, 5}};
    QTest::newRow("offsets all away from the anchor: the canvas is the frames' union alone")
        << std::vector{Frame(2, 3, 100, 50), Frame(3, 2, 104, 49)} << by_default << Placement::Offsets
        << QSize(7, 4) << std::vector<P>{{0, 1}, {4, 0}};
    QTest::newRow("centre asked for frames with offsets")
        << std::vector{Frame(4, 4, 30, 30), Frame(8, 6, -2, 0)} << std::optional(Placement::Centre)
        << Placement::Centre << QSize(8, 6) << std::vector<P>{{2, 1}, {0, 0}};
    QTest::newRow("offsets asked for zero offsets: all at the corner")
        << std::vector{Frame(4, 4), Frame(8, 6)} << std::optional(Placement::Offsets) << Placement::Offsets
        << QSize(8, 6) << std::vector<P>{{0, 0}, {0, 0}};
    QTest::newRow("a frame without pixels widens nothing")
        << std::vector{Frame(0, 0, 500, 500), Frame(4, 4, 2, 2), Frame(7, -1, -9, 0)} << by_default
        << Placement::Offsets << QSize(4, 4) << std::vector<P>{{0, 0}, {0, 0}, {0, 0}};
    QTest::newRow("no frame with pixels: an empty canvas")
        << std::vector{Frame(0, 5), Frame(5, 0)} << by_default << Placement::Centre << QSize(0, 0)
        << std::vector<P>{{0, 0}, {0, 0}};
  }
  void canvasOfFrames() {
    QFETCH(std::vector<FrameHead>, frames);
    QFETCH(std::optional<Placement>, asked);
    QFETCH(Placement, placement);
    QFETCH(QSize, canvas);
    QFETCH(std::vector<CanvasLayout::Point>, at);
    if (!asked) QCOMPARE(velmora::DefaultPlacement(frames), placement);
    const CanvasLayout layout = velmora::LayOutFrames(frames, placement);
    QVERIFY(!layout.too_large);
    QCOMPARE(QSize(layout.width, layout.height), canvas);
    QVERIFY(layout.at == at);
  }

  // Offsets near the int32 limits, whose distance does not fit 32 bits, and
  // a union past the decoders' limits: no canvas, never a wrapped one.
  void aCanvasTooLargeIsRefused() {
    for (const auto& frames : {std::vector{Frame(4, 4, INT32_MIN, 0), Frame(4, 4, INT32_MAX - 4, 0)},
                               std::vector{Frame(20000, 1, 0, 0), Frame(20000, 1, 20000, 0)},
                               std::vector{Frame(20000, 20000), Frame(20000, 20000, 0, 1)}}) {
      const CanvasLayout layout = velmora::LayOutFrames(frames, Placement::Offsets);
      QVERIFY(layout.too_large);
      QCOMPARE(layout.width, 0);
    }
  }

  // Image order whatever the file's order; the first record of a repeated
  // pair; other groups left out.
  void aGroupsFramesInImageOrder() {
    QTemporaryDir dir;
    datfile::DatWriter writer;
    const auto record = [](std::uint16_t group, std::uint16_t image, int width, int x) {
      datfile::DatRecord r;
      r.ImageFormat = datfile::kFormat25;
      r.GroupId = group;
      r.ImageId = image;
      r.width = width;
      r.height = 1;
      r.OffsetX = x;
      r.pixels.assign(static_cast<std::size_t>(width) * 4, 200);
      return r;
    };
    writer.AddRecord(record(7, 2, 3, 0)).AddRecord(record(7, 0, 1, 0)).AddRecord(record(8, 1, 9, 9));
    writer.AddRecord(record(7, 1, 2, 5)).AddRecord(record(7, 0, 4, 0));
    const QString path = dir.filePath("group.dat");
    QVERIFY(writer.WriteFile(velmora::ToFsPath(path)));
    QString error;
    const auto records = velmora::RecordsOfFile(path, &error);
    QVERIFY2(records, qPrintable(error));
    QCOMPARE(velmora::GroupsOf(*records), (std::vector<std::uint16_t>{7, 8}));
    const velmora::GroupFrames frames = velmora::FramesOfGroup(path, *records, 7);
    QCOMPARE(frames.size(), std::size_t{3});
    QCOMPARE(frames.heads[0].image, 0);
    QCOMPARE(frames.heads[0].width, 1);  // the first record of 7-0, not the later one
    QCOMPARE(frames.heads[1].image, 1);
    QCOMPARE(frames.heads[1].offset_x, 5);
    QCOMPARE(frames.heads[2].image, 2);
    QCOMPARE(velmora::DefaultPlacement(frames.heads), Placement::Offsets);
    const velmora::DecodedFrame decoded = velmora::DecodeFrame(frames, 2);
    QVERIFY(decoded.error.isEmpty());
    QCOMPARE(decoded.rgba.width, 3);
    QCOMPARE(PixelAt(decoded.rgba, 2, 0), (std::array<std::uint8_t, 4>{200, 200, 200, 200}));
  }

  void knownGroupsAreNamedAndOthersAreNot() {
    QCOMPARE(velmora::GroupName(2003), QStringLiteral("explosions"));
    QCOMPARE(velmora::GroupName(3055), QStringLiteral("smoke"));
    QCOMPARE(velmora::GroupName(3300), QStringLiteral("weapon impacts"));
    QCOMPARE(velmora::GroupName(22007), QStringLiteral("cockpit sparks"));
    for (const int unknown : {0, 999, 2009, 3501, 22001, 65535}) QVERIFY(velmora::GroupName(static_cast<std::uint16_t>(unknown)).isEmpty());
  }

  // Cells of the largest frame, ceil(sqrt(n)) columns, each frame at its
  // cell's corner; the JSON as the issue gives it, in image order.
  void theSheetsGridAndJson() {
    const std::vector<FrameHead> frames = {{3100, 0, 8, 8, 0, 0},   {3100, 1, 16, 12, 0, 0},
                                           {3100, 2, 64, 32, 1, -2}, {3100, 3, 32, 32, 0, 0},
                                           {3100, 4, 8, 64, 0, 0}};
    const velmora::SheetLayout layout = velmora::LayOutSheet(frames);
    QCOMPARE(QSize(layout.width, layout.height), QSize(3 * 64, 2 * 64));
    QVERIFY((layout.at == std::vector<CanvasLayout::Point>{{0, 0}, {64, 0}, {128, 0}, {0, 64}, {64, 64}}));
    QCOMPARE(velmora::SheetJson(frames, layout, 24),
             QByteArray("{\"fps\": 24, \"frames\": [\n"
                        "{\"group\": 3100, \"image\": 0, \"x\": 0, \"y\": 0, \"width\": 8, \"height\": 8, "
                        "\"offset_x\": 0, \"offset_y\": 0},\n"
                        "{\"group\": 3100, \"image\": 1, \"x\": 64, \"y\": 0, \"width\": 16, \"height\": 12, "
                        "\"offset_x\": 0, \"offset_y\": 0},\n"
                        "{\"group\": 3100, \"image\": 2, \"x\": 128, \"y\": 0, \"width\": 64, \"height\": 32, "
                        "\"offset_x\": 1, \"offset_y\": -2},\n"
                        "{\"group\": 3100, \"image\": 3, \"x\": 0, \"y\": 64, \"width\": 32, \"height\": 32, "
                        "\"offset_x\": 0, \"offset_y\": 0},\n"
                        "{\"group\": 3100, \"image\": 4, \"x\": 64, \"y\": 64, \"width\": 8, \"height\": 64, "
                        "\"offset_x\": 0, \"offset_y\": 0}\n"
                        "]}\n"));
    QCOMPARE(velmora::SheetJsonName("a/b.c/out.png"), QStringLiteral("a/b.c/out.json"));
    QVERIFY(velmora::LayOutSheet(std::vector(5, FrameHead{1, 0, 20000, 20000, 0, 0})).too_large);
  }

  // What each frame of an APNG or GIF shows once drawn by its ops: its own
  // region while nothing else shows, the canvas when earlier frames show
  // around it.
  void importedFramesAsTheFileShowsThem() {
    using velmora::CanvasFrame;
    const std::array<std::uint8_t, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255}, half_green{0, 255, 0, 128};
    // Cleared after each: every frame its own region.
    std::vector<CanvasFrame> cleared = {
        {0, 0, Solid(6, 4, red), CanvasFrame::Blend::Replace, CanvasFrame::Dispose::Clear},
        {2, 1, Solid(2, 2, blue), CanvasFrame::Blend::Replace, CanvasFrame::Dispose::Clear}};
    auto shown = velmora::FramesAsShown(6, 4, cleared);
    QCOMPARE(shown.size(), std::size_t{2});
    QCOMPARE(QSize(shown[1].rgba.width, shown[1].rgba.height), QSize(2, 2));
    QCOMPARE(QPoint(shown[1].offset_x, shown[1].offset_y), QPoint(2, 1));
    QCOMPARE(shown[1].image, 1);

    // Kept and blended over: the second frame shows the first around it,
    // so it is the whole canvas; its half-transparent green over red.
    std::vector<CanvasFrame> kept = {
        {0, 0, Solid(6, 4, red), CanvasFrame::Blend::Replace, CanvasFrame::Dispose::Keep},
        {2, 1, Solid(2, 2, half_green), CanvasFrame::Blend::Over, CanvasFrame::Dispose::Keep}};
    shown = velmora::FramesAsShown(6, 4, kept);
    QCOMPARE(QSize(shown[1].rgba.width, shown[1].rgba.height), QSize(6, 4));
    QCOMPARE(QPoint(shown[1].offset_x, shown[1].offset_y), QPoint(0, 0));
    QCOMPARE(PixelAt(shown[1].rgba, 0, 0), red);
    QCOMPARE(PixelAt(shown[1].rgba, 2, 1), (std::array<std::uint8_t, 4>{127, 128, 0, 255}));

    // Restored: the third frame sees the canvas as before the second.
    std::vector<CanvasFrame> restored = {
        {0, 0, Solid(1, 1, red), CanvasFrame::Blend::Replace, CanvasFrame::Dispose::Keep},
        {0, 0, Solid(3, 1, blue), CanvasFrame::Blend::Replace, CanvasFrame::Dispose::Restore},
        {2, 0, Solid(1, 1, blue), CanvasFrame::Blend::Replace, CanvasFrame::Dispose::Keep}};
    shown = velmora::FramesAsShown(3, 1, restored);
    QCOMPARE(QSize(shown[2].rgba.width, shown[2].rgba.height), QSize(3, 1));
    QCOMPARE(PixelAt(shown[2].rgba, 0, 0), red);
    QCOMPARE(PixelAt(shown[2].rgba, 1, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    QCOMPARE(PixelAt(shown[2].rgba, 2, 0), blue);
  }

  // The workers make the frames from the current one on, as many as the
  // budget holds, each the frame alone on the canvas over the background;
  // moving on drops those behind.
  void theCacheMakesTheWindowAheadWithinItsBudget() {
    QTemporaryDir dir;
    velmora::GroupFrames frames = Group(WriteGroup(dir, 5, 10), 5);
    const velmora::CanvasLayout layout = velmora::LayOutFrames(frames.heads, Placement::Centre);
    QCOMPARE(QSize(layout.width, layout.height), QSize(11, 11));
    const std::int64_t canvas = 11 * 11 * 4;
    velmora::FrameCache cache(3 * canvas + canvas / 2, 2);
    cache.SetFrames(frames, layout, velmora::Background::Black);
    QCOMPARE(cache.WindowFrames(), std::size_t{3});
    QSignalSpy ready(&cache, &velmora::FrameCache::frameReady);
    cache.Want(8);  // 8, 9 and, looping, 0
    QTRY_COMPARE_WITH_TIMEOUT(cache.Count(), std::size_t{3}, 10000);
    for (const std::size_t k : {8, 9, 0}) {
      QVERIFY(cache.Find(k));
      const velmora::DecodedFrame decoded = velmora::DecodeFrame(frames, k);
      QCOMPARE(*cache.Find(k), velmora::OverBackground(velmora::FrameOnCanvas(decoded.rgba, layout, k),
                                                       velmora::Background::Black));
    }
    QVERIFY(cache.Bytes() <= cache.Budget());
    cache.Want(9);
    QVERIFY(!cache.Find(8));
    QTRY_VERIFY_WITH_TIMEOUT(cache.Find(1), 10000);
    QCOMPARE(cache.Count(), std::size_t{3});
    QVERIFY(cache.Bytes() <= cache.Budget());
  }

  // Steps loop both ways and pause; First and Last; the frame rates [ and ]
  // step through, from a rate between two steps to its neighbours.
  void thePlayersStepsAndSpeeds() {
    QTemporaryDir dir;
    velmora::GroupFrames frames = Group(WriteGroup(dir, 6, 4), 6);
    velmora::FrameCache cache;
    cache.SetFrames(frames, velmora::LayOutFrames(frames.heads, Placement::Centre), velmora::Background::Grey);
    velmora::AnimationPlayer player(&cache);
    QSignalSpy shown(&player, &velmora::AnimationPlayer::frameShown);
    player.Reset(0);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);
    const auto step_to = [&](auto step, std::size_t expected) {
      step();
      QCOMPARE(player.Target(), expected);
      QTRY_COMPARE_WITH_TIMEOUT(player.Shown(), expected, 10000);
      QVERIFY(!player.Playing());
    };
    step_to([&] { player.Step(-1); }, 3);
    step_to([&] { player.Step(1); }, 0);
    step_to([&] { player.Step(1); }, 1);
    step_to([&] { player.Last(); }, 3);
    step_to([&] { player.First(); }, 0);

    QCOMPARE(player.Fps(), velmora::kDefaultFps);
    player.ChangeFps(1);
    QCOMPARE(player.Fps(), 40);
    player.ChangeFps(-2);
    QCOMPARE(player.Fps(), 25);
    player.SetFps(7);
    player.ChangeFps(-1);
    QCOMPARE(player.Fps(), 6);
    player.SetFps(7);
    player.ChangeFps(1);
    QCOMPARE(player.Fps(), 8);
    player.ChangeFps(-100);
    QCOMPARE(player.Fps(), 1);
    player.ChangeFps(100);
    QCOMPARE(player.Fps(), 100);

    // Playing loops past the last frame; a pause keeps the frame.
    player.SetFps(20);
    std::vector<std::size_t> order;
    player.onShown = [&](std::size_t k, double) { order.push_back(k); };
    player.Play();
    QVERIFY(player.Playing());
    QTRY_VERIFY_WITH_TIMEOUT(order.size() >= 6, 10000);
    player.Pause();
    QVERIFY(!player.Playing());
    QCOMPARE(player.Shown(), order.back());
  }
};

QTEST_GUILESS_MAIN(AnimationTest)
#include "animation_test.moc"
