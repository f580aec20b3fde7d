// The Wine registry reading of the viewer: WineRegistry::Parse over the input
// as the text of a system.reg, then what the viewer does with it: the game's
// "Executable" value, the resource folder rule and the mapping of that folder
// into a Wine prefix. The prefix and the current folder do not exist, so the
// mapping works on text alone and touches no real files.
#include <QDir>
#include <QString>
#include <QStringList>

#include <string_view>

#include "fuzz_check.h"
#include "workbench/discovery/resource_folder.h"
#include "workbench/discovery/wine_registry.h"

namespace {

const QString& Prefix() {
  static const QString prefix = QStringLiteral("/nonexistent/velmora-fuzz-prefix");
  return prefix;
}

void CheckHostPath(const QString& res_data_dir, const QString& host) {
  FUZZ_CHECK(host.isEmpty() == res_data_dir.isEmpty());
  if (host.isEmpty()) return;
  FUZZ_CHECK(host.endsWith(u'/'));
  const QString devices = Prefix() + QStringLiteral("/dosdevices/");
  if (!host.startsWith(devices)) return;
  // A drive path never climbs above its drive's root, and keeps no "." parts.
  const QStringList parts = host.mid(devices.size()).split(u'/', Qt::SkipEmptyParts);
  for (const QString& part : parts) FUZZ_CHECK(part != u".." && part != u".");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const velmora::WineRegistry registry = velmora::WineRegistry::Parse(text);

  const velmora::ExecutableValue executable = velmora::ExecutableFromWineRegistry(registry);
  using Kind = velmora::ExecutableValue::Kind;
  FUZZ_CHECK((executable.kind == Kind::String) == !executable.text.isEmpty());
  FUZZ_CHECK(!executable.text.contains(QChar(u'\0')));

  const QString res_data_dir = velmora::ResDataDirFromExecutable(executable);
  FUZZ_CHECK(res_data_dir.isEmpty() == (executable.kind == Kind::WrongType));
  if (!res_data_dir.isEmpty()) FUZZ_CHECK(res_data_dir.endsWith(QStringLiteral("resdata\\")));

  const QString host = velmora::WindowsPathToHost(res_data_dir, Prefix(), QDir(Prefix()));
  CheckHostPath(res_data_dir, host);
  return 0;
}
