#include "workbench/thumbnail_model.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

#include "datfile/rgba.h"
#include "workbench/records.h"
#include "workbench/master_core.h"
#include "workbench/picture.h"

namespace velmora {

size_t qHash(const ThumbnailKey& key, size_t seed) {
  return qHashMulti(seed, key.path, key.offset, key.fileSize, key.modifiedMs, key.content);
}

const QImage* ThumbnailCache::Find(const ThumbnailKey& key) {
  const auto found = index_.constFind(key);
  if (found == index_.cend()) return nullptr;
  entries_.splice(entries_.begin(), entries_, found.value());
  return &entries_.front().image;
}

void ThumbnailCache::Insert(const ThumbnailKey& key, QImage image) {
  if (const auto found = index_.find(key); found != index_.end()) {
    bytes_ -= found.value()->image.sizeInBytes();
    entries_.erase(found.value());
    index_.erase(found);
  }
  bytes_ += image.sizeInBytes();
  entries_.push_front({key, std::move(image)});
  index_.insert(key, entries_.begin());
  // The newest stays even when it alone passes the budget.
  while (bytes_ > budget_ && entries_.size() > 1) {
    bytes_ -= entries_.back().image.sizeInBytes();
    index_.remove(entries_.back().key);
    entries_.pop_back();
  }
}

namespace {

// At most kThumbnailSide on its longer side, over the light checkerboard.
QImage ThumbnailOf(const datfile::DatImage& image) {
  const auto decoded = datfile::DecodeRgba(image);
  if (!decoded.ok()) return QImage();
  const datfile::RgbaImage& picture = decoded.value;
  // Read in place: R, G, B, A bytes with straight alpha are QImage's RGBA8888.
  const QImage whole(picture.pixels.data(), picture.width, picture.height,
                     static_cast<qsizetype>(picture.width) * 4, QImage::Format_RGBA8888);
  const QSize side(kThumbnailSide, kThumbnailSide);
  // Scaled first, so that only the thumbnail's pixels meet the checkerboard.
  const QImage small = picture.width > kThumbnailSide || picture.height > kThumbnailSide
                           ? whole.scaled(side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                           : whole.copy();
  QImage thumbnail(small.size(), QImage::Format_RGB32);
  for (int y = 0; y < thumbnail.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(thumbnail.scanLine(y));
    for (int x = 0; x < thumbnail.width(); ++x) row[x] = CheckerAt(x, y);
  }
  QPainter painter(&thumbnail);
  painter.drawImage(0, 0, small);
  return thumbnail;
}

// A row of an edited file, labelled as the tree labels its nodes.
datfile::DatImageEntry EntryOf(const RecordContent& content, int ordinal) {
  datfile::DatImageEntry entry;
  entry.ordinal = ordinal;
  entry.GroupId = content.head.GroupId;
  entry.ImageId = content.head.ImageId;
  entry.width = content.head.width;
  entry.height = content.head.height;
  entry.ImageFormat = content.head.ImageFormat;
  entry.ColourCount = content.head.ColourCount;
  entry.offset = content.on_disk ? content.on_disk->offset : -1;
  return entry;
}

}  // namespace

QImage MakeThumbnail(const QString& path, const datfile::DatImageEntry& entry) {
  const auto found = datfile::ReadDatImageAt(ToFsPath(path), entry);
  return found.ok() ? ThumbnailOf(found.value) : QImage();
}

QImage MakeThumbnail(const QString& path, const RecordContent& content) {
  const auto bytes = ReadContent(path, content);
  const auto image = bytes ? velmora::ImageOfRecord(*bytes) : std::nullopt;
  return image ? ThumbnailOf(*image) : QImage();
}

ThumbnailModel::ThumbnailModel(ThumbnailCache* cache, int threads, QObject* parent)
    : QAbstractListModel(parent), cache_(cache) {
  if (threads > 0) pool_.setMaxThreadCount(threads);
}

ThumbnailModel::~ThumbnailModel() {
  // No worker may outlive the model it reports to: queued work is dropped,
  // running work finishes (its report dies with the model).
  pool_.clear();
  pool_.waitForDone();
}

void ThumbnailModel::SetFile(const QString& path) {
  Reset(path, FileStamp::Of(path), MasterCore::ListImages(path), {}, false);
}

void ThumbnailModel::SetRecords(const QString& path, const std::vector<Content>& records) {
  const FileStamp stamp = FileStamp::Of(path);
  // A save changes the file on disk, and with it every record's key.
  if (!shows_edits_ || path != path_ || records.size() != contents_.size() || stamp != stamp_) {
    std::vector<datfile::DatImageEntry> entries;
    entries.reserve(records.size());
    for (std::size_t k = 0; k < records.size(); ++k) entries.push_back(EntryOf(*records[k], static_cast<int>(k) + 1));
    Reset(path, stamp, std::move(entries), records, true);
    return;
  }
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (records[k] == contents_[k]) continue;
    const int row = static_cast<int>(k);
    contents_[k] = records[k];
    entries_[k] = EntryOf(*records[k], row + 1);
    failed_.remove(row);
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
  }
}

void ThumbnailModel::Reset(const QString& path, FileStamp stamp, std::vector<datfile::DatImageEntry> entries,
                           std::vector<Content> contents, bool shows_edits) {
  beginResetModel();
  ++generation_;
  path_ = path;
  stamp_ = stamp;
  entries_ = std::move(entries);
  contents_ = std::move(contents);
  shows_edits_ = shows_edits;
  pending_.clear();
  running_.clear();
  failed_.clear();
  first_visible_ = 0;
  last_visible_ = -1;
  endResetModel();
}

int ThumbnailModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

ThumbnailKey ThumbnailModel::KeyOf(int row) const {
  // A record on disk has the key it has when the file is shown unedited.
  if (shows_edits_ && !contents_[static_cast<std::size_t>(row)]->on_disk) {
    return {path_, 0, 0, 0, contents_[static_cast<std::size_t>(row)]->serial};
  }
  return {path_, Entry(row).offset, stamp_.size, stamp_.modified_ms, 0};
}

QVariant ThumbnailModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int row = index.row();
  const datfile::DatImageEntry& entry = Entry(row);
  switch (role) {
    case Qt::DisplayRole: return MasterCore::ImageText(entry);
    case Qt::ToolTipRole: return tr("group %1 image %2").arg(entry.GroupId).arg(entry.ImageId);
    case kGroupIdRole: return entry.GroupId;
    case kImageIdRole: return entry.ImageId;
    case Qt::DecorationRole: {
      if (const QImage* thumbnail = cache_->Find(KeyOf(row))) return *thumbnail;
      // Asking for a thumbnail is what requests it: the view asks for the
      // rows it paints.
      const_cast<ThumbnailModel*>(this)->Request(row);
      return {};
    }
    default: return {};
  }
}

void ThumbnailModel::Request(int row) {
  if (pending_.contains(row) || running_.contains(row) || failed_.contains(row)) return;
  pending_.insert(row);
  Dispatch();
}

int ThumbnailModel::Distance(int row) const {
  if (row < first_visible_) return first_visible_ - row;
  if (row > last_visible_) return row - std::max(first_visible_, last_visible_);
  return 0;
}

std::vector<int> ThumbnailModel::PendingOrder() const {
  std::vector<int> rows(pending_.cbegin(), pending_.cend());
  std::sort(rows.begin(), rows.end(), [this](int a, int b) {
    const int da = Distance(a), db = Distance(b);
    return da != db ? da < db : a < b;
  });
  return rows;
}

void ThumbnailModel::SetVisibleRows(int first, int last) {
  first_visible_ = first;
  last_visible_ = last;
  // Rows more than a screen away were scrolled past: not worth a decode now;
  // they are asked for again when they come back.
  const int reach = std::max(1, last - first + 1);
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = Distance(*it) > reach ? pending_.erase(it) : std::next(it);
  }
  Dispatch();
}

void ThumbnailModel::SetPaused(bool paused) {
  paused_ = paused;
  Dispatch();
}

void ThumbnailModel::Dispatch() {
  // Work is handed out one job per worker, so that the choice of the
  // nearest row is made when a worker is free, not when it was asked for.
  while (!paused_ && !pending_.isEmpty() && in_flight_ < pool_.maxThreadCount()) {
    const int row = PendingOrder().front();
    pending_.remove(row);
    running_.insert(row);
    ++in_flight_;
    const ThumbnailKey key = KeyOf(row);
    const datfile::DatImageEntry entry = Entry(row);
    const Content content = shows_edits_ ? contents_[static_cast<std::size_t>(row)] : nullptr;
    const int generation = generation_;
    pool_.start([this, generation, row, key, entry, content] {
      const QImage thumbnail = content ? MakeThumbnail(key.path, *content) : MakeThumbnail(key.path, entry);
      QMetaObject::invokeMethod(
          this, [this, generation, row, key, thumbnail] { Deliver(generation, row, key, thumbnail); },
          Qt::QueuedConnection);
    });
  }
}

void ThumbnailModel::Deliver(int generation, int row, const ThumbnailKey& key, const QImage& image) {
  --in_flight_;
  if (!image.isNull()) cache_->Insert(key, image);
  if (generation == generation_) {
    running_.remove(row);
    // A row whose record an edit changed meanwhile is asked for again.
    if (image.isNull() && key == KeyOf(row)) failed_.insert(row);
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {Qt::DecorationRole});
    emit thumbnailDone(row);
  }
  Dispatch();
}

}  // namespace velmora
