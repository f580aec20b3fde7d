// The Steam KeyValues reading of the viewer: ParseVdf over the input as the
// text of a libraryfolders.vdf or an appmanifest, then what finding the game
// takes from it. Whatever the bytes, the tree stays within the limits, the
// library list within its cap, and an install folder is one folder name.
#include <QString>

#include <string_view>

#include "fuzz_check.h"
#include "workbench/discovery/vdf.h"

namespace {

// Depth and pair count of a parsed tree, checked against the limits.
void CheckTree(const velmora::VdfNode& node, int depth, int& pairs, const velmora::VdfLimits& limits) {
  FUZZ_CHECK(depth <= limits.max_depth);
  for (const velmora::VdfNode& child : node.children) {
    ++pairs;
    FUZZ_CHECK(child.section || child.children.empty());
    if (child.section) {
      FUZZ_CHECK(child.value.isEmpty());
      CheckTree(child, depth + 1, pairs, limits);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velmora::VdfLimits limits;
  limits.max_pairs = 2000;  // small enough that a fuzzer reaches it
  const std::optional<velmora::VdfNode> root = velmora::ParseVdf(text, limits);
  if (!root) return 0;
  FUZZ_CHECK(root->section);
  int pairs = 0;
  CheckTree(*root, 0, pairs, limits);
  FUZZ_CHECK(pairs <= limits.max_pairs);

  const std::vector<QString> libraries = velmora::SteamLibraryPaths(*root);
  FUZZ_CHECK(static_cast<int>(libraries.size()) <= velmora::kMaxSteamLibraries);
  for (const QString& path : libraries) FUZZ_CHECK(!path.isEmpty() && !path.contains(QChar(u'\0')));

  if (const std::optional<QString> dir = velmora::SteamInstallDir(*root)) {
    FUZZ_CHECK(!dir->isEmpty() && *dir != u"." && *dir != u"..");
    for (const QChar c : *dir) FUZZ_CHECK(c != u'/' && c != u'\\' && c != u':' && c != u'\0');
  }
  return 0;
}
