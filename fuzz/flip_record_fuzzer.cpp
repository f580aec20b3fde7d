// FlipRecord on a record as a walk cuts it: the input's first byte chooses
// the direction (bit 0: vertical), the rest is the record, head to last
// byte. What it makes must be a whole record with the old head but for its
// lengths; flipped exactly (7, 23, 24, 25, 25C, BC3 and BC5 by blocks) it
// must decode to the mirror of what the old record decoded to, and flipping
// it back must give the old record's bytes, or for 25C, 7 and 23, whose data
// is made anew, its pixels. Sizes stay small: the input's length bounds
// every picture but those of 7 and 23, whose few bytes of rows may claim a
// picture of millions of pixels; pictures past kMostPixels are left out, so
// that a run spends its time on the flips, not on clearing pictures.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "datfile/dat_archive.h"
#include "datfile/flip.h"
#include "datfile/rgba.h"
#include "fuzz_check.h"

namespace {

constexpr std::int64_t kMostPixels = std::int64_t{1} << 16;

// The decoders' view of a record whose palette fits its bytes.
bool ImageOf(std::span<const std::uint8_t> record, datfile::DatImage& image) {
  const datfile::DatFullRecordHead head = datfile::ParseFullRecordHead(record.first<datfile::kRecordHeadSize>());
  if (head.ColourCount < 0) return false;
  const std::int64_t colours = datfile::StoredColours(head.ImageFormat, head.ColourCount);
  const std::int64_t pixels_at = datfile::kRecordHeadSize + 3 * colours;
  if (pixels_at > static_cast<std::int64_t>(record.size())) return false;
  image = {head.ImageFormat, head.width, head.height, head.ColourCount, {}, {}};
  for (std::int64_t k = 0; k < colours; ++k) {
    const std::uint8_t* rgb = record.data() + datfile::kRecordHeadSize + 3 * k;
    image.palette.push_back(datfile::Colour{rgb[0]} | (datfile::Colour{rgb[1]} << 8) | (datfile::Colour{rgb[2]} << 16));
  }
  image.pixels.assign(record.begin() + static_cast<std::ptrdiff_t>(pixels_at), record.end());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto direction = (data[0] & 1) ? datfile::FlipDirection::Vertical : datfile::FlipDirection::Horizontal;
  const std::span<const std::uint8_t> record(data + 1, size - 1);
  if (record.size() >= static_cast<std::size_t>(datfile::kRecordHeadSize)) {
    const datfile::DatFullRecordHead head = datfile::ParseFullRecordHead(record.first<datfile::kRecordHeadSize>());
    if (std::int64_t{head.width} * std::int64_t{head.height} > kMostPixels) return 0;
  }
  static datfile::ThreadPool pool(1);
  const datfile::FlippedRecord flipped = datfile::FlipRecord(record, direction, datfile::EncodeQuality::Fast, pool);
  if (flipped.status != datfile::FlipStatus::Ok) {
    FUZZ_CHECK(flipped.bytes.empty());
    return 0;
  }
  FUZZ_CHECK(flipped.bytes.size() >= static_cast<std::size_t>(datfile::kRecordHeadSize));
  datfile::DatFullRecordHead old_head = datfile::ParseFullRecordHead(record.first<datfile::kRecordHeadSize>());
  const datfile::DatFullRecordHead new_head =
      datfile::ParseFullRecordHead(std::span<const std::uint8_t>(flipped.bytes).first<datfile::kRecordHeadSize>());
  old_head.PayloadLength = new_head.PayloadLength;
  if (old_head.PayloadLength2 == datfile::ParseFullRecordHead(record.first<datfile::kRecordHeadSize>()).PayloadLength) {
    old_head.PayloadLength2 = new_head.PayloadLength2;
  }
  if (old_head.PayloadLength3 == datfile::ParseFullRecordHead(record.first<datfile::kRecordHeadSize>()).PayloadLength) {
    old_head.PayloadLength3 = new_head.PayloadLength3;
  }
  FUZZ_CHECK(new_head == old_head);
  if (flipped.method == datfile::FlipMethod::Reencoded) return 0;

  datfile::DatImage before;
  datfile::DatImage after;
  FUZZ_CHECK(ImageOf(record, before) && ImageOf(flipped.bytes, after));
  const auto shown_before = datfile::DecodeRgba(before);
  const auto shown_after = datfile::DecodeRgba(after);
  FUZZ_CHECK(shown_before.ok() && shown_after.ok());
  const datfile::RgbaImage& a = shown_before.value;
  const datfile::RgbaImage& b = shown_after.value;
  FUZZ_CHECK(a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size());
  for (std::int32_t y = 0; y < a.height; ++y) {
    for (std::int32_t x = 0; x < a.width; ++x) {
      const std::int32_t from_x = direction == datfile::FlipDirection::Horizontal ? a.width - 1 - x : x;
      const std::int32_t from_y = direction == datfile::FlipDirection::Vertical ? a.height - 1 - y : y;
      for (std::size_t c = 0; c < 4; ++c) {
        FUZZ_CHECK(b.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) + static_cast<std::size_t>(x)) * 4 + c] ==
                   a.pixels[(static_cast<std::size_t>(from_y) * static_cast<std::size_t>(a.width) + static_cast<std::size_t>(from_x)) * 4 + c]);
      }
    }
  }
  // Back: a row of 7 or 23 flipped back needs no more operations than the
  // shortest rows of the old pixels, which the old record's were not under.
  const datfile::FlippedRecord back = datfile::FlipRecord(flipped.bytes, direction, datfile::EncodeQuality::Fast, pool);
  FUZZ_CHECK(back.status == datfile::FlipStatus::Ok);
  const datfile::ImageEncoding encoding = datfile::EncodingOf(before);
  if (encoding != datfile::ImageEncoding::Lzma32 && encoding != datfile::ImageEncoding::Format7 &&
      encoding != datfile::ImageEncoding::Format23) {
    FUZZ_CHECK(std::vector<std::uint8_t>(record.begin(), record.end()) == back.bytes);
    return 0;
  }
  datfile::DatImage again;
  FUZZ_CHECK(ImageOf(back.bytes, again));
  const auto shown_again = datfile::DecodeRgba(again);
  FUZZ_CHECK(shown_again.ok() && shown_again.value.pixels == a.pixels);
  return 0;
}
