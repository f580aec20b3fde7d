/*
 * Turns decoded pictures into QImages the window can paint: indexed bitmaps keep their 8-bit
 * pixels and colour table, while RGBA pictures are composited onto a chosen backdrop. Both
 * conversions return a null image when there are no usable pixels or Qt cannot allocate.
 * OverBackground asks UnderAt for the backdrop at a pixel's position, and NextBackground steps
 * through the backdrops in a cycle.
 */
#include "picture.h"

#include <QList>

#include <cstring>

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

}  // namespace

QImage ToIndexedImage(const datfile::Bitmap& bitmap) {
  if (!bitmap.has_pixels()) return QImage();
  QImage image(bitmap.width(), bitmap.height(), QImage::Format_Indexed8);
  if (image.isNull()) return QImage();
  QList<QRgb> table;
  table.reserve(256);
  for (const datfile::Colour c : bitmap.colour_table()) {
    // Red is in the low byte, then green, then blue: 0x00112233 becomes red 0x33, green 0x22, blue
    // 0x11.
    table.append(qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                      static_cast<int>((c >> 16) & 0xFF)));
  }
  image.setColorTable(table);
  const auto width = static_cast<std::size_t>(bitmap.width());
  const std::uint8_t* row = bitmap.pixels().data();
  for (int y = 0; y < bitmap.height(); ++y, row += width) {
    // Copied row by row because QImage pads scan lines to four bytes: a width of 5 takes 8.
    std::memcpy(image.scanLine(y), row, width);
  }
  return image;
}

Background NextBackground(Background background) {
  return static_cast<Background>((static_cast<int>(background) + 1) % kBackgroundCount);
}

QImage OverBackground(const datfile::RgbaImage& picture, Background background) {
  if (picture.width <= 0 || picture.height <= 0) return QImage();
  const auto width = static_cast<std::size_t>(picture.width);
  // Dividing, rather than multiplying width, height and 4, cannot overflow.
  if (picture.pixels.size() / 4 / width < static_cast<std::size_t>(picture.height)) return QImage();
  QImage image(picture.width, picture.height, QImage::Format_RGB32);
  if (image.isNull()) return QImage();
  // Straight alpha: out = (c * a + under * (255 - a)) / 255, rounded.
  auto blend = [](unsigned c, unsigned under, unsigned a) {
    // With c 200, under 100 and a 128, t is 38428 and the result (38428 + 150) >> 8 = 150.
    const unsigned t = c * a + under * (255 - a) + 128;
    return (t + (t >> 8)) >> 8;
  };
  const std::uint8_t* in = picture.pixels.data();
  for (int y = 0; y < picture.height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < picture.width; ++x, in += 4) {
      const unsigned a = in[3];
      if (a == 255) {
        row[x] = qRgb(in[0], in[1], in[2]);
        continue;
      }
      const QRgb under = UnderAt(background, x, y);
      row[x] = qRgb(static_cast<int>(blend(in[0], static_cast<unsigned>(qRed(under)), a)),
                    static_cast<int>(blend(in[1], static_cast<unsigned>(qGreen(under)), a)),
                    static_cast<int>(blend(in[2], static_cast<unsigned>(qBlue(under)), a)));
    }
  }
  return image;
}

}  // namespace velmora
