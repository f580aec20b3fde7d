// What the window does besides drawing and routing events: which folder to
// open, listing and ordering its .dat files, reading and decoding a picture
// into what Image1 shows, and writing the saved file. No widgets, so tests
// drive it directly; TMaster holds one and calls it from its handlers.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "datfile/bitmap.h"
#include "datfile/dat_file.h"
#include "datfile/decode.h"
#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "workbench/picture.h"

namespace velmora {

// The root node's text when ResDataDir is the discovered folder.
inline constexpr char kDiscoveredRootText[] = "resdata\\";

// What opening a path given by the user (command line, Open..., a drop) shows.
struct OpenTarget {
  QString folder;    // the folder to list, absolute, ending in "/"
  QString rootText;  // the root node's text: the folder's own name and "\"
  QString fileName;  // a .dat file to select and list, as named on disk; or empty
};

// One .dat file of a folder, as the tree shows it.
struct FolderEntry {
  QString text;      // the name with A to Z in lower case
  QString fileName;  // the name on disk, by which the file is opened
};

class MasterCore {
 public:

  // A folder holding a "resdata" folder (any case) opens that one; any other
  // folder opens itself; a file whose name ends in ".dat" (any case) opens
  // its folder with it selected. Anything else, or a path that does not
  // exist, gives nullopt.
  static std::optional<OpenTarget> ResolveOpenPath(const QString& path);

  // Every entry of `folder` (host form, "" for the current folder) whose
  // name ends in .dat, whatever its case and kind: folders, hidden and
  // system files and links too. Sorted by the shown text, in the locale's
  // order, as the tree shows them.
  static std::vector<FolderEntry> ListFolder(const QString& folder);

  // The image records of one file, in file order; a listing cut short by a
  // broken record keeps the records before it, an unreadable file gives none.
  static std::vector<datfile::DatImageEntry> ListImages(const QString& path);
  // An image node's text, also the thumbnail's label: "ORDINAL  W x H".
  static QString ImageText(const datfile::DatImageEntry& entry);

  enum class LoadStatus {
    NotFound,   // no such record, or it cannot be read: nothing changed
    NoDecoder,  // an encoding without decoder: nothing changed
    Failed,     // a decoder ran and failed: the current picture is gone
    Decoded,    // the current picture is the new one
  };
  struct LoadResult {
    LoadStatus status = LoadStatus::NotFound;
    // What Image1 shows: the 8-bit picture with its colour table, or a 32-bit
    // picture composited over the background (a light checkerboard unless
    // asked otherwise). Null when the picture has no pixels.
    QImage shown;
    datfile::ImageEncoding encoding = datfile::ImageEncoding::Unknown;
    // A 32-bit picture's pixels, shared with CurrentPicture: the window
    // keeps them for another background and the pixel under the cursor after
    // Save as has released CurrentPicture. Null for 8-bit pictures.
    std::shared_ptr<const datfile::RgbaImage> rgba;
  };
  // Reads the record (GroupId, ImageId) of the file at `path` and decodes it:
  // formats 7, 23 and 24 (in display mode `mode`) to the 8-bit bitmap, every
  // 32-bit encoding to RGBA, shown over `background`.
  LoadResult Load(const QString& path, std::uint16_t GroupId, std::uint16_t ImageId,
                  datfile::DisplayMode mode, Background background = Background::Checkerboard);

  // The same for a record already read: a pending edit's, or the file's.
  LoadResult Show(const datfile::DatImage& image, datfile::DisplayMode mode,
                  Background background = Background::Checkerboard);

  // The last decoded 8-bit bitmap or 32-bit picture (at most one of them),
  // until Save or the next decode releases it; the picture is null then.
  const std::optional<datfile::Bitmap>& CurrentBitmap() const { return bitmap_; }
  const datfile::RgbaImage* CurrentPicture() const { return picture_.get(); }
  // The threads that decode and composite large pictures, for the window's
  // own composites (another background).
  datfile::ThreadPool& Pool() { return pool_; }
  bool HasPicture() const { return bitmap_.has_value() || picture_ != nullptr; }
  void Release();

  // The bytes Save writes to `path` for the current picture: the 8-bit BMP
  // for a bitmap; for a 32-bit picture a 32-bit BMP with alpha when the name
  // ends in ".bmp" (any case), PNG otherwise. Empty without a picture, and
  // for a picture without pixels.
  std::vector<std::uint8_t> SavedBytes(const QString& path) const;
  // Writes SavedBytes whole or not at all, then releases the picture whether
  // the write succeeded or not. False when the write failed.
  bool Save(const QString& path);

 private:
  std::optional<datfile::Bitmap> bitmap_;
  std::shared_ptr<const datfile::RgbaImage> picture_;
  // Large 32-bit pictures decode and are composited on every core.
  datfile::ThreadPool pool_;
};

}  // namespace velmora
