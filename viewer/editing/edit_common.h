// What the window's editing files (master_edit.cpp, master_bulk.cpp) share:
// the dialogs' filters, how long a status message stays, the threads long
// work runs on, and where a node stands among its file's images.
#pragma once

#include <QString>
#include <QTreeWidgetItem>

#include <cstddef>
#include <optional>
#include <thread>

namespace velmora {

inline constexpr char kPictureFilter[] = "Pictures (*.png *.bmp *.dds)";
inline constexpr char kExportFilter[] = "PNG image (*.png);;Bitmap (*.bmp);;DDS (*.dds)";
inline constexpr char kDatFilter[] = ".dat files (*.dat)";
inline constexpr int kMessageMs = 8000;

// The threads long work encodes and decodes on: every core but one, which
// stays with the GUI thread so that the window keeps turning.
inline unsigned WorkerThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

// The place of `node` among the images of `file`, when it is one of them.
inline std::optional<std::size_t> IndexUnder(const QTreeWidgetItem* node, const QTreeWidgetItem* file) {
  if (!node || !file || node->parent() != file) return std::nullopt;
  return static_cast<std::size_t>(file->indexOfChild(const_cast<QTreeWidgetItem*>(node)));
}

inline bool IsPictureFile(const QString& path) {
  return path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ||
         path.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive) ||
         path.endsWith(QStringLiteral(".dds"), Qt::CaseInsensitive);
}

}  // namespace velmora
