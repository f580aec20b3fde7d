// Where the game's resource folder is: the "Executable" registry value, the
// folder rule that turns it into ResDataDir, and (away from Windows) the
// mapping of that Windows path into the Wine prefix the game runs in.
// discovery.h builds the whole search for the folder on these.
//
// Everything here except the Windows registry reads is pure and has no
// widgets.
#pragma once

#include <QDir>
#include <QString>
#include <QStringView>

#include <optional>

#include "workbench/discovery/wine_registry.h"

namespace velmora {

// The game's installer writes this key (under Software\Wow6432Node on 64-bit
// Windows, where a 32-bit program's view of HKLM\Software is redirected).
inline constexpr QStringView kGameKey =
    u"Software\\LucasArts Entertainment Company LLC\\X-Wing Alliance\\v1.0";
inline constexpr QStringView kGameKeyWow64 =
    u"Software\\Wow6432Node\\LucasArts Entertainment Company LLC\\X-Wing Alliance\\v1.0";
inline constexpr QStringView kExecutableValue = u"Executable";
// The game's folder, as the installers of the game's later editions and the
// community's tools read it.
inline constexpr QStringView kInstallPathValue = u"Install Path";

// What reading the "Executable" value (or another string value of the
// game's key) gave.
struct ExecutableValue {
  enum class Kind {
    Missing,    // no prefix, no file, no key, no value, or an empty string
    WrongType,  // the value exists but is not a string
    String,     // a string or expandable string, taken unexpanded
  };
  Kind kind = Kind::Missing;
  QString text;  // for String: the text up to its first NUL, never empty
};

// The directory part of a Windows path: everything up to and including the
// last backslash or colon; empty when there is neither.
QString WindowsDirectoryPart(QStringView path);

// The folder rule: the directory part of the value followed by "resdata\"
// ("resdata\" alone when the value is missing), or the empty path when the
// value has the wrong type. The result uses Windows separators.
QString ResDataDirFromExecutable(const ExecutableValue& value);

// The "Executable" value as a Windows program in the 32-bit registry view
// would read it from a parsed Wine registry: the key under Wow6432Node when
// the prefix has it (unless the prefix is 32-bit), else the plain key.
ExecutableValue ExecutableFromWineRegistry(const WineRegistry& registry);
// The same for any value of the game's key ("Install Path").
ExecutableValue GameValueFromWineRegistry(const WineRegistry& registry, QStringView valueName);

// The folder rule for the "Install Path" value, a folder: that folder
// followed by "resdata\" (a separator added when it lacks one); nullopt
// when the value is not a string.
std::optional<QString> ResDataDirFromInstallPath(const ExecutableValue& value);

// The same from the prefix's files: <prefix>/system.reg. A missing or
// unreadable file is the Missing case.
ExecutableValue ExecutableFromWinePrefix(const QString& prefix);

// The Wine prefix: $WINEPREFIX when set and not empty, else ~/.wine.
QString WinePrefixFromEnvironment();

// The entry of `folder` whose name equals `name` without case: the exact
// name when it exists (on Windows, which answers to any case, the name as
// the folder lists it), else the first such entry in name order, else empty.
QString MatchWithoutCase(const QString& folder, const QString& name);

// Maps a Windows path to the host, as Wine would open it:
//   "X:\a\b\"   -> <prefix>/dosdevices/x:/a/b/
//   "X:a\"      -> <prefix>/dosdevices/x:/a/ (a fresh process's current
//                  folder on a drive is that drive's root)
//   "\a\"       -> <prefix>/dosdevices/c:/a/ (the current drive taken as C:)
//   "\\srv\sh\" -> <prefix>/dosdevices/unc/srv/sh/
//   "a\b\"      -> a/b/ relative to the current folder, and stays relative
//   ""          -> "" (the current folder itself)
// Each component after the drive is matched without case against what
// exists, as Wine does; a component that matches nothing, and everything
// after it, is kept as written. "." and ".." are resolved by text, never
// above the drive's root. Forward slashes count as separators too. The
// result ends with "/" unless it is empty. `current` is the folder that
// relative paths are matched against.
QString WindowsPathToHost(QStringView windowsPath, const QString& prefix,
                          const QDir& current = QDir::current());

#ifdef Q_OS_WIN
// A value of the game's key, read-only, through the registry's 32-bit view,
// or the 64-bit view when the 32-bit one lacks the key.
ExecutableValue GameValueFromWindowsRegistry(QStringView valueName);
// A string value of any key under HKEY_LOCAL_MACHINE (local_machine true)
// or HKEY_CURRENT_USER, in the given view (KEY_WOW64_32KEY or _64KEY).
ExecutableValue WindowsRegistryString(bool local_machine, QStringView keyPath,
                                      QStringView valueName, unsigned long view);
#endif

}  // namespace velmora
