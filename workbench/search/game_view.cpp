/*
 * Ranks the files that hold one picture by their line in the game's list and words the result.
 * Holders from the index are matched to the list by absolute path, split into listed and unlisted,
 * and joined again with the listed ones first. The winner is therefore index 0 or absent, and the
 * other functions read it from there.
 */
#include "workbench/search/game_view.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace velmora {

GameView GameViewOf(const InstallIndex& index, const ResdataList& list, const QString& folder,
                    std::uint16_t group, std::uint16_t image) {
  GameView view;
  const QDir root(folder.isEmpty() ? QStringLiteral(".") : folder);
  std::vector<GameViewFile> listed;
  std::vector<GameViewFile> unlisted;
  for (const InstallIndex::Holder& holder : index.Holders(group, image)) {
    const QString path = QDir::cleanPath(QFileInfo(root.filePath(holder.file)).absoluteFilePath());
    // The first entry with this path counts, so a file listed twice takes that entry's line; 0
    // marks a file without one.
    const auto entry = std::find_if(list.entries.begin(), list.entries.end(),
                                    [&path](const ResdataEntry& e) { return e.path == path; });
    GameViewFile file{holder.file, holder.ordinal, entry == list.entries.end() ? 0 : entry->line};
    (file.list_line > 0 ? listed : unlisted).push_back(file);
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const GameViewFile& a, const GameViewFile& b) { return a.list_line < b.list_line; });
  // Asked before listed is moved from below.
  if (!listed.empty()) view.winner = 0;
  view.files = std::move(listed);
  view.files.insert(view.files.end(), unlisted.begin(), unlisted.end());
  return view;
}

// False without a winner, and also for a file that does not hold the pair at all.
bool IsShadowed(const GameView& view, const QString& file) {
  return view.winner && view.files[*view.winner].file != file &&
         std::any_of(view.files.begin(), view.files.end(),
                     [&file](const GameViewFile& f) { return f.file == file; });
}

QString GameViewText(const GameView& view) {
  QStringList parts;
  for (std::size_t k = 0; k < view.files.size(); ++k) {
    const GameViewFile& file = view.files[k];
    QString part = file.file;
    if (view.winner == k) {
      part += QStringLiteral(" (drawn, line %1)").arg(file.list_line);
    } else if (file.list_line > 0) {
      part += QStringLiteral(" (line %1)").arg(file.list_line);
    } else {
      part += QStringLiteral(" (not listed)");
    }
    parts << part;
  }
  return parts.join(QStringLiteral(", "));
}

}  // namespace velmora
