#include "workbench/picture.h"

#include <QList>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {
namespace {

QRgb UnderAt(Background background, int x, int y) {
  switch (background) {
    case Background::Black: return 0xFF000000u;
    case Background::White: return 0xFFFFFFFFu;
    case Background::Grey: return kBackgroundGrey;
    case Background::Checkerboard: break;
  }
  return CheckerAt(x, y);
}

// Straight alpha over an opaque background, per channel:
// out = (c * a + under * (255 - a)) / 255 rounded, which
// (t + 128 + ((t + 128) >> 8)) >> 8 gives exactly for every t up to 255 * 255.
// `under` holds the background's row as R | G << 8 | B << 16, the picture's
// byte order.
void CompositeRow(const std::uint8_t* in, const std::uint32_t* under, QRgb* out, std::size_t width) {
  std::size_t x = 0;
#if defined(__SSE2__)
  // Four pixels per step in 16-bit lanes (255 * 255 + 128 + 254 fits), R and
  // B swapped into QRgb's order before packing, alpha set to 255.
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255);
  const __m128i half = _mm_set1_epi16(128);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  auto blend = [&](__m128i picture, __m128i background) {
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(picture, 0xFF), 0xFF);
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(picture, alpha),
                              _mm_mullo_epi16(background, _mm_sub_epi16(full, alpha)));
    t = _mm_add_epi16(t, half);
    t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
  };
  for (; x + 4 <= width; x += 4) {
    const __m128i picture = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
    const __m128i background = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + x));
    const __m128i low = blend(_mm_unpacklo_epi8(picture, zero), _mm_unpacklo_epi8(background, zero));
    const __m128i high = blend(_mm_unpackhi_epi8(picture, zero), _mm_unpackhi_epi8(background, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_packus_epi16(low, high), opaque));
  }
#endif
  for (; x < width; ++x) {
    const std::uint8_t* c = in + 4 * x;
    const std::uint32_t a = c[3];
    auto channel = [&](int k) {
      const std::uint32_t t = c[k] * a + ((under[x] >> (8 * k)) & 0xFFu) * (255 - a) + 128;
      return static_cast<int>((t + (t >> 8)) >> 8);
    };
    out[x] = qRgb(channel(0), channel(1), channel(2));
  }
}

// Rows [first, end) of OverBackground. The background repeats every
// kCheckerSize rows (solid ones at once): its row is laid out again when the
// band of the checkerboard changes.
// `out` is the image's first row, `stride` its bytes per row: taken once on
// the calling thread, since QImage::scanLine is not for several threads.
void CompositeRows(const datfile::RgbaImage& picture, Background background, uchar* out, qsizetype stride,
                   int first, int end) {
  const auto width = static_cast<std::size_t>(picture.width);
  std::vector<std::uint32_t> under(width);
  int laidBand = -1;
  for (int y = first; y < end; ++y) {
    if (y / kCheckerSize % 2 != laidBand) {
      laidBand = y / kCheckerSize % 2;
      for (std::size_t x = 0; x < width; ++x) {
        const QRgb colour = UnderAt(background, static_cast<int>(x), y);
        under[x] = static_cast<std::uint32_t>(qRed(colour)) | static_cast<std::uint32_t>(qGreen(colour)) << 8 |
                   static_cast<std::uint32_t>(qBlue(colour)) << 16;
      }
    }
    CompositeRow(picture.pixels.data() + static_cast<std::size_t>(y) * width * 4, under.data(),
                 reinterpret_cast<QRgb*>(out + y * stride), width);
  }
}

}  // namespace

QImage ToIndexedImage(const datfile::Bitmap& bitmap) {
  if (!bitmap.has_pixels()) return QImage();
  QImage image(bitmap.width(), bitmap.height(), QImage::Format_Indexed8);
  if (image.isNull()) return QImage();
  QList<QRgb> table;
  table.reserve(256);
  for (const datfile::Colour c : bitmap.colour_table()) {
    table.append(qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                      static_cast<int>((c >> 16) & 0xFF)));
  }
  image.setColorTable(table);
  const auto width = static_cast<std::size_t>(bitmap.width());
  const std::uint8_t* row = bitmap.pixels().data();
  for (int y = 0; y < bitmap.height(); ++y, row += width) {
    std::memcpy(image.scanLine(y), row, width);
  }
  return image;
}

Background NextBackground(Background background) {
  return static_cast<Background>((static_cast<int>(background) + 1) % kBackgroundCount);
}

QImage OverBackground(const datfile::RgbaImage& picture, Background background, datfile::ThreadPool* pool) {
  if (picture.width <= 0 || picture.height <= 0) return QImage();
  const auto width = static_cast<std::size_t>(picture.width);
  if (picture.pixels.size() / 4 / width < static_cast<std::size_t>(picture.height)) return QImage();
  QImage image(picture.width, picture.height, QImage::Format_RGB32);
  if (image.isNull()) return QImage();
  uchar* const out = image.bits();
  const qsizetype stride = image.bytesPerLine();
  if (!pool || image.width() * std::int64_t{image.height()} < kParallelPixels) {
    CompositeRows(picture, background, out, stride, 0, picture.height);
    return image;
  }
  // Bands of whole checkerboard squares' rows, a few per thread, so that a
  // thread slowed by another program holds up little.
  constexpr int kBandRows = 16 * kCheckerSize;
  const auto bands = static_cast<std::size_t>((picture.height + kBandRows - 1) / kBandRows);
  pool->ForEach(bands, [&](std::size_t band) {
    const int first = static_cast<int>(band) * kBandRows;
    CompositeRows(picture, background, out, stride, first, std::min(picture.height, first + kBandRows));
  });
  return image;
}

}  // namespace velmora
