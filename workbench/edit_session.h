// The editing of one .dat file in the window, without widgets: the file's
// records as they will be saved, the pending edits as steps of an undo
// stack, and the save that turns them into the library's edit plan and
// streams the new file through its atomic writer. Nothing changes on disk
// before Save; the window only binds menus and keys to this class.
//
// A record is a shared, unchanging content: a record of the file on disk
// (its place, read when needed) or a new record held whole in memory. Steps
// swap contents in and out of the list, so that undo and redo move pointers
// and never copy pixels.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "workbench/background_job.h"
#include "workbench/export_all.h"
#include "datfile/dat_archive.h"
#include "datfile/dat_edit.h"
#include "datfile/dat_file.h"

namespace velmora {

// A number no earlier call in this run returned (any thread).
std::uint64_t NewContentSerial();

// One record's bytes: on disk in the edited file, or new.
struct RecordContent {
  datfile::DatFullRecordHead head;
  std::optional<datfile::DatArchiveRecord> on_disk;  // where the file holds it
  std::vector<std::uint8_t> bytes;                   // a new record, whole
  // This content's own number: what the thumbnail of a new record is cached
  // by (an address could be reused once the content is gone).
  std::uint64_t serial = NewContentSerial();

  std::int64_t size() const { return on_disk ? on_disk->size : static_cast<std::int64_t>(bytes.size()); }
  // A record of the file whose head an edit changed (its pair or drawing
  // offsets): the rest is still read from the file, and a save rewrites
  // only its head.
  bool HeadRewritten() const { return on_disk && !(head == on_disk->head); }
};
using Content = std::shared_ptr<const RecordContent>;

// A file's size and modification time, as listed or last saved: another
// program's write changes one of them.
struct FileStamp {
  std::int64_t size = -1;
  std::int64_t modified_ms = 0;
  bool operator==(const FileStamp&) const = default;
  static FileStamp Of(const QString& path);
};

// The same file, however its path was written.
bool SamePath(const QString& a, const QString& b);

// A record's bytes: from memory, or read from `path` where it lies.
std::optional<std::vector<std::uint8_t>> ReadContent(const QString& path, const RecordContent& content);

// The records as the window shows them, pending edits included, for export
// all: a snapshot taken on the GUI thread, which later edits do not reach.
class RecordsExportSource : public ExportSource {
 public:
  RecordsExportSource(QString path, std::vector<Content> records);
  const std::vector<datfile::DatImageEntry>& entries() const override { return entries_; }
  datfile::Result<datfile::DatImage> Read(std::size_t k) const override;
  QString Heads(std::span<const std::size_t> records,
                std::vector<datfile::DatFullRecordHead>& heads) const override;

 private:
  QString path_;
  std::vector<Content> records_;
  std::vector<datfile::DatImageEntry> entries_;
};

// What a save needs, taken on the GUI thread; the worker reads only this.
struct SaveRequest {
  QString source;  // the edited file
  QString target;  // where the new file goes (the source itself for Save)
  std::vector<Content> records;
  // Records of the file that undo or redo can bring back: read into memory
  // before the new file replaces the old one.
  std::vector<Content> to_keep;
  // The history holds more than kHistoryKeepBytes of the file's records: it
  // is dropped when the save succeeds.
  bool drop_history = false;
};

// What the worker did; EditSession::FinishSave takes it on the GUI thread.
struct SaveResult {
  datfile::DatWriteResult written;
  QString error;  // empty when saved; else why not, for the user
  // Each record kept for the history, with its bytes now in memory.
  std::vector<std::pair<Content, Content>> kept;
  datfile::Result<datfile::DatArchiveLayout> saved;  // the new file's heads
  FileStamp stamp;
  bool ok() const { return error.isEmpty(); }
  bool cancelled() const { return written.cancelled(); }
};

// Runs on a worker thread: keeps the history's records, streams the new file
// (progress in bytes of the new file; a cancel leaves the old file) and reads
// the new file's heads back.
SaveResult RunSave(const SaveRequest& request, JobControl& control);

class EditSession {
 public:
  // The file's heads read, or why it cannot be edited (its chain of records
  // must be whole: an edit copies every record it keeps).
  static std::unique_ptr<EditSession> Open(const QString& path, QString* error);

  const QString& path() const { return path_; }
  const std::vector<Content>& records() const { return records_; }
  // The first record carrying the pair, as a lookup finds it.
  std::optional<std::size_t> Find(std::uint16_t GroupId, std::uint16_t ImageId) const;
  // The next free pair after the file's last record: its group, the image
  // after the group's largest (or the next group when that is 65535).
  std::pair<std::uint16_t, std::uint16_t> NextFreePair() const;

  // The file differs from what is on disk; a record is new (replaced, added,
  // converted, or brought back by undo after a save).
  bool IsEdited() const { return edited_; }
  bool IsRecordEdited(std::size_t index) const {
    return !records_.at(index)->on_disk || records_[index]->HeadRewritten();
  }
  // Each record's pair and drawing offsets, as the record-level edits
  // (record_edits.h) take them.
  std::vector<datfile::HeadFields> Fields() const;
  // The record's bytes, read from the file for a kept one; nothing when the
  // file cannot be read there any more.
  std::optional<std::vector<std::uint8_t>> RecordBytes(std::size_t index) const;
  // The file changed on disk (size or time) since it was read or saved.
  bool ChangedOnDisk() const { return FileStamp::Of(path_) != stamp_; }

  // Each edit is one step of the undo stack, `what` naming it ("Replace
  // 1-5"); a new edit drops the steps undone before it.
  void Replace(std::size_t index, std::vector<std::uint8_t> bytes, const QString& what);
  // Replaces several records in one step (a conversion).
  void ReplaceMany(std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> records, const QString& what);
  // Inserts where the library's rule puts the pair; returns the index.
  std::size_t Insert(std::vector<std::uint8_t> bytes, const QString& what);
  // Inserts several records, each where the rule puts it, in one step;
  // returns their indices in the new list, in the order given.
  std::vector<std::size_t> InsertMany(std::vector<std::vector<std::uint8_t>> records, const QString& what);
  void Remove(std::size_t index, const QString& what);
  // Removes the records at `indices` (each once, any order) in one step.
  void RemoveMany(std::span<const std::size_t> indices, const QString& what);
  // New head fields for some records, then the records in a new order
  // (order[k]: the index of the record that goes to place k; empty keeps
  // the order), in one step: what EditProperties, MoveSelection and
  // SortOrder answer. The records' bytes stay where they are.
  void EditRecords(std::span<const std::pair<std::size_t, datfile::HeadFields>> heads,
                   std::span<const std::size_t> order, const QString& what);
  // The records of `group` replaced by `records` (new, of that group, in
  // the order given) in one step, where the group's first record was or
  // where the library's rule puts a new group; returns the index of the
  // first new record.
  std::size_t ReplaceGroup(std::uint16_t group, std::vector<std::vector<std::uint8_t>> records, const QString& what);
  // Back to the file as on disk, as one step that undo takes back.
  void Revert();

  bool CanUndo() const { return done_ > 0; }
  bool CanRedo() const { return done_ < steps_.size(); }
  QString UndoText() const { return CanUndo() ? steps_[done_ - 1].what : QString(); }
  QString RedoText() const { return CanRedo() ? steps_[done_].what : QString(); }
  // The index of the first record the step touched, for the window to select.
  std::size_t Undo();
  std::size_t Redo();
  // The records the last edit, undo or redo put in place: [first, second).
  std::pair<std::size_t, std::size_t> last_span() const { return last_span_; }

  enum class SaveCheck {
    Ready,
    ChangedOnDisk,  // Save over a file another program changed: ask first
    ReadOnly,       // the file or its folder cannot be written: offer Save as
  };
  // Whether a save to `target` may start now. Another file given to Save
  // as is not asked about having changed; nor is this one once the user
  // said to overwrite it.
  SaveCheck CheckSave(const QString& target, bool overwrite_changed = false) const;
  // The request for the worker. Undo across a save keeps the records it can
  // bring back in memory, up to kHistoryKeepBytes; past that the history is
  // dropped at the save (history_dropped says so).
  SaveRequest PrepareSave(const QString& target);
  static constexpr std::int64_t kHistoryKeepBytes = std::int64_t{512} << 20;
  bool history_dropped() const { return history_dropped_; }
  // After the worker: on success the session is the saved file (Save as
  // moves it to the new one) with nothing pending and its history kept.
  void FinishSave(const SaveRequest& request, const SaveResult& result);

 private:
  struct Step {
    std::size_t at = 0;
    std::vector<Content> before;
    std::vector<Content> after;
    QString what;
  };
  EditSession() = default;
  void Push(Step step);
  // One step from the records now to `records`, over the span where they
  // differ.
  void PushList(const std::vector<Content>& records, const QString& what);
  // `content` with new head fields; the file's own record where they are
  // the ones it has.
  Content WithHead(const Content& content, const datfile::HeadFields& fields) const;
  void Apply(const Step& step, bool forward);
  void Recount();
  void Rebind(const datfile::DatArchiveLayout& layout);

  QString path_;
  FileStamp stamp_;
  std::vector<Content> on_disk_;  // the file as last read or saved
  std::vector<Content> records_;
  std::vector<Step> steps_;
  std::size_t done_ = 0;  // steps_[0, done_) are applied
  bool edited_ = false;
  bool history_dropped_ = false;
  std::pair<std::size_t, std::size_t> last_span_{0, 0};
};

}  // namespace velmora
