// Flag stands for capture-the-flag play: one flag site per team, placed from the
// largest cluster of that team's spawns.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/vec.h"

namespace tesk {
struct BakedLevel;
}
namespace tesk_trace {
struct World;
}
namespace tesk_bake::bake {
struct PlayerBox;
}
namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::assemble {

// Spawns of one team are in one cluster when a chain of links of at most this long
// joins them.
inline constexpr float FLAG_LINK = 512;

// The cluster of each position: the lowest index among its members.
std::vector<uint32_t> flag_clusters(std::span<const tesk::Vec3> positions);

// Adds a flag site for each of exactly two spawn teams, unless the level has one, with
// its report lines and the site count.
void flag_stands(tesk::BakedLevel& level, const tesk_trace::World& world, const bake::PlayerBox& box,
                 bake::report::Report& report);

}  // namespace tesk_bake::assemble
