#include "datfile/decode.h"

#include <algorithm>
#include <array>

#include "datfile/run_length.h"
#include "index_painter.h"

namespace datfile {
namespace {

// The one size check of the 8-bit decoders: a fresh bitmap filled with
// colour 0, or ImageTooLarge before anything is allocated.
Result<Bitmap> CreateBitmap(std::int32_t width, std::int32_t height, const tPAL& palette) {
  Result<Bitmap> result;
  result.status = CheckImageSize(width, height);
  if (result.ok()) result.value = Bitmap(width, height, palette);
  return result;
}

// Runs are clipped to the bitmap here and painted in batches, so that the
// painting loop keeps its map in registers from one run to the next.
class RunBatch {
 public:
  explicit RunBatch(const IndexMap& map) : map_(map) {}
  ~RunBatch() { Flush(); }
  RunBatch(const RunBatch&) = delete;
  RunBatch& operator=(const RunBatch&) = delete;

  void Add(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count, std::uint32_t stride) {
    runs_[size_++] = {src, dst, count, stride};
    if (size_ == runs_.size()) Flush();
  }
  void Flush() {
    PaintRuns(runs_.data(), size_, map_);
    size_ = 0;
  }

 private:
  const IndexMap& map_;
  std::array<MappedRun, 256> runs_;
  std::size_t size_ = 0;
};

Result<Bitmap> DecodeRunLength(std::int32_t width, std::int32_t height, const tPAL& palette,
                               const tPIX& pixels, bool format23) {
  Result<Bitmap> result = CreateBitmap(width, height, palette);
  if (!result.ok() || !result.value.has_pixels()) return result;
  Bitmap& bitmap = result.value;
  const IndexPainter painter(bitmap.colour_table().data(), bitmap.palette_size());
  std::uint8_t* const out = bitmap.mutable_pixels();
  RunBatch batch(painter.palette_map());
  const auto add_run = [&batch, out, width, height](const PixelRun& run) {
    // Rows and runs are clipped here, once per run; x and y are never negative.
    if (run.y >= height || run.x >= width || run.count == 0) return;
    const auto end = std::min<std::int64_t>(width, run.x + static_cast<std::int64_t>(run.count));
    // A two-byte pixel is (alpha, index): its index is the second byte.
    batch.Add(run.bytes + (run.two_byte ? 1 : 0), out + run.y * width + run.x,
              static_cast<std::uint32_t>(end - run.x), run.two_byte ? 2 : 1);
  };
  // A walk of its own per format (two painter types make two copies of the
  // walk, each with its format constant), so that neither loop tests which
  // format it reads.
  if (format23) {
    WalkRunLengthRuns(pixels, true, [add_run](const PixelRun& run) { add_run(run); });
  } else {
    WalkRunLengthRuns(pixels, false, add_run);
  }
  return result;
}

}  // namespace

Result<Bitmap> DecodeFormat7(std::int32_t width, std::int32_t height, const tPAL& palette,
                             const tPIX& pixels) {
  return DecodeRunLength(width, height, palette, pixels, false);
}

Result<Bitmap> DecodeFormat23(std::int32_t width, std::int32_t height, const tPAL& palette,
                              const tPIX& pixels) {
  return DecodeRunLength(width, height, palette, pixels, true);
}

Result<Bitmap> DecodeFormat24(std::int32_t width, std::int32_t height, const tPAL& palette,
                              const tPIX& pixels, DisplayMode mode) {
  Result<Bitmap> result = CreateBitmap(width, height, palette);
  if (!result.ok() || !result.value.has_pixels()) return result;
  Bitmap& bitmap = result.value;
  // Two bytes per pixel, index then alpha, rows from the top: pixel p is byte
  // p of the bitmap. Short data paints the complete pixels present.
  const auto count = static_cast<std::size_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(pixels.size() / 2), std::int64_t{width} * height));
  if (count == 0) return result;
  IndexPainter painter(bitmap.colour_table().data(), bitmap.palette_size());
  std::uint8_t* const out = bitmap.mutable_pixels();
  if (mode == DisplayMode::Both) {
    painter.PaintBoth(pixels.data(), count, out);
    return result;
  }
  // Mask paints every pixel by its alpha, whatever its index; Bitmap by the
  // index.
  const bool mask = mode == DisplayMode::Mask;
  const IndexMap map = mask ? painter.GreyMap() : painter.palette_map();
  const MappedRun run{pixels.data() + (mask ? 1 : 0), out, static_cast<std::uint32_t>(count), 2};
  PaintRuns(&run, 1, map);
  return result;
}

DisplayMode DisplayModeFromItemIndex(int item_index) {
  switch (item_index) {
    case 1: return DisplayMode::Mask;
    case 2: return DisplayMode::Both;
    default: return DisplayMode::Bitmap;
  }
}

Result<Bitmap> DecodeDatImage(const DatImage& image, DisplayMode mode) {
  switch (image.ImageFormat) {
    case kFormat7: return DecodeFormat7(image.width, image.height, image.palette, image.pixels);
    case kFormat23: return DecodeFormat23(image.width, image.height, image.palette, image.pixels);
    case kFormat24:
      return DecodeFormat24(image.width, image.height, image.palette, image.pixels, mode);
    default: {
      Result<Bitmap> result;
      result.status = DatStatus::NoDecoder;
      return result;
    }
  }
}

}  // namespace datfile
