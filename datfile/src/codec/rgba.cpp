#include "datfile/rgba.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "codec/kernels/avx512_warnings.h"
#include "datfile/block_decode.h"
#include "datfile/lzma_pixels.h"
#include "datfile/run_length.h"
#include "datfile/thread_pool.h"
#include "codec/block_picture.h"
#include "codec/kernels/kernel_targets.h"

#ifdef DATFILE_X86_KERNELS
#include <immintrin.h>
#endif

namespace datfile {
namespace {

std::size_t PixelCount(std::int32_t width, std::int32_t height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Pictures of at least this many pixels are split across the pool's threads
// in bands of kBandRows pixel rows (a multiple of a tile's 4): below it the
// threads cost more than they save. The bands do not depend on the thread
// count, and each writes only its own rows, so the bytes are the same for any.
constexpr std::size_t kSplitPixels = std::size_t{1} << 20;
constexpr std::size_t kBandRows = 64;

// Runs band(first_row, end_row) over the picture's rows: on the pool's
// threads for a large picture, else on the caller in one call.
void ForEachBand(const RgbaImage& out, ThreadPool* pool,
                 const std::function<void(std::size_t, std::size_t)>& band) {
  const auto height = static_cast<std::size_t>(out.height);
  if (pool == nullptr || pool->threads() == 1 || PixelCount(out.width, out.height) < kSplitPixels) {
    band(0, height);
    return;
  }
  pool->ForEach((height + kBandRows - 1) / kBandRows, [&](std::size_t k) {
    band(k * kBandRows, std::min(height, (k + 1) * kBandRows));
  });
}

// Paints one pixel with palette colour `index`; an index without a palette
// entry leaves the pixel unpainted, as the 8-bit decoders do.
inline void PaintIndex(std::uint8_t* rgba, const tPAL& palette, std::uint8_t index,
                       std::uint8_t alpha) {
  if (index >= palette.size()) return;
  const Colour colour = palette[index];
  rgba[0] = static_cast<std::uint8_t>(colour);
  rgba[1] = static_cast<std::uint8_t>(colour >> 8);
  rgba[2] = static_cast<std::uint8_t>(colour >> 16);
  rgba[3] = alpha;
}

DatStatus DecodeRunLength(const DatImage& image, RgbaImage& out, ThreadPool*) {
  out.pixels.assign(PixelCount(out.width, out.height) * 4, 0);
  const std::int64_t width = out.width;
  const std::int64_t height = out.height;
  WalkRunLengthRuns(image.pixels, image.ImageFormat == kFormat23, [&](const PixelRun& run) {
    if (run.y >= height || run.x >= width) return;
    const auto end = std::min<std::int64_t>(width, run.x + static_cast<std::int64_t>(run.count));
    std::uint8_t* rgba = out.pixels.data() + (run.y * width + run.x) * 4;
    const std::uint8_t* pixel = run.bytes;
    for (std::int64_t x = run.x; x < end; ++x, rgba += 4) {
      if (run.two_byte) {
        PaintIndex(rgba, image.palette, pixel[1], pixel[0]);
        pixel += 2;
      } else {
        PaintIndex(rgba, image.palette, pixel[0], 255);
        pixel += 1;
      }
    }
  });
  return DatStatus::Ok;
}

// Short data paints the complete pixels present and leaves the rest
// transparent, as the 8-bit decoder leaves them at colour 0.
DatStatus DecodeFormat24(const DatImage& image, RgbaImage& out, ThreadPool*) {
  out.pixels.assign(PixelCount(out.width, out.height) * 4, 0);
  const std::size_t count = std::min(out.pixels.size() / 4, image.pixels.size() / 2);
  for (std::size_t p = 0; p < count; ++p) {
    PaintIndex(out.pixels.data() + 4 * p, image.palette, image.pixels[2 * p],
               image.pixels[2 * p + 1]);
  }
  return DatStatus::Ok;
}

// B, G, R, A pixels to R, G, B, A: `bytes` (a multiple of 4) from in to out,
// which may be the same buffer. With vectors, 32 or 64 bytes per byte
// shuffle.
void SwapRedAndBluePortable(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes) {
  for (std::size_t at = 0; at < bytes; at += 4) {
    std::uint32_t word;
    std::memcpy(&word, in + at, 4);
    // Little-endian B | G << 8 | R << 16 | A << 24 to R | G << 8 | B << 16 | A << 24.
    word = (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
    std::memcpy(out + at, &word, 4);
  }
}

#ifdef DATFILE_X86_KERNELS
DATFILE_AVX512_WARNINGS_OFF

__attribute__((target("avx512f,avx512bw"))) void SwapRedAndBlueAvx512(const std::uint8_t* in,
                                                                      std::uint8_t* out,
                                                                      std::size_t bytes) {
  const __m512i order = _mm512_broadcast_i32x4(
      _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));
  std::size_t at = 0;
  for (; at + 64 <= bytes; at += 64) {
    _mm512_storeu_si512(out + at, _mm512_shuffle_epi8(_mm512_loadu_si512(in + at), order));
  }
  if (at < bytes) {
    const __mmask64 tail = (__mmask64{1} << (bytes - at)) - 1;  // fewer than 64
    _mm512_mask_storeu_epi8(out + at, tail,
                            _mm512_shuffle_epi8(_mm512_maskz_loadu_epi8(tail, in + at), order));
  }
}
DATFILE_AVX512_WARNINGS_ON

// 32 bytes at a time; the tail of fewer is the portable code's.
DATFILE_AVX2_TARGET void SwapRedAndBlueAvx2(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes) {
  const __m256i order = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));
  std::size_t at = 0;
  for (; at + 32 <= bytes; at += 32) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), _mm256_shuffle_epi8(pixels, order));
  }
  SwapRedAndBluePortable(in + at, out + at, bytes - at);
}
#endif

void SwapRedAndBlue(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes) {
#ifdef DATFILE_X86_KERNELS
  if (KernelsAtLeast(KernelLevel::Avx512)) return SwapRedAndBlueAvx512(in, out, bytes);
  if (KernelsAtLeast(KernelLevel::Avx2)) return SwapRedAndBlueAvx2(in, out, bytes);
#endif
  SwapRedAndBluePortable(in, out, bytes);
}

// Bytes past the picture are ignored, like those after a 25C stream.
DatStatus DecodeRaw32(const DatImage& image, RgbaImage& out, ThreadPool* pool) {
  const std::size_t size = PixelCount(out.width, out.height) * 4;
  if (image.pixels.size() < size) return DatStatus::ShortPixelData;
  out.pixels.resize(size);
  const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
  ForEachBand(out, pool, [&](std::size_t first, std::size_t end) {
    SwapRedAndBlue(image.pixels.data() + first * stride, out.pixels.data() + first * stride,
                   (end - first) * stride);
  });
  return DatStatus::Ok;
}

// One LZMA stream: inflated on the caller, whatever the pool.
DatStatus DecodeLzma32(const DatImage& image, RgbaImage& out, ThreadPool*) {
  const DatStatus status =
      InflateLzmaPixels(image.pixels, PixelCount(out.width, out.height) * 4, out.pixels);
  if (status == DatStatus::Ok) {
    SwapRedAndBlue(out.pixels.data(), out.pixels.data(), out.pixels.size());
  }
  return status;
}

DatStatus DecodeBc7(const DatImage& image, RgbaImage& out, ThreadPool* pool) {
  return DecodeBlockPicture(image.pixels, {kBlockBytes, DecodeBc7Row, DecodeBc7Block}, out, pool);
}
DatStatus DecodeBc3(const DatImage& image, RgbaImage& out, ThreadPool* pool) {
  return DecodeBlockPicture(image.pixels, {kBlockBytes, DecodeBc3Row, DecodeBc3Block}, out, pool);
}
DatStatus DecodeBc5(const DatImage& image, RgbaImage& out, ThreadPool* pool) {
  return DecodeBlockPicture(image.pixels, {kBlockBytes, DecodeBc5Row, DecodeBc5Block}, out, pool);
}

using Decoder = DatStatus (*)(const DatImage&, RgbaImage&, ThreadPool*);

Decoder DecoderFor(ImageEncoding encoding) {
  switch (encoding) {
    case ImageEncoding::Format7:
    case ImageEncoding::Format23: return DecodeRunLength;
    case ImageEncoding::Format24: return DecodeFormat24;
    case ImageEncoding::Raw32: return DecodeRaw32;
    case ImageEncoding::Lzma32: return DecodeLzma32;
    case ImageEncoding::Bc7: return DecodeBc7;
    case ImageEncoding::Bc3: return DecodeBc3;
    case ImageEncoding::Bc5: return DecodeBc5;
    case ImageEncoding::Unknown: break;
  }
  return nullptr;
}

}  // namespace

// Checks the block count against the data before the picture is allocated,
// then decodes a row of tiles at a time: the whole tiles in one call, a
// right or bottom edge tile alone, cropped to the picture.
DatStatus DecodeBlockPicture(std::span<const std::uint8_t> blocks, const BlockCodec& codec,
                             RgbaImage& out, ThreadPool* pool) {
  const std::size_t tiles_across = (static_cast<std::size_t>(out.width) + 3) / 4;
  const std::size_t tiles_down = (static_cast<std::size_t>(out.height) + 3) / 4;
  if (blocks.size() / codec.block_bytes < tiles_across * tiles_down) {
    return DatStatus::ShortPixelData;
  }
  const auto width = static_cast<std::size_t>(out.width);
  const auto height = static_cast<std::size_t>(out.height);
  out.pixels.resize(width * height * 4);
  const std::size_t stride = width * 4;
  ForEachBand(out, pool, [&](std::size_t first_row, std::size_t end_row) {
    std::uint8_t tile[4 * 4 * 4];
    for (std::size_t ty = first_row / 4; ty < (end_row + 3) / 4; ++ty) {
      const std::uint8_t* block = blocks.data() + ty * tiles_across * codec.block_bytes;
      const std::size_t rows = std::min<std::size_t>(4, height - 4 * ty);
      std::uint8_t* const tile_row = out.pixels.data() + 4 * ty * stride;
      const std::size_t whole = rows == 4 ? width / 4 : 0;
      codec.decode_row(block, whole, tile_row, stride);
      for (std::size_t tx = whole; tx < tiles_across; ++tx) {
        codec.decode_block(block + tx * codec.block_bytes, tile);
        const std::size_t bytes = std::min<std::size_t>(4, width - 4 * tx) * 4;
        for (std::size_t row = 0; row < rows; ++row) {
          std::memcpy(tile_row + 16 * tx + row * stride, tile + 16 * row, bytes);
        }
      }
    }
  });
  return DatStatus::Ok;
}

ImageEncoding EncodingOf(std::uint16_t image_format, std::int32_t colour_count,
                         std::int32_t width, std::int32_t height, std::int64_t pixel_bytes) {
  switch (image_format) {
    case kFormat7: return ImageEncoding::Format7;
    case kFormat23: return ImageEncoding::Format23;
    case kFormat24: return ImageEncoding::Format24;
    case kFormat25: break;
    default: return ImageEncoding::Unknown;
  }
  switch (colour_count) {
    case kSelectorRawOrBc7: {
      // The files say nothing more: raw pixels fill width x height x 4
      // bytes, BC7 blocks a quarter of that. Compared in pixels, since 4 x a
      // forged 2^31 x 2^31 overflows 64 bits.
      const std::int64_t pixels = width > 0 && height > 0 ? std::int64_t{width} * height : 0;
      return pixel_bytes / 4 >= pixels ? ImageEncoding::Raw32 : ImageEncoding::Bc7;
    }
    case kSelectorLzma: return ImageEncoding::Lzma32;
    case kSelectorBc3: return ImageEncoding::Bc3;
    case kSelectorBc5: return ImageEncoding::Bc5;
    default: return ImageEncoding::Unknown;
  }
}

std::string_view EncodingName(ImageEncoding encoding) {
  switch (encoding) {
    case ImageEncoding::Format7: return "7";
    case ImageEncoding::Format23: return "23";
    case ImageEncoding::Format24: return "24";
    case ImageEncoding::Raw32: return "25";
    case ImageEncoding::Lzma32: return "25C";
    case ImageEncoding::Bc7: return "BC7";
    case ImageEncoding::Bc3: return "BC3";
    case ImageEncoding::Bc5: return "BC5";
    case ImageEncoding::Unknown: break;
  }
  return "unknown";
}

namespace {

Result<RgbaImage> Decode(const DatImage& image, const DecodeLimits& limits, ThreadPool* pool) {
  Result<RgbaImage> result;
  const Decoder decode = DecoderFor(EncodingOf(image));
  if (!decode) {
    result.status = DatStatus::NoDecoder;
  } else if (image.width <= 0 || image.height <= 0) {
    result.status = DatStatus::NoPixels;
  } else {
    result.status = CheckImageSize(image.width, image.height, limits);
  }
  if (!result.ok()) return result;
  result.value.width = image.width;
  result.value.height = image.height;
  result.status = decode(image, result.value, pool);
  if (!result.ok()) result.value = {};
  return result;
}

}  // namespace

Result<RgbaImage> DecodeRgba(const DatImage& image, const DecodeLimits& limits) {
  return Decode(image, limits, nullptr);
}

Result<RgbaImage> DecodeRgba(const DatImage& image, ThreadPool& pool, const DecodeLimits& limits) {
  return Decode(image, limits, &pool);
}

}  // namespace datfile
