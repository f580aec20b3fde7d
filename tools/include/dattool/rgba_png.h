// PNG encoding of a rendered record, as velmora-dat writes it.
#pragma once

#include <QIODevice>
#include <QString>

#include "datfile/rgba.h"

namespace dattool {

// Writes image to device as an 8-bit-per-channel RGBA PNG with straight
// alpha (colour type 6, whatever the pixels). Returns the error text, empty
// on success. Needs no QGuiApplication.
QString WriteRgbaPng(const datfile::RgbaImage& image, QIODevice& device);

}  // namespace dattool
