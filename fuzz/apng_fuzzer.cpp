// The APNG reader: any input is read under small limits, as it is and with
// every chunk's CRC made right (a mutation seldom keeps a CRC right, and the
// reader stops at the first wrong one). An animation it accepts has every
// frame inside its canvas with all its pixels, within the limits, and comes
// back the same through the writer (when its first frame is the whole
// canvas, as the writer makes it).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <libdeflate.h>

#include "datfile/apng.h"
#include "fuzz_check.h"

namespace {

// The input with the CRC of each whole chunk after the signature recomputed.
std::vector<std::uint8_t> WithRightCrcs(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  for (std::size_t at = 8; at + 12 <= size;) {
    const std::size_t length = std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 |
                               std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (length > size - at - 12) break;
    const std::uint32_t crc = libdeflate_crc32(0, bytes.data() + at + 4, 4 + length);
    for (std::size_t k = 0; k < 4; ++k) bytes[at + 8 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    at += 12 + length;
  }
  return bytes;
}

bool SameFrame(const datfile::ApngFrame& a, const datfile::ApngFrame& b) {
  return a.x == b.x && a.y == b.y && a.image.width == b.image.width && a.image.height == b.image.height &&
         a.image.pixels == b.image.pixels && a.delay_numerator == b.delay_numerator &&
         a.delay_denominator == b.delay_denominator && a.dispose == b.dispose && a.blend == b.blend;
}

void ReadAndCheck(std::span<const std::uint8_t> bytes) {
  // A 1024 x 1024 canvas, 64 frames and 4 M pixels at most: a fuzzer's input
  // claims any size.
  const datfile::ApngLimits limits{std::int64_t{1} << 20, 64, std::int64_t{1} << 22};
  const auto read = datfile::ReadApng(bytes, limits);
  if (!read.ok()) {
    FUZZ_CHECK(!datfile::ApngStatusText(read.status).empty() && read.value.frames.empty());
    return;
  }
  const datfile::ApngAnimation& animation = read.value;
  FUZZ_CHECK(animation.width > 0 && animation.height > 0 && !animation.frames.empty() &&
             animation.frames.size() <= limits.max_frames);
  std::int64_t total = 0;
  for (const datfile::ApngFrame& frame : animation.frames) {
    const datfile::RgbaImage& image = frame.image;
    FUZZ_CHECK(frame.x >= 0 && frame.y >= 0 && image.width > 0 && image.height > 0 &&
               frame.x + image.width <= animation.width && frame.y + image.height <= animation.height);
    FUZZ_CHECK(image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    total += std::int64_t{image.width} * image.height;
  }
  FUZZ_CHECK(total <= limits.max_total_pixels);

  const datfile::ApngFrame& first = animation.frames.front();
  if (first.image.width != animation.width || first.image.height != animation.height) return;
  const auto written = datfile::EncodeApng(animation);
  FUZZ_CHECK(written.ok());
  const auto again = datfile::ReadApng(written.value, limits);
  FUZZ_CHECK(again.ok() && again.value.width == animation.width && again.value.height == animation.height &&
             again.value.loops == animation.loops && again.value.frames.size() == animation.frames.size());
  for (std::size_t k = 0; k < animation.frames.size(); ++k) {
    FUZZ_CHECK(SameFrame(again.value.frames[k], animation.frames[k]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadAndCheck(std::span(data, size));
  ReadAndCheck(WithRightCrcs(data, size));
  return 0;
}
