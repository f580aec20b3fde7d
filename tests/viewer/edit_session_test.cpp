// The window's edit model without widgets: pending edits, undo and redo,
// and saving through the library's streaming writer, read back through the
// library.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "datfile/byte_source.h"
#include "datfile/dat_writer.h"
#include "workbench/edit_session.h"
#include "file_size_limit.h"
#include "read_only_folder.h"
#include "records.h"
#include "workbench/host_path.h"

using velmora::EditSession;
using velmora_test::Format24Record;

namespace {

std::vector<std::uint8_t> NewRecordBytes(std::uint16_t group, std::uint16_t image, int seed) {
  return datfile::DatWriter::RecordBytes(Format24Record(group, image, seed + 1, 3));
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Saves on a worker, as the window does, and waits.
velmora::SaveResult SaveNow(EditSession& session, const QString& target) {
  const velmora::SaveRequest request = session.PrepareSave(target);
  auto result = std::make_shared<velmora::SaveResult>();
  velmora::BackgroundJob job([&request, result](velmora::JobControl& control) {
    *result = velmora::RunSave(request, control);
  });
  job.Start();
  job.Wait();
  session.FinishSave(request, *result);
  return *result;
}

std::vector<std::pair<int, int>> Pairs(const QString& path) {
  std::vector<std::pair<int, int>> pairs;
  for (const auto& entry : datfile::ReadDatDirectory(velmora::ToFsPath(path)).value) {
    pairs.emplace_back(entry.GroupId, entry.ImageId);
  }
  return pairs;
}

}  // namespace

class EditSessionTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString file_;

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    file_ = dir_.filePath(QStringLiteral("edit.dat"));
    datfile::DatWriter writer;
    writer.AddGroupRecords(2);
    writer.AddRecord(Format24Record(1, 1, 2, 4)).AddRecord(Format24Record(1, 2, 3, 5)).AddRecord(Format24Record(2, 1, 4, 6));
    QVERIFY(writer.WriteFile(velmora::ToFsPath(file_)));
    // The header and group table filled as the game's files have them, as
    // every save writes them: what "the original bytes" can be compared to.
    auto source = datfile::OpenFileSource(velmora::ToFsPath(file_));
    const auto layout = datfile::ReadDatArchive(*source);
    QVERIFY(layout.ok());
    QVERIFY(datfile::WriteDatArchive(std::move(source), datfile::DatEditPlan(layout.value), velmora::ToFsPath(file_))
                .ok());
  }
  void cleanup() { QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }

  void replaceUndoRedo() {
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY2(session, qPrintable(error));
    const std::vector<std::uint8_t> old_bytes = *session->RecordBytes(1);
    QVERIFY(!session->IsEdited());
    QVERIFY(!session->CanUndo());

    session->Replace(1, NewRecordBytes(1, 2, 9), QStringLiteral("Replace 1-2"));
    QVERIFY(session->IsEdited());
    QVERIFY(session->IsRecordEdited(1));
    QVERIFY(!session->IsRecordEdited(0));
    QCOMPARE(*session->RecordBytes(1), NewRecordBytes(1, 2, 9));
    QCOMPARE(session->UndoText(), QStringLiteral("Replace 1-2"));

    QCOMPARE(session->Undo(), std::size_t{1});
    QVERIFY(!session->IsEdited());
    QCOMPARE(*session->RecordBytes(1), old_bytes);
    QCOMPARE(session->RedoText(), QStringLiteral("Replace 1-2"));
    session->Redo();
    QVERIFY(session->IsEdited());
    QCOMPARE(*session->RecordBytes(1), NewRecordBytes(1, 2, 9));
    // A new edit drops what was undone.
    session->Undo();
    session->Remove(0, QStringLiteral("Remove 1-1"));
    QVERIFY(!session->CanRedo());
    QCOMPARE(session->records().size(), std::size_t{2});
    // Nothing reached the disk.
    QCOMPARE(Pairs(file_), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}}));
  }

  // Save writes the edit; undo after it is an edit again, and a second save
  // gives back the file's very bytes.
  void saveUndoSaveGivesTheOriginal() {
    const QByteArray original = FileBytes(file_);
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    session->Replace(0, NewRecordBytes(1, 1, 7), QStringLiteral("Replace 1-1"));
    QVERIFY(SaveNow(*session, file_).ok());
    QVERIFY(!session->IsEdited());
    QVERIFY(FileBytes(file_) != original);
    const auto saved = datfile::ReadDatImage(velmora::ToFsPath(file_), 1, 1);
    QVERIFY(saved.ok());
    QCOMPARE(saved.value.pixels, Format24Record(1, 1, 8, 3).pixels);

    session->Undo();
    QVERIFY(session->IsEdited());
    QVERIFY(session->IsRecordEdited(0));
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(FileBytes(file_), original);
    // Redo brings the saved edit back, again against the file now on disk.
    session->Redo();
    QVERIFY(session->IsEdited());
    session->Undo();
    QVERIFY(!session->IsEdited());
  }

  void addRemoveAndNextFreePair() {
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    QCOMPARE(session->NextFreePair(), (std::pair<std::uint16_t, std::uint16_t>{2, 2}));
    // A pair of group 1 goes among group 1's records, in image order.
    QCOMPARE(session->Insert(NewRecordBytes(1, 3, 4), QStringLiteral("Add 1-3")), std::size_t{2});
    QVERIFY(session->IsRecordEdited(2));
    session->Remove(*session->Find(2, 1), QStringLiteral("Remove 2-1"));
    QCOMPARE(session->NextFreePair(), (std::pair<std::uint16_t, std::uint16_t>{1, 4}));
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(Pairs(file_), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 3}}));
    QVERIFY(!session->IsEdited());
    session->Undo();  // the removal
    session->Undo();  // the addition
    QCOMPARE(session->records().size(), std::size_t{3});
    QVERIFY(session->IsEdited());
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(Pairs(file_), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}}));
  }

  void convertManyAndRevert() {
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> converted;
    converted.emplace_back(2, NewRecordBytes(2, 1, 5));
    converted.emplace_back(0, NewRecordBytes(1, 1, 6));
    session->ReplaceMany(std::move(converted), QStringLiteral("Convert"));
    QVERIFY(session->IsRecordEdited(0));
    QVERIFY(!session->IsRecordEdited(1));
    QVERIFY(session->IsRecordEdited(2));
    session->Revert();
    QVERIFY(!session->IsEdited());
    QCOMPARE(session->UndoText(), QStringLiteral("Revert file"));
    session->Undo();
    QVERIFY(session->IsRecordEdited(2));
    session->Undo();
    QVERIFY(!session->IsEdited());
  }

  // A cancelled save, and one whose write fails, leave the old file and no
  // temporary file; the edits stay pending.
  void cancelledSaveLeavesTheOldFile() {
    const QByteArray original = FileBytes(file_);
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    session->Replace(0, NewRecordBytes(1, 1, 7), QStringLiteral("Replace 1-1"));
    const velmora::SaveRequest request = session->PrepareSave(file_);
    velmora::JobControl control;
    control.Cancel();
    const velmora::SaveResult result = velmora::RunSave(request, control);
    QVERIFY(result.cancelled());
    QVERIFY(!result.ok());
    session->FinishSave(request, result);
    QVERIFY(session->IsEdited());
    QCOMPARE(FileBytes(file_), original);
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("edit.dat")});
  }

  void failedWriteLeavesTheOldFile() {
#ifdef _WIN32
    QSKIP("RLIMIT_FSIZE is POSIX only");
#else
    const QByteArray original = FileBytes(file_);
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    session->Replace(0, NewRecordBytes(1, 1, 7), QStringLiteral("Replace 1-1"));
    velmora::SaveResult result;
    {
      const velmora_test::FileSizeLimit limit(100);
      result = SaveNow(*session, file_);
    }
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(QStringLiteral("cannot write")), qPrintable(result.error));
    QVERIFY(session->IsEdited());
    QCOMPARE(FileBytes(file_), original);
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("edit.dat")});
#endif
  }

  void changedOnDiskIsAskedAbout() {
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    QCOMPARE(session->CheckSave(file_), EditSession::SaveCheck::Ready);
    QVERIFY(!session->ChangedOnDisk());
    {
      QFile file(file_);
      QVERIFY(file.open(QIODevice::Append));
      file.write("x");
    }
    QVERIFY(session->ChangedOnDisk());
    QCOMPARE(session->CheckSave(file_), EditSession::SaveCheck::ChangedOnDisk);
    // Another file is a new one: nothing to ask.
    QCOMPARE(session->CheckSave(dir_.filePath(QStringLiteral("other.dat"))), EditSession::SaveCheck::Ready);
    // The same size, another time.
    QVERIFY(datfile::DatWriter().AddRecord(Format24Record(1, 1, 2, 4)).WriteFile(velmora::ToFsPath(file_)));
    const std::unique_ptr<EditSession> again = EditSession::Open(file_, &error);
    QFile file(file_);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(-60),
                             QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(again->ChangedOnDisk());
  }

  void readOnlyFolderOffersSaveAs() {
#ifdef _WIN32
    QSKIP("folder permissions are POSIX here");
#else
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    const velmora_test::ReadOnlyFolder read_only(dir_.path());
    if (!read_only.holds()) QSKIP("this file system lets root write into any folder (no chattr +i)");
    QCOMPARE(session->CheckSave(file_), EditSession::SaveCheck::ReadOnly);
#endif
  }

  // The real file: a replace saved, undone and saved again gives back its
  // very bytes, header and group table included.
  void realFileSaveUndoSave() {
    const QString real = QStringLiteral(VELMORA_REAL_SAMPLES "/ANIMATIONS.DAT");
    if (!QFile::exists(real)) QSKIP("the real ANIMATIONS.DAT is not in VELMORA_REAL_SAMPLES");
    const QString copy = dir_.filePath(QStringLiteral("ANIMATIONS.DAT"));
    QVERIFY(QFile::copy(real, copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner));
    const QByteArray original = FileBytes(copy);
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(copy, &error);
    QVERIFY2(session, qPrintable(error));
    QVERIFY(session->records().size() > 10);
    const std::size_t middle = session->records().size() / 2;
    const datfile::DatFullRecordHead head = session->records()[middle]->head;
    session->Replace(middle, NewRecordBytes(head.GroupId, head.ImageId, 3), QStringLiteral("Replace"));
    QVERIFY(SaveNow(*session, copy).ok());
    QVERIFY(FileBytes(copy) != original);
    session->Undo();
    QVERIFY(SaveNow(*session, copy).ok());
    QVERIFY(FileBytes(copy) == original);
  }

  void brokenFileCannotBeEdited() {
    QFile file(file_);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(file.size() - 10));
    file.close();
    QString error;
    QVERIFY(!EditSession::Open(file_, &error));
    QVERIFY2(error.startsWith(QStringLiteral("the file cannot be edited")), qPrintable(error));
  }
};

QTEST_GUILESS_MAIN(EditSessionTest)
#include "edit_session_test.moc"
