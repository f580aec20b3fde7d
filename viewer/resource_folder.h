// Where the game's resource folder is: the "Executable" registry value, the
// folder rule that turns it into ResDataDir, and (away from Windows) the
// mapping of that Windows path into the Wine prefix the game runs in.
//
// Everything here except ReadResDataDir() is pure and has no widgets.
#pragma once

#include <QDir>
#include <QString>
#include <QStringView>

#include "wine_registry.h"

namespace velmora {

// The game's installer writes this key (under Software\Wow6432Node on 64-bit
// Windows, where a 32-bit program's view of HKLM\Software is redirected).
inline constexpr QStringView kGameKey =
    u"Software\\LucasArts Entertainment Company LLC\\X-Wing Alliance\\v1.0";
inline constexpr QStringView kGameKeyWow64 =
    u"Software\\Wow6432Node\\LucasArts Entertainment Company LLC\\X-Wing Alliance\\v1.0";
inline constexpr QStringView kExecutableValue = u"Executable";

// What reading the "Executable" value gave.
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

// The same from the prefix's files: <prefix>/system.reg. A missing or
// unreadable file is the Missing case.
ExecutableValue ExecutableFromWinePrefix(const QString& prefix);

// The Wine prefix: $WINEPREFIX when set and not empty, else ~/.wine.
QString WinePrefixFromEnvironment();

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

// ResDataDir for this process, in host form ("/"-separated, ending in "/",
// or empty): on Windows from the registry's 32-bit view, read-only; elsewhere
// from the Wine prefix's system.reg, mapped into the prefix.
QString ReadResDataDir();

#ifdef Q_OS_WIN
ExecutableValue ExecutableFromWindowsRegistry();
#endif

}  // namespace velmora
