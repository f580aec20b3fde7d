#include "workbench/animation_export.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "datfile/apng.h"
#include "datfile/atomic_file.h"
#include "datfile/gif.h"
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

namespace {

// Frames [first, first + count) decoded on pool's threads; progress counts
// from `first` on.
DecodedFrames DecodeRange(const GroupFrames& frames, std::size_t first, std::size_t count, datfile::ThreadPool& pool,
                          const std::function<bool(std::size_t, std::size_t)>& progress) {
  DecodedFrames decoded;
  decoded.frames.resize(count);
  std::vector<QString> errors(count);
  std::mutex report;
  std::size_t done = first;
  std::atomic<bool> stop = false;
  // One frame per task: frames are many and alike, and a frame decoded
  // whole on one thread needs no second split.
  pool.ForEach(count, [&](std::size_t k) {
    if (stop.load(std::memory_order_relaxed)) return;
    DecodedFrame frame = DecodeFrame(frames, first + k);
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
      decoded.error = QStringLiteral("%1 %2: %3").arg(frames.group).arg(frames.heads[first + k].image).arg(errors[k]);
      break;
    }
  }
  if (!decoded.error.isEmpty() || decoded.cancelled) decoded.frames.clear();
  return decoded;
}

}  // namespace

DecodedFrames DecodeFrames(const GroupFrames& frames, datfile::ThreadPool& pool,
                           const std::function<bool(std::size_t, std::size_t)>& progress) {
  return DecodeRange(frames, 0, frames.size(), pool, progress);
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

// Frame k's delay in hundredths of a second, GIF's unit: the frames' start
// times rounded, so that the whole runs as long as at the exact rate.
std::uint16_t GifDelay(std::size_t k, int fps) {
  const auto at = [fps](std::size_t frame) { return static_cast<std::int64_t>(std::llround(static_cast<double>(frame) * 100.0 / fps)); };
  return static_cast<std::uint16_t>(at(k + 1) - at(k));
}

// GIF has no alpha, only one index drawn as nothing: a pixel of alpha below
// 128 becomes nothing, any other its colour, opaque. A frame of at most 256
// colours (nothing counted as one) keeps them exactly; a richer one goes
// through libimagequant, whose palette then holds nothing as an entry of
// alpha 0.
std::optional<datfile::GifIndexedFrame> GifFrameOf(const datfile::RgbaImage& frame, QString& error) {
  datfile::RgbaImage binary = frame;
  if (binary.width <= 0 || binary.height <= 0) binary = {1, 1, {0, 0, 0, 0}};  // only its delay
  for (std::size_t p = 0; p + 3 < binary.pixels.size(); p += 4) {
    if (binary.pixels[p + 3] < 128) {
      std::fill_n(binary.pixels.begin() + static_cast<std::ptrdiff_t>(p), 4, std::uint8_t{0});
    } else {
      binary.pixels[p + 3] = 255;
    }
  }
  auto exact = datfile::IndexGifFrame(binary);
  if (exact.ok()) return std::move(exact.value);
  if (exact.status != datfile::GifStatus::TooManyColours) {
    error = Text(datfile::GifStatusText(exact.status));
    return std::nullopt;
  }
  QuantizedRgba quantized = QuantizeRgba(binary, 256);
  if (!quantized.error.isEmpty()) {
    error = quantized.error;
    return std::nullopt;
  }
  datfile::GifIndexedFrame indexed;
  indexed.width = binary.width;
  indexed.height = binary.height;
  for (std::size_t k = 0; k < quantized.palette.size(); ++k) {
    const auto& c = quantized.palette[k];
    indexed.palette.push_back({c[0], c[1], c[2]});
    if (c[3] == 0 && indexed.transparent < 0) indexed.transparent = static_cast<int>(k);
  }
  indexed.indices = std::move(quantized.indices);
  return indexed;
}

// Each frame its own region of the canvas, cleared after its delay so that
// frames never smear into each other.
void WriteGif(const GroupFrames& frames, const std::vector<datfile::RgbaImage>& decoded, const CanvasLayout& layout,
              const QString& out, const AnimationOptions& options, datfile::ThreadPool& pool,
              AnimationExport& result) {
  result.error_file = out;
  std::vector<datfile::GifIndexedFrame> indexed(decoded.size());
  std::vector<QString> errors(decoded.size());
  pool.ForEach(decoded.size(), [&](std::size_t k) {
    std::optional<datfile::GifIndexedFrame> frame = GifFrameOf(decoded[k], errors[k]);
    if (!frame) return;
    if (decoded[k].width > 0 && decoded[k].height > 0) {
      frame->x = layout.at[k].x;
      frame->y = layout.at[k].y;
    }
    frame->delay = GifDelay(k, options.fps);
    frame->disposal = datfile::GifDisposal::Background;
    indexed[k] = std::move(*frame);
  });
  for (std::size_t k = 0; k < errors.size(); ++k) {
    if (!errors[k].isEmpty()) {
      result.error = QStringLiteral("image %1: %2").arg(frames.heads[k].image).arg(errors[k]);
      return;
    }
  }
  // The loop count of a GIF counts the plays after the first (0: forever).
  const auto gif = datfile::EncodeGif(layout.width, layout.height,
                                      static_cast<std::uint16_t>(options.loops == 0 ? 0 : options.loops - 1), indexed);
  if (!gif.ok()) {
    result.error = Text(datfile::GifStatusText(gif.status));
    return;
  }
  result.error = WriteWhole(out, gif.value);
  if (result.ok()) result.error_file.clear();
}

// Reports a failure of the decode as ExportAnimation does: false when the
// export stops there.
bool Decoded(const DecodedFrames& decoded, const GroupFrames& frames, AnimationExport& result) {
  if (decoded.cancelled) {
    result.error = QStringLiteral("cancelled");
    return false;
  }
  if (!decoded.error.isEmpty()) {
    result.error = decoded.error;
    result.error_file = frames.path;
    return false;
  }
  return true;
}

// Each frame its own region of the canvas, replacing what is there and
// cleared after its delay (1 / fps seconds, exactly), so that frames never
// smear into each other; the writer pads the first frame to the canvas.
// Written as it is made, a few frames per thread at a time, each batch
// decoded and compressed on the pool and appended to the file: a long
// animation is never held whole, and memory is used again from batch to
// batch.
void WriteApng(const GroupFrames& frames, const CanvasLayout& layout, const QString& out,
               const AnimationOptions& options, datfile::ThreadPool& pool,
               const std::function<bool(std::size_t, std::size_t)>& progress, AnimationExport& result) {
  datfile::ApngWriter writer(layout.width, layout.height, static_cast<std::uint32_t>(frames.size()),
                             static_cast<std::uint32_t>(options.loops));
  std::vector<std::uint8_t> bytes;
  datfile::FileWriteResult written;
  const std::unique_ptr<datfile::AtomicFileWriter> file =
      datfile::AtomicFileWriter::Create(ToFsPath(out), datfile::SyncMode::Sync, written);
  const auto fail = [&](const QString& error) {
    result.error = error;
    result.error_file = out;
  };
  if (!file) return fail(QStringLiteral("cannot write: ") + Text(written.Message()));
  if (writer.Start(bytes) != datfile::ApngStatus::Ok) return fail(Text(datfile::ApngStatusText(writer.status())));
  const std::size_t batch = 2 * std::size_t{pool.threads()};
  for (std::size_t first = 0; first < frames.size(); first += batch) {
    const std::size_t count = std::min(batch, frames.size() - first);
    DecodedFrames decoded = DecodeRange(frames, first, count, pool, progress);
    if (!Decoded(decoded, frames, result)) return;
    std::vector<datfile::ApngFrame> apng(count);
    for (std::size_t k = 0; k < count; ++k) {
      datfile::ApngFrame& frame = apng[k];
      datfile::RgbaImage& image = decoded.frames[k];
      if (image.width > 0 && image.height > 0) {
        frame.x = layout.at[first + k].x;
        frame.y = layout.at[first + k].y;
        frame.image = std::move(image);
      } else {
        frame.image = {1, 1, {0, 0, 0, 0}};  // only its delay
      }
      frame.delay_numerator = 1;
      frame.delay_denominator = static_cast<std::uint16_t>(options.fps);
      frame.dispose = datfile::ApngDispose::Background;
      frame.blend = datfile::ApngBlend::Source;
    }
    if (writer.AddFrames(apng, pool, bytes) != datfile::ApngStatus::Ok) {
      return fail(Text(datfile::ApngStatusText(writer.status())));
    }
    if (written = file->Write(bytes); !written.ok()) return fail(QStringLiteral("cannot write: ") + Text(written.Message()));
    bytes.clear();
  }
  if (writer.Finish(bytes) != datfile::ApngStatus::Ok) return fail(Text(datfile::ApngStatusText(writer.status())));
  if (written = file->Write(bytes); written.ok()) written = file->Commit();
  if (!written.ok()) fail(QStringLiteral("cannot write: ") + Text(written.Message()));
}

}  // namespace

AnimationExport ExportAnimation(const GroupFrames& frames, AnimationFormat format, const QString& out,
                                const AnimationOptions& options, datfile::ThreadPool& pool,
                                const std::function<bool(std::size_t, std::size_t)>& progress) {
  AnimationExport result;
  result.frames = frames.size();
  result.placement = options.placement.value_or(DefaultPlacement(frames.heads));
  // A GIF's loop count counts the repeats after the first play, 0 forever:
  // only a GIF without one plays once, and the writer always writes one.
  if (format == AnimationFormat::Gif && options.loops == 1) {
    result.error = QStringLiteral("a GIF cannot play just once here: loop 0 (forever) or 2 and up");
    result.error_file = out;
    return result;
  }
  if (frames.empty()) {
    result.error = QStringLiteral("group %1 has no images").arg(frames.group);
    result.error_file = frames.path;
    return result;
  }
  if (format == AnimationFormat::Sheet) {
    DecodedFrames decoded = DecodeFrames(frames, pool, progress);
    if (Decoded(decoded, frames, result)) WriteSheet(frames, decoded.frames, out, options, result);
    return result;
  }
  const CanvasLayout layout = LayOutFrames(frames.heads, result.placement);
  if (layout.too_large || layout.width <= 0 || layout.height <= 0) {
    result.error = layout.too_large ? QStringLiteral("the frames placed so span more than %1 pixels a side")
                                          .arg(datfile::kMaxDimension)
                                    : QStringLiteral("no frame has pixels");
    result.error_file = out;
    return result;
  }
  result.width = layout.width;
  result.height = layout.height;
  if (format == AnimationFormat::Apng) {
    WriteApng(frames, layout, out, options, pool, progress, result);
    return result;
  }
  DecodedFrames decoded = DecodeFrames(frames, pool, progress);
  if (Decoded(decoded, frames, result)) WriteGif(frames, decoded.frames, layout, out, options, pool, result);
  return result;
}

}  // namespace velmora
