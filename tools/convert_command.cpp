/*
 * Re-encodes chosen records of a .dat file into one target encoding and prints a summary. Options
 * are checked first, so a usage error is reported before the file is opened. The archive is then
 * loaded with its whole chain walked and handed to the conversion, which calls back through two
 * hooks for progress and for records worth a message. The write's exit status decides whether the
 * summary is printed.
 */
#include "tools/convert_command.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include <QStringList>

#include "datfile/dat_archive.h"
#include "datfile/decode.h"
#include "tools/messages.h"
#include "workbench/convert.h"

namespace dattool {
namespace {

using datfile::ImageEncoding;

// A squared error of 0 has no finite PSNR, since the formula divides by the error, so it reads
// "exact"; other values are printed with two decimals, such as "41.50 dB".
QString PsnrText(double squared_error, std::uint64_t samples) {
  return squared_error == 0 ? QStringLiteral("exact")
                            : QStringLiteral("%1 dB").arg(velmora::Psnr(squared_error, samples), 0, 'f', 2);
}

}  // namespace


int RunConvert(const Console& console, const QString& file, const EditOptions& options) {
  if (options.output.isEmpty()) return UsageError(console, QStringLiteral("convert needs -o OUT"));
  if (options.encoding.isEmpty()) return UsageError(console, QStringLiteral("convert needs --encoding E"));
  const AskedEncoding asked = ParseAskedEncoding(console, options);
  if (!asked.ok) return kExitFailure;
  const std::optional<ImageEncoding> target = asked.encoding;
  if (!IsWritable(*target)) {
    Message(console, NotWritable(*target));
    return kExitNoImage;
  }
  // A set, so a group given twice counts once.
  std::set<std::uint16_t> groups;
  for (const QString& text : options.groups) {
    const std::optional<std::uint16_t> group = ParseId(text);
    if (!group) return UsageError(console, QStringLiteral("--group takes a number from 0 to 65535, not '%1'").arg(text));
    groups.insert(*group);
  }
  // --from names the encodings converted, any the tool knows by name.
  std::set<ImageEncoding> from;
  if (!options.from.isEmpty()) {
    // Spaces around a name are dropped, so "7, BC7" gives the same set as "7,BC7".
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
  // Takes an index into layout.records, counted from 0, and stays usable after the source is moved
  // out below because the layout remains in loaded.
  const auto pair_of = [&](std::size_t k) {
    return PairText(layout.records[k].head.GroupId, layout.records[k].head.ImageId);
  };
  std::optional<ProgressBar> progress;
  velmora::ConvertHooks hooks;
  // The bar is made on the first call, as the total is not known before then.
  hooks.progress = [&](std::size_t done, std::size_t total) {
    if (!progress) progress.emplace(console, total);
    progress->Show(done);
    return true;
  };
  // A converted record leaves the message empty, and so prints nothing, unless channels were
  // dropped.
  hooks.outcome = [&](const velmora::ConvertOutcome& outcome) {
    QString message;
    switch (outcome.kind) {
      case velmora::ConvertOutcome::Kind::Unreadable: message = QStringLiteral("cannot be read"); break;
      case velmora::ConvertOutcome::Kind::Kept: message = outcome.why; break;
      case velmora::ConvertOutcome::Kind::Converted:
        if (outcome.dropped_channels) message = QStringLiteral("BC5 keeps red and green only; its blue and alpha are lost");
        break;
    }
    if (message.isEmpty()) return;
    // The bar is cleared first so that the message does not land on the line it occupies.
    if (progress) progress->Clear();
    FileMessage(console, file, pair_of(outcome.record) + QStringLiteral(": ") + message);
  };
  // Ownership of the source passes to the conversion here; loaded->source is null afterwards.
  const velmora::ConvertReport report = velmora::ConvertFile(
      std::move(loaded->source), layout, options.output, {*target, groups, from, *blocks}, hooks);
  const int status = ReportWrite(console, options.output, report.written);
  if (progress) progress->Clear();
  if (status != kExitOk) return status;

  // With 5 converted, 2 already in BC7 and 1 kept, the text begins "5 records converted to BC7 (2
  // already BC7, 1 kept as they were)"; zero counts are left out, and the brackets with them when
  // both are zero.
  QString summary = QStringLiteral("%1 records converted to %2").arg(report.converted).arg(EncodingText(*target));
  QStringList others;
  if (report.already > 0) others << QStringLiteral("%1 already %2").arg(report.already).arg(EncodingText(*target));
  if (report.kept > 0) others << QStringLiteral("%1 kept as they were").arg(report.kept);
  if (!others.isEmpty()) summary += QStringLiteral(" (") + others.join(QStringLiteral(", ")) + u')';
  summary += QStringLiteral(", %1 bytes before, %2 after").arg(report.bytes_before).arg(report.bytes_after);
  // With nothing converted there is no error to measure, so the PSNR part is left out.
  if (report.converted > 0) {
    summary += QStringLiteral(", PSNR worst %1, mean %2")
                   .arg(!report.worst ? QStringLiteral("exact")
                                      : QStringLiteral("%1 dB (%2)").arg(report.worst_psnr, 0, 'f', 2).arg(pair_of(*report.worst)),
                        PsnrText(report.squared_error, report.samples));
  }
  PrintLine(console.out, summary);
  return kExitOk;
}

}  // namespace dattool
