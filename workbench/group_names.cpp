#include "workbench/group_names.h"

#include <array>

namespace velmora {
namespace {

struct KnownGroups {
  std::uint16_t first;
  std::uint16_t last;
  const char* name;
};

// Sources: "Effects.cpp" and "XwaTextureData.cpp" are impl11/ddraw/ of
// Prof-Butts/xwa_ddraw_d3d11; the readmes are those of JeremyAnsel/xwa_hooks.
constexpr std::array kKnownGroups = {
    KnownGroups{1000, 1000, "engine glow, flat light, lens flares"},  // Effects.cpp, XwaTextureData.cpp
    KnownGroups{2000, 2006, "explosions"},                            // Effects.cpp
    KnownGroups{2007, 2008, "electricity"},                           // Effects.cpp
    KnownGroups{3000, 3004, "sparks"},                                // Effects.cpp
    KnownGroups{3005, 3005, "electricity"},                           // Effects.cpp
    KnownGroups{3006, 3006, "smoke"},                                 // Effects.cpp
    KnownGroups{3050, 3050, "blast marks"},                           // XwaTextureData.cpp
    KnownGroups{3051, 3051, "hyperspace"},                            // XwaTextureData.cpp
    KnownGroups{3055, 3055, "smoke"},                                 // Effects.cpp
    KnownGroups{3100, 3500, "weapon impacts"},  // xwa_hook_weapon_color readme
    KnownGroups{4000, 4003, "space debris"},    // Effects.cpp
    KnownGroups{5000, 5000, "chaff"},           // XwaTextureData.cpp
    KnownGroups{6010, 6114, "backdrops"},       // XwaTextureData.cpp: planets, nebulae, starfields
    KnownGroups{6304, 6455, "backdrops"},       // xwa_hook_backdrops readme: added by that hook
    KnownGroups{9001, 9010, "suns"},            // Effects.cpp
    KnownGroups{12000, 12000, "HUD elements"},  // xwa_ddraw_d3d11 Reticle.cpp, DynamicCockpit.cpp
    KnownGroups{13000, 13000, "triangle pointer"},     // XwaTextureData.cpp
    KnownGroups{14100, 14100, "craft icons"},          // MikeG621/ImageFormat-Dat documentation
    KnownGroups{15001, 15001, "concourse background"}, // xwa_hook_concourse readme
    KnownGroups{15900, 15900, "medals"},               // xwa_hook_concourse readme
    KnownGroups{16000, 16000, "text"},                 // Effects.cpp
    KnownGroups{17002, 17002, "reactor explosion"},    // XwaTextureData.cpp
    KnownGroups{21000, 21025, "trails"},               // Effects.cpp
    KnownGroups{22000, 22000, "particles"},            // Effects.cpp
    KnownGroups{22003, 22003, "particles"},            // Effects.cpp
    KnownGroups{22005, 22005, "particles"},            // Effects.cpp
    KnownGroups{22007, 22007, "cockpit sparks"},       // Effects.cpp, XwaTextureData.cpp
};

}  // namespace

QString GroupName(std::uint16_t group) {
  for (const KnownGroups& known : kKnownGroups) {
    if (group >= known.first && group <= known.last) return QString::fromLatin1(known.name);
  }
  return {};
}

}  // namespace velmora
