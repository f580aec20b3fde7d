/*
 * Re-encodes chosen records of an archive to one image encoding while a new archive is written.
 * ConvertFile picks the records by group and present encoding, then gives the plan a function for
 * each, which reads, converts and tallies when the writer asks for the bytes. The report's totals
 * are therefore complete only after WriteDatArchive returns.
 */
#include "workbench/convert.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "datfile/thread_pool.h"
#include "workbench/host_path.h"

namespace velmora {

using datfile::ImageEncoding;

// Decibels against a peak of 255: an error of 100 over 100 samples is a mean of 1, about 48.1 dB.
// The error must be above 0 for a finite result.
double Psnr(double squared_error, std::uint64_t samples) {
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squared_error);
}

namespace {

// The bytes of one record the layout walked, or nothing when they cannot be
// read.
std::optional<std::vector<std::uint8_t>> ReadWalked(datfile::ByteSource& source,
                                                    const datfile::DatArchiveRecord& record) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(record.size));
  if (source.ReadAt(record.offset, bytes.data(), bytes.size()) != record.size) return std::nullopt;
  return bytes;
}

}  // namespace

ConvertReport ConvertFile(std::unique_ptr<datfile::ByteSource> source, const datfile::DatArchiveLayout& layout,
                          const QString& target, const ConvertChoice& choice, const ConvertHooks& hooks) {
  ConvertReport report;
  datfile::DatEditPlan plan(layout);
  std::vector<std::size_t> chosen;
  for (std::size_t k = 0; k < layout.records.size(); ++k) {
    const datfile::DatFullRecordHead& head = layout.records[k].head;
    const ImageEncoding encoding = EncodingOfHead(head);
    // An empty set of groups or encodings filters nothing.
    if (!choice.groups.empty() && !choice.groups.contains(head.GroupId)) continue;
    if (!choice.from.empty() && !choice.from.contains(encoding)) continue;
    if (encoding == choice.target) {
      ++report.already;
      continue;
    }
    chosen.push_back(k);
  }
  report.chosen = chosen.size();
  report.bytes_before = source->size();
  report.bytes_after = report.bytes_before;

  // Each chosen record is re-encoded when the streaming writer reaches it,
  // one at a time, read from the source the writer holds (which lives until
  // the write returns); one that cannot be converted is written as it was.
  datfile::ThreadPool pool(choice.blocks.jobs);
  datfile::ByteSource* reader = source.get();
  bool cancelled = false;
  for (std::size_t n = 0; n < chosen.size(); ++n) {
    const std::size_t k = chosen[n];
    // n and k are captured by value because the function runs after the loop has moved on; the
    // references hold because the write happens before ConvertFile returns.
    plan.Replace(k, [&, n, k]() -> datfile::MadeRecord {
      if (hooks.progress && !hooks.progress(n, chosen.size())) {
        cancelled = true;
        return {{}, "cancelled"};
      }
      const datfile::DatArchiveRecord& record = layout.records[k];
      ConvertOutcome outcome;
      outcome.record = k;
      const auto tell = [&](ConvertOutcome::Kind kind) {
        outcome.kind = kind;
        if (hooks.outcome) hooks.outcome(outcome);
      };
      std::optional<std::vector<std::uint8_t>> bytes = ReadWalked(*reader, record);
      if (!bytes) {
        tell(ConvertOutcome::Kind::Unreadable);
        return {{}, "the record cannot be read"};
      }
      ConvertedRecord converted = ConvertRecord(*bytes, choice.target, choice.blocks, pool);
      if (!converted.error.isEmpty()) {
        outcome.why = converted.error;
        // A kept record leaves bytes_after alone, as its old size is already in the total.
        ++report.kept;
        tell(ConvertOutcome::Kind::Kept);
        return {std::move(*bytes), {}};
      }
      outcome.dropped_channels = converted.dropped_channels;
      outcome.squared_error = converted.squared_error;
      outcome.samples = converted.samples;
      // The total began as the whole source's size, so only the difference is added: a record
      // going from 1000 to 600 bytes lowers it by 400.
      report.bytes_after += static_cast<std::int64_t>(converted.bytes.size()) - record.size;
      ++report.converted;
      report.squared_error += converted.squared_error;
      report.samples += converted.samples;
      // A conversion without error has no finite PSNR, so it never becomes the worst; the lowest
      // value does.
      if (converted.squared_error > 0) {
        const double psnr = Psnr(converted.squared_error, converted.samples);
        if (!report.worst || psnr < report.worst_psnr) {
          report.worst = k;
          report.worst_psnr = psnr;
        }
      }
      tell(ConvertOutcome::Kind::Converted);
      return {std::move(converted.bytes), {}};
    });
  }
  report.written = datfile::WriteDatArchive(std::move(source), plan, ToFsPath(target));
  // Read only after the write, since the progress hook sets it from inside the writer's calls.
  report.cancelled = cancelled;
  return report;
}

}  // namespace velmora
