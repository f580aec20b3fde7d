/*
 * Keeps an ordered list of shared, immutable record contents and turns each edit into a step that
 * swaps a span of that list. The editing methods build a step, directly or through PushList, and
 * Push applies and stores it; Undo and Redo run the same Apply in either direction. Whether the
 * file counts as edited comes from comparing pointers with the list read from disk, so code that
 * restores a record has to put back the same object. A save runs in order: CheckSave, PrepareSave
 * for a snapshot, RunSave on a worker, then FinishSave, which rebinds the list and the history to
 * the new file.
 */
#include "workbench/edit_session.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <span>

#include "datfile/byte_source.h"
#include "workbench/host_path.h"
#include "workbench/records.h"

namespace velmora {
namespace {

// The head is held twice on purpose: `head` may later differ in an edited copy, while
// `on_disk->head` stays what the file has, and HeadRewritten compares the two. `bytes` stays
// empty.
Content OnDisk(const datfile::DatArchiveRecord& record) {
  auto content = std::make_shared<RecordContent>();
  content->head = record.head;
  content->on_disk = record;
  return content;
}

// A new record; its bytes were made by the library's writers, head first.
Content InMemory(std::vector<std::uint8_t> bytes) {
  auto content = std::make_shared<RecordContent>();
  // Parsed before the move below empties `bytes`. The span's first<> does not check the length, so
  // the caller must pass at least kRecordHeadSize bytes.
  content->head = datfile::ParseFullRecordHead(std::span(bytes).first<datfile::kRecordHeadSize>());
  content->bytes = std::move(bytes);
  return content;
}

std::vector<Content> ContentsOf(const datfile::DatArchiveLayout& layout) {
  std::vector<Content> contents;
  contents.reserve(layout.records.size());
  for (const datfile::DatArchiveRecord& record : layout.records) contents.push_back(OnDisk(record));
  return contents;
}

}  // namespace

// Relaxed order is enough because the numbers need only be distinct; they order no other memory
// between threads.
std::uint64_t NewContentSerial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Compares path text, not files: a relative path is taken from the current directory and "." and
// ".." are folded, so "a/../b.dat" equals "b.dat". Symbolic links are not resolved, and the files
// need not exist.
bool SamePath(const QString& a, const QString& b) {
  return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// A missing file gives the default stamp with size -1, which no existing file has, so a file
// deleted since it was read also counts as changed.
FileStamp FileStamp::Of(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return {};
  return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

std::unique_ptr<EditSession> EditSession::Open(const QString& path, QString* error) {
  // Taken before the heads are read: if another program writes in between, the stamp is the older
  // one and ChangedOnDisk reports the difference.
  const FileStamp stamp = FileStamp::Of(path);
  const std::unique_ptr<datfile::ByteSource> source = datfile::OpenFileSource(ToFsPath(path));
  if (!source) {
    *error = QStringLiteral("the file cannot be opened");
    return nullptr;
  }
  const auto layout = datfile::ReadDatArchive(*source);
  if (!layout.ok()) {
    *error = QStringLiteral("the file cannot be edited: ") + Text(datfile::DatStatusText(layout.status));
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<EditSession> session(new EditSession);
  session->path_ = path;
  session->stamp_ = stamp;
  session->on_disk_ = ContentsOf(layout.value);
  // Both lists share the same pointers, which is what makes a newly opened session compare as
  // unedited.
  session->records_ = session->on_disk_;
  return session;
}

std::optional<std::size_t> EditSession::Find(std::uint16_t GroupId, std::uint16_t ImageId) const {
  for (std::size_t k = 0; k < records_.size(); ++k) {
    if (records_[k]->head.GroupId == GroupId && records_[k]->head.ImageId == ImageId) return k;
  }
  return std::nullopt;
}

std::pair<std::uint16_t, std::uint16_t> EditSession::NextFreePair() const {
  if (records_.empty()) return {0, 0};
  // Wider than the 16-bit fields, so that both counters can step past 65535 and be tested instead
  // of wrapping to 0.
  std::uint32_t group = records_.back()->head.GroupId;
  std::uint32_t image = 0;
  for (const Content& record : records_) {
    if (record->head.GroupId == group) image = std::max<std::uint32_t>(image, record->head.ImageId + 1u);
  }
  // Past the group's last image: the next group's first free one.
  while (group <= 0xFFFF) {
    // A group whose largest image is 65535 gives 65536 here, which does not fit, so the search
    // moves to image 0 of the next group. With a last record of 5/65535 and an existing 6/0, the
    // answer is 6/1.
    if (image > 0xFFFF) {
      ++group;
      image = 0;
      continue;
    }
    // In the starting group `image` is already past the largest one; the lookup matters for the
    // groups after it, whose records may stand earlier in the list.
    if (!Find(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(image))) {
      return {static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(image)};
    }
    ++image;
  }
  return {0, 0};
}

namespace {

// A record of the file read whole, its head as the content has it.
std::optional<std::vector<std::uint8_t>> ReadOnDisk(datfile::ByteSource& source, const RecordContent& content) {
  // `content.on_disk` must be set, and `source` must be the file its offset was read from. A short
  // read gives nullopt rather than a partly filled record.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(content.on_disk->size));
  if (source.ReadAt(content.on_disk->offset, bytes.data(), bytes.size()) != content.on_disk->size) {
    return std::nullopt;
  }
  // The file still holds the old head, so the edited fields are written into the copy; callers get
  // the record with its pending head edit.
  if (content.HeadRewritten()) {
    datfile::RewriteHead(std::span(bytes).first<datfile::kRecordHeadSize>(), datfile::HeadFieldsOf(content.head));
  }
  return bytes;
}

}  // namespace

// For a new record `path` is not used. For a record of the file, each call opens the file again,
// so no handle stays open between reads.
std::optional<std::vector<std::uint8_t>> ReadContent(const QString& path, const RecordContent& content) {
  if (!content.on_disk) return content.bytes;
  const std::unique_ptr<datfile::ByteSource> source = datfile::OpenFileSource(ToFsPath(path));
  if (!source) return std::nullopt;
  return ReadOnDisk(*source, content);
}

RecordsExportSource::RecordsExportSource(QString path, std::vector<Content> records)
    : path_(std::move(path)), records_(std::move(records)) {
  entries_.reserve(records_.size());
  for (std::size_t k = 0; k < records_.size(); ++k) {
    // Reads the member, since the `records` parameter has been moved from by now.
    const datfile::DatFullRecordHead& head = records_[k]->head;
    datfile::DatImageEntry entry;
    entry.ordinal = static_cast<int>(k + 1);
    entry.GroupId = head.GroupId;
    entry.ImageId = head.ImageId;
    entry.width = head.width;
    entry.height = head.height;
    entry.ImageFormat = head.ImageFormat;
    entry.ColourCount = head.ColourCount;
    // A record held in memory has no place in the file; -1 marks that.
    entry.offset = records_[k]->on_disk ? records_[k]->on_disk->offset : -1;
    entries_.push_back(entry);
  }
}

datfile::Result<datfile::DatImage> RecordsExportSource::Read(std::size_t k) const {
  const std::optional<std::vector<std::uint8_t>> bytes = ReadContent(path_, *records_[k]);
  // The file went away or shrank under the export.
  if (!bytes) return {{}, datfile::DatStatus::ReadFailed};
  std::optional<datfile::DatImage> image = ImageOfRecord(*bytes);
  if (!image) return {{}, datfile::DatStatus::TruncatedPalette};
  return {std::move(*image), datfile::DatStatus::Ok};
}

// The heads are already in memory with their pending edits, so the file is not read. They are
// appended to whatever `heads` holds.
QString RecordsExportSource::Heads(std::span<const std::size_t> records,
                                   std::vector<datfile::DatFullRecordHead>& heads) const {
  for (const std::size_t k : records) heads.push_back(records_[k]->head);
  return QString();
}

std::optional<std::vector<std::uint8_t>> EditSession::RecordBytes(std::size_t index) const {
  return ReadContent(path_, *records_.at(index));
}

// `step.before` must be exactly what the list holds from `step.at` on: Apply uses its length to
// know what to take out and does not compare the contents.
void EditSession::Push(Step step) {
  // Drops the undone steps, which no longer fit the list once a new edit is made. With five steps
  // and two undone, done_ is 3: the list is cut to three, the new step is the fourth, and done_
  // becomes 4.
  steps_.resize(done_);
  steps_.push_back(std::move(step));
  Apply(steps_.back(), true);
  ++done_;
}

void EditSession::Apply(const Step& step, bool forward) {
  const std::vector<Content>& out = forward ? step.before : step.after;
  const std::vector<Content>& in = forward ? step.after : step.before;
  const auto at = records_.begin() + static_cast<std::ptrdiff_t>(step.at);
  // Equal lengths, the usual replace, swap in place; otherwise the tail moves.
  if (out.size() == in.size()) {
    std::copy(in.begin(), in.end(), at);
  } else {
    records_.erase(at, at + static_cast<std::ptrdiff_t>(out.size()));
    // The position is computed again because erase invalidated `at`.
    records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(step.at), in.begin(), in.end());
  }
  // Covers what was put in, so after a removal the span is empty: taking out record 4 gives [4,
  // 4).
  last_span_ = {step.at, step.at + in.size()};
  Recount();
}

// Compares pointers, not bytes. Replacing a record with identical bytes still counts as an edit,
// while undoing back to the file's own contents clears the flag without reading anything.
void EditSession::Recount() {
  edited_ = records_ != on_disk_;
}

void EditSession::Replace(std::size_t index, std::vector<std::uint8_t> bytes, const QString& what) {
  // An index out of range throws from at() before Push runs, so the list and the history stay as
  // they were.
  Push({index, {records_.at(index)}, {InMemory(std::move(bytes))}, what});
}

void EditSession::ReplaceMany(std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> records,
                              const QString& what) {
  if (records.empty()) return;
  // Sorting makes the front and back the ends of the span. Each index should appear once: of two
  // entries for the same index, which one wins is not defined, because std::sort does not keep the
  // order of equals.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // One step over the span the records cover; the records between them stay.
  const std::size_t first = records.front().first;
  const std::size_t last = records.back().first;
  // For indices 7 and 3 the span is [3, 8), five contents. Records 4 to 6 are the same pointers in
  // `before` and `after`, so swapping the span leaves them unchanged.
  Step step{first, {records_.begin() + static_cast<std::ptrdiff_t>(first),
                    records_.begin() + static_cast<std::ptrdiff_t>(last) + 1},
            {}, what};
  step.after = step.before;
  for (auto& [index, bytes] : records) step.after.at(index - first) = InMemory(std::move(bytes));
  Push(std::move(step));
}

std::size_t EditSession::Insert(std::vector<std::uint8_t> bytes, const QString& what) {
  const Content content = InMemory(std::move(bytes));
  std::vector<datfile::DatArchiveEntry> entries;
  entries.reserve(records_.size());
  // The insertion rule is given just the pairs; the remaining fields of each entry are left blank.
  for (const Content& record : records_) entries.push_back({record->head.GroupId, record->head.ImageId, 0, {}});
  const std::size_t index = datfile::InsertionIndex(entries, content->head.GroupId, content->head.ImageId);
  Push({index, {}, {content}, what});
  return index;
}

std::vector<std::size_t> EditSession::InsertMany(std::vector<std::vector<std::uint8_t>> records, const QString& what) {
  std::vector<Content> after = records_;
  std::vector<datfile::DatArchiveEntry> entries;
  entries.reserve(records_.size() + records.size());
  for (const Content& record : records_) entries.push_back({record->head.GroupId, record->head.ImageId, 0, {}});
  std::vector<Content> added;
  for (std::vector<std::uint8_t>& bytes : records) {
    const Content content = InMemory(std::move(bytes));
    const std::size_t at = datfile::InsertionIndex(entries, content->head.GroupId, content->head.ImageId);
    // `entries` and `after` grow together, so the next record's place takes the ones already added
    // into account and the index fits both lists.
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), {content->head.GroupId, content->head.ImageId, 0, {}});
    after.insert(after.begin() + static_cast<std::ptrdiff_t>(at), content);
    added.push_back(content);
  }
  PushList(after, what);
  std::vector<std::size_t> indices;
  for (const Content& content : added) {
    // Looked up by pointer after all insertions, because a later one can shift an earlier one: a
    // record put at place 4 ends at 5 when the next goes in at place 2.
    indices.push_back(static_cast<std::size_t>(std::find(records_.begin(), records_.end(), content) - records_.begin()));
  }
  return indices;
}

// With groups 5, 5, 7, 5 at places 2 to 5, replacing group 5 by three records swaps out those four
// contents for the three new ones followed by the 7. An empty `records` removes the group.
std::size_t EditSession::ReplaceGroup(std::uint16_t group, std::vector<std::vector<std::uint8_t>> records,
                                      const QString& what) {
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t k = 0; k < records_.size(); ++k) {
    if (records_[k]->head.GroupId != group) continue;
    if (!first) first = k;
    last = k;
  }
  Step step{0, {}, {}, what};
  for (std::vector<std::uint8_t>& bytes : records) step.after.push_back(InMemory(std::move(bytes)));
  if (first) {
    // One step over the span the group covers; another group's records
    // inside it (a file whose group is split) stay, after the new ones.
    step.at = *first;
    step.before.assign(records_.begin() + static_cast<std::ptrdiff_t>(*first),
                       records_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    for (const Content& record : step.before) {
      if (record->head.GroupId != group) step.after.push_back(record);
    }
  } else {
    std::vector<datfile::DatArchiveEntry> entries;
    entries.reserve(records_.size());
    for (const Content& record : records_) entries.push_back({record->head.GroupId, record->head.ImageId, 0, {}});
    // The group is not in the list, so its place is asked for as if image 0 of it were being
    // inserted.
    step.at = datfile::InsertionIndex(entries, group, 0);
  }
  // Saved first, since the step is moved away by the next line.
  const std::size_t at = step.at;
  Push(std::move(step));
  return at;
}

void EditSession::Remove(std::size_t index, const QString& what) {
  Push({index, {records_.at(index)}, {}, what});
}

// Strips the pointers both lists share at the start and at the end, and pushes what remains. From
// A B C to A C, `first` is 1 and `tail` is 1, so the step at 1 takes out B and puts in nothing.
void EditSession::PushList(const std::vector<Content>& records, const QString& what) {
  std::size_t first = 0;
  const std::size_t shorter = std::min(records.size(), records_.size());
  while (first < shorter && records[first] == records_[first]) ++first;
  // The tail is limited to what the common start left over; otherwise the two could overlap and
  // the ranges below would run backwards.
  std::size_t tail = 0;
  while (tail < shorter - first && records[records.size() - 1 - tail] == records_[records_.size() - 1 - tail]) ++tail;
  // Returning here keeps an edit without effect from adding an empty undo step and from discarding
  // the steps that could be redone.
  if (first == records.size() && first == records_.size()) return;  // nothing changes
  Push({first,
        {records_.begin() + static_cast<std::ptrdiff_t>(first), records_.end() - static_cast<std::ptrdiff_t>(tail)},
        {records.begin() + static_cast<std::ptrdiff_t>(first), records.end() - static_cast<std::ptrdiff_t>(tail)},
        what});
}

void EditSession::RemoveMany(std::span<const std::size_t> indices, const QString& what) {
  // Flags by original index let the indices come in any order, and a repeated one does no harm. An
  // index out of range throws before anything changes.
  std::vector<bool> removed(records_.size(), false);
  for (const std::size_t k : indices) removed.at(k) = true;
  std::vector<Content> kept;
  kept.reserve(records_.size());
  for (std::size_t k = 0; k < records_.size(); ++k) {
    if (!removed[k]) kept.push_back(records_[k]);
  }
  PushList(kept, what);
}

std::vector<datfile::HeadFields> EditSession::Fields() const {
  std::vector<datfile::HeadFields> fields;
  fields.reserve(records_.size());
  for (const Content& record : records_) fields.push_back(datfile::HeadFieldsOf(record->head));
  return fields;
}

Content EditSession::WithHead(const Content& content, const datfile::HeadFields& fields) const {
  if (content->on_disk && datfile::HeadFieldsOf(content->on_disk->head) == fields) {
    // Back to the file's own head: the file's own content, so that the
    // record (and the file) no longer counts as edited.
    const auto found = std::lower_bound(on_disk_.begin(), on_disk_.end(), content->on_disk->offset,
                                        [](const Content& c, std::int64_t offset) { return c->on_disk->offset < offset; });
    if (found != on_disk_.end() && (*found)->on_disk->offset == content->on_disk->offset) return *found;
  }
  // Works on a copy because the old content may still be held by undo steps, an export snapshot or
  // a save request.
  auto changed = std::make_shared<RecordContent>(*content);
  changed->head.GroupId = fields.GroupId;
  changed->head.ImageId = fields.ImageId;
  changed->head.OffsetX = fields.OffsetX;
  changed->head.OffsetY = fields.OffsetY;
  // A new record has its head both parsed and inside `bytes`, and the two must agree. A record of
  // the file has no bytes here; its head is rewritten when it is read or saved.
  if (!changed->on_disk) {
    datfile::RewriteHead(std::span(changed->bytes).first<datfile::kRecordHeadSize>(), fields);
  }
  // The copy took over the old serial too; without a new one, two different contents would share a
  // thumbnail cache key.
  changed->serial = NewContentSerial();
  return changed;
}

void EditSession::EditRecords(std::span<const std::pair<std::size_t, datfile::HeadFields>> heads,
                              std::span<const std::size_t> order, const QString& what) {
  // The indices in both `heads` and `order` refer to the list before this edit: heads change in
  // place first, then the records move. An order of {2, 0, 1} puts old record 2 first. A record
  // left out of a non-empty order would be dropped from the list.
  std::vector<Content> changed = records_;
  for (const auto& [index, fields] : heads) changed.at(index) = WithHead(records_.at(index), fields);
  if (!order.empty()) {
    std::vector<Content> ordered;
    ordered.reserve(order.size());
    for (const std::size_t k : order) ordered.push_back(changed.at(k));
    changed = std::move(ordered);
  }
  PushList(changed, what);
}

void EditSession::Revert() {
  if (!edited_) return;
  // The step holds both lists whole, which costs pointers rather than record bytes, and Apply
  // makes the list equal to on_disk_ again, clearing the edited flag.
  Push({0, records_, on_disk_, QStringLiteral("Revert file")});
}

std::size_t EditSession::Undo() {
  if (!CanUndo()) return 0;
  // done_ counts the applied steps, so the last applied one is at done_ - 1. A return of 0 can
  // also mean that there was nothing to undo; CanUndo tells the two apart.
  --done_;
  Apply(steps_[done_], false);
  return steps_[done_].at;
}

std::size_t EditSession::Redo() {
  if (!CanRedo()) return 0;
  Apply(steps_[done_], true);
  // Reads the place with the old done_ and only then counts the step as applied.
  return steps_[done_++].at;
}

EditSession::SaveCheck EditSession::CheckSave(const QString& target, bool overwrite_changed) const {
  const QFileInfo info(target);
  // Both files must exist because canonicalFilePath is empty for a missing one, and two empty
  // paths would compare equal. Unlike SamePath, this resolves symbolic links.
  const bool same = info.exists() && QFileInfo(path_).exists() &&
                    info.canonicalFilePath() == QFileInfo(path_).canonicalFilePath();
  if (same && !overwrite_changed && ChangedOnDisk()) return SaveCheck::ChangedOnDisk;
  // The new file is made beside the target and renamed over it: both the
  // file and its folder must take writes.
  const QFileInfo folder(info.absolutePath());
  // A target that does not exist yet needs just a writable folder.
  if ((info.exists() && !info.isWritable()) || !folder.isWritable()) return SaveCheck::ReadOnly;
  return SaveCheck::Ready;
}

SaveRequest EditSession::PrepareSave(const QString& target) {
  SaveRequest request{path_, target, records_, {}, false};
  // The records saved now are in the new file; only those the history alone
  // holds must be read before it replaces the old one.
  std::set<const RecordContent*> seen;
  // Starting with the current records leaves them out of to_keep. The insert in the loop below
  // both tests and marks, so a content that several steps share is kept and counted once.
  for (const Content& content : records_) seen.insert(content.get());
  std::int64_t kept_bytes = 0;
  for (const Step& step : steps_) {
    for (const std::vector<Content>* side : {&step.before, &step.after}) {
      for (const Content& content : *side) {
        if (!content->on_disk || !seen.insert(content.get()).second) continue;
        request.to_keep.push_back(content);
        kept_bytes += content->on_disk->size;
      }
    }
  }
  // The limit is 512 MiB, or 536870912 bytes, and exactly that much is still kept. The history
  // itself is not touched here: FinishSave drops it, so a cancelled or failed save leaves undo
  // working.
  if (kept_bytes > kHistoryKeepBytes) {
    request.to_keep.clear();
    request.drop_history = true;
  }
  return request;
}

SaveResult RunSave(const SaveRequest& request, JobControl& control) {
  SaveResult result;
  std::unique_ptr<datfile::ByteSource> source = datfile::OpenFileSource(ToFsPath(request.source));
  if (!source) {
    result.error = QStringLiteral("%1 cannot be opened to copy its records").arg(QDir::toNativeSeparators(request.source));
    return result;
  }
  // This has to come before the write: when the target is the source, the old offsets mean nothing
  // once the new file has replaced it. A failed read returns with the target untouched.
  for (const Content& content : request.to_keep) {
    std::optional<std::vector<std::uint8_t>> bytes = ReadOnDisk(*source, *content);
    if (!bytes) {
      result.error = QStringLiteral("%1 cannot be read").arg(QDir::toNativeSeparators(request.source));
      return result;
    }
    result.kept.emplace_back(content, InMemory(std::move(*bytes)));
  }

  // The kept records in their new order make the plan; the new ones go in
  // at their places, each made (copied from memory) when the writer reaches
  // it, so that a save holds one extra record at a time.
  datfile::DatArchiveLayout kept;
  std::int64_t total = datfile::kFileHeaderSize;
  for (const Content& content : request.records) {
    // Collects the file's records in their new order, without the new ones. For a list of A, new
    // N, B, the plan starts as A, B and the loop below inserts N at 1.
    if (content->on_disk) kept.records.push_back(*content->on_disk);
    total += content->size();
  }
  datfile::DatEditPlan plan(kept);
  for (std::size_t k = 0; k < request.records.size(); ++k) {
    const Content& content = request.records[k];
    if (content->on_disk) continue;
    // `k` is the place in the final list; going upwards means everything before it is already in
    // place. The lambda captures the shared pointer by value, so the record stays alive until the
    // writer asks for it.
    plan.Insert(k, content->head.GroupId, content->head.ImageId,
                [content] { return datfile::MadeRecord{content->bytes, {}}; });
  }
  // Records of the file with a new pair or new offsets: their heads are
  // rewritten as they are copied.
  for (std::size_t k = 0; k < request.records.size(); ++k) {
    // With the insertions done, the plan and request.records line up, so `k` names the same record
    // in both.
    if (request.records[k]->HeadRewritten()) plan.SetHead(k, datfile::HeadFieldsOf(request.records[k]->head));
  }
  const datfile::ProgressHook progress = [&control, total](const datfile::WriteProgress& at) {
    control.Progress(at.bytes_written, total);
    return !control.Cancelled();
  };
  // The writer takes over the source, which is not usable here afterwards.
  result.written = datfile::WriteDatArchive(std::move(source), plan, ToFsPath(request.target), progress);
  if (result.written.cancelled()) {
    result.error = QStringLiteral("Save cancelled; the file is as it was");
  } else if (result.written.status != datfile::ArchiveWriteStatus::Ok) {
    result.error = QStringLiteral("not saved: ") + Text(datfile::ArchiveWriteStatusText(result.written.status));
  } else if (!result.written.file.ok()) {
    result.error = QStringLiteral("cannot write %1: %2")
                       .arg(QDir::toNativeSeparators(request.target), Text(result.written.file.Message()));
  }
  if (!result.ok()) return result;

  if (const std::unique_ptr<datfile::ByteSource> saved = datfile::OpenFileSource(ToFsPath(request.target))) {
    result.saved = datfile::ReadDatArchive(*saved);
  }
  result.stamp = FileStamp::Of(request.target);
  return result;
}

// A failed or cancelled save returns at once, leaving the path, the pending edits and the history
// as they were.
void EditSession::FinishSave(const SaveRequest& request, const SaveResult& result) {
  if (!result.ok()) return;
  path_ = request.target;
  stamp_ = result.stamp;
  history_dropped_ = request.drop_history;
  const std::vector<Content> saved = ContentsOf(result.saved.value);
  // The records now on disk take the place of what they were written from,
  // in the list and in every step, so that undoing back to the saved state
  // is again the file on disk; the history's old records are the copies in
  // memory.
  std::map<const RecordContent*, Content> now;
  for (const auto& [old_content, in_memory] : result.kept) now[old_content.get()] = in_memory;
  // Records are paired with the saved ones by place, so records_ must still be the list
  // PrepareSave took; an edit made during the save would break the pairing.
  const bool rebound = result.saved.ok() && saved.size() == records_.size();
  if (rebound) {
    for (std::size_t k = 0; k < saved.size(); ++k) now[records_[k].get()] = saved[k];
  }
  // Steps that cannot be rebound would still point at offsets in the old file, so the history
  // goes.
  if (request.drop_history || !rebound) {
    steps_.clear();
    done_ = 0;
  }
  for (Step& step : steps_) {
    for (std::vector<Content>* side : {&step.before, &step.after}) {
      for (Content& content : *side) {
        // A content in a step becomes the saved record if it was in the list, or its memory copy
        // if it was kept for the history. A new record that is in neither group is not found and
        // stays as it is.
        if (const auto found = now.find(content.get()); found != now.end()) content = found->second;
      }
    }
  }
  on_disk_ = saved;
  // The same pointers in both lists make Recount clear the edited flag.
  records_ = saved;
  Recount();
}

}  // namespace velmora
