#include "workbench/animation_export.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "datfile/atomic_file.h"
#include "datfile/limits.h"
#include "datfile/png.h"
#include "workbench/host_path.h"
#include "workbench/records.h"

namespace velmora {

std::optional<AnimationFormat> AnimationFormatOfName(const QString& name) {
  if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) return AnimationFormat::Apng;
  if (name.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive)) return AnimationFormat::Gif;
  return std::nullopt;
}

SheetLayout LayOutSheet(std::span<const FrameHead> frames) {
  SheetLayout layout;
  layout.at.resize(frames.size());
  if (frames.empty()) return layout;
  std::int64_t cell_width = 0;
  std::int64_t cell_height = 0;
  for (const FrameHead& f : frames) {
    cell_width = std::max<std::int64_t>(cell_width, f.width);
    cell_height = std::max<std::int64_t>(cell_height, f.height);
  }
  const auto count = static_cast<std::int64_t>(frames.size());
  auto columns = static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
  while (columns * columns < count) ++columns;  // the square root's rounding
  const std::int64_t rows = (count + columns - 1) / columns;
  const std::int64_t width = columns * cell_width;
  const std::int64_t height = rows * cell_height;
  if (width > datfile::kMaxDimension || height > datfile::kMaxDimension || width * height > datfile::kMaxPixels) {
    layout.too_large = true;
    return layout;
  }
  layout.width = static_cast<std::int32_t>(width);
  layout.height = static_cast<std::int32_t>(height);
  for (std::int64_t k = 0; k < count; ++k) {
    layout.at[static_cast<std::size_t>(k)] = {static_cast<std::int32_t>(k % columns * cell_width),
                                              static_cast<std::int32_t>(k / columns * cell_height)};
  }
  return layout;
}

QByteArray SheetJson(std::span<const FrameHead> frames, const SheetLayout& layout, int fps) {
  // Written by hand rather than by QJsonDocument, which sorts an object's
  // keys: the fields keep the order texture packers write them in.
  QByteArray json = QByteArrayLiteral("{\"fps\": ") + QByteArray::number(fps) + QByteArrayLiteral(", \"frames\": [\n");
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const FrameHead& f = frames[k];
    json += QStringLiteral(
                "{\"group\": %1, \"image\": %2, \"x\": %3, \"y\": %4, \"width\": %5, \"height\": %6, "
                "\"offset_x\": %7, \"offset_y\": %8}")
                .arg(f.group)
                .arg(f.image)
                .arg(layout.at[k].x)
                .arg(layout.at[k].y)
                .arg(f.width)
                .arg(f.height)
                .arg(f.offset_x)
                .arg(f.offset_y)
                .toUtf8();
    json += k + 1 < frames.size() ? QByteArrayLiteral(",\n") : QByteArrayLiteral("\n");
  }
  json += QByteArrayLiteral("]}\n");
  return json;
}

QString SheetJsonName(const QString& png) {
  const qsizetype dot = png.lastIndexOf(u'.');
  const qsizetype slash = std::max(png.lastIndexOf(u'/'), png.lastIndexOf(u'\\'));
  return (dot > slash ? png.left(dot) : png) + QStringLiteral(".json");
}

DecodedFrames DecodeFrames(const GroupFrames& frames, datfile::ThreadPool& pool,
                           const std::function<bool(std::size_t, std::size_t)>& progress) {
  DecodedFrames decoded;
  decoded.frames.resize(frames.size());
  std::vector<QString> errors(frames.size());
  std::mutex report;
  std::size_t done = 0;
  std::atomic<bool> stop = false;
  // One frame per task: frames are many and alike, and a frame decoded
  // whole on one thread needs no second split.
  pool.ForEach(frames.size(), [&](std::size_t k) {
    if (stop.load(std::memory_order_relaxed)) return;
    DecodedFrame frame = DecodeFrame(frames, k);
    if (!frame.error.isEmpty()) {
      errors[k] = frame.error;
      stop.store(true, std::memory_order_relaxed);
      return;
    }
    decoded.frames[k] = std::move(frame.rgba);
    if (progress) {
      const std::lock_guard lock(report);
      if (!progress(++done, frames.size())) {
        decoded.cancelled = true;
        stop.store(true, std::memory_order_relaxed);
      }
    }
  });
  for (std::size_t k = 0; k < errors.size(); ++k) {
    if (!errors[k].isEmpty()) {
      decoded.error = QStringLiteral("%1 %2: %3").arg(frames.group).arg(frames.heads[k].image).arg(errors[k]);
      break;
    }
  }
  if (!decoded.error.isEmpty() || decoded.cancelled) decoded.frames.clear();
  return decoded;
}

namespace {

QString WriteWhole(const QString& path, std::span<const std::uint8_t> bytes) {
  const datfile::FileWriteResult result = datfile::WriteFileAtomically(ToFsPath(path), bytes);
  return result.ok() ? QString() : QStringLiteral("cannot write: ") + Text(result.Message());
}

std::span<const std::uint8_t> BytesOf(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// The sheet: every frame at its cell's corner, transparent between them.
void WriteSheet(const GroupFrames& frames, const std::vector<datfile::RgbaImage>& decoded, const QString& out,
                const AnimationOptions& options, AnimationExport& result) {
  const SheetLayout layout = LayOutSheet(frames.heads);
  if (layout.too_large || layout.width <= 0 || layout.height <= 0) {
    result.error = layout.too_large ? QStringLiteral("the sheet would be too large (%1 frames)").arg(frames.size())
                                    : QStringLiteral("no frame has pixels");
    result.error_file = out;
    return;
  }
  datfile::RgbaImage sheet{layout.width, layout.height, {}};
  sheet.pixels.assign(static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height) * 4, 0);
  for (std::size_t k = 0; k < decoded.size(); ++k) PlaceFrame(decoded[k], layout.at[k].x, layout.at[k].y, sheet);
  const std::vector<std::uint8_t> png = datfile::EncodePng(sheet);
  if (png.empty()) {
    result.error = QStringLiteral("out of memory for the PNG");
    result.error_file = out;
    return;
  }
  const QString json_name = SheetJsonName(out);
  if (QString error = WriteWhole(out, png); !error.isEmpty()) {
    result.error = error;
    result.error_file = out;
    return;
  }
  if (QString error = WriteWhole(json_name, BytesOf(SheetJson(frames.heads, layout, options.fps)));
      !error.isEmpty()) {
    result.error = error;
    result.error_file = json_name;
    return;
  }
  result.width = layout.width;
  result.height = layout.height;
}

}  // namespace

AnimationExport ExportAnimation(const GroupFrames& frames, AnimationFormat format, const QString& out,
                                const AnimationOptions& options, datfile::ThreadPool& pool,
                                const std::function<bool(std::size_t, std::size_t)>& progress) {
  AnimationExport result;
  result.frames = frames.size();
  result.placement = options.placement.value_or(DefaultPlacement(frames.heads));
  if (frames.empty()) {
    result.error = QStringLiteral("group %1 has no images").arg(frames.group);
    result.error_file = frames.path;
    return result;
  }
  DecodedFrames decoded = DecodeFrames(frames, pool, progress);
  if (decoded.cancelled) {
    result.error = QStringLiteral("cancelled");
    return result;
  }
  if (!decoded.error.isEmpty()) {
    result.error = decoded.error;
    result.error_file = frames.path;
    return result;
  }
  switch (format) {
    case AnimationFormat::Sheet: WriteSheet(frames, decoded.frames, out, options, result); break;
    case AnimationFormat::Apng:
    case AnimationFormat::Gif:
      result.error = QStringLiteral("not written yet");
      result.error_file = out;
      break;
  }
  return result;
}

}  // namespace velmora
