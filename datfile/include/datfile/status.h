// Result values of the .dat library. No exceptions leave the decode path:
// every call that can fail says why with one of these.
#pragma once

#include <string_view>

namespace datfile {

enum class DatStatus {
  Ok,
  OpenFailed,          // missing, a folder, no rights: nothing could be read
  ReadFailed,          // the system reported an I/O error while reading
  TruncatedHeader,     // the 34-byte file header is incomplete
  TruncatedGroups,     // the file ends inside the group records
  TruncatedRecordHead, // a 62-byte record head is incomplete; the walk ends there
  NotFound,            // no record carries the wanted (GroupId, ImageId)
  RecordChanged,       // the listed record is no longer where the listing found it
  BadColourCount,      // negative ColourCount, or above kMaxColourCount
  TruncatedPalette,    // the palette runs past the end of the file
  BadPixelLength,      // PayloadLength - PixelDataOffset is negative
  TruncatedPixels,     // the pixel data runs past the end of the file
  ImageTooLarge,       // width or height above kMaxDimension, or too many pixels
  NoDecoder,           // ImageFormat has no decoder for the asked output
  NoPixels,            // width or height is 0 or less: no 32-bit picture to make
  ShortPixelData,      // 32-bit pictures: fewer pixel bytes than the picture needs
  BadLzmaProperties,   // 25C: fewer than 5 property bytes, or invalid ones
  TruncatedLzmaStream, // 25C: the stream ends before the picture is complete
  CorruptLzmaStream,   // 25C: invalid data, or an end marker before the picture is complete
  OversizedLzmaStream, // 25C: the stream goes on past the picture
  OutOfMemory,         // the LZMA decoder could not get its memory
  // Encoding formats 7 and 23 (run_length_encode.h):
  NoEncoder,           // the format asked for is neither 7 nor 23
  TooManyColours,      // a palette of more than 256 colours: indices are one byte
  PixelCountMismatch,  // the picture's pixel list is not width x height long
  IndexPastPalette,    // a painted pixel's index has no palette entry
  AlphaInFormat7,      // format 7 paints opaque only: a painted pixel's alpha is not 255
  TooManyRowOperations,  // a row needs more than 255 operations (its count is one byte)
};

// A short English description, for messages of the command-line tool.
std::string_view DatStatusText(DatStatus status);

// A value together with the status of the call that produced it. On some
// failures the value is still meaningful: a listing cut short by a truncated
// record head keeps the entries read before it. Readers of other files name
// their own status enumeration (dds.h).
template <typename T, typename Status = DatStatus>
struct Result {
  T value{};
  Status status = Status::Ok;

  bool ok() const { return status == Status::Ok; }
};

}  // namespace datfile
