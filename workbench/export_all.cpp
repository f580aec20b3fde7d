#include "workbench/export_all.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "datfile/atomic_file.h"
#include "datfile/byte_source.h"
#include "workbench/host_path.h"

namespace velmora {

using datfile::DatStatus;

bool IsFileFault(DatStatus status) {
  switch (status) {
    case DatStatus::OpenFailed:
    case DatStatus::ReadFailed:
    case DatStatus::TruncatedHeader:
    case DatStatus::TruncatedGroups:
    case DatStatus::TruncatedRecordHead:
    case DatStatus::RecordChanged: return true;
    default: return false;
  }
}

FileExportSource::FileExportSource(const QString& path)
    : file_(path), path_(ToFsPath(path)), listing_(datfile::ReadDatDirectory(path_)) {}

// Read at the listed offset: one pass over the file, however many records.
datfile::Result<datfile::DatImage> FileExportSource::Read(std::size_t k) const {
  return datfile::ReadDatImageAt(path_, listing_.value[k]);
}

QString FileExportSource::Heads(std::span<const std::size_t> records,
                                std::vector<datfile::DatFullRecordHead>& heads) const {
  const std::unique_ptr<datfile::ByteSource> source = datfile::OpenFileSource(path_);
  if (!source) return DescribeOpenFailure(file_);
  const auto layout = datfile::ReadDatArchive(*source);
  std::map<std::int64_t, const datfile::DatArchiveRecord*> by_offset;
  for (const datfile::DatArchiveRecord& record : layout.value.records) by_offset[record.offset] = &record;
  for (const std::size_t k : records) {
    const auto found = by_offset.find(listing_.value[k].offset);
    // The file changed since the export read it: a manifest would lie.
    if (found == by_offset.end()) return QStringLiteral("the file changed during the export");
    heads.push_back(found->second->head);
  }
  return QString();
}

QString ExportFileName(const datfile::DatImageEntry& entry, bool first_of_pair, const QString& extension) {
  const QString stem = QStringLiteral("%1-%2").arg(entry.GroupId).arg(entry.ImageId);
  return first_of_pair ? QStringLiteral("%1.%2").arg(stem, extension)
                       : QStringLiteral("%1-r%2.%3").arg(stem).arg(entry.ordinal).arg(extension);
}

QString SummaryText(const ExportReport& report) {
  QString summary = QStringLiteral("%1 written, %2 skipped").arg(report.written).arg(report.skipped);
  if (!report.skipped_by_format.empty()) {
    QStringList counts;
    for (const auto& [format, count] : report.skipped_by_format) {
      counts << QStringLiteral("format %1: %2").arg(format).arg(count);
    }
    summary += QStringLiteral(" (") + counts.join(QStringLiteral(", ")) + QStringLiteral(")");
  }
  return summary;
}

namespace {

// manifest.json: group, image, encoding, offsetX, offsetY and file of each
// record written, in file order.
QString WriteManifest(const ExportSource& source, const QString& folder,
                      const std::vector<std::size_t>& written, const std::vector<QString>& names) {
  std::vector<datfile::DatFullRecordHead> heads;
  if (QString error = source.Heads(written, heads); !error.isEmpty()) return error;
  QJsonArray array;
  for (std::size_t n = 0; n < written.size(); ++n) {
    const datfile::DatFullRecordHead& head = heads[n];
    array.append(QJsonObject{{"group", head.GroupId},
                             {"image", head.ImageId},
                             {"encoding", EncodingText(EncodingOfHead(head))},
                             {"offsetX", head.OffsetX},
                             {"offsetY", head.OffsetY},
                             {"file", names[written[n]]}});
  }
  const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Indented);
  const datfile::FileWriteResult result = datfile::WriteFileAtomically(
      ToFsPath(QDir(folder).filePath(QString::fromLatin1(kManifestName))),
      std::span(reinterpret_cast<const std::uint8_t*>(json.constData()), static_cast<std::size_t>(json.size())));
  return result.ok() ? QString() : Text(result.Message());
}

}  // namespace

// The records are read, decoded and encoded by the pool's threads, each
// taking the next record in file order; their outcomes are then taken
// strictly in file order, one at a time (the write, the counts, the hooks),
// so that the files and the outcomes are the same for any number of threads,
// and a failed write stops the run with every earlier file written and no
// later one. A thread does not wait for its record's turn: it leaves the
// encoded file behind and goes on to the next record, so that a quick record
// never idles its thread behind a slow one (a photograph beside flat art
// takes twice as long). Whichever thread finds the next outcome ready takes
// it, and those after it that are ready too. Records run at most `window`
// (two per thread) ahead of the one whose turn it is: no more than that many
// records, read, decoded or encoded, are held at once.
ExportReport ExportAll(const ExportSource& source, const QString& folder, const ExportOptions& options,
                       const ExportHooks& hooks, datfile::ThreadPool& pool) {
  ExportReport report;
  if (!QDir().mkpath(folder)) {
    report.folder_error = QStringLiteral("cannot create the folder");
    return report;
  }
  const QDir target_folder(folder);
  const QString extension = options.output == Output::Bmp   ? QStringLiteral("bmp")
                            : options.output == Output::Png ? QStringLiteral("png")
                                                            : QStringLiteral("dds");
  const std::vector<datfile::DatImageEntry>& entries = source.entries();
  // Each record's file name, and the records of each pair in the order the
  // pairs are first met.
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::size_t> pair_index;
  std::vector<std::vector<std::size_t>> pair_records;
  std::vector<std::size_t> pair_of(entries.size());
  std::vector<QString> names(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto [place, first_of_pair] =
        pair_index.try_emplace({entries[k].GroupId, entries[k].ImageId}, pair_records.size());
    if (first_of_pair) pair_records.emplace_back();
    pair_of[k] = place->second;
    names[k] = ExportFileName(entries[k], first_of_pair, extension);
  }
  std::vector<std::size_t> written;  // for the manifest

  // Takes record k's outcome; false stops the run.
  const auto take = [&](std::size_t k, DatStatus read_status, EncodedFile encoded) {
    ExportOutcome outcome;
    outcome.record = k;
    outcome.read_status = read_status;
    const auto report_outcome = [&](ExportOutcome::Kind kind) {
      outcome.kind = kind;
      if (hooks.outcome) hooks.outcome(outcome);
      report.outcomes.push_back(outcome);
      const bool go_on = kind == ExportOutcome::Kind::Written || kind == ExportOutcome::Kind::Skipped;
      if (go_on) pair_records[pair_of[k]].push_back(k);
      return go_on;
    };
    if (hooks.progress && !hooks.progress(k, entries.size())) return report_outcome(ExportOutcome::Kind::Cancelled);
    if (IsFileFault(read_status)) return report_outcome(ExportOutcome::Kind::FileFault);
    const auto skip = [&](QString why) {
      outcome.why = std::move(why);
      ++report.skipped_by_format[entries[k].ImageFormat];
      ++report.skipped;
      return report_outcome(ExportOutcome::Kind::Skipped);
    };
    if (read_status != DatStatus::Ok) return skip({});
    const QString target = target_folder.filePath(names[k]);
    EncodedFile result = WriteEncoded(std::move(encoded), target, datfile::SyncMode::Deferred);
    switch (result.outcome) {
      case Outcome::Written:
        ++report.written;
        written.push_back(k);
        outcome.file_name = names[k];
        return report_outcome(ExportOutcome::Kind::Written);
      case Outcome::NoDecoder: return skip({});
      case Outcome::DecodeFailed: return skip(std::move(result.error));
      case Outcome::WriteFailed: break;
    }
    // A write that fails (disk full, no rights) would fail for every file
    // after it too: stop at the first.
    outcome.file_name = target;
    outcome.why = std::move(result.error);
    return report_outcome(ExportOutcome::Kind::WriteFailed);
  };

  struct Ready {
    DatStatus read_status;
    EncodedFile encoded;
  };
  const std::size_t window = 2 * std::size_t{pool.threads()};
  std::vector<std::optional<Ready>> ready(window);  // record k's in slot k % window
  std::mutex mutex;
  std::condition_variable turn_changed;
  std::size_t turn = 0;    // the record whose outcome is taken next
  bool taking = false;     // a thread is taking outcomes
  bool stopped = false;    // records after a stop are not even read
  pool.ForEach(entries.size(), [&](std::size_t k) {
    {
      std::unique_lock lock(mutex);
      turn_changed.wait(lock, [&] { return k < turn + window || stopped; });
      if (stopped) return;
    }
    Ready done{DatStatus::Ok, {}};
    {
      const auto image = source.Read(k);
      done.read_status = image.status;
      if (image.ok()) done.encoded = EncodeFile(image.value, options.output, options.mode, pool);
    }
    std::unique_lock lock(mutex);
    ready[k % window] = std::move(done);
    if (taking) return;
    taking = true;
    while (!stopped && ready[turn % window]) {
      const std::size_t next = turn;
      Ready outcome = std::move(*ready[next % window]);
      ready[next % window].reset();
      lock.unlock();
      const bool go_on = take(next, outcome.read_status, std::move(outcome.encoded));
      lock.lock();
      stopped = !go_on;
      ++turn;
      turn_changed.notify_all();
    }
    taking = false;
  });
  report.stopped = stopped;
  // The manifest lists what was written, also after a failure part way.
  if (options.manifest) report.manifest_error = WriteManifest(source, folder, written, names);
  // Thousands of small files: one sync of the batch, not one per file.
  if (report.written > 0) {
    if (const auto synced = datfile::SyncFileSystem(ToFsPath(folder)); !synced.ok()) {
      report.sync_error = Text(synced.Message());
    }
  }
  for (std::vector<std::size_t>& records : pair_records) {
    if (records.size() > 1) report.repeated.push_back(std::move(records));
  }
  return report;
}

}  // namespace velmora
