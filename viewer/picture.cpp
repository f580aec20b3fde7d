#include "picture.h"

#include <QFile>
#include <QList>

#include <cstring>

namespace velmora {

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

std::filesystem::path ToFsPath(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace velmora
