/*
 * Looks for the game's resource folder by trying candidates in a fixed order and stopping at the
 * first that exists. DiscoverResDataDir creates one Trail and hands it down through the Try
 * functions; a true return means the Trail has already stored the folder, so callers return at
 * once. Registry values, Steam manifests and Wine prefixes are alternative sources of folder
 * names, turned into host form before they are tried. Fallback has to come last, since it sets a
 * folder without testing it.
 */
#include "workbench/discovery/discovery.h"

#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <optional>

#include "workbench/discovery/resource_folder.h"
#include "workbench/discovery/vdf.h"
#include "workbench/discovery/wine_registry.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX  // mingw and Qt may have defined it already
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace velmora {
namespace {

// The candidates as they are looked at; the first existing folder ends the
// search.
class Trail {
 public:
  // Keeps references, so both the Discovery and the QDir have to outlive the Trail.
  Trail(Discovery& discovery, const QDir& current) : discovery_(discovery), current_(current) {}

  // Takes `folder` when it exists as a folder; records either way.
  bool Try(const QString& rule, const QString& folder) {
    // A found folder is stored with a trailing slash. An empty path stays empty and is tested as
    // ".", since adding a slash would turn the current folder into the root of the file system.
    const QString host = folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
    const QFileInfo info(current_.filePath(host.isEmpty() ? QStringLiteral(".") : host));
    if (!info.isDir()) {
      Pass(rule, host, info.exists() ? QStringLiteral("not a folder") : QStringLiteral("no such folder"));
      return false;
    }
    discovery_.resDataDir = host;
    discovery_.found = true;
    discovery_.steps.push_back({rule, host, QStringLiteral("taken"), true});
    return true;
  }

  void Pass(const QString& rule, const QString& candidate, const QString& why) {
    discovery_.steps.push_back({rule, candidate, why, false});
  }

  // `found` stays false although the step is marked taken; that is how a caller tells a default
  // from a real find.
  void Fallback(const QString& folder) {
    discovery_.resDataDir = folder;
    discovery_.found = false;
    discovery_.steps.push_back(
        {QStringLiteral("4 relative resdata"), folder, QStringLiteral("taken, nothing else found"), true});
  }

 private:
  Discovery& discovery_;
  const QDir& current_;
};

QString Why(const ExecutableValue& value) {
  return value.kind == ExecutableValue::Kind::WrongType ? QStringLiteral("the value is not a string")
                                                        : QStringLiteral("no value");
}

// Rules 1 and 2 over one registry: `where` names it in the trace, `toHost`
// maps a Windows folder from it to the host.
bool TryGameKey(Trail& trail, const QString& where, const ExecutableValue& executable,
                const ExecutableValue& installPath,
                const std::function<QString(const QString&)>& toHost) {
  const QString rule1 = QStringLiteral("1 Executable (%1)").arg(where);
  // An Executable that leads nowhere does not end the search: rule 2 is still tried, as the two
  // values can name different folders.
  if (executable.kind == ExecutableValue::Kind::String) {
    if (trail.Try(rule1, toHost(ResDataDirFromExecutable(executable)))) return true;
  } else {
    trail.Pass(rule1, QString(), Why(executable));
  }
  const QString rule2 = QStringLiteral("2 Install Path (%1)").arg(where);
  if (const std::optional<QString> folder = ResDataDirFromInstallPath(installPath)) {
    return trail.Try(rule2, toHost(*folder));
  }
  trail.Pass(rule2, QString(), Why(installPath));
  return false;
}

#ifndef Q_OS_WIN
// Rules 1 and 2 in a Wine prefix; `label` says which prefix it is.
bool TryWinePrefix(Trail& trail, const QString& label, const QString& prefix,
                   const QDir& current, ExecutableValue* executableOut = nullptr) {
  const QString where = label + u' ' + prefix;
  const QString file = MatchHostPath(prefix, u"system.reg");
  const std::optional<WineRegistry> registry = WineRegistry::Load(file);
  if (!registry) {
    trail.Pass(QStringLiteral("1, 2 (%1)").arg(where), file, QStringLiteral("cannot read system.reg"));
    return false;
  }
  const ExecutableValue executable = ExecutableFromWineRegistry(*registry);
  // Written before the folders are tried, because the caller needs the value when they fail. It
  // stays as the caller set it when system.reg cannot be read.
  if (executableOut) *executableOut = executable;
  return TryGameKey(trail, where, executable, GameValueFromWineRegistry(*registry, kInstallPathValue),
                    [&](const QString& windows) { return WindowsPathToHost(windows, prefix, current); });
}
#endif

QString AppManifestName() { return QStringLiteral("appmanifest_%1.acf").arg(kSteamAppId); }

// One Steam library: the game's folder from its manifest, then (away from
// Windows) the game's Proton prefix.
bool TryLibrary(Trail& trail, const QString& library, const QDir& current) {
  const QString rule = QStringLiteral("3 Steam library %1").arg(library);
  const QString manifest = MatchHostPath(library, QStringLiteral("steamapps/") + AppManifestName());
  // Without a manifest the whole library is passed over, its Proton prefix included.
  if (!QFileInfo(manifest).isFile()) {
    trail.Pass(rule, manifest, QStringLiteral("no app manifest"));
    return false;
  }
  const std::optional<VdfNode> parsed = LoadVdf(manifest);
  const std::optional<QString> installDir = parsed ? SteamInstallDir(*parsed) : std::nullopt;
  // `parsed` has to be tested first: installDir is empty in both failure cases, and the trace
  // would otherwise give the wrong reason. A failure here does not return, because away from
  // Windows the Proton prefix may still name the folder.
  if (!parsed) {
    trail.Pass(rule, manifest, QStringLiteral("the app manifest cannot be read or parsed"));
  } else if (!installDir) {
    trail.Pass(rule, manifest, QStringLiteral("the app manifest names no usable installdir"));
  } else if (trail.Try(rule, MatchHostPath(library, QStringLiteral("steamapps/common/") + *installDir +
                                                        QStringLiteral("/resdata")))) {
    return true;
  }
#ifdef Q_OS_WIN
  Q_UNUSED(current);
  return false;
#else
  const QString prefix =
      MatchHostPath(library, QStringLiteral("steamapps/compatdata/%1/pfx").arg(kSteamAppId));
  if (!QFileInfo(prefix).isDir()) {
    trail.Pass(QStringLiteral("3 Proton prefix"), prefix, QStringLiteral("no such folder"));
    return false;
  }
  return TryWinePrefix(trail, QStringLiteral("Proton prefix"), prefix, current);
#endif
}

// Both lists hold canonical paths, which have links resolved, and seenLibraries spans the roots.
// If two roots list /mnt/games, it is searched once, at its first place in the order.
bool TrySteam(Trail& trail, const QStringList& roots, const QDir& current) {
  QStringList seenRoots;
  QStringList seenLibraries;
  for (const QString& root : roots) {
    const QString rootRule = QStringLiteral("3 Steam root");
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    // canonicalFilePath gives an empty string for a path that does not exist. Without this test a
    // second absent root would be reported as the same folder as the first.
    if (canonicalRoot.isEmpty()) {
      trail.Pass(rootRule, root, QStringLiteral("no such folder"));
      continue;
    }
    // ~/.steam/steam is usually a link to one of the others.
    if (seenRoots.contains(canonicalRoot)) {
      trail.Pass(rootRule, root, QStringLiteral("the same folder as an earlier root"));
      continue;
    }
    seenRoots.append(canonicalRoot);

    // The root is a library of its own; older files do not list it.
    QStringList libraries{root};
    const QString listFile = MatchHostPath(root, u"steamapps/libraryfolders.vdf");
    if (const std::optional<VdfNode> list = LoadVdf(listFile)) {
      for (const QString& path : SteamLibraryPaths(*list)) libraries.append(QDir::fromNativeSeparators(path));
    } else {
      trail.Pass(rootRule, listFile, QFileInfo::exists(listFile)
                                         ? QStringLiteral("cannot be read or parsed; the root alone")
                                         : QStringLiteral("missing; the root alone"));
    }
    for (const QString& library : libraries) {
      const QString canonical = QFileInfo(library).canonicalFilePath();
      if (canonical.isEmpty()) {
        trail.Pass(QStringLiteral("3 Steam library"), library, QStringLiteral("no such folder"));
        continue;
      }
      // Skipped without a step, since the first visit already recorded its outcome. A root that
      // appears in its own list is caught here.
      if (seenLibraries.contains(canonical)) continue;
      seenLibraries.append(canonical);
      if (TryLibrary(trail, library, current)) return true;
    }
  }
  return false;
}

}  // namespace

QString Discovery::Trace() const {
  QString text;
  for (const DiscoveryStep& step : steps) {
    // The three-argument form of arg fills the markers in one pass. Chained calls would take a %1
    // inside a folder name for a marker and garble the line.
    text += QStringLiteral("velmora: %1: %2: %3\n")
                .arg(step.rule, step.candidate.isEmpty() ? QStringLiteral("-") : step.candidate,
                     step.verdict);
  }
  return text;
}

QStringList SteamRootsUnder(const QString& home) {
  return {home + QStringLiteral("/.steam/steam"), home + QStringLiteral("/.local/share/Steam"),
          home + QStringLiteral("/.var/app/com.valvesoftware.Steam/.local/share/Steam")};
}

// Looks each component up in the folder reached so far. With base /p holding SteamApps, and
// nothing like common in it, steamapps/common/X gives /p/SteamApps/common/X. The result may not
// exist, so callers have to test it.
QString MatchHostPath(const QString& base, QStringView relative) {
  QString path = base;
  bool matching = true;
  for (const QStringView part : relative.split(u'/', Qt::SkipEmptyParts)) {
    QString name = part.toString();
    if (matching) {
      const QString found = MatchWithoutCase(path, name);
      if (found.isEmpty()) {
        matching = false;
      } else {
        name = found;
      }
    }
    path += u'/' + name;
  }
  return path;
}

DiscoverySources DiscoverySourcesFromEnvironment() {
  DiscoverySources sources;
#ifdef Q_OS_WIN
  // Steam keeps its own folder in the user's key (with forward slashes) and,
  // from its installer, in the machine's 32-bit view.
  const ExecutableValue user =
      WindowsRegistryString(false, u"Software\\Valve\\Steam", u"SteamPath", KEY_WOW64_64KEY);
  const ExecutableValue machine =
      WindowsRegistryString(true, u"Software\\Valve\\Steam", u"InstallPath", KEY_WOW64_32KEY);
  // The user's key goes first, so its Steam is searched before the machine's. Both may name one
  // folder, which TrySteam passes over the second time. If neither is a string there are no roots,
  // and TrySteam returns false.
  for (const ExecutableValue& value : {user, machine}) {
    if (value.kind == ExecutableValue::Kind::String) {
      sources.steamRoots.append(QDir::fromNativeSeparators(value.text));
    }
  }
#else
  sources.winePrefix = WinePrefixFromEnvironment();
  sources.steamRoots = SteamRootsUnder(QDir::homePath());
#endif
  return sources;
}

Discovery DiscoverResDataDir(const DiscoverySources& sources) {
  Discovery discovery;
  Trail trail(discovery, sources.current);
  ExecutableValue executable;
#ifdef Q_OS_WIN
  executable = GameValueFromWindowsRegistry(kExecutableValue);
  const auto native = [](const QString& windows) { return QDir::fromNativeSeparators(windows); };
  if (TryGameKey(trail, QStringLiteral("registry"), executable,
                 GameValueFromWindowsRegistry(kInstallPathValue), native)) {
    return discovery;
  }
  // Steam's own uninstall entry for the game names its folder; 32-bit Steam
  // writes it to the 32-bit view.
  const QString uninstall =
      QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Steam App %1").arg(kSteamAppId);
  ExecutableValue location = WindowsRegistryString(true, uninstall, u"InstallLocation", KEY_WOW64_32KEY);
  // The 64-bit view is asked just when the 32-bit one has no value; a value of the wrong type is
  // kept and reported.
  if (location.kind == ExecutableValue::Kind::Missing) {
    location = WindowsRegistryString(true, uninstall, u"InstallLocation", KEY_WOW64_64KEY);
  }
  const QString rule = QStringLiteral("3 Steam uninstall entry");
  if (const std::optional<QString> folder = ResDataDirFromInstallPath(location)) {
    if (trail.Try(rule, native(*folder))) return discovery;
  } else {
    trail.Pass(rule, QString(), Why(location));
  }
  if (TrySteam(trail, sources.steamRoots, sources.current)) return discovery;
  // A string value that got this far did not lead to an existing folder. It is swapped for a
  // default value, so the folder rule gives the relative folder in place of a path known to be
  // absent.
  trail.Fallback(native(ResDataDirFromExecutable(
      executable.kind == ExecutableValue::Kind::WrongType ? executable : ExecutableValue{})));
#else
  // `executable` is filled in by this call for the fallback below. If the prefix's registry cannot
  // be read it keeps its default, and the fallback treats it like a missing value.
  if (TryWinePrefix(trail, QStringLiteral("Wine prefix"), sources.winePrefix, sources.current,
                    &executable)) {
    return discovery;
  }
  if (TrySteam(trail, sources.steamRoots, sources.current)) return discovery;
  // A value that names a folder that is not there falls back like a missing
  // one; a value of the wrong type keeps the empty path it always gave.
  trail.Fallback(WindowsPathToHost(
      ResDataDirFromExecutable(executable.kind == ExecutableValue::Kind::WrongType ? executable
                                                                                    : ExecutableValue{}),
      sources.winePrefix, sources.current));
#endif
  return discovery;
}

// An unset and an empty variable count the same. Apart from "0" the text is not interpreted, so
// "false" also turns the trace on.
bool DiscoveryTraceRequested() {
  const QString value = qEnvironmentVariable("VELMORA_TRACE_DISCOVERY");
  return !value.isEmpty() && value != u"0";
}

// Nothing is cached: each call runs the whole search again and, when asked, prints the trace
// again.
QString ReadResDataDir() {
  const Discovery discovery = DiscoverResDataDir(DiscoverySourcesFromEnvironment());
  if (DiscoveryTraceRequested()) {
    std::fputs(discovery.Trace().toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
  }
  return discovery.resDataDir;
}

}  // namespace velmora
