/*
 * Turns the records of one group into frames that share a canvas. RecordsOfFile lists a file's
 * records, FramesOfGroup selects and orders those of a group, and LayOutFrames works out the
 * canvas from their heads alone, before any pixels are decoded. DecodeFrame then reads one frame's
 * pixels, and FrameOnCanvas puts them in place. The index k links the steps: records[k], heads[k]
 * and at[k] belong to the same frame only if the layout was made from that group's full list of
 * heads.
 */
#include "workbench/animation.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "datfile/byte_source.h"
#include "datfile/dat_archive.h"
#include "datfile/limits.h"
#include "workbench/host_path.h"
#include "workbench/records.h"

namespace velmora {

QString PlacementName(Placement placement) {
  return placement == Placement::Offsets ? QStringLiteral("offsets") : QStringLiteral("centre");
}

std::optional<Placement> ParsePlacement(const QString& text) {
  if (text == u"offsets") return Placement::Offsets;
  if (text == u"centre" || text == u"center") return Placement::Centre;
  return std::nullopt;
}

Placement DefaultPlacement(std::span<const FrameHead> frames) {
  const bool offsets = std::any_of(frames.begin(), frames.end(),
                                   [](const FrameHead& f) { return f.offset_x != 0 || f.offset_y != 0; });
  // An empty list has no offset either and gives Centre.
  return offsets ? Placement::Offsets : Placement::Centre;
}

CanvasLayout LayOutFrames(std::span<const FrameHead> frames, Placement placement) {
  CanvasLayout layout;
  // Sized before the early returns, so at has an entry for each frame, at 0, 0, even when the
  // canvas is empty or too large.
  layout.at.resize(frames.size());
  const auto has_pixels = [](const FrameHead& f) { return f.width > 0 && f.height > 0; };
  // 64-bit: an offset near the int32 limits plus a width does not fit 32.
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t top = left;
  // The bounds start inside out, so the first frame with pixels sets all four.
  std::int64_t right = std::numeric_limits<std::int64_t>::min();
  std::int64_t bottom = right;
  for (const FrameHead& f : frames) {
    if (!has_pixels(f)) continue;
    // Centre treats each frame as starting at 0, which makes right and bottom the largest width
    // and height.
    const std::int64_t x = placement == Placement::Offsets ? f.offset_x : 0;
    const std::int64_t y = placement == Placement::Offsets ? f.offset_y : 0;
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + f.width);
    bottom = std::max(bottom, y + f.height);
  }
  // A frame that counts is at least one pixel wide and so makes right greater than left.
  if (right < left) return layout;  // no frame has pixels: an empty canvas
  const std::int64_t width = right - left;
  const std::int64_t height = bottom - top;
  // The sides are tested before the product, so the multiplication only sees sides within
  // kMaxDimension.
  if (width > datfile::kMaxDimension || height > datfile::kMaxDimension || width * height > datfile::kMaxPixels) {
    layout.too_large = true;
    return layout;
  }
  layout.width = static_cast<std::int32_t>(width);
  layout.height = static_cast<std::int32_t>(height);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const FrameHead& f = frames[k];
    if (!has_pixels(f)) continue;
    // With offsets -5 and 10 and widths 20 and 8, left is -5 and right is 18: the canvas is 23
    // wide and the frames start at columns 0 and 15. When centred, the same widths give a canvas
    // of 20, with the second frame at column 6. The subtraction is done in 64 bits, and its result
    // fits 32 because it lies within the canvas.
    layout.at[k] = placement == Placement::Offsets
                       ? CanvasLayout::Point{static_cast<std::int32_t>(f.offset_x - left),
                                             static_cast<std::int32_t>(f.offset_y - top)}
                       : CanvasLayout::Point{(layout.width - f.width) / 2, (layout.height - f.height) / 2};
  }
  return layout;
}

GroupFrames FramesOfGroup(const QString& path, const std::vector<Content>& records, std::uint16_t group) {
  // By image number; the first record of a pair in file order wins.
  std::map<std::uint16_t, const Content*> by_image;
  for (const Content& record : records) {
    // emplace does nothing when the image number is already there, which keeps the first record.
    // The map holds pointers into records, which stays unchanged while they are used.
    if (record->head.GroupId == group) by_image.emplace(record->head.ImageId, &record);
  }
  GroupFrames frames;
  frames.path = path;
  frames.group = group;
  for (const auto& [image, record] : by_image) {
    const datfile::DatFullRecordHead& head = (*record)->head;
    // Both lists grow in the same pass, which keeps their indexes in step.
    frames.records.push_back(*record);
    frames.heads.push_back({head.GroupId, head.ImageId, head.width, head.height, head.OffsetX, head.OffsetY});
  }
  return frames;
}

// error must point to a string; it is written only when the result is nullopt.
std::optional<std::vector<Content>> RecordsOfFile(const QString& path, QString* error) {
  const std::unique_ptr<datfile::ByteSource> source = datfile::OpenFileSource(ToFsPath(path));
  if (!source) {
    *error = DescribeOpenFailure(path);
    return std::nullopt;
  }
  const auto layout = datfile::ReadDatArchive(*source);
  // These two statuses still come with the records found before the cut, so they count as success
  // here, and error stays untouched.
  if (!layout.ok() && layout.status != datfile::DatStatus::TruncatedRecordHead &&
      layout.status != datfile::DatStatus::TruncatedPixels) {
    *error = Text(datfile::DatStatusText(layout.status));
    return std::nullopt;
  }
  std::vector<Content> records;
  records.reserve(layout.value.records.size());
  for (const datfile::DatArchiveRecord& record : layout.value.records) {
    auto content = std::make_shared<RecordContent>();
    content->head = record.head;
    content->on_disk = record;
    records.push_back(std::move(content));
  }
  return records;
}

std::vector<std::uint16_t> GroupsOf(const std::vector<Content>& records) {
  // The set both sorts and removes repeats: records of groups 7, 3, 7 give 3, 7.
  std::set<std::uint16_t> groups;
  for (const Content& record : records) groups.insert(record->head.GroupId);
  return {groups.begin(), groups.end()};
}

DecodedFrame DecodeFrame(const GroupFrames& frames, std::size_t k, datfile::ThreadPool* pool) {
  DecodedFrame decoded;
  // k must be below frames.size(); it is not checked here.
  const RecordContent& record = *frames.records[k];
  const std::optional<std::vector<std::uint8_t>> bytes = ReadContent(frames.path, record);
  // The head read again must be the one listed: another program may have
  // rewritten the file since.
  const auto same_head = [&](const datfile::DatFullRecordHead& read) {
    return read.GroupId == record.head.GroupId && read.ImageId == record.head.ImageId &&
           read.PayloadLength == record.head.PayloadLength && read.width == record.head.width &&
           read.height == record.head.height;
  };
  // The order matters: the size is tested before first takes the head's bytes, which needs at
  // least that many.
  if (!bytes || bytes->size() < static_cast<std::size_t>(datfile::kRecordHeadSize) ||
      !same_head(datfile::ParseFullRecordHead(std::span(*bytes).first<datfile::kRecordHeadSize>()))) {
    decoded.error = QStringLiteral("the record cannot be read (the file changed?)");
    return decoded;
  }
  const std::optional<datfile::DatImage> image = ImageOfRecord(*bytes);
  if (!image) {
    decoded.error = QStringLiteral("its palette does not fit its length");
    return decoded;
  }
  auto rgba = pool ? datfile::DecodeRgba(*image, *pool) : datfile::DecodeRgba(*image);
  if (!rgba.ok()) {
    decoded.error = Text(datfile::DatStatusText(rgba.status));
    return decoded;
  }
  decoded.rgba = std::move(rgba.value);
  return decoded;
}

void PlaceFrame(const datfile::RgbaImage& frame, std::int32_t x, std::int32_t y, datfile::RgbaImage& canvas) {
  // Clips the columns in the frame's own coordinates. A frame 10 wide at x = -3 on a canvas 5 wide
  // gives columns 3 up to 8, and these five land on canvas columns 0 to 4. In 64 bits, negating
  // the lowest x cannot overflow.
  const std::int64_t first_column = std::max<std::int64_t>(0, -std::int64_t{x});
  const std::int64_t end_column = std::min<std::int64_t>(frame.width, std::int64_t{canvas.width} - x);
  if (end_column <= first_column) return;
  const auto row_bytes = static_cast<std::size_t>(end_column - first_column) * 4;
  for (std::int64_t row = std::max<std::int64_t>(0, -std::int64_t{y});
       row < frame.height && row + y < canvas.height; ++row) {
    // row is 64-bit, so the index is computed in 64 bits before the factor of 4 bytes per pixel.
    const std::uint8_t* from = frame.pixels.data() + (row * frame.width + first_column) * 4;
    std::uint8_t* to = canvas.pixels.data() + ((row + y) * canvas.width + first_column + x) * 4;
    std::memcpy(to, from, row_bytes);
  }
}

datfile::RgbaImage FrameOnCanvas(const datfile::RgbaImage& frame, const CanvasLayout& layout, std::size_t k) {
  datfile::RgbaImage canvas{layout.width, layout.height, {}};
  // Zero in all four channels is what makes the uncovered part transparent. For a layout with no
  // canvas this is an empty buffer, and PlaceFrame returns before touching it because no column is
  // left.
  canvas.pixels.assign(static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height) * 4, 0);
  PlaceFrame(frame, layout.at[k].x, layout.at[k].y, canvas);
  return canvas;
}

}  // namespace velmora
