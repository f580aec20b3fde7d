// What the window keeps of the picture it shows, for the status bar's
// second part and for another background: the record's identity and
// encoding, and its pixels as decoded (the 8-bit picture with its colour
// table, or the 32-bit straight RGBA), which Save as does not release.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

#include "datfile/rgba.h"

namespace velmora {

struct ShownPicture {
  std::uint16_t GroupId = 0;
  std::uint16_t ImageId = 0;
  datfile::ImageEncoding encoding = datfile::ImageEncoding::Unknown;
  QImage indexed;                                  // 8-bit pictures
  std::shared_ptr<const datfile::RgbaImage> rgba;  // 32-bit pictures

  QSize Size() const;
  // "GROUP IMAGE  W x H  ENCODING  ZOOM %", the group's name after its
  // number where it is known: "3100 4 (weapon impacts)  32 x 32...".
  QString Summary(int zoomPercent) const;
  // "X, Y: R G B A" for the pixel at `pixel`, followed by "  index I" for an
  // 8-bit picture (whose pixels are opaque); empty outside the picture.
  QString PixelText(QPoint pixel) const;
};

}  // namespace velmora
