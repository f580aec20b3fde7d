/*
 * Maps a DatStatus to a short English phrase for messages. The phrases are string literals, so the
 * returned view stays valid for the whole run and nothing is allocated.
 */
#include "datfile/status.h"

namespace datfile {

std::string_view DatStatusText(DatStatus status) {
  // There is no default label, so compilers that warn about unhandled enumerators can point out a
  // status added without a text.
  switch (status) {
    case DatStatus::Ok: return "ok";
    case DatStatus::OpenFailed: return "cannot open the file";
    case DatStatus::ReadFailed: return "read error";
    case DatStatus::TruncatedHeader: return "the file header is truncated";
    case DatStatus::TruncatedGroups: return "the group records are truncated";
    case DatStatus::TruncatedRecordHead: return "an image record head is truncated";
    case DatStatus::NotFound: return "no image record with that group and image";
    case DatStatus::RecordChanged: return "the file changed since it was listed";
    case DatStatus::BadColourCount: return "the record's colour count is negative or too large";
    case DatStatus::TruncatedPalette: return "the record's palette is truncated";
    case DatStatus::BadPixelLength: return "the record's pixel data length is negative";
    case DatStatus::TruncatedPixels: return "the record's pixel data is truncated";
    case DatStatus::ImageTooLarge: return "the image is too large";
    case DatStatus::NoDecoder: return "the image format has no decoder";
    case DatStatus::NoPixels: return "the image has no pixels (width or height is 0 or less)";
    // Differs from TruncatedPixels: there the record's own data is cut off, here it is too small
    // for the picture's dimensions.
    case DatStatus::ShortPixelData: return "the pixel data is shorter than the picture needs";
    case DatStatus::BadLzmaProperties: return "the LZMA properties are missing or invalid";
    case DatStatus::TruncatedLzmaStream: return "the LZMA stream is truncated";
    case DatStatus::CorruptLzmaStream: return "the LZMA stream is corrupt or ends early";
    case DatStatus::OversizedLzmaStream: return "the LZMA stream inflates past the picture";
    case DatStatus::OutOfMemory: return "out of memory while inflating";
    case DatStatus::NoEncoder: return "the image format has no run-length encoder (7 or 23)";
    // The limits in these texts, 256 here and 255 below, are typed into the strings, so a changed
    // limit has to be changed here as well.
    case DatStatus::TooManyColours: return "the palette has more than 256 colours";
    case DatStatus::PixelCountMismatch: return "the picture does not hold width x height pixels";
    case DatStatus::IndexPastPalette: return "a painted pixel's index is past the palette";
    case DatStatus::AlphaInFormat7:
      return "format 7 cannot store a painted pixel with an alpha other than 255";
    case DatStatus::TooManyRowOperations: return "a row needs more than 255 run-length operations";
  }
  // Reached by a value with no case above, such as an integer cast to DatStatus, so the caller
  // gets text and never an empty view.
  return "unknown status";
}

}  // namespace datfile
