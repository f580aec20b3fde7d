#include "workbench/discovery/resource_folder.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#ifdef Q_OS_WIN
// mingw's libstdc++ defines it already.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace velmora {

QString WindowsDirectoryPart(QStringView path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u':'));
  return path.left(cut + 1).toString();
}

QString ResDataDirFromExecutable(const ExecutableValue& value) {
  switch (value.kind) {
    case ExecutableValue::Kind::WrongType:
      return QString();
    case ExecutableValue::Kind::Missing:
      return QStringLiteral("resdata\\");
    case ExecutableValue::Kind::String:
      break;
  }
  return WindowsDirectoryPart(value.text) + QStringLiteral("resdata\\");
}

ExecutableValue ExecutableFromWineRegistry(const WineRegistry& registry) {
  return GameValueFromWineRegistry(registry, kExecutableValue);
}

ExecutableValue GameValueFromWineRegistry(const WineRegistry& registry, QStringView valueName) {
  // A 64-bit prefix keeps a 32-bit program's HKLM\Software under
  // Wow6432Node; a key written there by hand through the 64-bit view is
  // still found when Wow6432Node lacks it.
  QStringView key = kGameKey;
  if (registry.Arch() != u"win32" && registry.HasKey(kGameKeyWow64)) key = kGameKeyWow64;
  const RegistryValue* value = registry.Value(key, valueName);
  if (!value) return {};
  if (value->type == RegistryValue::Type::Other) return {ExecutableValue::Kind::WrongType, {}};
  // A string ends at its first NUL, as the Windows registry reader takes it.
  const qsizetype nul = value->text.indexOf(QChar(u'\0'));
  QString text = nul < 0 ? value->text : value->text.left(nul);
  if (text.isEmpty()) return {};
  return {ExecutableValue::Kind::String, std::move(text)};
}

std::optional<QString> ResDataDirFromInstallPath(const ExecutableValue& value) {
  if (value.kind != ExecutableValue::Kind::String) return std::nullopt;
  const QChar last = value.text.back();
  const bool separated = last == u'\\' || last == u'/' || last == u':';
  return value.text + (separated ? QStringLiteral("resdata\\") : QStringLiteral("\\resdata\\"));
}

ExecutableValue ExecutableFromWinePrefix(const QString& prefix) {
  const auto registry = WineRegistry::Load(prefix + QStringLiteral("/system.reg"));
  if (!registry) return {};
  return ExecutableFromWineRegistry(*registry);
}

QString WinePrefixFromEnvironment() {
  const QString prefix = qEnvironmentVariable("WINEPREFIX");
  if (!prefix.isEmpty()) return prefix;
  return QDir::homePath() + QStringLiteral("/.wine");
}

QString MatchWithoutCase(const QString& folder, const QString& name) {
#ifndef Q_OS_WIN
  const QFileInfo exact(folder + u'/' + name);
  if (exact.exists() || exact.isSymLink()) return name;
#endif
  // Windows' file system answers to a name in any case, so there only the
  // listing gives the entry as the disk spells it.
  const QStringList entries =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDir::Name);
  for (const QString& entry : entries) {
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return entry;
  }
  return QString();
}

QString WindowsPathToHost(QStringView windowsPath, const QString& prefix, const QDir& current) {
  QString path = windowsPath.toString();
  path.replace(u'/', u'\\');
  if (path.isEmpty()) return QString();

  // Device prefixes \\?\ and \\.\ name the same paths.
  if (path.startsWith(u"\\\\?\\") || path.startsWith(u"\\\\.\\")) {
    path = path.mid(4);
    if (path.startsWith(u"UNC\\", Qt::CaseInsensitive)) path = QStringLiteral("\\\\") + path.mid(4);
  }

  QString base;  // the host folder the components hang from; empty: relative
  QStringView rest;
  const QString devices = prefix + QStringLiteral("/dosdevices/");
  if (path.size() >= 2 && path[1] == u':' && path[0].isLetter() && path[0].unicode() < 128) {
    base = devices + path[0].toLower() + u':';
    rest = QStringView(path).mid(2);
  } else if (path.startsWith(u"\\\\")) {
    base = devices + QStringLiteral("unc");
    rest = QStringView(path).mid(2);
  } else if (path.startsWith(u'\\')) {
    base = devices + QStringLiteral("c:");
    rest = path;
  } else {
    rest = path;
  }
  const bool relative = base.isEmpty();

  QStringList components;
  for (const QStringView part : rest.split(u'\\', Qt::SkipEmptyParts)) {
    if (part == u".") continue;
    if (part == u"..") {
      if (!components.isEmpty() && components.last() != u"..") {
        components.removeLast();
      } else if (relative) {
        components.append(QStringLiteral(".."));
      }
      continue;
    }
    components.append(part.toString());
  }

  QString lookup = relative ? current.absolutePath() : base;
  bool matching = true;
  for (QString& component : components) {
    if (!matching) continue;
    if (component == u"..") {
      lookup += QStringLiteral("/..");
      continue;
    }
    const QString found = MatchWithoutCase(lookup, component);
    if (found.isEmpty()) {
      matching = false;
      continue;
    }
    component = found;
    lookup += u'/' + found;
  }

  QString host = components.join(u'/');
  if (!relative) host = components.isEmpty() ? base : base + u'/' + host;
  if (!host.isEmpty()) host += u'/';
  return host;
}

#ifdef Q_OS_WIN
ExecutableValue WindowsRegistryString(bool local_machine, QStringView keyPath,
                                      QStringView valueName, unsigned long view) {
  HKEY key = nullptr;
  const std::wstring path = keyPath.toString().toStdWString();
  if (RegOpenKeyExW(local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path.c_str(), 0,
                    KEY_QUERY_VALUE | static_cast<REGSAM>(view), &key) != ERROR_SUCCESS) {
    return {};
  }
  const std::wstring name = valueName.toString().toStdWString();
  ExecutableValue result;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      result.kind = ExecutableValue::Kind::WrongType;
    } else {
      // Room for a terminator the stored data may lack.
      std::wstring buffer(size / sizeof(wchar_t) + 2, L'\0');
      DWORD read = size;
      if (RegQueryValueExW(key, name.c_str(), nullptr, &type,
                           reinterpret_cast<LPBYTE>(buffer.data()), &read) == ERROR_SUCCESS) {
        const QString text = QString::fromWCharArray(buffer.c_str());  // up to the first NUL
        if (!text.isEmpty()) result = {ExecutableValue::Kind::String, text};
      }
    }
  }
  RegCloseKey(key);
  return result;
}

ExecutableValue GameValueFromWindowsRegistry(QStringView valueName) {
  // Read-only, through the 32-bit view first: the game is a 32-bit program
  // and its installer writes there on 64-bit Windows. A key written through
  // the 64-bit view alone is found there, as the Wine reader finds the plain
  // key when Wow6432Node lacks it.
  HKEY probe = nullptr;
  const std::wstring path = kGameKey.toString().toStdWString();
  unsigned long view = KEY_WOW64_32KEY;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY,
                    &probe) == ERROR_SUCCESS) {
    RegCloseKey(probe);
  } else {
    view = KEY_WOW64_64KEY;
  }
  return WindowsRegistryString(true, kGameKey, valueName, view);
}
#endif

}  // namespace velmora
