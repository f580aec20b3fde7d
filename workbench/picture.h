// From the library's pictures to what the window shows and saves.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "datfile/bitmap.h"
#include "workbench/host_path.h"
#include "datfile/rgba.h"
#include "datfile/thread_pool.h"

namespace velmora {

// An 8-bit indexed copy of the bitmap with its 256-entry colour table; a null
// image for a bitmap without pixel storage (or one too large to allocate).
QImage ToIndexedImage(const datfile::Bitmap& bitmap);

// The light checkerboard under a 32-bit picture, so that its transparency
// shows: squares of kCheckerSize pixels, the top-left one kCheckerLight.
inline constexpr int kCheckerSize = 8;
inline constexpr QRgb kCheckerLight = 0xFFFFFFFFu;
inline constexpr QRgb kCheckerDark = 0xFFD6D6D6u;
inline QRgb CheckerAt(int x, int y) {
  return ((x / kCheckerSize + y / kCheckerSize) % 2) == 0 ? kCheckerLight : kCheckerDark;
}

// What a 32-bit picture is shown over; B cycles through them in this order.
enum class Background { Checkerboard, Black, White, Grey };
inline constexpr int kBackgroundCount = 4;
inline constexpr QRgb kBackgroundGrey = 0xFF808080u;
Background NextBackground(Background background);

// The picture composited over `background` (straight alpha, rounded to
// nearest): an opaque RGB32 image, or a null image for a picture without
// pixels (or one too large to allocate). With a pool, a picture of
// kParallelPixels or more is made in bands of rows across its threads: the
// composite is bound by memory, which the cores share better than one of
// them alone. The bytes are the same for any thread count.
inline constexpr std::int64_t kParallelPixels = std::int64_t{1} << 20;
QImage OverBackground(const datfile::RgbaImage& picture, Background background,
                      datfile::ThreadPool* pool = nullptr);
inline QImage OverCheckerboard(const datfile::RgbaImage& picture) {
  return OverBackground(picture, Background::Checkerboard);
}

}  // namespace velmora
