/*
 * Collects the .dat files under a folder, reads each one's record heads and passes on those that
 * match a filter. The walk finishes before the first file is read, so the total is known from the
 * start and a cancel takes effect only after it. Problems of the walk are reported first, then
 * those of each file as it is read. The index keeps, for each pair of ids, the files in the order
 * their records were added, and relies on one file's records arriving together.
 */
#include "workbench/search/install_search.h"

#include <QDir>
#include <QFileInfo>

#include "datfile/dat_file.h"
#include "workbench/host_path.h"

namespace velmora {
namespace {

// The state of one walk. The entry count and the cut flag span all folders, so the cap holds for
// the whole tree.
struct Walker {
  QString root;
  QStringList files;
  std::vector<SearchProblem>* problems = nullptr;
  std::size_t entries = 0;
  bool cut = false;

  void Say(const QString& path, const QString& text) {
    if (problems) problems->push_back({path, text});
  }

  void Walk(const QString& relative, int depth) {
    const QString path = relative.isEmpty() ? root : root + u'/' + relative;
    const QDir dir(path);
    // QDir's test covers what listing needs on every system (on POSIX, read
    // and search rights); a file's executable bit means nothing for a
    // folder on Windows.
    if (!QFileInfo(path).isDir() || !dir.isReadable()) {
      Say(relative, QStringLiteral("cannot list this folder"));
      return;
    }
    const QFileInfoList entries_here =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDir::Name);
    QStringList folders;
    const auto under = [&relative](const QString& name) {
      return relative.isEmpty() ? name : relative + u'/' + name;
    };
    for (const QFileInfo& entry : entries_here) {
      // Entry 200000 is still handled and the next one ends the walk. The flag makes every calling
      // level return as well; files found up to then are kept and searched.
      if (++entries > kMaxSearchEntries) {
        if (!cut) {
          Say(QString(), QStringLiteral("more than %1 entries: the rest is not searched").arg(kMaxSearchEntries));
        }
        cut = true;
        return;
      }
      if (entry.isDir()) {
        // The searched folder has depth 0, so with a limit of 4 the files in a/b/c/d are found but
        // its subfolders are not entered. A link to a folder counts as a folder here, so it is
        // skipped even when its name ends in .dat.
        if (!entry.isSymLink() && depth < kMaxSearchDepth) folders << entry.fileName();
      } else if (entry.fileName().endsWith(QStringLiteral(".dat"), Qt::CaseInsensitive)) {
        files << under(entry.fileName());
      }
    }
    // Entered only after the loop above, which puts a folder's own files ahead of those in its
    // subfolders.
    for (const QString& folder : folders) {
      if (cut) return;
      Walk(under(folder), depth + 1);
    }
  }
};

// The file is opened once more only to get the system's reason. That second try may succeed, and
// then the plain text is all there is to say.
QString ProblemText(datfile::DatStatus status, const QString& path) {
  if (status == datfile::DatStatus::OpenFailed) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("cannot open: ") + file.errorString();
    return QStringLiteral("cannot open");
  }
  const std::string_view text = datfile::DatStatusText(status);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QStringList DatFilesUnder(const QString& folder, std::vector<SearchProblem>* problems) {
  Walker walker;
  walker.root = folder.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(folder);
  walker.problems = problems;
  walker.Walk(QString(), 0);
  return walker.files;
}

InstallSearchSummary SearchInstall(const QString& folder, const SearchFilter& filter,
                                   const InstallSearchHooks& hooks) {
  InstallSearchSummary summary;
  const auto said = [&](const SearchProblem& problem) {
    ++summary.problems;
    if (hooks.problem) hooks.problem(problem);
  };
  std::vector<SearchProblem> folder_problems;
  // The same root as DatFilesUnder uses, since the names it returns are joined to it again below.
  const QString root = folder.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(folder);
  const QStringList files = DatFilesUnder(root, &folder_problems);
  for (const SearchProblem& problem : folder_problems) said(problem);
  summary.files = static_cast<std::size_t>(files.size());

  for (qsizetype k = 0; k < files.size(); ++k) {
    if (hooks.cancelled && hooks.cancelled()) {
      summary.cancelled = true;
      break;
    }
    if (hooks.progress) hooks.progress(static_cast<std::size_t>(k), summary.files);
    const QString& file = files[k];
    const QString path = root + u'/' + file;
    const auto listing = datfile::ReadDatDirectory(ToFsPath(path));
    // A file folded into a folder entry, or gone since the walk, opens as
    // nothing; a chain cut short keeps its records before the cut.
    if (!listing.ok()) said({file, ProblemText(listing.status, path)});
    // Any other bad status still goes on with the records read. Of five files with one that does
    // not open, files is 5 and searched 4.
    if (listing.status == datfile::DatStatus::OpenFailed) continue;
    ++summary.searched;
    summary.records += listing.value.size();
    std::vector<FoundRecord> matching;
    for (const datfile::DatImageEntry& entry : listing.value) {
      FoundRecord record = FoundRecordOf(file, entry);
      // The hook is asked only when the query has the edited term; if it is not set, that term
      // matches no record.
      const bool edited = filter.edited && hooks.edited && hooks.edited(record);
      if (Matches(filter, record, edited)) matching.push_back(std::move(record));
    }
    summary.matches += matching.size();
    if (!matching.empty() && hooks.found) hooks.found(std::move(matching));
  }
  // The loop reports at most one less than the total, so the end is told here, unless the search
  // was cancelled.
  if (hooks.progress && !summary.cancelled) hooks.progress(summary.files, summary.files);
  return summary;
}

// Only the last holder is compared, so a file's records must be added in one run and in record
// order. Adding a.dat, b.dat and a.dat again for one pair would list a.dat twice.
void InstallIndex::Add(const FoundRecord& record) {
  std::vector<Holder>& holders = pairs_[{record.entry.GroupId, record.entry.ImageId}];
  // A pair repeated inside one file: the lookup takes its first record.
  if (!holders.empty() && holders.back().file == record.file) return;
  holders.push_back({record.file, record.entry.ordinal});
}

std::vector<InstallIndex::Holder> InstallIndex::Holders(std::uint16_t group,
                                                        std::uint16_t image) const {
  const auto found = pairs_.find({group, image});
  return found == pairs_.end() ? std::vector<Holder>{} : found->second;
}

}  // namespace velmora
