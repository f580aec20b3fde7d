/*
 * Turns a folder's manifest and pictures into a new archive in two stages. The first walks the
 * manifest, checks each record and queues a callback for it in an edit plan. The second hands the
 * plan to the archive writer, which runs the callbacks to read and encode the pictures. The
 * callbacks share the report, the cancel flag and the thread pool with the function by reference,
 * so the write has to finish before the function returns. A manifest fault ends the work before
 * the target is written.
 */
#include "workbench/pack.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "datfile/thread_pool.h"
#include "workbench/export_all.h"
#include "workbench/host_path.h"

namespace velmora {

using datfile::ImageEncoding;

// manifest.json as export all writes it: an array of {group, image,
// encoding, offsetX, offsetY, file}, in the order of the new file.
PackReport PackFolder(const QString& folder, const QString& target, const PackChoice& choice,
                      const PackHooks& hooks) {
  PackReport report;
  const QDir dir(folder);
  const QString manifest_path = dir.filePath(QString::fromLatin1(kManifestName));
  // Holds one fault: a second call would overwrite the first. During the manifest stage each
  // caller returns right after it.
  const auto fail = [&](PackReport::Fault fault, const QString& where, const QString& why) {
    report.fault = fault;
    report.where = where;
    report.why = why;
  };
  QFile manifest_file(manifest_path);
  if (!manifest_file.open(QIODevice::ReadOnly)) {
    fail(PackReport::Fault::Manifest, manifest_path, QStringLiteral("cannot open: ") + manifest_file.errorString());
    return report;
  }
  // Broken JSON yields a null document, which is not an array either, so one test catches both
  // cases and parse_error only picks the wording.
  QJsonParseError parse_error;
  const QJsonDocument document = QJsonDocument::fromJson(manifest_file.readAll(), &parse_error);
  if (!document.isArray()) {
    fail(PackReport::Fault::Manifest, manifest_path,
                parse_error.error != QJsonParseError::NoError ? QStringLiteral("not JSON: ") + parse_error.errorString()
                                                              : QStringLiteral("not a JSON array of records"));
    return report;
  }

  const QJsonArray array = document.array();
  report.records = static_cast<std::size_t>(array.size());
  // Each picture is read and encoded when the writer reaches its record, so
  // that one new record at a time is in memory; a picture that fails stops
  // the write.
  datfile::ThreadPool pool(choice.blocks.jobs);
  // The queued callbacks refer to locals declared around this loop, so the plan must not outlive
  // this call.
  datfile::DatEditPlan plan;
  bool cancelled = false;
  for (qsizetype k = 0; k < array.size(); ++k) {
    // An element that is not an object becomes an empty one here, lacks its ids and is refused by
    // the check below.
    const QJsonObject object = array[k].toObject();
    // Accepts whole JSON numbers from 0 to 65535. A missing key, a string such as "12", 1.5 and
    // 65536 all give nullopt.
    const auto id = [&](const char* key) -> std::optional<std::uint16_t> {
      const QJsonValue value = object.value(QLatin1String(key));
      const double number = value.toDouble(-1);
      if (!value.isDouble() || number < 0 || number > 65535 || number != std::floor(number)) return std::nullopt;
      return static_cast<std::uint16_t>(number);
    };
    // Only an absent key counts as 0; a null or a string is refused. The range is tested before
    // the cast, because casting a double outside it is undefined in C++.
    const auto int32 = [&](const char* key) -> std::optional<std::int32_t> {
      const QJsonValue value = object.value(QLatin1String(key));
      const double number = value.toDouble();
      if (value.isUndefined()) return 0;
      if (!value.isDouble() || number < -2147483648.0 || number > 2147483647.0 || number != std::floor(number)) {
        return std::nullopt;
      }
      return static_cast<std::int32_t>(number);
    };
    const std::optional<std::uint16_t> group = id("group");
    const std::optional<std::uint16_t> image = id("image");
    const std::optional<std::int32_t> offset_x = int32("offsetX");
    const std::optional<std::int32_t> offset_y = int32("offsetY");
    const QString name = object.value(QLatin1String("file")).toString();
    const std::optional<ImageEncoding> listed = ParseEncoding(object.value(QLatin1String("encoding")).toString());
    // File names stay inside the folder.
    if (!group || !image || !offset_x || !offset_y || name.isEmpty() || name.contains(u'/') ||
        name.contains(u'\\') || name == u".." || (!listed && !choice.encoding)) {
      // Records are counted from 1 in the message: k = 0 is reported as record 1.
      fail(PackReport::Fault::Manifest, manifest_path,
                  QStringLiteral("record %1: needs group, image, encoding, file (a name in the folder) "
                                 "and whole-number offsetX, offsetY")
                      .arg(k + 1));
      return report;
    }
    // The manifest names each record's encoding: a DDS of those blocks keeps
    // them, any other picture is encoded.
    const ImageEncoding encoding = choice.encoding.value_or(*listed);
    // Tested while the plan is built, so an unwritable encoding in the last record is found before
    // the first picture is encoded.
    if (!IsWritable(encoding)) {
      fail(PackReport::Fault::NotWritable, manifest_path,
                  QStringLiteral("group %1 image %2: ").arg(*group).arg(*image) + NotWritable(encoding) +
                      QStringLiteral(" (--encoding chooses one for all)"));
      return report;
    }
    const QString picture_path = dir.filePath(name);
    const std::size_t n = static_cast<std::size_t>(k);
    // Inserting at the plan's present length appends, which makes manifest order the file order.
    // The record's own values are captured by copy since they end with this loop pass.
    plan.Insert(plan.records().size(), *group, *image,
                [&, n, picture_path, encoding, group = *group, image = *image, offset_x = *offset_x,
                 offset_y = *offset_y]() -> datfile::MadeRecord {
                  // The hook is given the number of records before this one: for three records 0,
                  // 1 and 2 of 3. Without a hook the work goes on.
                  if (hooks.progress && !hooks.progress(n, report.records)) {
                    cancelled = true;
                    return {{}, "cancelled"};
                  }
                  Picture picture = ReadPicture(picture_path);
                  if (!picture.error.isEmpty()) {
                    // A failure is told twice: to the report, with the picture's path, and to the
                    // writer through the returned text.
                    fail(PackReport::Fault::Picture, picture_path, picture.error);
                    return {{}, picture.error.toStdString()};
                  }
                  NewRecord record =
                      RecordOfPicture(picture, encoding, group, image, offset_x, offset_y, choice.blocks, pool);
                  if (!record.error.isEmpty()) {
                    fail(PackReport::Fault::NotEncoded, picture_path, record.error);
                    return {{}, record.error.toStdString()};
                  }
                  return {std::move(record.bytes), {}};
                });
  }
  // The plan has nothing but insertions, so no source archive is given. The callbacks run inside
  // this call and may still set the report's fault.
  report.written = datfile::WriteDatArchive(nullptr, plan, ToFsPath(target));
  // Read after the write, since a callback sets it. Cancelling does not set a fault, so callers
  // must look at this flag as well.
  report.cancelled = cancelled;
  return report;
}

}  // namespace velmora
