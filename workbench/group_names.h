// What the game keeps in a group, for the groups whose numbers are known
// from public sources (each entry cites its own in group_names.cpp): the
// window's tooltip and status bar name it. Unknown groups have no name.
#pragma once

#include <cstdint>

#include <QString>

namespace velmora {

// "explosions", "weapon impacts"...; empty for a group not in the table.
QString GroupName(std::uint16_t group);

}  // namespace velmora
