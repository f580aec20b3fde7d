/*
 * Reads a folder of numbered pictures, a sprite sheet with its JSON, a GIF or a PNG into frames
 * with an image number, offsets and pixels, and puts such frames into a .dat edit plan as one
 * group. ReadAnimation chooses the reader by the path, then crops on request and runs CheckFrames
 * on the result. GIF and APNG frames first pass through FramesAsShown, which replays them on a
 * canvas, because a stored frame may be just a patch over earlier ones. RecordsOfFrames then
 * encodes the frames on the pool, and ReplaceGroup swaps the records in. Failures travel as text
 * in the results, an empty error meaning success.
 */
#include "workbench/animation_import.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "datfile/apng.h"
#include "datfile/dat_archive.h"
#include "datfile/gif.h"
#include "datfile/limits.h"
#include "workbench/animation.h"
#include "workbench/animation_export.h"
#include "workbench/host_path.h"

namespace velmora {
namespace {

// The result is built afresh, so frames read before the failure are dropped. The file named is the
// one at fault, which may be a picture inside the folder or the JSON rather than the path first
// given.
ImportedAnimation Refused(const QString& file, const QString& why) {
  ImportedAnimation animation;
  animation.error = why;
  animation.error_file = file;
  return animation;
}

// Widened to 64 bits before the multiplication: 65535 x 65535 is 4294836225, which a 32-bit int
// cannot hold.
std::int64_t AreaOf(const datfile::RgbaImage& image) { return std::int64_t{image.width} * image.height; }

// The rectangle (x, y, width, height) of `image`, which lies inside it.
datfile::RgbaImage Cut(const datfile::RgbaImage& image, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height) {
  datfile::RgbaImage cut{width, height, {}};
  // A width or height of 0 gives an empty buffer and copies nothing. FramesAsShown relies on this
  // when a frame to be restored lies wholly off the canvas.
  cut.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (std::int32_t row = 0; row < height; ++row) {
    // Byte offset of the row's first pixel, at 4 bytes a pixel. In an image 10 wide, with x 3, y 2
    // and row 1, it is (3 * 10 + 3) * 4 = 132.
    const auto from = (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(image.width) +
                       static_cast<std::size_t>(x)) * 4;
    std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(from), static_cast<std::size_t>(width) * 4,
                cut.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * width * 4));
  }
  return cut;
}

// The frame cut to its pixels of alpha above 0, its offsets moved with the
// cut; a frame with none stays whole.
void CropFrame(ImportedFrame& frame) {
  const datfile::RgbaImage& image = frame.rgba;
  // The bounds start inside out, so the first visible pixel sets all four, and right still at -1
  // afterwards means that none was found.
  std::int32_t left = image.width, top = image.height, right = -1, bottom = -1;
  for (std::int32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
    for (std::int32_t x = 0; x < image.width; ++x) {
      if (row[4 * x + 3] == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // Nothing to cut: either no pixel shows, where the bounds would give no valid rectangle, or the
  // visible pixels already reach all four edges.
  if (right < 0 || (left == 0 && top == 0 && right == image.width - 1 && bottom == image.height - 1)) return;
  // Visible pixels at (2,3) and (5,3) alone give a cut of 4 x 1 and add 2 and 3 to the offsets, so
  // the picture stays where it was. Cut builds a new image before the assignment replaces the one
  // that `image` refers to.
  frame.rgba = Cut(image, left, top, right - left + 1, bottom - top + 1);
  frame.offset_x += left;
  frame.offset_y += top;
}

// --- a folder of numbered pictures ---------------------------------------------

bool IsPictureName(const QString& name) {
  return name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ||
         name.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive) ||
         name.endsWith(QStringLiteral(".dds"), Qt::CaseInsensitive);
}

ImportedAnimation ReadFolder(const QString& folder) {
  const QDir dir(folder);
  // Takes the last run of digits in the base name: walk_2_010 gives 10, and run12b gives 12.
  static const QRegularExpression last_digits(QStringLiteral("(\\d+)\\D*$"));
  // Ordered by the number's value, not by the name's text, so that 2 comes before 10 without
  // leading zeros.
  std::map<qulonglong, QString> numbered;
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
    if (!IsPictureName(name)) continue;
    const QRegularExpressionMatch match = last_digits.match(QFileInfo(name).completeBaseName());
    // Stays false both for a name without digits and for a number too large for 64 bits, so the
    // two are refused alike.
    bool ok = false;
    const qulonglong number = match.hasMatch() ? match.captured(1).toULongLong(&ok) : 0;
    if (!ok) return Refused(dir.filePath(name), QStringLiteral("no number in its name to order the frames by"));
    // 1.png and 01.png collide, as do 1.png and 1.bmp, and nothing says which comes first. emplace
    // leaves the earlier entry in place, so at->second is the other name to report.
    if (const auto [at, inserted] = numbered.emplace(number, name); !inserted) {
      return Refused(folder, QStringLiteral("%1 and %2 have the same number").arg(at->second, name));
    }
  }
  if (numbered.empty()) return Refused(folder, QStringLiteral("no numbered PNG, BMP or DDS pictures in the folder"));
  // Counted before any picture is decoded, so an oversized folder is refused early.
  if (numbered.size() > static_cast<std::size_t>(datfile::kGameMaxImagesPerGroup)) {
    return Refused(folder, QStringLiteral("%1 pictures: a group of the game holds at most %2 images")
                               .arg(numbered.size())
                               .arg(datfile::kGameMaxImagesPerGroup));
  }
  ImportedAnimation animation;
  animation.kind = QStringLiteral("folder");
  // The numbers in the names give just the order. Files 5, 10 and 20 become images 0, 1 and 2,
  // gaps closed.
  std::uint16_t image = 0;
  for (const auto& [number, name] : numbered) {
    Picture picture = ReadPicture(dir.filePath(name));
    if (!picture.error.isEmpty()) return Refused(dir.filePath(name), picture.error);
    animation.frames.push_back({image++, 0, 0, PixelsOf(picture)});
  }
  return animation;
}

// --- a sprite sheet and its JSON -------------------------------------------------

// A whole number of JSON within [low, high], or nullopt.
std::optional<std::int64_t> WholeNumber(const QJsonValue& value, std::int64_t low, std::int64_t high) {
  // A key absent from the object arrives as an undefined value, which fails here just as a string
  // or a boolean does.
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  // The range is tested before the cast, since converting a double that does not fit the integer
  // type is undefined. 3.0 passes as 3, while 3.5 fails the floor test.
  if (number != std::floor(number) || number < static_cast<double>(low) || number > static_cast<double>(high)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(number);
}

ImportedAnimation ReadSheet(const QString& png, const QString& json_name) {
  QFile json_file(json_name);
  if (!json_file.open(QIODevice::ReadOnly)) return Refused(json_name, QStringLiteral("cannot open: ") + json_file.errorString());
  QJsonParseError parse_error;
  const QJsonDocument document = QJsonDocument::fromJson(json_file.readAll(), &parse_error);
  if (parse_error.error != QJsonParseError::NoError) return Refused(json_name, QStringLiteral("not JSON: ") + parse_error.errorString());
  // A missing "frames", or one that is not an array, comes out as an empty array, so the test
  // below covers these cases as well as an empty list.
  const QJsonArray list = document.object().value(QLatin1String("frames")).toArray();
  if (!document.isObject() || list.isEmpty()) {
    return Refused(json_name, QStringLiteral("no \"frames\": not the JSON of a sprite sheet"));
  }
  if (list.size() > datfile::kGameMaxImagesPerGroup) {
    return Refused(json_name, QStringLiteral("%1 frames: a group of the game holds at most %2 images")
                                  .arg(list.size())
                                  .arg(datfile::kGameMaxImagesPerGroup));
  }
  // The picture is decoded after the JSON has passed its first checks, as the frames' rectangles
  // need its size.
  Picture sheet = ReadPicture(png);
  if (!sheet.error.isEmpty()) return Refused(png, sheet.error);
  const datfile::RgbaImage& pixels = PixelsOf(sheet);

  ImportedAnimation animation;
  animation.kind = QStringLiteral("sprite sheet");
  for (qsizetype k = 0; k < list.size(); ++k) {
    // An entry that is not an object becomes an empty one, and is then refused for its missing
    // fields.
    const QJsonObject frame = list[k].toObject();
    const auto field = [&](const char* key, std::int64_t low, std::int64_t high) {
      return WholeNumber(frame.value(QLatin1String(key)), low, high);
    };
    const auto image = field("image", 0, 65535);
    // x may equal the sheet's width here. The rectangle test below still refuses it, because the
    // width is at least 1.
    const auto x = field("x", 0, pixels.width);
    const auto y = field("y", 0, pixels.height);
    const auto width = field("width", 1, datfile::kMaxDimension);
    const auto height = field("height", 1, datfile::kMaxDimension);
    // The whole 32-bit range is allowed, negative offsets included, so the narrowing casts further
    // down keep the value.
    const auto offset_x = field("offset_x", INT32_MIN, INT32_MAX);
    const auto offset_y = field("offset_y", INT32_MIN, INT32_MAX);
    if (!image || !x || !y || !width || !height || !offset_x || !offset_y) {
      return Refused(json_name, QStringLiteral("frame %1: needs whole numbers image, x, y, width, height, "
                                               "offset_x and offset_y")
                                    .arg(k + 1));
    }
    // The sums are 64-bit and cannot wrap. On a sheet 256 wide, x 200 with width 56 just fits, and
    // width 57 is refused. Cut depends on this, as it does no bounds check of its own.
    if (*x + *width > pixels.width || *y + *height > pixels.height) {
      return Refused(json_name, QStringLiteral("frame %1: its rectangle %2,%3 %4 x %5 is not inside the "
                                               "sheet of %6 x %7")
                                    .arg(k + 1)
                                    .arg(*x)
                                    .arg(*y)
                                    .arg(*width)
                                    .arg(*height)
                                    .arg(pixels.width)
                                    .arg(pixels.height));
    }
    // The image number is the JSON's own, so gaps survive. Two entries with the same number pass
    // here and are refused later by CheckFrames.
    animation.frames.push_back({static_cast<std::uint16_t>(*image), static_cast<std::int32_t>(*offset_x),
                                static_cast<std::int32_t>(*offset_y),
                                Cut(pixels, static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y),
                                    static_cast<std::int32_t>(*width), static_cast<std::int32_t>(*height))});
  }
  // Records go into the file in image order, whatever the JSON's order.
  std::stable_sort(animation.frames.begin(), animation.frames.end(),
                   [](const ImportedFrame& a, const ImportedFrame& b) { return a.image < b.image; });
  return animation;
}

// --- APNG and GIF ----------------------------------------------------------------

// The reader's caps: one frame past what a group holds, so that the count
// is refused as such.
constexpr int kFramesRead = datfile::kGameMaxImagesPerGroup + 1;

// Gives either the bytes or nullopt with `error` set. The callers test the optional and use the
// error just in that case.
std::optional<std::vector<std::uint8_t>> ReadBytes(const QString& path, QString& error) {
  auto read = datfile::ReadWholeFile(ToFsPath(path));
  if (read.ok()) return std::move(read.value);
  // A file that could not be opened gets a description made from its path, because the bare status
  // does not tell why.
  error = read.status == datfile::DatStatus::OpenFailed ? DescribeOpenFailure(path)
          : read.status == datfile::DatStatus::ImageTooLarge ? QStringLiteral("too large")
                                                               : Text(datfile::DatStatusText(read.status));
  return std::nullopt;
}

QString TooManyFrames() {
  // One arg call fills both places, since Qt replaces every occurrence of the lowest-numbered
  // marker.
  return QStringLiteral("more than %1 frames: a group of the game holds at most %1 images")
      .arg(datfile::kGameMaxImagesPerGroup);
}

ImportedAnimation ReadGifFile(const QString& path) {
  QString error;
  const std::optional<std::vector<std::uint8_t>> bytes = ReadBytes(path, error);
  if (!bytes) return Refused(path, error);
  datfile::GifLimits limits;
  limits.max_frames = kFramesRead;
  auto gif = datfile::ReadGif(*bytes, limits);
  // A damaged file is refused whole, whatever could be read of it.
  if (!gif.ok()) {
    return Refused(path, gif.status == datfile::GifStatus::TooManyFrames
                             ? TooManyFrames()
                             : QStringLiteral("not a GIF that can be read: ") + Text(datfile::GifStatusText(gif.status)));
  }
  if (gif.value.frames.empty()) return Refused(path, QStringLiteral("the GIF has no frames"));
  std::vector<CanvasFrame> frames;
  for (datfile::GifFrame& frame : gif.value.frames) {
    // GIF pixels are drawn or not: nothing under the transparent index
    // changes, which drawing over does.
    const CanvasFrame::Dispose dispose = frame.disposal == datfile::GifDisposal::Background ? CanvasFrame::Dispose::Clear
                                         : frame.disposal == datfile::GifDisposal::Previous
                                             ? CanvasFrame::Dispose::Restore
                                             : CanvasFrame::Dispose::Keep;
    // The image is moved out of the decoded GIF, which is used afterwards for nothing but its
    // canvas size.
    frames.push_back({frame.x, frame.y, std::move(frame.image), CanvasFrame::Blend::Over, dispose});
  }
  ImportedAnimation animation;
  animation.kind = QStringLiteral("GIF");
  animation.frames = FramesAsShown(gif.value.width, gif.value.height, frames);
  return animation;
}

// An APNG, or a plain PNG as its one frame.
ImportedAnimation ReadApngFile(const QString& path) {
  QString error;
  const std::optional<std::vector<std::uint8_t>> bytes = ReadBytes(path, error);
  if (!bytes) return Refused(path, error);
  datfile::ApngLimits limits;
  limits.max_frames = kFramesRead;
  auto apng = datfile::ReadApng(*bytes, limits);
  if (!apng.ok()) {
    return Refused(path, apng.status == datfile::ApngStatus::TooManyFrames
                             ? TooManyFrames()
                             : QStringLiteral("not a PNG or APNG that can be read: ") +
                                   Text(datfile::ApngStatusText(apng.status)));
  }
  if (apng.value.frames.empty()) return Refused(path, QStringLiteral("the APNG has no frames"));
  std::vector<CanvasFrame> frames;
  for (datfile::ApngFrame& frame : apng.value.frames) {
    // Any disposal other than Background or Previous leaves the frame's pixels standing for the
    // next one.
    const CanvasFrame::Dispose dispose = frame.dispose == datfile::ApngDispose::Background ? CanvasFrame::Dispose::Clear
                                         : frame.dispose == datfile::ApngDispose::Previous ? CanvasFrame::Dispose::Restore
                                                                                           : CanvasFrame::Dispose::Keep;
    // Replace writes transparent pixels too, so such a frame can erase what is under it, while
    // Over leaves the canvas as it is there.
    frames.push_back({frame.x, frame.y, std::move(frame.image),
                      frame.blend == datfile::ApngBlend::Over ? CanvasFrame::Blend::Over : CanvasFrame::Blend::Replace,
                      dispose});
  }
  ImportedAnimation animation;
  animation.kind = QStringLiteral("APNG");
  animation.frames = FramesAsShown(apng.value.width, apng.value.height, frames);
  return animation;
}

}  // namespace

// Plays the frames on one canvas and takes a picture after each draw, before that frame's
// disposal. The result has one entry per input frame, in the same order.
std::vector<ImportedFrame> FramesAsShown(std::int32_t width, std::int32_t height,
                                         const std::vector<CanvasFrame>& frames) {
  datfile::RgbaImage canvas{width, height, {}};
  canvas.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  std::vector<ImportedFrame> shown;
  shown.reserve(frames.size());
  for (const CanvasFrame& frame : frames) {
    // The frame's region, cut to the canvas.
    const std::int32_t left = std::clamp(frame.x, 0, width);
    const std::int32_t top = std::clamp(frame.y, 0, height);
    // The sum is 64-bit so that a large x cannot overflow, and left as the lower bound keeps the
    // region's width from going negative. On a canvas 100 wide, x -10 with width 30 gives 0 to 20,
    // and x 120 gives the empty region 100 to 100.
    const std::int32_t right = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{frame.x} + frame.rgba.width, left, width));
    const std::int32_t bottom = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{frame.y} + frame.rgba.height, top, height));
    // Saved before the draw overwrites it, and just for frames that will need it back.
    const datfile::RgbaImage before =
        frame.dispose == CanvasFrame::Dispose::Restore ? Cut(canvas, left, top, right - left, bottom - top)
                                                       : datfile::RgbaImage{};
    for (std::int32_t y = top; y < bottom; ++y) {
      for (std::int32_t x = left; x < right; ++x) {
        // Canvas coordinates turned back into the frame's own. With x at -10, canvas column 0
        // reads the frame's column 10. The clamped region keeps both differences from being
        // negative.
        const std::uint8_t* s = frame.rgba.pixels.data() +
                                (static_cast<std::size_t>(y - frame.y) * frame.rgba.width + (x - frame.x)) * 4;
        std::uint8_t* d = canvas.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        // These cases need no mixing: the source replaces outright, is opaque, or falls on an
        // empty pixel. Under Over, a wholly transparent source still leaves the canvas alone.
        if (frame.blend == CanvasFrame::Blend::Replace || s[3] == 255 || d[3] == 0) {
          if (frame.blend == CanvasFrame::Blend::Replace || s[3] != 0) std::copy_n(s, 4, d);
          continue;
        }
        // With this, both alphas are above 0 from here on, so `out` cannot be 0 when it divides.
        if (s[3] == 0) continue;
        // Straight alpha over straight alpha, in 255ths squared.
        const std::uint32_t sa = s[3], da = d[3];
        // The resulting alpha times 255. Alpha 128 over 128 gives 128 * 255 + 128 * 127 = 48896,
        // which the last step rounds to 192.
        const std::uint32_t out = sa * 255 + da * (255 - sa);
        for (int c = 0; c < 3; ++c) {
          // Each colour is weighted by its share of the resulting alpha, and out / 2 rounds to
          // nearest. 200 at alpha 128 over an opaque 100 gives 9799012 / 65025, so 150. The
          // numerator stays below 2^24, well within 32 bits.
          d[c] = static_cast<std::uint8_t>((s[c] * sa * 255 + d[c] * da * (255 - sa) + out / 2) / out);
        }
        d[3] = static_cast<std::uint8_t>((out + 127) / 255);
      }
    }
    // What shows: the region, unless something of earlier frames shows
    // around it; then the whole canvas.
    bool outside = false;
    for (std::int32_t y = 0; y < height && !outside; ++y) {
      const std::uint8_t* row = canvas.pixels.data() + static_cast<std::size_t>(y) * width * 4;
      for (std::int32_t x = 0; x < width; ++x) {
        // A 20 x 20 patch over a kept 100 x 100 picture finds visible pixels around it. Cutting to
        // the patch would lose them, so the whole canvas becomes the frame.
        if (row[4 * x + 3] != 0 && (x < left || x >= right || y < top || y >= bottom)) {
          outside = true;
          break;
        }
      }
    }
    const auto image = static_cast<std::uint16_t>(shown.size());
    // A frame wholly off the canvas also takes the whole canvas: it keeps its place in the
    // sequence, and no frame of zero size arises for CheckFrames to refuse.
    if (outside || right <= left || bottom <= top) {
      shown.push_back({image, 0, 0, canvas});
    } else {
      // The region's corner on the canvas becomes the offset, so frames cut to different regions
      // still line up with each other.
      shown.push_back({image, left, top, Cut(canvas, left, top, right - left, bottom - top)});
    }
    // Disposal comes after the picture was taken, so it affects the frames that follow and not
    // this one. Keep needs no step.
    if (frame.dispose == CanvasFrame::Dispose::Clear) {
      for (std::int32_t y = top; y < bottom; ++y) {
        std::fill_n(canvas.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * width + left) * 4,
                    static_cast<std::size_t>(right - left) * 4, std::uint8_t{0});
      }
    } else if (frame.dispose == CanvasFrame::Dispose::Restore) {
      // `before` was cut at this same corner, so it goes back exactly where the draw took place.
      PlaceFrame(before, left, top, canvas);
    }
  }
  return shown;
}

ImportedAnimation ReadAnimation(const QString& in, bool crop) {
  ImportedAnimation animation;
  const QFileInfo info(in);
  // Tested before the extensions, so a folder whose name ends in .png is still read as a folder.
  if (info.isDir()) {
    animation = ReadFolder(in);
  } else if (in.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)) {
    const qsizetype dot = in.lastIndexOf(u'.');
    // The picture is looked for beside the JSON under the same name: walk.json leads to walk.png.
    animation = ReadSheet(in.left(dot) + QStringLiteral(".png"), in);
  } else if (in.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
    // A still PNG with a JSON of its name beside it is a sheet; an APNG of
    // several frames is one whatever lies beside it (an export to the name
    // of an earlier sheet leaves that sheet's JSON).
    animation = ReadApngFile(in);
    // A refused read has no frames and so counts as at most one. With a JSON beside it, the file
    // goes to ReadSheet, whose result or error then replaces the first.
    if (animation.frames.size() <= 1 && QFileInfo::exists(SheetJsonName(in))) animation = ReadSheet(in, SheetJsonName(in));
  } else if (in.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive)) {
    animation = ReadGifFile(in);
  } else if (!info.exists()) {
    // Reached for other extensions alone. A missing .png, .gif or .json is reported by its own
    // reader.
    return Refused(in, DescribeOpenFailure(in));
  } else {
    return Refused(in, QStringLiteral("not an APNG (.png), a GIF (.gif), a sprite sheet (.json beside its "
                                      ".png) or a folder of numbered pictures"));
  }
  if (!animation.ok()) return animation;
  if (crop) {
    // Cropping precedes the check, so the limits apply to the sizes that will be stored. It cannot
    // empty a frame, as a fully transparent one stays whole.
    for (ImportedFrame& frame : animation.frames) CropFrame(frame);
  }
  if (QString error = CheckFrames(animation.frames); !error.isEmpty()) return Refused(in, error);
  return animation;
}

// Returns the first problem found, or an empty string when the frames can become one group.
// Messages count frames from 1, but give image numbers as stored.
QString CheckFrames(const std::vector<ImportedFrame>& frames) {
  if (frames.empty()) return QStringLiteral("no frames");
  if (frames.size() > static_cast<std::size_t>(datfile::kGameMaxImagesPerGroup)) {
    return QStringLiteral("%1 frames: a group of the game holds at most %2 images")
        .arg(frames.size())
        .arg(datfile::kGameMaxImagesPerGroup);
  }
  std::set<std::uint16_t> images;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const datfile::RgbaImage& rgba = frames[k].rgba;
    // A record's head holds its size also in 16 bits (offsets 2 and 4).
    if (rgba.width < 1 || rgba.height < 1 || rgba.width > datfile::kMaxDimension ||
        rgba.height > datfile::kMaxDimension || AreaOf(rgba) > datfile::kMaxPixels) {
      return QStringLiteral("frame %1 is %2 x %3: a record holds 1 to %4 pixels a side")
          .arg(k + 1)
          .arg(rgba.width)
          .arg(rgba.height)
          .arg(datfile::kMaxDimension);
    }
    // insert reports false for a number already in the set. An image number may occur once in the
    // group, wherever in the list the two frames stand.
    if (!images.insert(frames[k].image).second) {
      return QStringLiteral("frame %1: image %2 is there twice").arg(k + 1).arg(frames[k].image);
    }
  }
  return {};
}

ImportedRecords RecordsOfFrames(const std::vector<ImportedFrame>& frames, std::uint16_t group,
                                datfile::ImageEncoding encoding, const BlockSettings& blocks,
                                datfile::ThreadPool& pool) {
  ImportedRecords result;
  // Sized before the tasks start, and each task writes its own slot, so no lock is needed and the
  // order does not depend on which thread finishes first.
  std::vector<NewRecord> made(frames.size());
  // One frame per task; a block encoder's own split runs on the task's
  // thread then (ForEach inside ForEach).
  pool.ForEach(frames.size(), [&](std::size_t k) {
    const ImportedFrame& frame = frames[k];
    made[k] = EncodeRecord(frame.rgba, encoding, group, frame.image, frame.offset_x, frame.offset_y, blocks, pool);
  });
  for (std::size_t k = 0; k < made.size(); ++k) {
    // Errors are looked at after the pool is done and in frame order, so of several failures the
    // earliest frame's is reported.
    if (!made[k].error.isEmpty()) {
      result.error = QStringLiteral("frame %1: %2").arg(k + 1).arg(made[k].error);
      // All or nothing: records of the frames before the failing one are dropped, so that a caller
      // cannot insert half an animation.
      result.records.clear();
      return result;
    }
    result.records.push_back(std::move(made[k].bytes));
  }
  // The first frame's report stands for the whole set; those of the other frames are not kept.
  if (!made.empty()) result.report = made.front().report;
  return result;
}

void ReplaceGroup(datfile::DatEditPlan& plan, std::uint16_t group, std::vector<std::vector<std::uint8_t>> records) {
  std::optional<std::size_t> first;
  // Walks from the end so that a removal cannot shift indices still to be visited. The last index
  // stored in `first` is thus the group's lowest: records at 4, 5 and 6 go in the order 6, 5, 4
  // and leave 4.
  for (std::size_t k = plan.records().size(); k-- > 0;) {
    if (plan.records()[k].GroupId != group) continue;
    plan.Remove(k);
    first = k;
  }
  // The new records start where the group's first one stood. A group not yet in the plan goes
  // where the plan would put its image 0. With no records given, the group is simply removed.
  std::size_t at = first.value_or(plan.InsertionIndex(group, 0));
  for (std::vector<std::uint8_t>& bytes : records) {
    // Group and image numbers come from the record's own head, not from `group`, so the records
    // must have been encoded for that same group. Each must hold at least a full head, as first
    // does not check the length. The head is parsed before the bytes are moved away.
    const datfile::DatFullRecordHead head = datfile::ParseFullRecordHead(std::span(bytes).first<datfile::kRecordHeadSize>());
    plan.Insert(at++, head.GroupId, head.ImageId, std::move(bytes));
  }
}

}  // namespace velmora
