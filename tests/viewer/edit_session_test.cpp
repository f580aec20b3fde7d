// The window's edit model without widgets: pending edits, undo and redo,
// and saving through the library's streaming writer, read back through the
// library.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "datfile/byte_source.h"
#include "datfile/dat_writer.h"
#include "workbench/edit_session.h"
#include "workbench/record_edits.h"
#include "file_size_limit.h"
#include "read_only_folder.h"
#include "records.h"
#include "workbench/host_path.h"

using velmora::EditSession;
using velmora_test::Format24Record;

namespace {

// The stored seed is one more than the argument, so a test that reads the record back must add it:
// NewRecordBytes(1, 1, 7) is compared with Format24Record(1, 1, 8, 3).
std::vector<std::uint8_t> NewRecordBytes(std::uint16_t group, std::uint16_t image, int seed) {
  return datfile::DatWriter::RecordBytes(Format24Record(group, image, seed + 1, 3));
}

// A file that cannot be opened reads as an empty array, the same as an empty file.
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Saves on a worker, as the window does, and waits.
velmora::SaveResult SaveNow(EditSession& session, const QString& target) {
  // The request is taken on the calling thread before the worker starts. FinishSave later gets
  // this same request, so the session can match the result to what was handed out.
  const velmora::SaveRequest request = session.PrepareSave(target);
  auto result = std::make_shared<velmora::SaveResult>();
  // The request is captured by reference, which holds because Wait() returns before it leaves
  // scope. The result is shared, and is read here after Wait(), once the worker has finished
  // writing it.
  velmora::BackgroundJob job([&request, result](velmora::JobControl& control) {
    *result = velmora::RunSave(request, control);
  });
  job.Start();
  job.Wait();
  // Called for a failed save as well. failedWriteLeavesTheOldFile relies on the edits still being
  // pending after this call.
  session.FinishSave(request, *result);
  return *result;
}

// Reads the directory from disk and not from a session, so pending edits do not show up in it. The
// ids widen to int so that plain braced lists can be compared with the result.
std::vector<std::pair<int, int>> Pairs(const QString& path) {
  std::vector<std::pair<int, int>> pairs;
  // The loop reads a member of a temporary result. Binding the range to that member keeps the
  // whole result alive until the loop ends.
  for (const auto& entry : datfile::ReadDatDirectory(velmora::ToFsPath(path)).value) {
    pairs.emplace_back(entry.GroupId, entry.ImageId);
  }
  return pairs;
}

// The file of these records as every save writes it, header and group
// table filled as the game's files have them: the model a save is held to.
QByteArray ModelFile(const std::vector<datfile::DatRecord>& records) {
  // Reserved in full below, so push_back does not reallocate and no element moves after an entry
  // has been made from storage.back(). It is also declared outside the loop so that the bytes are
  // still there when BuildDatArchive runs.
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<datfile::DatArchiveEntry> entries;
  storage.reserve(records.size());
  for (const datfile::DatRecord& record : records) {
    storage.push_back(datfile::DatWriter::RecordBytes(record));
    entries.push_back({record.GroupId, record.ImageId, static_cast<std::int32_t>(record.palette.size()), storage.back()});
  }
  const datfile::DatArchiveBuild build = datfile::BuildDatArchive(entries);
  // QByteArray copies the bytes given by pointer and size, so the returned value does not depend
  // on build, which ends here.
  return QByteArray(reinterpret_cast<const char*>(build.bytes.data()), static_cast<qsizetype>(build.bytes.size()));
}

// The records the fixture file holds, in its order.
datfile::DatRecord A() { return Format24Record(1, 1, 2, 4); }
// A, B and C must keep the arguments that init() passes to AddRecord. If one side changes alone,
// the comparisons with ModelFile fail.
datfile::DatRecord B() { return Format24Record(1, 2, 3, 5); }
datfile::DatRecord C() { return Format24Record(2, 1, 4, 6); }

// Takes a copy and sets final values, not shifts: record A shifted by +4 and -2 is written as
// WithFields(A(), 1, 1, 5, -3). Pixels and size stay as they were.
datfile::DatRecord WithFields(datfile::DatRecord record, int group, int image, int x, int y) {
  record.GroupId = static_cast<std::uint16_t>(group);
  record.ImageId = static_cast<std::uint16_t>(image);
  record.OffsetX = x;
  record.OffsetY = y;
  return record;
}

// A format 24 record's index, alpha pairs mirrored left to right.
datfile::DatRecord MirroredLeftRight(datfile::DatRecord record) {
  const auto width = static_cast<std::size_t>(record.width);
  // The loop overwrites record.pixels, so it needs the old pixels to read from. Without them the
  // second half of a row would be filled from the half already mirrored.
  const datfile::tPIX pixels = record.pixels;
  for (std::size_t y = 0; y < static_cast<std::size_t>(record.height); ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t b = 0; b < 2; ++b) {
        // Whole pairs change places while the two bytes inside a pair keep their order. With width
        // 4, y 1 and x 0, bytes 8 and 9 are taken from bytes 14 and 15, the last pixel of the same
        // row.
        record.pixels[(y * width + x) * 2 + b] = pixels[(y * width + (width - 1 - x)) * 2 + b];
      }
    }
  }
  return record;
}

// Counts the steps by undoing until nothing is left, then redoing the same number, so the session
// ends where it began. Callers can go on checking its state afterwards, and the history gets a
// full walk back and forth on the way.
std::size_t Steps(EditSession& session) {
  std::size_t steps = 0;
  while (session.CanUndo()) {
    session.Undo();
    ++steps;
  }
  for (std::size_t k = 0; k < steps; ++k) session.Redo();
  return steps;
}

}  // namespace

// Qt Test calls init() before and cleanup() after each test slot, so a test starts from a freshly
// written edit.dat. Sessions are local to the tests and do not carry over.
class EditSessionTest : public QObject {
  Q_OBJECT

 private:
  // One folder serves the whole run, so a file a test leaves behind is seen by those after it.
  // Slots run in the order declared, and the two tests that expect edit.dat to be alone in the
  // folder come before realFileSaveUndoSave, which leaves its copy there.
  QTemporaryDir dir_;
  QString file_;

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    file_ = dir_.filePath(QStringLiteral("edit.dat"));
    datfile::DatWriter writer;
    writer.AddGroupRecords(2);
    // This order gives the indices used throughout: 0 is 1-1, 1 is 1-2 and 2 is 2-1.
    writer.AddRecord(Format24Record(1, 1, 2, 4)).AddRecord(Format24Record(1, 2, 3, 5)).AddRecord(Format24Record(2, 1, 4, 6));
    QVERIFY(writer.WriteFile(velmora::ToFsPath(file_)));
    // The header and group table filled as the game's files have them, as
    // every save writes them: what "the original bytes" can be compared to.
    auto source = datfile::OpenFileSource(velmora::ToFsPath(file_));
    // The layout has to be read while source is still held here, since the next call moves it into
    // the writer.
    const auto layout = datfile::ReadDatArchive(*source);
    QVERIFY(layout.ok());
    // The plan is built from the layout with no edits added, and the target is the path the source
    // was opened from, so the file is rewritten in place with the same records.
    QVERIFY(datfile::WriteDatArchive(std::move(source), datfile::DatEditPlan(layout.value), velmora::ToFsPath(file_))
                .ok());
  }
  // Gives the folder back its owner rights after a test that took them away. Otherwise the next
  // init() could not write edit.dat, and QTemporaryDir could not empty the folder at the end.
  void cleanup() { QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }

  void replaceUndoRedo() {
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY2(session, qPrintable(error));
    // Copied before the edit, to compare with what undo restores.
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
    // The state matches the file again, so nothing is pending, although the undone step can still
    // be redone.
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
    // Seed 8 is the 7 given to NewRecordBytes plus one.
    QCOMPARE(saved.value.pixels, Format24Record(1, 1, 8, 3).pixels);

    session->Undo();
    // The history survives a save, but what counts as edited is now measured against the saved
    // file. Going back to the old record therefore differs from the disk.
    QVERIFY(session->IsEdited());
    QVERIFY(session->IsRecordEdited(0));
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(FileBytes(file_), original);
    // Redo brings the saved edit back, again against the file now on disk.
    session->Redo();
    // The second save put the original on disk, so this time the redone replacement is the
    // difference and undoing it clears the mark.
    QVERIFY(session->IsEdited());
    session->Undo();
    QVERIFY(!session->IsEdited());
  }

  void addRemoveAndNextFreePair() {
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    // The last record is 2-1, so the proposal is the next image number in its group.
    QCOMPARE(session->NextFreePair(), (std::pair<std::uint16_t, std::uint16_t>{2, 2}));
    // A pair of group 1 goes among group 1's records, in image order.
    QCOMPARE(session->Insert(NewRecordBytes(1, 3, 4), QStringLiteral("Add 1-3")), std::size_t{2});
    QVERIFY(session->IsRecordEdited(2));
    // Looked up again because the insertion at index 2 pushed 2-1 from index 2 to 3.
    session->Remove(*session->Find(2, 1), QStringLiteral("Remove 2-1"));
    // With 2-1 gone the last record is 1-3, which makes the proposal 1-4.
    QCOMPARE(session->NextFreePair(), (std::pair<std::uint16_t, std::uint16_t>{1, 4}));
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(Pairs(file_), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 3}}));
    QVERIFY(!session->IsEdited());
    session->Undo();  // the removal
    session->Undo();  // the addition
    QCOMPARE(session->records().size(), std::size_t{3});
    // The count alone would not show a difference, as the saved file also has three records. It
    // holds 1-3 where the session again has 2-1.
    QVERIFY(session->IsEdited());
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(Pairs(file_), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}}));
  }

  void convertManyAndRevert() {
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> converted;
    // The indices are given out of order, 2 before 0, and the new bytes keep the pairs of the
    // records they replace.
    converted.emplace_back(2, NewRecordBytes(2, 1, 5));
    converted.emplace_back(0, NewRecordBytes(1, 1, 6));
    session->ReplaceMany(std::move(converted), QStringLiteral("Convert"));
    QVERIFY(session->IsRecordEdited(0));
    QVERIFY(!session->IsRecordEdited(1));
    QVERIFY(session->IsRecordEdited(2));
    // Revert is recorded as a step of its own: the first undo below brings the conversion back,
    // and the second takes both converted records away together.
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
    // The save is run by hand here instead of through SaveNow, because the cancel must be set
    // before RunSave starts.
    const velmora::SaveRequest request = session->PrepareSave(file_);
    velmora::JobControl control;
    control.Cancel();
    const velmora::SaveResult result = velmora::RunSave(request, control);
    QVERIFY(result.cancelled());
    QVERIFY(!result.ok());
    session->FinishSave(request, result);
    QVERIFY(session->IsEdited());
    QCOMPARE(FileBytes(file_), original);
    // Hidden files are listed too, so a leftover temporary file with a dot name would also fail
    // the test.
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
    // Declared outside the block so that the result outlives the limit.
    velmora::SaveResult result;
    {
      // RLIMIT_FSIZE applies to the whole process, so it also reaches the worker thread in
      // SaveNow. The block ends the limit before the checks that follow.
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
      // The block closes the file, so the extra byte is on disk before the session looks at it.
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
    // A second session takes the rewritten file as its starting point. The first one would report
    // a change whatever the time was.
    const std::unique_ptr<EditSession> again = EditSession::Open(file_, &error);
    QFile file(file_);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Only the time is moved, by a full minute, so the size cannot give the change away and a
    // coarse file clock still shows it.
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
    // Set after the session is open and lifted by scope. Where the folder stays writable
    // regardless, as it can for root, holds() is false and the test is skipped.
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
    // QFile::copy carries the permissions over, so the copy of a write-protected sample could not
    // be saved to without this.
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner));
    const QByteArray original = FileBytes(copy);
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(copy, &error);
    QVERIFY2(session, qPrintable(error));
    QVERIFY(session->records().size() > 10);
    // A record in the middle has untouched records on both sides, and they must come through both
    // saves unchanged too.
    const std::size_t middle = session->records().size() / 2;
    // The replacement takes the pair of the record it replaces, so the directory keeps its pairs
    // and their order.
    const datfile::DatFullRecordHead head = session->records()[middle]->head;
    session->Replace(middle, NewRecordBytes(head.GroupId, head.ImageId, 3), QStringLiteral("Replace"));
    QVERIFY(SaveNow(*session, copy).ok());
    QVERIFY(FileBytes(copy) != original);
    session->Undo();
    QVERIFY(SaveNow(*session, copy).ok());
    QVERIFY(FileBytes(copy) == original);
  }

  // Several records removed in one step, undone, redone and saved.
  void removeManyIsOneStep() {
    const QByteArray original = FileBytes(file_);
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    // Both indices refer to the list as it is before the step, so 1-2 is what remains. If 0 were
    // removed first and 2 applied afterwards, it would point past the end.
    session->RemoveMany(std::vector<std::size_t>{2, 0}, QStringLiteral("Remove 2 images"));
    QCOMPARE(Steps(*session), std::size_t{1});
    QCOMPARE(session->records().size(), std::size_t{1});
    session->Undo();
    QCOMPARE(session->records().size(), std::size_t{3});
    QVERIFY(!session->IsEdited());
    session->Redo();
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(FileBytes(file_), ModelFile({B()}));
    session->Undo();
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(FileBytes(file_), original);
  }

  // Offsets shifted on two records: one step, the records' bytes read with
  // their new heads, shifted back the file as it was, saved as the model
  // says.
  void offsetsOnManyAreOneStep() {
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    const std::vector<std::size_t> selection{0, 2};
    velmora::PropertyChange shift;
    shift.x = *velmora::ParseOffsetChange(QStringLiteral("+4"));
    shift.y = *velmora::ParseOffsetChange(QStringLiteral("-=2"));
    // Works out the new heads and order from the fields without touching the session. The edit
    // happens when EditRecords is given the result.
    const velmora::PropertyEdit edit = velmora::EditProperties(session->Fields(), selection, shift, false);
    QVERIFY2(edit.error.isEmpty(), qPrintable(edit.error));
    session->EditRecords(edit.heads, edit.order, QStringLiteral("Offsets of 2 images"));
    QVERIFY(session->IsRecordEdited(0));
    QVERIFY(!session->IsRecordEdited(1));
    QVERIFY(session->IsRecordEdited(2));
    const auto bytes = session->RecordBytes(0);
    QVERIFY(bytes);
    // Record A starts at offsets 1 and -1, so +4 and -=2 give 5 and -3.
    QCOMPARE(*bytes, datfile::DatWriter::RecordBytes(WithFields(A(), 1, 1, 5, -3)));

    // Back where they were: nothing is edited any more.
    velmora::PropertyChange back;
    back.x = *velmora::ParseOffsetChange(QStringLiteral("-=4"));
    back.y = *velmora::ParseOffsetChange(QStringLiteral("+2"));
    // The fields are read again, so the change back is applied to the shifted offsets.
    const velmora::PropertyEdit undo_by_hand = velmora::EditProperties(session->Fields(), selection, back, false);
    session->EditRecords(undo_by_hand.heads, undo_by_hand.order, QStringLiteral("Offsets back"));
    // Edited means different from the file, not that steps exist: two steps are in the history
    // here and nothing is pending.
    QVERIFY(!session->IsEdited());
    QCOMPARE(Steps(*session), std::size_t{2});
    session->Undo();
    QVERIFY(session->IsEdited());
    QVERIFY(SaveNow(*session, file_).ok());
    // Record C goes from 2 and -1 to 6 and -3, while B was not selected and keeps its bytes.
    QCOMPARE(FileBytes(file_), ModelFile({WithFields(A(), 1, 1, 5, -3), B(), WithFields(C(), 2, 1, 6, -3)}));
    session->Undo();
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(FileBytes(file_), ModelFile({A(), B(), C()}));
  }

  // A record renumbered into another group goes there; a pair another
  // record has is refused with the pair named.
  void renumberedIntoAnotherGroup() {
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    velmora::PropertyChange change;
    change.group = 2;
    const std::vector<std::size_t> first{0};
    // Only the group is set, so 1-1 would become 2-1, the pair record C already has.
    const velmora::PropertyEdit repeat = velmora::EditProperties(session->Fields(), first, change, false);
    QVERIFY(repeat.repeat);
    QVERIFY2(repeat.error.contains(QStringLiteral("2-1")), qPrintable(repeat.error));
    change.image = 5;
    const velmora::PropertyEdit edit = velmora::EditProperties(session->Fields(), first, change, false);
    QVERIFY2(edit.error.isEmpty(), qPrintable(edit.error));
    session->EditRecords(edit.heads, edit.order, QStringLiteral("Properties of 1-1"));
    QCOMPARE(Steps(*session), std::size_t{1});
    // Group 2 now holds 2-1 and 2-5 after 1-2, so the record moves from index 0 to 2.
    QCOMPARE(session->Find(2, 5), std::optional<std::size_t>(2));
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(FileBytes(file_), ModelFile({B(), C(), WithFields(A(), 2, 5, 1, -1)}));
    // An empty result means no group is left in two separate runs.
    QCOMPARE(velmora::SplitGroup(session->Fields()), std::optional<std::uint16_t>());
  }

  // A group moved up past another, then the file sorted back.
  void moveAndSort() {
    const QByteArray original = FileBytes(file_);
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    // Record 2-1 is the whole of group 2, so one move up takes it past both records of group 1,
    // from index 2 to 0.
    const velmora::OrderEdit up = velmora::MoveSelection(session->Fields(), std::vector<std::size_t>{2}, -1);
    QVERIFY2(up.error.isEmpty(), qPrintable(up.error));
    // With no new heads, the step changes the order alone.
    session->EditRecords({}, up.order, QStringLiteral("Move up"));
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(FileBytes(file_), ModelFile({C(), A(), B()}));
    const velmora::OrderEdit sorted = velmora::SortOrder(session->Fields());
    session->EditRecords({}, sorted.order, QStringLiteral("Sort"));
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(FileBytes(file_), original);
    // Both undone: the file as now saved again.
    session->Undo();
    // Undoing the sort gives C, A, B again while the disk holds the sorted file. Undoing the move
    // as well brings the two back in line.
    QVERIFY(session->IsEdited());
    session->Undo();
    QVERIFY(!session->IsEdited());
  }

  // Records flipped in one step (the library's flip, replacing them).
  void flipManyIsOneStep() {
    QString error;
    const std::unique_ptr<EditSession> session = EditSession::Open(file_, &error);
    QVERIFY(session);
    datfile::ThreadPool pool(1);
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> flipped;
    for (const std::size_t k : {std::size_t{0}, std::size_t{2}}) {
      velmora::FlipResult result = velmora::FlipRecordBytes(*session->RecordBytes(k), datfile::FlipDirection::Horizontal, pool);
      QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
      // The comparison with MirroredLeftRight below needs an exact flip, since it expects the very
      // same index and alpha bytes in mirrored places.
      QCOMPARE(result.method, datfile::FlipMethod::Exact);
      flipped.emplace_back(k, std::move(result.bytes));
    }
    // The flipped bytes are gathered first and handed over together, which makes them one step to
    // undo.
    session->ReplaceMany(std::move(flipped), QStringLiteral("Flip 2 images horizontally"));
    QCOMPARE(Steps(*session), std::size_t{1});
    QVERIFY(SaveNow(*session, file_).ok());
    QCOMPARE(FileBytes(file_), ModelFile({MirroredLeftRight(A()), B(), MirroredLeftRight(C())}));
  }

  void brokenFileCannotBeEdited() {
    QFile file(file_);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Cutting the last 10 bytes leaves a file shorter than its contents need, and Open must then
    // return null and fill in the error.
    QVERIFY(file.resize(file.size() - 10));
    file.close();
    QString error;
    QVERIFY(!EditSession::Open(file_, &error));
    QVERIFY2(error.startsWith(QStringLiteral("the file cannot be edited")), qPrintable(error));
  }
};

// The guiless main sets up a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(EditSessionTest)
#include "edit_session_test.moc"
