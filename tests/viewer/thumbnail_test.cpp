// ThumbnailModel and ThumbnailCache without widgets: rows in file order with
// the tree's labels, thumbnails made by the workers and equal to the
// picture scaled, the nearest rows first, a cache that stays within its
// budget, a file changed on disk that makes new thumbnails, and the records
// of a file being edited as they will be saved.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "datfile/dat_writer.h"
#include "workbench/edit_session.h"
#include "workbench/master_core.h"
#include "workbench/thumbnail_model.h"

using velmora::ThumbnailCache;
using velmora::ThumbnailKey;
using velmora::ThumbnailModel;

namespace {

// A one-colour opaque 32-bit (25) picture: B, G, R, A bytes.
datfile::DatRecord Plain(std::uint16_t group, std::uint16_t id, int width, int height, QRgb colour) {
  datfile::DatRecord record;
  record.ImageFormat = datfile::kFormat25;
  record.GroupId = group;
  record.ImageId = id;
  record.width = width;
  record.height = height;
  for (int p = 0; p < width * height; ++p) {
    record.pixels.insert(record.pixels.end(), {std::uint8_t(qBlue(colour)), std::uint8_t(qGreen(colour)),
                                               std::uint8_t(qRed(colour)), 255});
  }
  return record;
}

QImage Filled(int side) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::red);
  return image;
}

}  // namespace

class ThumbnailTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

  QString Write(const QString& name, const datfile::DatWriter& writer) {
    const QString path = dir_.path() + u'/' + name;
    return writer.WriteFile(velmora::ToFsPath(path)) ? path : QString();
  }

  // Asks for every row's thumbnail and waits for them all.
  static void LoadAll(ThumbnailModel& model) {
    QSignalSpy done(&model, &ThumbnailModel::thumbnailDone);
    model.SetVisibleRows(0, model.rowCount() - 1);
    for (int row = 0; row < model.rowCount(); ++row) model.index(row).data(Qt::DecorationRole);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), model.rowCount(), 10000);
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void rowsInFileOrderWithTheTreesLabels() {
    datfile::DatWriter writer;
    writer.AddRecord(Plain(7, 3, 300, 100, qRgb(200, 10, 10)))
        .AddRecord(Plain(2, 9, 20, 60, qRgb(10, 200, 10)))
        .AddRecord(Plain(7, 1, 1, 1, qRgb(10, 10, 200)));
    const QString path = Write("labels.dat", writer);
    ThumbnailCache cache(velmora::kThumbnailCacheBytes);
    ThumbnailModel model(&cache, 2);
    model.SetFile(path);
    QCOMPARE(model.rowCount(), 3);
    const auto listed = velmora::MasterCore::ListImages(path);
    const QStringList labels = {"1  300 x 100", "2  20 x 60", "3  1 x 1"};
    for (int row = 0; row < 3; ++row) {
      const QModelIndex at = model.index(row);
      QCOMPARE(at.data(Qt::DisplayRole).toString(), labels[row]);
      QCOMPARE(at.data(Qt::DisplayRole).toString(), velmora::MasterCore::ImageText(listed[std::size_t(row)]));
      QCOMPARE(at.data(ThumbnailModel::kGroupIdRole).toUInt(), listed[std::size_t(row)].GroupId);
      QCOMPARE(at.data(ThumbnailModel::kImageIdRole).toUInt(), listed[std::size_t(row)].ImageId);
    }
    LoadAll(model);
    // Scaled down to 128 on the longer side, never up; the picture's colour.
    const QSize sizes[] = {QSize(128, 42), QSize(20, 60), QSize(1, 1)};
    const QRgb colours[] = {qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(10, 10, 200)};
    for (int row = 0; row < 3; ++row) {
      const QImage thumbnail = model.index(row).data(Qt::DecorationRole).value<QImage>();
      QCOMPARE(thumbnail.size(), sizes[row]);
      QCOMPARE(thumbnail.pixel(thumbnail.width() / 2, thumbnail.height() / 2), colours[row]);
    }
    QCOMPARE(cache.Count(), 3);
    QCOMPARE(model.InFlight(), 0);

    // A file that cannot be read lists nothing.
    model.SetFile(dir_.path() + "/missing.dat");
    QCOMPARE(model.rowCount(), 0);
  }

  void nearestRowsFirst() {
    datfile::DatWriter writer;
    for (int k = 0; k < 40; ++k) writer.AddRecord(Plain(1, std::uint16_t(k), 2, 2, qRgb(k, k, k)));
    ThumbnailCache cache(velmora::kThumbnailCacheBytes);
    ThumbnailModel model(&cache, 2);
    model.SetFile(Write("forty.dat", writer));
    model.SetPaused(true);
    model.SetVisibleRows(10, 14);
    for (int row = 0; row < 30; ++row) QVERIFY(model.index(row).data(Qt::DecorationRole).isNull());
    const std::vector<int> order = model.PendingOrder();
    QCOMPARE(order.size(), std::size_t(30));
    QCOMPARE(std::vector<int>(order.begin(), order.begin() + 9),
             std::vector<int>({10, 11, 12, 13, 14, 9, 15, 8, 16}));
    // Scrolling on drops the requests a screen or more behind.
    model.SetVisibleRows(20, 24);
    QCOMPARE(model.PendingOrder(), std::vector<int>({20, 21, 22, 23, 24, 19, 25, 18, 26, 17, 27, 16, 28, 15, 29}));
    QSignalSpy done(&model, &ThumbnailModel::thumbnailDone);
    model.SetPaused(false);
    // One job per worker, the nearest two, handed out on this thread: what
    // is determined is the order of dispatch (which worker finishes first is
    // up to the scheduler).
    QCOMPARE(model.InFlight(), 2);
    QCOMPARE(model.PendingOrder(), std::vector<int>({22, 23, 24, 19, 25, 18, 26, 17, 27, 16, 28, 15, 29}));
    QTRY_COMPARE(done.count(), 15);
    QCOMPARE(cache.Count(), 15);
  }

  void cacheStaysWithinItsBudget() {
    const qint64 one = Filled(16).sizeInBytes();
    ThumbnailCache cache(3 * one);
    auto key = [](int k) { return ThumbnailKey{"f.dat", k * 100, 5000, 42}; };
    for (int k = 0; k < 3; ++k) cache.Insert(key(k), Filled(16));
    QCOMPARE(cache.Count(), 3);
    QVERIFY(cache.Find(key(0)));  // now the most recent
    cache.Insert(key(3), Filled(16));
    QCOMPARE(cache.Count(), 3);
    QCOMPARE(cache.Bytes(), 3 * one);
    QVERIFY(!cache.Find(key(1)));  // the least recently used went
    QVERIFY(cache.Find(key(0)));
    // Every part of the key counts.
    QVERIFY(!cache.Find(ThumbnailKey{"f.dat", 0, 5001, 42}));
    QVERIFY(!cache.Find(ThumbnailKey{"f.dat", 0, 5000, 43}));
    QVERIFY(!cache.Find(ThumbnailKey{"g.dat", 0, 5000, 42}));
    // One larger than the budget replaces all and stays alone.
    cache.Insert(key(9), Filled(40));
    QCOMPARE(cache.Count(), 1);
    QVERIFY(cache.Find(key(9)));

    // The model's thumbnails keep to it too.
    datfile::DatWriter writer;
    for (int k = 0; k < 12; ++k) writer.AddRecord(Plain(1, std::uint16_t(k), 64, 64, qRgb(9, 9, 9)));
    ThumbnailCache small(5 * QImage(64, 64, QImage::Format_RGB32).sizeInBytes());
    ThumbnailModel model(&small, 2);
    model.SetFile(Write("twelve.dat", writer));
    LoadAll(model);
    QCOMPARE(small.Count(), 5);
    QVERIFY(small.Bytes() <= small.Budget());
  }

  // A file rewritten on disk is a new key: its thumbnails are made again.
  void changedFileMakesNewThumbnails() {
    datfile::DatWriter before;
    before.AddRecord(Plain(1, 1, 8, 8, qRgb(255, 0, 0)));
    const QString path = Write("changing.dat", before);
    ThumbnailCache cache(velmora::kThumbnailCacheBytes);
    ThumbnailModel model(&cache, 1);
    model.SetFile(path);
    LoadAll(model);
    QCOMPARE(model.index(0).data(Qt::DecorationRole).value<QImage>().pixel(4, 4), qRgb(255, 0, 0));

    datfile::DatWriter after;
    after.AddRecord(Plain(1, 1, 8, 8, qRgb(0, 0, 255)));
    QVERIFY(!Write("changing.dat", after).isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    model.SetFile(path);
    LoadAll(model);
    QCOMPARE(model.index(0).data(Qt::DecorationRole).value<QImage>().pixel(4, 4), qRgb(0, 0, 255));
    QCOMPARE(cache.Count(), 2);
  }

  // An edited file's rows: a replaced record's new picture, the others kept
  // from the cache (they share the unedited file's keys), undo back to the
  // cached picture, an added record listed again with its label, a save.
  void editedRecordsShowAsTheyWillBeSaved() {
    datfile::DatWriter writer;
    writer.AddRecord(Plain(1, 1, 8, 8, qRgb(255, 0, 0)))
        .AddRecord(Plain(1, 2, 8, 8, qRgb(0, 255, 0)))
        .AddRecord(Plain(1, 3, 8, 8, qRgb(0, 0, 255)));
    const QString path = Write("edited.dat", writer);
    ThumbnailCache cache(velmora::kThumbnailCacheBytes);
    ThumbnailModel model(&cache, 1);
    model.SetFile(path);
    LoadAll(model);
    QCOMPARE(cache.Count(), 3);
    const auto colour = [&](int row) { return model.index(row).data(Qt::DecorationRole).value<QImage>().pixel(4, 4); };

    QString error;
    const auto session = velmora::EditSession::Open(path, &error);
    QVERIFY2(session, qPrintable(error));
    model.SetRecords(path, session->records());
    QVERIFY(model.ShowsEdits());
    QCOMPARE(model.rowCount(), 3);
    for (int row = 0; row < 3; ++row) QVERIFY(!model.index(row).data(Qt::DecorationRole).isNull());  // cached

    session->Replace(1, datfile::DatWriter::RecordBytes(Plain(1, 2, 16, 4, qRgb(255, 255, 0))), "Replace 1-2");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.SetRecords(path, session->records());
    QCOMPARE(reset.count(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].value<QModelIndex>().row(), 1);
    QCOMPARE(model.index(1).data(Qt::DisplayRole).toString(), QStringLiteral("2  16 x 4"));
    QSignalSpy done(&model, &ThumbnailModel::thumbnailDone);
    model.SetVisibleRows(0, 2);
    QVERIFY(model.index(1).data(Qt::DecorationRole).isNull());  // asked for
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QCOMPARE(model.index(1).data(Qt::DecorationRole).value<QImage>().size(), QSize(16, 4));
    QCOMPARE(model.index(1).data(Qt::DecorationRole).value<QImage>().pixel(8, 2), qRgb(255, 255, 0));
    QCOMPARE(colour(0), qRgb(255, 0, 0));
    QCOMPARE(colour(2), qRgb(0, 0, 255));

    session->Undo();
    model.SetRecords(path, session->records());
    QCOMPARE(colour(1), qRgb(0, 255, 0));  // the file's record again, from the cache

    session->Insert(datfile::DatWriter::RecordBytes(Plain(1, 4, 8, 8, qRgb(9, 9, 9))), "Add 1-4");
    model.SetRecords(path, session->records());
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.index(3).data(ThumbnailModel::kImageIdRole).toUInt(), 4u);
    done.clear();
    model.SetVisibleRows(0, 3);
    for (int row = 0; row < 4; ++row) model.index(row).data(Qt::DecorationRole);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);  // the others are cached
    QCOMPARE(colour(3), qRgb(9, 9, 9));

    // Saved: the same pictures, now all records of the file on disk.
    const auto request = session->PrepareSave(path);
    velmora::JobControl control;
    session->FinishSave(request, velmora::RunSave(request, control));
    QVERIFY(!session->IsEdited());
    model.SetRecords(path, session->records());
    QCOMPARE(reset.count(), 2);
    LoadAll(model);
    const QRgb after_save[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(9, 9, 9)};
    for (int row = 0; row < 4; ++row) QCOMPARE(colour(row), after_save[row]);
    // And the file shown unedited again has the same rows.
    model.SetFile(path);
    QVERIFY(!model.ShowsEdits());
    QCOMPARE(model.rowCount(), 4);
  }

  // A record that cannot be read any more is done once, without a thumbnail.
  void unreadableRecordIsDoneOnce() {
    datfile::DatWriter writer;
    writer.AddRecord(Plain(1, 1, 8, 8, qRgb(1, 2, 3))).AddRecord(Plain(1, 2, 64, 64, qRgb(1, 2, 3)));
    const QString path = Write("cut.dat", writer);
    ThumbnailCache cache(velmora::kThumbnailCacheBytes);
    ThumbnailModel model(&cache, 1);
    model.SetFile(path);
    QFile file(path);
    QVERIFY(file.resize(file.size() - 100));
    LoadAll(model);
    QVERIFY(!model.index(0).data(Qt::DecorationRole).isNull());
    QSignalSpy done(&model, &ThumbnailModel::thumbnailDone);
    QVERIFY(model.index(1).data(Qt::DecorationRole).isNull());
    QTest::qWait(100);
    QCOMPARE(done.count(), 0);
    QCOMPARE(model.InFlight(), 0);
  }
};

QTEST_MAIN(ThumbnailTest)
#include "thumbnail_test.moc"
