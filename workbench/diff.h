// What changed between two .dat files, record by record: velmora-dat diff
// and the window's Compare with... call the same function.
//
// Records are matched by (GroupId, ImageId); a pair that a file holds more
// than once is matched by its order among those records (the second record of
// 6104/0 in A with the second in B). A record only in A is removed, only in B
// added; a matched pair whose record bytes differ is changed, with what
// differs named from the head, and, when asked, the decoded difference of
// its pixels. Without pixels, nothing beyond the heads and the record bytes
// is read: no record is decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "datfile/dat_archive.h"
#include "datfile/rgba.h"
#include "datfile/status.h"
#include "datfile/thread_pool.h"

namespace velmora {

struct DiffSide {
  int ordinal = 0;          // from 1, in file order
  std::int64_t offset = 0;  // of the record in its file
  std::int64_t size = 0;    // of the record: head, palette and pixels
  datfile::DatFullRecordHead head;
  datfile::ImageEncoding encoding = datfile::ImageEncoding::Unknown;
};

// The decoded pictures compared over R, G, B and A.
struct PixelDifference {
  bool compared = false;  // both decoded, same size
  QString why;            // when not compared
  int max_delta = 0;      // the largest difference of one channel
  double psnr = 0;        // dB over every channel; infinite when equal
  std::uint64_t changed_pixels = 0;
};

struct DiffEntry {
  enum class Kind { Removed, Added, Changed };
  Kind kind = Kind::Changed;
  std::uint16_t group = 0;
  std::uint16_t image = 0;
  std::optional<DiffSide> a;  // absent for added
  std::optional<DiffSide> b;  // absent for removed
  // Changed: "encoding", "size", "offsets" from the head, and "bytes" when
  // the record's bytes differ beyond those fields (palette, pixels, the rest
  // of the head).
  QStringList what;
  std::optional<PixelDifference> pixels;  // changed, with pixels asked
};

struct DiffReport {
  std::vector<DiffEntry> removed;  // in A's order
  std::vector<DiffEntry> added;    // in B's order
  std::vector<DiffEntry> changed;  // in A's order
  bool equal() const { return removed.empty() && added.empty() && changed.empty(); }
};

struct DiffResult {
  DiffReport report;
  // A file that could not be read whole: its path and why; the report is
  // then empty.
  QString failed_file;
  datfile::DatStatus status = datfile::DatStatus::Ok;
};

struct DiffOptions {
  bool pixels = false;
  // Asked between records: true stops the comparison (the result is then
  // status ReadFailed with failed_file empty).
  std::function<bool()> cancelled;
};

DiffResult DiffFiles(const QString& a, const QString& b, const DiffOptions& options);

// The difference of two decoded pictures, and the amplified picture of it
// the window shows: each channel's difference times `gain`, clamped, opaque.
PixelDifference ComparePixels(const datfile::RgbaImage& a, const datfile::RgbaImage& b);
datfile::RgbaImage DifferencePicture(const datfile::RgbaImage& a, const datfile::RgbaImage& b,
                                     int gain);

// One side's record read again from its file and decoded to RGBA; nullopt
// with the reason in *why when it cannot be.
std::optional<datfile::RgbaImage> DecodeRecordAt(const QString& path, const DiffSide& side,
                                                 datfile::ThreadPool& pool, QString* why);

QString DiffKindName(DiffEntry::Kind kind);  // "removed", "added", "changed"

}  // namespace velmora
