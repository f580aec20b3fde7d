// The GIF reader: any input is read under small limits. What it keeps, also
// on a failure, must be whole: frames inside the canvas, width x height
// pixels, alpha 0 or 255, nothing under alpha 0; and it must come back the
// same through the exact indexer and the writer: every frame's pixels,
// offset, delay and disposal, and the loop count (unless a frame has no
// pixels, which the writer refuses, or holds 257 colours: a frame whose data
// ends early keeps its rest transparent, and with all 256 opaque colours of
// a full table painted before that no GIF frame can hold it).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "datfile/gif.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A 1024 x 1024 canvas, 64 frames and 2 M pixels in all at most: a
  // fuzzer's input claims any size.
  const datfile::GifLimits limits{std::int64_t{1} << 20, 64, std::int64_t{1} << 21};
  const auto read = datfile::ReadGif(std::span(data, size), limits);
  FUZZ_CHECK(!datfile::GifStatusText(read.status).empty());
  const datfile::GifAnimation& animation = read.value;
  FUZZ_CHECK(!read.ok() || !animation.frames.empty());
  FUZZ_CHECK(animation.frames.size() <= 64);
  if (animation.frames.empty()) return 0;

  std::vector<datfile::GifIndexedFrame> indexed;
  bool writable = true;
  for (const datfile::GifFrame& frame : animation.frames) {
    const datfile::RgbaImage& image = frame.image;
    FUZZ_CHECK(frame.x >= 0 && frame.y >= 0 && image.width >= 0 && image.height >= 0);
    FUZZ_CHECK(frame.x + image.width <= animation.width && frame.y + image.height <= animation.height);
    FUZZ_CHECK(image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    for (std::size_t k = 0; k < image.pixels.size(); k += 4) {
      const std::uint8_t alpha = image.pixels[k + 3];
      FUZZ_CHECK(alpha == 255 || (alpha == 0 && image.pixels[k] == 0 && image.pixels[k + 1] == 0 && image.pixels[k + 2] == 0));
    }
    // One colour table of at most 256 colours, the transparent index one of
    // them: exact, unless the unpainted rest of a cut-short frame adds a
    // 257th.
    auto frame_indexed = datfile::IndexGifFrame(image);
    FUZZ_CHECK(frame_indexed.ok() || (!frame.complete && frame_indexed.status == datfile::GifStatus::TooManyColours));
    if (!frame_indexed.ok()) {
      writable = false;
      continue;
    }
    frame_indexed.value.x = frame.x;
    frame_indexed.value.y = frame.y;
    frame_indexed.value.delay = frame.delay;
    frame_indexed.value.disposal = frame.disposal;
    indexed.push_back(std::move(frame_indexed.value));
    writable = writable && image.width > 0 && image.height > 0;
  }
  if (!writable) return 0;
  const std::uint16_t loop_count = animation.loop_count.value_or(0);
  const auto written = datfile::EncodeGif(animation.width, animation.height, loop_count, indexed);
  FUZZ_CHECK(written.ok());
  const auto again = datfile::ReadGif(written.value, limits);
  FUZZ_CHECK(again.ok() && again.value.loop_count == loop_count && again.value.width == animation.width &&
             again.value.height == animation.height && again.value.frames.size() == animation.frames.size());
  for (std::size_t k = 0; k < animation.frames.size(); ++k) {
    const datfile::GifFrame& before = animation.frames[k];
    const datfile::GifFrame& after = again.value.frames[k];
    FUZZ_CHECK(after.complete && !after.interlaced && after.x == before.x && after.y == before.y &&
               after.delay == before.delay && after.disposal == before.disposal &&
               after.image.width == before.image.width && after.image.height == before.image.height &&
               after.image.pixels == before.image.pixels);
  }
  return 0;
}
