// MasterCore without widgets: what a path opens, the folder's listing, the
// picture a record gives Image1, and the bytes Save as writes, against the
// library's own decoders and Qt's PNG reader.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include "datfile/bmp.h"
#include "datfile/dat_writer.h"
#include "datfile/decode.h"
#include "datfile/lzma_pixels.h"
#include "workbench/master_core.h"
#include "workbench/picture.h"

using velmora::MasterCore;

namespace {

// 3 x 2 B, G, R, A pixels: opaque, half and fully transparent.
std::vector<std::uint8_t> Bgra() {
  // Six pixels, row by row. The first is pure red, so swapped channels show up at once; the second
  // row adds alphas 1 and 254, the values next to fully clear and fully opaque.
  return {0, 0, 255, 255,   0, 255, 0, 128,   255, 0, 0, 0,
          10, 20, 30, 255,  40, 50, 60, 1,    70, 80, 90, 254};
}

// Both variants hold the same six pixels. ColourCount tells the decoder how they are stored: 0 for
// raw bytes, 1 for the LZMA form, so it must change together with the pixels.
datfile::DatRecord Format25(std::uint16_t id, bool lzma) {
  datfile::DatRecord record;
  record.ImageFormat = datfile::kFormat25;
  record.GroupId = 1;
  record.ImageId = id;
  record.width = 3;
  record.height = 2;
  record.ColourCount = lzma ? 1 : 0;
  record.pixels = lzma ? datfile::DeflateLzmaPixels(Bgra()) : Bgra();
  return record;
}

// Two pixels with indices 0 and 1, one for each palette entry, packed by the library's own
// encoder.
datfile::DatRecord Format7(std::uint16_t id) {
  datfile::DatRecord record;
  record.ImageFormat = datfile::kFormat7;
  record.GroupId = 1;
  record.ImageId = id;
  record.width = 2;
  record.height = 1;
  record.palette = {0x0000FF, 0x00FF00};
  datfile::IndexImage image{2, 1, {0, 1}, {}};
  record.pixels = datfile::EncodeFormat7(image);
  return record;
}

// Opening a QFile for writing does not create missing folders, so the parent path is made first.
// The file is left empty, and one that already exists is truncated.
bool Touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly);
}

}  // namespace

// The tests share one temporary tree, built once by initTestCase. Those that write files put them
// at its top, outside Game and Work, so the listing and the path rows do not depend on the order
// of the tests.
class CoreTest : public QObject {
  Q_OBJECT

 private:
  // Removes the whole tree when the test object is destroyed.
  QTemporaryDir dir_;
  QString Path(const QString& relative) const { return dir_.path() + u'/' + relative; }

 private slots:
  // Qt Test runs this once before the other slots, and a failed check here stops them from running
  // on a half-built tree.
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(QDir().mkpath(Path("Game/RESDATA")));
    datfile::DatWriter writer;
    // Ids 1, 2 and 3 of group 1 are the numbers the loading and saving tests ask for, so changing
    // them here means changing those too.
    writer.AddRecord(Format7(1)).AddRecord(Format25(2, false)).AddRecord(Format25(3, true));
    QVERIFY(writer.WriteFile(velmora::ToFsPath(Path("Game/RESDATA/Modern.DAT"))));
    QVERIFY(Touch(Path("Game/xwa.exe")));
    QVERIFY(Touch(Path("Work/b.dat")));
    // The capital A and the creation after b.dat make the listing test meaningful: the entry has
    // to be sorted and lower-cased. notes.txt must stay out of the list and is also the file that
    // opening refuses.
    QVERIFY(Touch(Path("Work/A.dat")));
    QVERIFY(Touch(Path("Work/notes.txt")));
  }

  void resolveOpenPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");  // "-": refused
    QTest::addColumn<QString>("rootText");
    QTest::addColumn<QString>("fileName");
    // The path is given without a trailing slash, but the folder comes back with one and in the
    // case used on disk.
    QTest::newRow("game folder opens its resdata") << "Game" << "Game/RESDATA/" << "RESDATA\\" << "";
    QTest::newRow("resource folder") << "Game/RESDATA" << "Game/RESDATA/" << "RESDATA\\" << "";
    QTest::newRow("any folder") << "Work/" << "Work/" << "Work\\" << "";
    QTest::newRow("a .dat file: its folder, selected") << "Game/RESDATA/Modern.DAT" << "Game/RESDATA/"
                                                       << "RESDATA\\" << "Modern.DAT";
    QTest::newRow("another file") << "Work/notes.txt" << "-" << "" << "";
    QTest::newRow("nothing there") << "Missing" << "-" << "" << "";
  }
  void resolveOpenPath() {
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, rootText);
    QFETCH(QString, fileName);
    const auto target = MasterCore::ResolveOpenPath(Path(path));
    QCOMPARE(target.has_value(), folder != "-");
    // A refused path has no target to look into, so the remaining columns are left empty in those
    // rows.
    if (!target) return;
    QCOMPARE(target->folder, Path(folder));
    QCOMPARE(target->rootText, rootText);
    QCOMPARE(target->fileName, fileName);
  }

  void listFolderLowerCaseAndSorted() {
    const auto entries = MasterCore::ListFolder(Path("Work/"));
    QCOMPARE(entries.size(), std::size_t(2));
    QCOMPARE(entries[0].text, "a.dat");
    // The text is lower-cased for display only; fileName keeps the case on disk, which a
    // case-sensitive file system needs to open the file.
    QCOMPARE(entries[0].fileName, "A.dat");
    QCOMPARE(entries[1].text, "b.dat");
  }

  // 32-bit records decode to RGBA and show over the checkerboard; format 7
  // stays the 8-bit bitmap.
  void loadsEachKind_data() {
    QTest::addColumn<int>("id");
    QTest::newRow("format 7") << 1;
    QTest::newRow("25") << 2;
    QTest::newRow("25C") << 3;
  }
  void loadsEachKind() {
    QFETCH(int, id);
    MasterCore core;
    const QString file = Path("Game/RESDATA/Modern.DAT");
    const auto loaded = core.Load(file, 1, std::uint16_t(id), datfile::DisplayMode::Both);
    QCOMPARE(int(loaded.status), int(MasterCore::LoadStatus::Decoded));
    QVERIFY(core.HasPicture());
    // An indexed record fills only the bitmap, and the checks below read CurrentPicture, so this
    // row ends here.
    if (id == 1) {
      QVERIFY(core.CurrentBitmap());
      QVERIFY(!core.CurrentPicture());
      QCOMPARE(loaded.shown.format(), QImage::Format_Indexed8);
      return;
    }
    QVERIFY(!core.CurrentBitmap());
    QVERIFY(core.CurrentPicture());
    const auto& rgba = core.CurrentPicture()->pixels;
    const std::vector<std::uint8_t> bgra = Bgra();
    // Red and blue change places and alpha stays: pixel 3 is stored as 10, 20, 30, 255, so its
    // first decoded byte is 30 and its third 10. The LZMA record must give the same result as the
    // raw one.
    for (std::size_t p = 0; p < 6; ++p) {
      QCOMPARE(rgba[4 * p], bgra[4 * p + 2]);
      QCOMPARE(rgba[4 * p + 2], bgra[4 * p]);
      QCOMPARE(rgba[4 * p + 3], bgra[4 * p + 3]);
    }
    // Opaque pixels as they are, transparent ones the checkerboard, the
    // half-transparent green halfway to white.
    QCOMPARE(loaded.shown.size(), QSize(3, 2));
    QCOMPARE(loaded.shown.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(loaded.shown.pixel(2, 0), velmora::CheckerAt(2, 0));
    // Alpha 128 leaves 127/255 of the white square beneath: red and blue become 255 * 127 / 255 =
    // 127, while green is 255 in both layers and stays 255.
    QCOMPARE(loaded.shown.pixel(1, 0), qRgb(127, 255, 127));
    QCOMPARE(loaded.shown.pixel(0, 1), qRgb(30, 20, 10));
  }

  // Every pixel of every background follows the rule, whatever the width
  // (the vector steps and the rest of a row alike).
  void compositeFollowsTheRule() {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (const int width : {1, 3, 4, 5, 9, 37}) {
      datfile::RgbaImage picture{width, 19, std::vector<std::uint8_t>(std::size_t(width) * 19 * 4)};
      for (std::uint8_t& byte : picture.pixels) byte = std::uint8_t(random.bounded(256));
      // Fully opaque and fully clear pixels too.
      picture.pixels[3] = 255;
      // Byte 7 is the alpha of the second pixel, which at width 1 is (0, 1) instead of (1, 0);
      // there it keeps its random value.
      if (width > 1) picture.pixels[7] = 0;
      for (const auto background : {velmora::Background::Checkerboard, velmora::Background::Black,
                                    velmora::Background::White, velmora::Background::Grey}) {
        const QImage shown = velmora::OverBackground(picture, background);
        QCOMPARE(shown.size(), QSize(width, 19));
        for (int y = 0; y < 19; ++y) {
          for (int x = 0; x < width; ++x) {
            const std::uint8_t* c = &picture.pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            const QRgb under = background == velmora::Background::Checkerboard ? velmora::CheckerAt(x, y)
                               : background == velmora::Background::Black       ? qRgb(0, 0, 0)
                               : background == velmora::Background::White       ? qRgb(255, 255, 255)
                                                                                : velmora::kBackgroundGrey;
            const int u[] = {qRed(under), qGreen(under), qBlue(under)};
            int expected[3];
            for (int k = 0; k < 3; ++k) {
              // Colour 200 with alpha 100 over white gives (200 * 100 + 255 * 155) / 255 = 233.4,
              // so 233. As 255 is odd, the quotient never falls exactly on a half, and the way
              // ties are rounded cannot matter.
              expected[k] = int(std::lround((c[k] * c[3] + u[k] * (255 - c[3])) / 255.0));
            }
            QCOMPARE(shown.pixel(x, y), qRgb(expected[0], expected[1], expected[2]));
          }
        }
      }
    }
  }

  // A picture large enough to be made in bands gives the same bytes on any
  // number of threads, and the rows a small one gives (the checkerboard's
  // phase kept: each slice starts on a band of 16).
  void largeCompositeEqualsItsRows() {
    const int width = 1031, height = 1100;
    // Guards the test itself: 1031 * 1100 is 1134100 pixels, and if the threshold rose above that,
    // the banded path would no longer be the one compared.
    QVERIFY(std::int64_t{width} * height >= velmora::kParallelPixels);
    QRandomGenerator random(11);
    datfile::RgbaImage picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::uint8_t& byte : picture.pixels) byte = std::uint8_t(random.bounded(256));
    const QImage whole = velmora::OverBackground(picture, velmora::Background::Checkerboard);
    for (const unsigned threads : {1u, 2u, 3u}) {
      datfile::ThreadPool pool(threads);
      QCOMPARE(velmora::OverBackground(picture, velmora::Background::Checkerboard, &pool), whole);
    }
    // These are bands 0, 34 and 68, all even. A slice counts its rows from 0 again, so starting on
    // an odd band would swap the two checkerboard colours.
    for (const int first : {0, 544, 1088}) {
      // The last slice has only 1100 - 1088 = 12 rows left.
      const int rows = std::min(16, height - first);
      const auto begin = picture.pixels.begin() + std::ptrdiff_t(first) * width * 4;
      datfile::RgbaImage slice{width, rows, std::vector<std::uint8_t>(begin, begin + std::ptrdiff_t(rows) * width * 4)};
      QCOMPARE(whole.copy(0, first, width, rows), velmora::OverBackground(slice, velmora::Background::Checkerboard));
    }
  }

  void unknownEncodingKeepsThePicture() {
    datfile::DatRecord odd = Format25(9, false);
    // The pixels stay valid raw data; only the encoding number is one that Load has no decoder
    // for.
    odd.ColourCount = 7;
    datfile::DatWriter writer;
    writer.AddRecord(Format7(1)).AddRecord(odd);
    QVERIFY(writer.WriteFile(velmora::ToFsPath(Path("odd.dat"))));
    MasterCore core;
    // This load has to come first, since it supplies the bitmap that the failed load after it must
    // leave in place.
    QCOMPARE(int(core.Load(Path("odd.dat"), 1, 1, datfile::DisplayMode::Both).status), int(MasterCore::LoadStatus::Decoded));
    QCOMPARE(int(core.Load(Path("odd.dat"), 1, 9, datfile::DisplayMode::Both).status), int(MasterCore::LoadStatus::NoDecoder));
    QVERIFY(core.CurrentBitmap());
    QCOMPARE(int(core.Load(Path("odd.dat"), 5, 5, datfile::DisplayMode::Both).status), int(MasterCore::LoadStatus::NotFound));
  }

  // A 32-bit picture saves as PNG unless the name ends in .bmp; Qt's PNG
  // reader gives back the decoded pixels, alpha included.
  void savedBytesFollowTheName() {
    MasterCore core;
    core.Load(Path("Game/RESDATA/Modern.DAT"), 1, 3, datfile::DisplayMode::Both);
    const datfile::RgbaImage picture = *core.CurrentPicture();
    // The upper-case ending checks that the extension is matched without regard to case.
    const auto bmp = core.SavedBytes("x.BMP");
    QVERIFY(bmp == datfile::EncodeBmp32(picture));
    const auto png = core.SavedBytes("x.png");
    QImage read;
    QVERIFY(read.loadFromData(png.data(), int(png.size()), "PNG"));
    // The reader picks its own pixel format, so the image is brought to R, G, B, A byte order
    // before its bytes are compared.
    read = read.convertToFormat(QImage::Format_RGBA8888);
    QCOMPARE(read.size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y) {
      // A row is 3 pixels of 4 bytes, hence 12. Going through scan lines keeps the comparison
      // independent of any padding QImage adds to a row.
      QVERIFY(std::equal(picture.pixels.begin() + y * 12, picture.pixels.begin() + (y + 1) * 12,
                         read.constScanLine(y)));
    }
    QVERIFY(core.SavedBytes("x") == png);

    // Save comes after the SavedBytes calls because a successful save drops the picture they need.
    QVERIFY(core.Save(Path("out.png")));
    QVERIFY(!core.HasPicture());  // one decode, one save
    QCOMPARE(QFileInfo(Path("out.png")).size(), qint64(png.size()));
    // With nothing loaded, Save must report failure and leave no empty file behind.
    QVERIFY(!core.Save(Path("again.png")));
    QVERIFY(!QFile::exists(Path("again.png")));
  }
};

// Runs on a QCoreApplication, so no display is needed; QImage works without one. The moc file is
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(CoreTest)
#include "core_test.moc"
