/*
 * Answers questions about the picture on show (its size, its status line, the value of one pixel)
 * from whichever store holds it. The 32-bit store goes first, and the indexed image serves when
 * that pointer is null. Both text methods take their dimensions from Size(), so the bounds check
 * and the status line agree.
 */
#include "viewer/look/shown_picture.h"

#include "workbench/group_names.h"

namespace velmora {

QSize ShownPicture::Size() const {
  if (rgba) return QSize(rgba->width, rgba->height);
  return indexed.size();
}

QString ShownPicture::Summary(int zoomPercent) const {
  const QSize size = Size();
  const QString name = GroupName(GroupId);
  return QStringLiteral("%1 %2%3  %4 x %5  %6  %7 %")
      .arg(GroupId)
      .arg(ImageId)
      .arg(name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name))
      .arg(size.width())
      .arg(size.height())
      .arg(QLatin1String(datfile::EncodingName(encoding)))
      .arg(zoomPercent);
}

QString ShownPicture::PixelText(QPoint pixel) const {
  const QSize size = Size();
  if (pixel.x() < 0 || pixel.y() < 0 || pixel.x() >= size.width() || pixel.y() >= size.height()) return {};
  const QString at = QStringLiteral("%1, %2: ").arg(pixel.x()).arg(pixel.y());
  if (rgba) {
    // RgbaImage holds width * height * 4 bytes, which Size() came from.
    const std::size_t p = (static_cast<std::size_t>(pixel.y()) * static_cast<std::size_t>(size.width()) +
                           static_cast<std::size_t>(pixel.x())) * 4;
    // For pixel 3, 2 of a picture 10 wide, p is (2 * 10 + 3) * 4 = 92, so bytes 92 to 95 must
    // exist.
    if (p + 4 > rgba->pixels.size()) return {};
    const std::uint8_t* c = rgba->pixels.data() + p;
    return at + QStringLiteral("%1 %2 %3 %4").arg(c[0]).arg(c[1]).arg(c[2]).arg(c[3]);
  }
  const int index = indexed.pixelIndex(pixel);
  const QRgb c = indexed.color(index);
  return at + QStringLiteral("%1 %2 %3 255  index %4").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(index);
}

}  // namespace velmora
