#include "dattool/rgba_png.h"

#include <QImage>
#include <QImageWriter>

namespace dattool {

QString WriteRgbaPng(const datfile::RgbaImage& image, QIODevice& device) {
  // Format_RGBA8888 is straight alpha, so the writer keeps the colour of
  // every pixel, even one whose alpha is 0.
  const QImage picture(image.pixels.data(), image.width, image.height,
                       static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
  QImageWriter writer(&device, "png");
  return writer.write(picture) ? QString() : writer.errorString();
}

}  // namespace dattool
