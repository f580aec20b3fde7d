// Windows BMP encoding of a Bitmap, as the viewer's Save as writes it.
#pragma once

#include <cstdint>
#include <vector>

#include "datfile/bitmap.h"

namespace datfile {

// The exact bytes of an uncompressed 8-bit BMP with a 256-entry colour table
// and bottom-up rows; an empty vector for a bitmap without pixel storage.
// Writing them to a file is the caller's job.
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap);

}  // namespace datfile
