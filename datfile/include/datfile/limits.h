// The size limits of every decoder, checked before anything is allocated for
// a picture. A caller that wants less (a fuzz target, a thumbnailer) passes
// its own DecodeLimits.
#pragma once

#include <cstdint>

#include "datfile/status.h"

namespace datfile {

// The largest side and area a decoder accepts; larger records fail with
// ImageTooLarge.
inline constexpr std::int32_t kMaxDimension = 32767;
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

struct DecodeLimits {
  std::int64_t max_pixels = kMaxPixels;
};

// ImageTooLarge when a side exceeds kMaxDimension or the area max_pixels; Ok
// otherwise, including sides of 0 or less (no pixels: each decoder says what
// that gives).
inline DatStatus CheckImageSize(std::int32_t width, std::int32_t height,
                                const DecodeLimits& limits = {}) {
  if (width > kMaxDimension || height > kMaxDimension ||
      (width > 0 && height > 0 && std::int64_t{width} * height > limits.max_pixels)) {
    return DatStatus::ImageTooLarge;
  }
  return DatStatus::Ok;
}

}  // namespace datfile
