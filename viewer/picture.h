// From the library's bitmap to what the window shows and saves.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "datfile/bitmap.h"

namespace velmora {

// An 8-bit indexed copy of the bitmap with its 256-entry colour table; a null
// image for a bitmap without pixel storage (or one too large to allocate).
QImage ToIndexedImage(const datfile::Bitmap& bitmap);

// A host path as the .dat library takes it.
std::filesystem::path ToFsPath(const QString& path);

}  // namespace velmora
