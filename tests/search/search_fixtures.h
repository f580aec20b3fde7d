// Small installs for the search tests, written by the project's .dat writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include <QDir>
#include <QString>

#include "datfile/dat_writer.h"
#include "fixtures.h"

namespace velmora_test {

struct Pair {
  std::uint16_t group;
  std::uint16_t image;
  int side = 4;
};

// A file of format 24 records, one per pair, in the order given.
inline bool WriteDat(const std::filesystem::path& path, const std::vector<Pair>& pairs) {
  std::filesystem::create_directories(path.parent_path());
  datfile::DatWriter writer;
  writer.AddGroupRecords(1);
  for (const Pair& pair : pairs) writer.AddRecord(Format24Record(pair.group, pair.image, 4, pair.side));
  return writer.WriteFile(path);
}

// In Qt's form, '/' between names on every system, as the workbench gives
// paths back.
inline QString QPathOf(const std::filesystem::path& path) {
  return QDir::fromNativeSeparators(QString::fromStdU16String(path.u16string()));
}

}  // namespace velmora_test
