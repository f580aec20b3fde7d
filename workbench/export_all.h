// Export all: every record of a file written as a picture file in a folder,
// GROUP-IMAGE.ext, with manifest.json for pack when asked. velmora-dat's
// export-all and the window's Export all... call the same function: the tool
// on the file on disk, the window on the records as it shows them, pending
// edits included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include <QString>

#include "datfile/dat_archive.h"
#include "datfile/dat_file.h"
#include "datfile/decode.h"
#include "datfile/thread_pool.h"
#include "workbench/records.h"

namespace velmora {

// What manifest.json is called in an exported folder (pack reads it).
inline constexpr char kManifestName[] = "manifest.json";

// A fault of the file as a whole (it cannot be opened, or its chain of
// records cannot be walked): nothing after such a record can be trusted.
bool IsFileFault(datfile::DatStatus status);

// The records to export, in file order, and how to read each.
class ExportSource {
 public:
  virtual ~ExportSource() = default;
  // ordinal, pair, format, offset: what names and counts the records.
  virtual const std::vector<datfile::DatImageEntry>& entries() const = 0;
  // Record k's palette and pixels; called from several threads at once.
  virtual datfile::Result<datfile::DatImage> Read(std::size_t k) const = 0;
  // The heads of records, as the source holds them now, for the manifest;
  // an error text when they can no longer be had (the file changed).
  virtual QString Heads(std::span<const std::size_t> records,
                        std::vector<datfile::DatFullRecordHead>& heads) const = 0;
};

// A .dat file on disk, listed by its heads; a listing cut short by a broken
// record keeps the records before it (listing_status() says why).
class FileExportSource : public ExportSource {
 public:
  explicit FileExportSource(const QString& path);
  datfile::DatStatus listing_status() const { return listing_.status; }
  const std::vector<datfile::DatImageEntry>& entries() const override { return listing_.value; }
  datfile::Result<datfile::DatImage> Read(std::size_t k) const override;
  QString Heads(std::span<const std::size_t> records,
                std::vector<datfile::DatFullRecordHead>& heads) const override;

 private:
  QString file_;
  std::filesystem::path path_;
  datfile::Result<std::vector<datfile::DatImageEntry>> listing_;
};

struct ExportOptions {
  Output output = Output::Bmp;
  datfile::DisplayMode mode = datfile::DisplayMode::Both;
  bool manifest = false;
};

// One record's outcome, taken in file order.
struct ExportOutcome {
  enum class Kind {
    Written,      // file_name in the folder
    Skipped,      // no decoder (why empty), a decode that failed, or a record that could not be read
    FileFault,    // read_status: the file went away or changed; the export stops
    WriteFailed,  // why, file_name: the write failed; the export stops
    Cancelled,    // the progress hook said stop; nothing of this record was written
  };
  Kind kind = Kind::Written;
  std::size_t record = 0;  // index in the source's entries
  QString file_name;
  datfile::DatStatus read_status = datfile::DatStatus::Ok;
  QString why;
};

struct ExportHooks {
  // Before each record's outcome is taken (done records of total): false
  // stops the export there, with the files written so far kept.
  std::function<bool(std::size_t done, std::size_t total)> progress;
  // Each outcome as it is taken, in file order, on whichever thread takes it
  // (one at a time).
  std::function<void(const ExportOutcome&)> outcome;
};

struct ExportReport {
  QString folder_error;  // the folder cannot be made: nothing was exported
  std::vector<ExportOutcome> outcomes;  // outcomes[k] is record k's, for every record taken
  int written = 0;
  int skipped = 0;
  std::map<std::uint16_t, int> skipped_by_format;  // by ImageFormat
  bool stopped = false;                            // a fault, a failed write or a cancel
  QString manifest_error;                          // manifest.json not written
  QString sync_error;                              // the files' sync failed
  // Pairs carried by more than one record, in the order first met: the
  // records of each that were written or skipped.
  std::vector<std::vector<std::size_t>> repeated;
};

// The name a record gets: GROUP-IMAGE.ext for the first record of a pair
// (the one a lookup and the viewer show), GROUP-IMAGE-rORDINAL.ext for a
// later one, so that every record is written and no two names meet.
QString ExportFileName(const datfile::DatImageEntry& entry, bool first_of_pair, const QString& extension);

// Reads, decodes and encodes records on pool's threads, taking their
// outcomes strictly in file order: the files and outcomes are the same for
// any number of threads. At most two records per thread are held at once.
ExportReport ExportAll(const ExportSource& source, const QString& folder, const ExportOptions& options,
                       const ExportHooks& hooks, datfile::ThreadPool& pool);

// "N written, M skipped", and the skipped records by format:
// " (format 7: 2, format 25: 1)".
QString SummaryText(const ExportReport& report);

}  // namespace velmora
