#include "datfile/run_length_encode.h"

#include <algorithm>

#include "datfile/run_length.h"

namespace datfile {
namespace {

// The three forms a pixel takes; which one is fixed by the pixel alone.
enum Form : unsigned { kSkip, kOneByte, kTwoByte };

struct FormatBytes {
  unsigned first_skip;   // control byte of a skip of 0
  unsigned longest[3];   // pixels one operation holds, by form
};
constexpr FormatBytes kFormat7Bytes{0x80, {0x7F, 0x7F, 0}};
constexpr FormatBytes kFormat23Bytes{0xC0, {0x3F, 0x7F, 0x3F}};

Form FormOf(const PaintedPixel& pixel, bool format23) {
  if (!pixel.painted) return kSkip;
  return format23 && pixel.alpha != 255 ? kTwoByte : kOneByte;
}

// Calls operation(form, x, count) for each operation of the row, in order:
// runs of one form as long as bytes allows, none after the last painted
// pixel.
template <typename Operation>
void ForEachOperation(const PaintedPixel* row, std::size_t width, bool format23,
                      const FormatBytes& bytes, Operation&& operation) {
  std::size_t end = width;
  while (end > 0 && !row[end - 1].painted) --end;
  for (std::size_t x = 0; x < end;) {
    const Form form = FormOf(row[x], format23);
    const std::size_t limit = std::min<std::size_t>(end - x, bytes.longest[form]);
    std::size_t count = 1;
    while (count < limit && FormOf(row[x + count], format23) == form) ++count;
    operation(form, x, count);
    x += count;
  }
}

DatStatus CheckPicture(std::uint16_t format, const PaintedPicture& picture,
                       std::size_t colour_count) {
  if (format != kFormat7 && format != kFormat23) return DatStatus::NoEncoder;
  if (colour_count > kMaxRunLengthColours) return DatStatus::TooManyColours;
  if (picture.width <= 0 || picture.height <= 0) return DatStatus::NoPixels;
  if (const DatStatus size = CheckImageSize(picture.width, picture.height); size != DatStatus::Ok) {
    return size;
  }
  if (picture.pixels.size() !=
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height)) {
    return DatStatus::PixelCountMismatch;
  }
  for (const PaintedPixel& pixel : picture.pixels) {
    if (!pixel.painted) continue;
    if (pixel.index >= colour_count) return DatStatus::IndexPastPalette;
    if (format == kFormat7 && pixel.alpha != 255) return DatStatus::AlphaInFormat7;
  }
  return DatStatus::Ok;
}

}  // namespace

Result<tPIX> EncodeRunLength(std::uint16_t format, const PaintedPicture& picture,
                             std::size_t colour_count) {
  Result<tPIX> result;
  result.status = CheckPicture(format, picture, colour_count);
  if (!result.ok()) return result;
  const bool format23 = format == kFormat23;
  const FormatBytes& bytes = format23 ? kFormat23Bytes : kFormat7Bytes;
  const auto width = static_cast<std::size_t>(picture.width);
  const auto height = static_cast<std::size_t>(picture.height);

  // Sized first (and every row's count checked), so that the data is
  // allocated once and a picture that cannot be written allocates nothing.
  std::size_t size = 0;
  for (std::size_t y = 0; y < height; ++y) {
    std::size_t operations = 0;
    ForEachOperation(picture.pixels.data() + y * width, width, format23, bytes,
                     [&](Form form, std::size_t, std::size_t count) {
                       ++operations;
                       size += 1 + (form == kSkip ? 0 : form == kOneByte ? count : 2 * count);
                     });
    if (operations > kMaxRowOperations) {
      result.status = DatStatus::TooManyRowOperations;
      return result;
    }
    size += 1;
  }

  // Row: the operation count, then per operation its control byte and, for
  // a run, its pixels: an index each (one-byte), or alpha then index
  // (two-byte, format 23).
  result.value.resize(size);
  std::uint8_t* out = result.value.data();
  for (std::size_t y = 0; y < height; ++y) {
    const PaintedPixel* row = picture.pixels.data() + y * width;
    std::uint8_t* const count_byte = out++;
    unsigned operations = 0;
    ForEachOperation(row, width, format23, bytes, [&](Form form, std::size_t x, std::size_t count) {
      ++operations;
      const auto n = static_cast<unsigned>(count);
      if (form == kSkip) {
        *out++ = static_cast<std::uint8_t>(bytes.first_skip + n);
        return;
      }
      *out++ = static_cast<std::uint8_t>(form == kTwoByte ? 0x80 + n : n);
      for (std::size_t k = x; k < x + count; ++k) {
        if (form == kTwoByte) *out++ = row[k].alpha;
        *out++ = row[k].index;
      }
    });
    *count_byte = static_cast<std::uint8_t>(operations);
  }
  return result;
}

Result<PaintedPicture> PaintedPictureOf(const DatImage& image, const DecodeLimits& limits) {
  Result<PaintedPicture> result;
  if (image.ImageFormat != kFormat7 && image.ImageFormat != kFormat23) {
    result.status = DatStatus::NoDecoder;
    return result;
  }
  if (image.width <= 0 || image.height <= 0) {
    result.status = DatStatus::NoPixels;
    return result;
  }
  result.status = CheckImageSize(image.width, image.height, limits);
  if (!result.ok()) return result;
  PaintedPicture& picture = result.value;
  picture.width = image.width;
  picture.height = image.height;
  const std::int64_t width = image.width;
  const std::int64_t height = image.height;
  picture.pixels.resize(static_cast<std::size_t>(width * height));
  const std::size_t colours = image.palette.size();
  WalkRunLengthRuns(image.pixels, image.ImageFormat == kFormat23, [&](const PixelRun& run) {
    if (run.y >= height || run.x >= width) return;
    const auto end = std::min<std::int64_t>(width, run.x + static_cast<std::int64_t>(run.count));
    PaintedPixel* dst = picture.pixels.data() + run.y * width + run.x;
    const std::uint8_t* pixel = run.bytes;
    for (std::int64_t x = run.x; x < end; ++x, ++dst, pixel += run.two_byte ? 2 : 1) {
      // A two-byte pixel is (alpha, index).
      const std::uint8_t index = run.two_byte ? pixel[1] : pixel[0];
      if (index < colours) *dst = {index, run.two_byte ? pixel[0] : std::uint8_t{255}, true};
    }
  });
  return result;
}

}  // namespace datfile
