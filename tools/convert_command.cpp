#include "tools/convert_command.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include <QStringList>

#include "datfile/dat_archive.h"
#include "datfile/decode.h"
#include "tools/messages.h"

namespace dattool {
namespace {

using datfile::ImageEncoding;

double Psnr(double squared_error, std::uint64_t samples) {
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squared_error);
}

QString PsnrText(double squared_error, std::uint64_t samples) {
  return squared_error == 0 ? QStringLiteral("exact")
                            : QStringLiteral("%1 dB").arg(Psnr(squared_error, samples), 0, 'f', 2);
}

}  // namespace


int RunConvert(const Console& console, const QString& file, const EditOptions& options) {
  if (options.output.isEmpty()) return UsageError(console, QStringLiteral("convert needs -o OUT"));
  if (options.encoding.isEmpty()) return UsageError(console, QStringLiteral("convert needs --encoding E"));
  const std::optional<ImageEncoding> target = ParseEncoding(options.encoding);
  if (!target) {
    return UsageError(console, QStringLiteral("unknown encoding '%1': %2")
                                   .arg(options.encoding, QString::fromLatin1(kWritableEncodings)));
  }
  if (!IsWritable(*target)) {
    Message(console, NotWritable(*target));
    return kExitNoImage;
  }
  std::set<std::uint16_t> groups;
  for (const QString& text : options.groups) {
    const std::optional<std::uint16_t> group = ParseId(text);
    if (!group) return UsageError(console, QStringLiteral("--group takes a number from 0 to 65535, not '%1'").arg(text));
    groups.insert(*group);
  }
  // --from names the encodings converted, any the tool knows by name.
  std::set<ImageEncoding> from;
  if (!options.from.isEmpty()) {
    for (const QString& name : options.from.split(u',')) {
      const std::optional<ImageEncoding> encoding = ParseEncoding(name.trimmed());
      if (!encoding) {
        return UsageError(console, QStringLiteral("--from takes encodings separated by commas "
                                                  "(7, 23, 24, 25, 25C, BC7, BC3, BC5), not '%1'")
                                       .arg(name));
      }
      from.insert(*encoding);
    }
  }
  const std::optional<BlockSettings> blocks = ParseBlockSettings(console, options);
  if (!blocks) return kExitFailure;

  std::optional<LoadedArchive> loaded = LoadArchive(console, file, true);
  if (!loaded) return kExitFailure;
  const datfile::DatArchiveLayout& layout = loaded->layout.value;
  datfile::DatEditPlan plan(layout);

  // The chosen records: of the groups given (all without --group) and of the
  // encodings given (all without --from). One already in the target encoding
  // is kept as it is: decoding and encoding it again would only lose more.
  std::vector<std::size_t> chosen;
  int already = 0;
  for (std::size_t k = 0; k < layout.records.size(); ++k) {
    const datfile::DatFullRecordHead& head = layout.records[k].head;
    const ImageEncoding encoding = EncodingOfHead(head);
    if (!groups.empty() && !groups.contains(head.GroupId)) continue;
    if (!from.empty() && !from.contains(encoding)) continue;
    if (encoding == *target) {
      ++already;
      continue;
    }
    chosen.push_back(k);
  }

  // Each chosen record is re-encoded when the streaming writer reaches it,
  // one at a time, read from the source the writer holds (which lives until
  // the write returns); one that cannot be converted is written as it was.
  struct Totals {
    std::int64_t bytes_after = 0;
    int converted = 0;
    int kept = 0;
    double error = 0;
    std::uint64_t samples = 0;
    double worst_psnr = 0;
    QString worst_pair;
  } totals;
  totals.bytes_after = loaded->source->size();
  datfile::ThreadPool pool(blocks->jobs);
  ProgressBar progress(console, chosen.size());
  datfile::ByteSource* source = loaded->source.get();
  for (std::size_t n = 0; n < chosen.size(); ++n) {
    const datfile::DatArchiveRecord& record = layout.records[chosen[n]];
    plan.Replace(chosen[n], [&, n, record]() -> datfile::MadeRecord {
      progress.Show(n);
      const QString pair = PairText(record.head.GroupId, record.head.ImageId);
      std::optional<std::vector<std::uint8_t>> bytes = ReadRecord(*source, record);
      if (!bytes) {
        progress.Clear();
        FileMessage(console, file, pair + QStringLiteral(": cannot be read"));
        return {{}, "the record cannot be read"};
      }
      ConvertedRecord converted = ConvertRecord(*bytes, *target, *blocks, pool);
      if (!converted.error.isEmpty()) {
        progress.Clear();
        FileMessage(console, file, pair + QStringLiteral(": ") + converted.error);
        ++totals.kept;
        return {std::move(*bytes), {}};
      }
      if (converted.dropped_channels) {
        progress.Clear();
        FileMessage(console, file, pair + QStringLiteral(": BC5 keeps red and green only; its blue and alpha are lost"));
      }
      totals.bytes_after += static_cast<std::int64_t>(converted.bytes.size()) - record.size;
      ++totals.converted;
      totals.error += converted.squared_error;
      totals.samples += converted.samples;
      if (converted.squared_error > 0) {
        const double psnr = Psnr(converted.squared_error, converted.samples);
        if (totals.worst_pair.isEmpty() || psnr < totals.worst_psnr) {
          totals.worst_psnr = psnr;
          totals.worst_pair = pair;
        }
      }
      return {std::move(converted.bytes), {}};
    });
  }
  const std::int64_t bytes_before = loaded->source->size();
  const int status = WriteArchive(console, options.output, std::move(loaded->source), plan);
  progress.Clear();
  if (status != kExitOk) return status;
  const int converted_count = totals.converted;
  const int kept = totals.kept;
  const double total_error = totals.error;
  const std::uint64_t total_samples = totals.samples;
  const double worst_psnr = totals.worst_psnr;
  const QString& worst_pair = totals.worst_pair;
  const std::int64_t bytes_after = totals.bytes_after;

  QString summary = QStringLiteral("%1 records converted to %2").arg(converted_count).arg(EncodingText(*target));
  QStringList others;
  if (already > 0) others << QStringLiteral("%1 already %2").arg(already).arg(EncodingText(*target));
  if (kept > 0) others << QStringLiteral("%1 kept as they were").arg(kept);
  if (!others.isEmpty()) summary += QStringLiteral(" (") + others.join(QStringLiteral(", ")) + u')';
  summary += QStringLiteral(", %1 bytes before, %2 after").arg(bytes_before).arg(bytes_after);
  if (converted_count > 0) {
    summary += QStringLiteral(", PSNR worst %1, mean %2")
                   .arg(worst_pair.isEmpty() ? QStringLiteral("exact")
                                             : QStringLiteral("%1 dB (%2)").arg(worst_psnr, 0, 'f', 2).arg(worst_pair),
                        PsnrText(total_error, total_samples));
  }
  PrintLine(console.out, summary);
  return kExitOk;
}

}  // namespace dattool
