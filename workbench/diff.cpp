/*
 * Compares two files by reading both layouts, pairing their records, and testing each pair in
 * stages: parsed head fields first, then raw bytes read in step from both sources. Decoding comes
 * last and just for pairs already found to differ, since it is the costly part. DiffFiles drives
 * this and owns the open files, chunk buffers and thread pool that the helpers borrow.
 * DecodeRecordAt serves later viewing: it opens a file anew and relies on the offset and size
 * saved in a DiffSide.
 */
#include "workbench/diff.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <tuple>

#include "datfile/byte_source.h"
#include "workbench/host_path.h"
#include "workbench/records.h"

namespace velmora {
namespace {

using datfile::DatArchiveRecord;
using datfile::DatStatus;

// Bytes compared at a time: large enough that a read is one system call
// per MiB, small enough that two of them cost nothing to hold.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// The head's bytes that "encoding", "size" and "offsets" already name: they
// are left out when the rest of the head is compared for "bytes".
//   0 ImageFormat, 2 width16, 4 height16, 34 width, 38 height, 42 OffsetX,
//   46 OffsetY, 50 ImageFormat32, 58 ColourCount (format 25's encoding)
constexpr std::array<std::pair<int, int>, 5> kNamedHeadBytes = {
    {{0, 6}, {34, 8}, {42, 8}, {50, 4}, {58, 4}}};

struct OpenedFile {
  std::unique_ptr<datfile::ByteSource> source;
  datfile::DatArchiveLayout layout;
};

// The layout is stored whatever the status is, so the caller has to check the status before using
// the records. The source stays open in `file` for the byte reads that follow.
DatStatus Open(const QString& path, OpenedFile& file) {
  file.source = datfile::OpenFileSource(ToFsPath(path));
  if (!file.source) return DatStatus::OpenFailed;
  auto read = datfile::ReadDatArchive(*file.source);
  file.layout = std::move(read.value);
  return read.status;
}

DiffSide SideOf(const DatArchiveRecord& record, int ordinal) {
  const auto& head = record.head;
  return {ordinal, record.offset, record.size, head, EncodingOfHead(head)};
}

// A short read counts as a failure: if 300 bytes are left, a request for 400 gives false.
bool ReadWhole(datfile::ByteSource& source, std::int64_t offset, std::uint8_t* into, std::size_t n) {
  return source.ReadAt(offset, into, n) == static_cast<std::int64_t>(n);
}

// Whether two records' bytes differ outside the named head fields; nullopt
// when a read fails (the file changed under us).
std::optional<bool> OtherBytesDiffer(OpenedFile& a, const DatArchiveRecord& ra, OpenedFile& b,
                                     const DatArchiveRecord& rb, std::vector<std::uint8_t>& chunk_a,
                                     std::vector<std::uint8_t>& chunk_b) {
  std::array<std::uint8_t, datfile::kRecordHeadSize> head_a{};
  std::array<std::uint8_t, datfile::kRecordHeadSize> head_b{};
  if (!ReadWhole(*a.source, ra.offset, head_a.data(), head_a.size()) ||
      !ReadWhole(*b.source, rb.offset, head_b.data(), head_b.size())) {
    return std::nullopt;
  }
  // Both copies get the same zeros, so these spans drop out of the comparison. Heads that differ
  // just in width (bytes 34 to 37) compare equal here, and the caller reports them as "size".
  for (const auto& [at, length] : kNamedHeadBytes) {
    std::memset(head_a.data() + at, 0, static_cast<std::size_t>(length));
    std::memset(head_b.data() + at, 0, static_cast<std::size_t>(length));
  }
  // Unequal lengths settle the answer, and the loop below depends on that: it uses ra.size as the
  // limit for both files.
  if (head_a != head_b || ra.size != rb.size) return true;
  // Starts past the head, whose raw bytes would bring the blanked fields back in. With 2.5 MiB
  // after the head, the reads are 1, 1 and 0.5 MiB, so both buffers must hold kChunk bytes.
  for (std::int64_t done = datfile::kRecordHeadSize; done < ra.size;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, ra.size - done));
    if (!ReadWhole(*a.source, ra.offset + done, chunk_a.data(), n) ||
        !ReadWhole(*b.source, rb.offset + done, chunk_b.data(), n)) {
      return std::nullopt;
    }
    if (std::memcmp(chunk_a.data(), chunk_b.data(), n) != 0) return true;
    done += static_cast<std::int64_t>(n);
  }
  return false;
}

// Loads the whole record at once, unlike the chunked comparison, because the decoder is given
// head, palette and pixels together. Each failure leaves its reason in `why`.
std::optional<datfile::RgbaImage> Decoded(datfile::ByteSource& source, std::int64_t offset,
                                          std::int64_t size, datfile::ThreadPool& pool, QString& why) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!ReadWhole(source, offset, bytes.data(), bytes.size())) {
    why = QStringLiteral("the record could not be read again");
    return std::nullopt;
  }
  const auto image = ImageOfRecord(bytes);
  if (!image) {
    why = QStringLiteral("the record's counts disagree with its length");
    return std::nullopt;
  }
  auto decoded = datfile::DecodeRgba(*image, pool);
  if (!decoded.ok()) {
    why = Text(datfile::DatStatusText(decoded.status));
    return std::nullopt;
  }
  return std::move(decoded.value);
}

// A failure on A leaves B undecoded. On the early returns `compared` keeps its default of false,
// and the numbers mean nothing.
PixelDifference DecodedDifference(OpenedFile& a, const DatArchiveRecord& ra, OpenedFile& b,
                                  const DatArchiveRecord& rb, datfile::ThreadPool& pool) {
  PixelDifference difference;
  QString why;
  const auto pa = Decoded(*a.source, ra.offset, ra.size, pool, why);
  if (!pa) {
    difference.why = QStringLiteral("A: ") + why;
    return difference;
  }
  const auto pb = Decoded(*b.source, rb.offset, rb.size, pool, why);
  if (!pb) {
    difference.why = QStringLiteral("B: ") + why;
    return difference;
  }
  // ComparePixels does not look at the dimensions: a 4x2 and a 2x4 picture have equal byte counts,
  // but their rows would not line up.
  if (pa->width != pb->width || pa->height != pb->height) {
    difference.why = QStringLiteral("the pictures differ in size");
    return difference;
  }
  return ComparePixels(*pa, *pb);
}

}  // namespace

// `side` holds an offset from an earlier comparison, so the ids found there now are checked before
// the record is decoded. `why` may be null; otherwise it is written just when no picture is
// returned.
std::optional<datfile::RgbaImage> DecodeRecordAt(const QString& path, const DiffSide& side,
                                                 datfile::ThreadPool& pool, QString* why) {
  QString reason;
  std::optional<datfile::RgbaImage> picture;
  if (const auto source = datfile::OpenFileSource(ToFsPath(path))) {
    // The head must still be the one compared: the file may have changed.
    std::array<std::uint8_t, datfile::kRecordHeadSize> head{};
    if (ReadWhole(*source, side.offset, head.data(), head.size()) &&
        datfile::ParseFullRecordHead(head).GroupId == side.head.GroupId &&
        datfile::ParseFullRecordHead(head).ImageId == side.head.ImageId) {
      picture = Decoded(*source, side.offset, side.size, pool, reason);
    } else {
      reason = QStringLiteral("the file changed since it was compared");
    }
  } else {
    reason = DescribeOpenFailure(path);
  }
  if (!picture && why) *why = reason;
  return picture;
}

QString DiffKindName(DiffEntry::Kind kind) {
  switch (kind) {
    case DiffEntry::Kind::Removed: return QStringLiteral("removed");
    case DiffEntry::Kind::Added: return QStringLiteral("added");
    case DiffEntry::Kind::Changed: return QStringLiteral("changed");
  }
  return QString();
}

// Sums squared differences over bytes, so alpha weighs as much as a colour channel. Two 2x2
// pictures with one channel off by 1 have n = 16 and squared = 1, which gives 10 * log10(65025 *
// 16), about 60.2 dB.
PixelDifference ComparePixels(const datfile::RgbaImage& a, const datfile::RgbaImage& b) {
  PixelDifference difference;
  difference.compared = true;
  std::uint64_t squared = 0;
  const std::size_t n = std::min(a.pixels.size(), b.pixels.size());
  for (std::size_t p = 0; p + 4 <= n; p += 4) {
    bool changed = false;
    for (std::size_t c = 0; c < 4; ++c) {
      const int delta = std::abs(int{a.pixels[p + c]} - int{b.pixels[p + c]});
      if (delta == 0) continue;
      changed = true;
      difference.max_delta = std::max(difference.max_delta, delta);
      squared += static_cast<std::uint64_t>(delta * delta);
    }
    if (changed) ++difference.changed_pixels;
  }
  // Equal or empty pictures take the infinite branch, which also keeps a zero divisor out of the
  // formula.
  difference.psnr = squared == 0 || n == 0
                        ? std::numeric_limits<double>::infinity()
                        : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) /
                                            static_cast<double>(squared));
  return difference;
}

// With a gain of 8, a difference of 5 becomes 40, and one of 40 becomes 320, cut to 255 to fit a
// byte. Pictures of unequal shape give back a default-constructed picture.
datfile::RgbaImage DifferencePicture(const datfile::RgbaImage& a, const datfile::RgbaImage& b,
                                     int gain) {
  datfile::RgbaImage out;
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return out;
  out.width = a.width;
  out.height = a.height;
  out.pixels.resize(a.pixels.size());
  const auto amplified = [gain](std::uint8_t x, std::uint8_t y) {
    return std::min(255, std::abs(int{x} - int{y}) * gain);
  };
  for (std::size_t p = 0; p + 4 <= a.pixels.size(); p += 4) {
    // A change of alpha alone shows as grey.
    const int alpha = amplified(a.pixels[p + 3], b.pixels[p + 3]);
    for (std::size_t c = 0; c < 3; ++c) {
      // The alpha difference is a floor for each colour channel: amplified values of 24 for alpha
      // and 40, 0, 0 for colour give the pixel 40, 24, 24.
      out.pixels[p + c] =
          static_cast<std::uint8_t>(std::max(alpha, amplified(a.pixels[p + c], b.pixels[p + c])));
    }
    out.pixels[p + 3] = 255;
  }
  return out;
}

// Indexes B first, then walks A once against that index; records of B that were not claimed are
// added at the end. A failed or cancelled run returns an empty report, so no caller sees half a
// comparison.
DiffResult DiffFiles(const QString& path_a, const QString& path_b, const DiffOptions& options) {
  DiffResult result;
  OpenedFile a;
  OpenedFile b;
  for (const auto& [path, file] : {std::pair{&path_a, &a}, std::pair{&path_b, &b}}) {
    const DatStatus status = Open(*path, *file);
    if (status != DatStatus::Ok) {
      result.failed_file = *path;
      result.status = status;
      return result;
    }
  }

  // B's records by pair and by their order among the records of that pair.
  using Key = std::tuple<std::uint16_t, std::uint16_t, int>;
  // The third part of the key counts from 0 within a pair. If A holds 6104/0 three times and B
  // twice, A's keys end in 0, 1 and 2: the first two match and the third is reported as removed.
  std::map<Key, std::size_t> in_b;
  {
    std::map<std::pair<std::uint16_t, std::uint16_t>, int> seen;
    for (std::size_t k = 0; k < b.layout.records.size(); ++k) {
      const auto& head = b.layout.records[k].head;
      in_b.emplace(Key{head.GroupId, head.ImageId, seen[{head.GroupId, head.ImageId}]++}, k);
    }
  }
  std::vector<bool> matched(b.layout.records.size(), false);
  std::vector<std::uint8_t> chunk_a(kChunk);
  std::vector<std::uint8_t> chunk_b(kChunk);
  std::map<std::pair<std::uint16_t, std::uint16_t>, int> seen;
  datfile::ThreadPool pool;
  DiffReport& report = result.report;
  for (std::size_t k = 0; k < a.layout.records.size(); ++k) {
    if (options.cancelled && options.cancelled()) {
      result.report = {};
      result.status = DatStatus::ReadFailed;
      return result;
    }
    const DatArchiveRecord& ra = a.layout.records[k];
    const std::uint16_t group = ra.head.GroupId;
    const std::uint16_t image = ra.head.ImageId;
    const auto found = in_b.find(Key{group, image, seen[{group, image}]++});
    if (found == in_b.end()) {
      report.removed.push_back({DiffEntry::Kind::Removed, group, image,
                                SideOf(ra, static_cast<int>(k) + 1), std::nullopt, {}, {}});
      continue;
    }
    // Marked before the comparison, so that equal pairs are also kept out of `added`.
    matched[found->second] = true;
    const DatArchiveRecord& rb = b.layout.records[found->second];
    DiffEntry entry{DiffEntry::Kind::Changed, group, image, SideOf(ra, static_cast<int>(k) + 1),
                    SideOf(rb, static_cast<int>(found->second) + 1), {}, {}};
    if (entry.a->encoding != entry.b->encoding) entry.what << QStringLiteral("encoding");
    if (ra.head.width != rb.head.width || ra.head.height != rb.head.height ||
        ra.head.width16 != rb.head.width16 || ra.head.height16 != rb.head.height16) {
      entry.what << QStringLiteral("size");
    }
    if (ra.head.OffsetX != rb.head.OffsetX || ra.head.OffsetY != rb.head.OffsetY) {
      entry.what << QStringLiteral("offsets");
    }
    // Run even when the head already shows a change, since palette or pixels may differ as well. A
    // difference goes to the front of `what`, so a resized record with new pixels reads "bytes",
    // "size".
    const auto other = OtherBytesDiffer(a, ra, b, rb, chunk_a, chunk_b);
    if (!other) {
      result.report = {};
      result.failed_file = path_a;
      result.status = DatStatus::ReadFailed;
      return result;
    }
    if (*other) entry.what.prepend(QStringLiteral("bytes"));
    // Format and colour count can change together without changing the
    // encoding's name; they are still a change of the record.
    if (entry.what.isEmpty() &&
        (ra.head.ImageFormat != rb.head.ImageFormat || ra.head.ColourCount != rb.head.ColourCount ||
         ra.head.ImageFormat32 != rb.head.ImageFormat32)) {
      entry.what << QStringLiteral("bytes");
    }
    if (entry.what.isEmpty()) continue;
    if (options.pixels) entry.pixels = DecodedDifference(a, ra, b, rb, pool);
    report.changed.push_back(std::move(entry));
  }
  for (std::size_t k = 0; k < b.layout.records.size(); ++k) {
    if (matched[k]) continue;
    const DatArchiveRecord& rb = b.layout.records[k];
    report.added.push_back({DiffEntry::Kind::Added, rb.head.GroupId, rb.head.ImageId, std::nullopt,
                            SideOf(rb, static_cast<int>(k) + 1), {}, {}});
  }
  return result;
}

}  // namespace velmora
