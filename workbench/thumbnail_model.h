// The thumbnails of one .dat file's images, for the grid that Ctrl+T puts
// in Panel1: one row per image record in file order, labelled as the tree
// labels its image nodes. Thumbnails are read and decoded on worker threads,
// never on the GUI thread, the rows nearest the visible ones first, and kept
// in a cache of bounded memory. No widgets: tests drive the model directly.
// The workers are a QThreadPool of the model's own, not datfile::ThreadPool,
// whose ForEach waits for its items: the GUI thread must not.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <list>
#include <vector>

#include "datfile/dat_file.h"
#include "workbench/edit_session.h"

namespace velmora {

// What a thumbnail was made from: the record at `offset` of the file at
// `path` as it was when listed (its size and modification time), so that a
// file changed on disk makes new thumbnails; or a new record of an edit,
// held in memory (`content`, its RecordContent::serial; 0 for records on
// disk).
struct ThumbnailKey {
  QString path;
  std::int64_t offset = 0;
  std::int64_t fileSize = 0;
  std::int64_t modifiedMs = 0;
  std::uint64_t content = 0;
  friend bool operator==(const ThumbnailKey&, const ThumbnailKey&) = default;
};
size_t qHash(const ThumbnailKey& key, size_t seed = 0);

// Thumbnails by key, the least recently used dropped first once their pixels
// pass the budget. GUI thread only.
class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::int64_t budgetBytes) : budget_(budgetBytes) {}

  // The thumbnail, now the most recently used; nullptr when absent.
  const QImage* Find(const ThumbnailKey& key);
  void Insert(const ThumbnailKey& key, QImage image);
  std::int64_t Bytes() const { return bytes_; }
  int Count() const { return static_cast<int>(entries_.size()); }
  std::int64_t Budget() const { return budget_; }

 private:
  struct Entry {
    ThumbnailKey key;
    QImage image;
  };
  std::int64_t budget_;
  std::int64_t bytes_ = 0;
  std::list<Entry> entries_;  // most recently used first
  QHash<ThumbnailKey, std::list<Entry>::iterator> index_;
};

// A thumbnail's largest side.
inline constexpr int kThumbnailSide = 128;
// The default cache: some 1,000 thumbnails of kThumbnailSide.
inline constexpr std::int64_t kThumbnailCacheBytes = std::int64_t{64} << 20;

// Decodes the record `entry` of the file at `path` into a thumbnail: at most
// kThumbnailSide on its longer side, a 32-bit picture over the light
// checkerboard. Null when the record cannot be read or decoded. Any thread.
QImage MakeThumbnail(const QString& path, const datfile::DatImageEntry& entry);
// The same of an edited file's record (on disk in `path` or in memory).
QImage MakeThumbnail(const QString& path, const RecordContent& content);

class ThumbnailModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // Where a row keeps the record's identity, as the tree's image nodes do.
  enum Role : int { kGroupIdRole = Qt::UserRole, kImageIdRole = Qt::UserRole + 1 };

  // `cache` outlives the model; `threads` workers decode (0: as many as the
  // processor has).
  explicit ThumbnailModel(ThumbnailCache* cache, int threads = 0, QObject* parent = nullptr);
  ~ThumbnailModel() override;

  // Lists the file's images (none when it cannot be read); thumbnails come
  // as the rows are asked for.
  void SetFile(const QString& path);
  // Lists the records of a file being edited as they will be saved
  // (EditSession::records), a record of an edit decoded from its bytes in
  // memory. Given again after an edit: with as many records as before, the
  // rows whose record changed get new thumbnails and the others keep
  // theirs; otherwise the rows are listed again.
  void SetRecords(const QString& path, const std::vector<Content>& records);
  const QString& File() const { return path_; }
  // Rows from SetRecords, not SetFile.
  bool ShowsEdits() const { return shows_edits_; }

  // The rows the view shows: requests are served nearest to them first,
  // and requests for rows far from them (scrolled past) are dropped.
  void SetVisibleRows(int first, int last);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // DisplayRole: the tree's label; DecorationRole: the thumbnail (a QImage)
  // once made, else nothing, and asking for it requests it; ToolTipRole:
  // group and image.
  QVariant data(const QModelIndex& index, int role) const override;
  const datfile::DatImageEntry& Entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }

  // The rows requested in the order the workers will take them (tests).
  std::vector<int> PendingOrder() const;
  // Rows being decoded now.
  int InFlight() const { return in_flight_; }
  // Stops handing out work while held (tests look at the queue in peace).
  void SetPaused(bool paused);

 signals:
  // A requested thumbnail arrived (also as dataChanged) or failed.
  void thumbnailDone(int row);

 private:
  ThumbnailKey KeyOf(int row) const;
  void Request(int row);
  void Dispatch();
  void Deliver(int generation, int row, const ThumbnailKey& key, const QImage& image);
  void Reset(const QString& path, FileStamp stamp, std::vector<datfile::DatImageEntry> entries,
             std::vector<Content> contents, bool shows_edits);
  int Distance(int row) const;

  ThumbnailCache* cache_;
  QThreadPool pool_;
  QString path_;
  FileStamp stamp_;  // the file's when listed: part of each record's key
  std::vector<datfile::DatImageEntry> entries_;
  bool shows_edits_ = false;
  std::vector<Content> contents_;  // with SetRecords: each row's record
  int generation_ = 0;  // SetFile's count: late results of another file only fill the cache
  int first_visible_ = 0;
  int last_visible_ = -1;
  bool paused_ = false;
  int in_flight_ = 0;
  QSet<int> pending_;
  QSet<int> running_;
  QSet<int> failed_;
};

}  // namespace velmora
