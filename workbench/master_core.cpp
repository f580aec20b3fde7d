/*
 * Turns a path from the user into a folder to show, lists its .dat files and their images, and
 * decodes one image at a time for display and saving. Load reads a record and hands it to Show,
 * which keeps the decoded result in bitmap_ for palette encodings or in picture_ for the others.
 * SavedBytes and Save encode whichever of the two is held, so a successful Show has to come first.
 * Save lets go of it afterwards, written or not.
 */
#include "workbench/master_core.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "datfile/atomic_file.h"
#include "datfile/bmp.h"
#include "datfile/decode.h"
#include "datfile/png.h"
#include "workbench/picture.h"
#include "workbench/discovery/resource_folder.h"

namespace velmora {
namespace {

// Lower case for the letters A to Z only, as the tree shows file names.
QString LowerAsciiLetters(QString text) {
  for (QChar& c : text) {
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  }
  return text;
}

bool HasDatSuffix(const QString& name) { return name.endsWith(QStringLiteral(".dat"), Qt::CaseInsensitive); }

QString WithSlash(const QString& folder) { return folder.endsWith(u'/') ? folder : folder + u'/'; }

// The folder's own name for the root node; the root of a file system, which
// has none, shows its path.
QString RootText(const QString& folder) {
  const QString name = QDir(folder).dirName();
  const bool isRoot = QDir(folder).isRoot() || name.isEmpty();
  // The backslash follows either form: /games/resdata becomes "resdata\".
  return (isRoot ? QDir::toNativeSeparators(QDir(folder).absolutePath()) : name) + u'\\';
}

MasterCore::LoadResult Unshown(MasterCore::LoadStatus status) {
  MasterCore::LoadResult result;
  result.status = status;
  return result;
}

}  // namespace

// Gives the folder with a trailing slash, its root text and, when path is a .dat file, that file's
// name. An empty path, one that does not exist or a file of another type gives nullopt.
std::optional<OpenTarget> MasterCore::ResolveOpenPath(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const QFileInfo info(path);
  if (info.isDir()) {
    QString folder = QDir::cleanPath(info.absoluteFilePath());
    // A game folder: the one holding resdata. A folder that also holds .dat
    // files of its own still opens resdata, where the game keeps its own.
    const QString resdata = MatchWithoutCase(folder, QStringLiteral("resdata"));
    // A plain file called resdata does not redirect: the folder stays as given.
    if (!resdata.isEmpty() && QFileInfo(folder + u'/' + resdata).isDir()) folder += u'/' + resdata;
    return OpenTarget{WithSlash(folder), RootText(folder), QString()};
  }
  if (info.isFile() && HasDatSuffix(info.fileName())) {
    const QString folder = QDir::cleanPath(info.absolutePath());
    return OpenTarget{WithSlash(folder), RootText(folder), info.fileName()};
  }
  return std::nullopt;
}

std::vector<FolderEntry> MasterCore::ListFolder(const QString& folder) {
  const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
  // Name filters ignore case unless QDir::CaseSensitive is set, so A.DAT matches too; AllEntries
  // also lets a directory named x.dat through.
  const QFileInfoList found =
      dir.entryInfoList({QStringLiteral("*.dat")},
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDir::Unsorted);
  std::vector<FolderEntry> entries;
  entries.reserve(static_cast<std::size_t>(found.size()));
  // The lowered name is for show and sorting; the second keeps the spelling on disk, which a
  // case-sensitive file system needs to open it.
  for (const QFileInfo& info : found) entries.push_back({LowerAsciiLetters(info.fileName()), info.fileName()});
  std::stable_sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    return QString::localeAwareCompare(a.text, b.text) < 0;
  });
  return entries;
}

// The status is dropped: a listing cut short by a broken record still gives the entries before it.
std::vector<datfile::DatImageEntry> MasterCore::ListImages(const QString& path) {
  return datfile::ReadDatDirectory(ToFsPath(path)).value;
}

QString MasterCore::ImageText(const datfile::DatImageEntry& entry) {
  return QString::asprintf("%d  %d x %d", entry.ordinal, entry.width, entry.height);
}

MasterCore::LoadResult MasterCore::Load(const QString& path, std::uint16_t GroupId,
                                        std::uint16_t ImageId, datfile::DisplayMode mode,
                                        Background background) {
  const auto found = datfile::ReadDatImage(ToFsPath(path), GroupId, ImageId);
  // Returns before Show, so a picture already held stays held.
  if (!found.ok()) return Unshown(LoadStatus::NotFound);
  return Show(found.value, mode, background);
}

MasterCore::LoadResult MasterCore::Show(const datfile::DatImage& image, datfile::DisplayMode mode,
                                        Background background) {
  const datfile::ImageEncoding encoding = datfile::EncodingOf(image);
  if (encoding == datfile::ImageEncoding::Unknown) return Unshown(LoadStatus::NoDecoder);

  if (datfile::HasPalette(encoding)) {
    auto decoded = datfile::DecodeDatImage(image, mode);
    if (decoded.status == datfile::DatStatus::NoDecoder) return Unshown(LoadStatus::NoDecoder);
    // Released only once a decoder is known to exist: NoDecoder leaves the earlier picture in
    // place, while a failed decode leaves none.
    Release();
    if (!decoded.ok()) return Unshown(LoadStatus::Failed);
    bitmap_ = std::move(decoded.value);
    return {LoadStatus::Decoded, ToIndexedImage(*bitmap_), encoding, nullptr};
  }
  auto decoded = datfile::DecodeRgba(image, pool_);
  if (decoded.status == datfile::DatStatus::NoDecoder) return Unshown(LoadStatus::NoDecoder);
  Release();
  if (!decoded.ok()) return Unshown(LoadStatus::Failed);
  picture_ = std::make_shared<const datfile::RgbaImage>(std::move(decoded.value));
  // The background goes into the shown image only; picture_ keeps its own alpha for saving. The
  // result shares ownership, so its pixels outlive Release.
  return {LoadStatus::Decoded, OverBackground(*picture_, background, &pool_), encoding, picture_};
}

void MasterCore::Release() {
  bitmap_.reset();
  picture_.reset();
}

// A palette picture becomes a BMP whatever the name says; the suffix matters only for picture_,
// where anything but .bmp gives PNG.
std::vector<std::uint8_t> MasterCore::SavedBytes(const QString& path) const {
  if (bitmap_) return datfile::EncodeBmp(*bitmap_);
  if (!picture_) return {};
  // The name the user gave (or the dialog completed) chooses the format.
  if (path.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive)) return datfile::EncodeBmp32(*picture_);
  return datfile::EncodePng(*picture_);
}

bool MasterCore::Save(const QString& path) {
  // A picture without pixels is written as an empty file, as its 8-bit BMP is.
  const std::vector<std::uint8_t> bytes = SavedBytes(path);
  // Empty bytes can mean a picture without pixels or no picture at all; HasPicture tells them
  // apart, and with none held the target is not touched.
  const bool written = HasPicture() && datfile::WriteFileAtomically(ToFsPath(path), bytes).ok();
  Release();
  return written;
}

}  // namespace velmora
