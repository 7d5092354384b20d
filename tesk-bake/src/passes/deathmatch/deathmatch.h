// Free-for-all spawns for levels that carry few or none: floor samples where a player
// stands safely, walkable from the map's own spawns, with room around them, spread as
// far apart as possible and turned toward the open side.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "core/vec.h"
#include "passes/spawns/spawns.h"

namespace tesk {
struct BakedLevel;
}
namespace tesk_trace {
struct World;
}

namespace tesk_bake::bake::deathmatch {

// Cell (floor(x / s), floor(z / s)) -> standable point indices, ascending.
using Index = std::map<std::pair<int32_t, int32_t>, std::vector<uint32_t>>;

// The foot point on the floor below eye point `q` when a player can stand there
// safely (above the kill height, on gentle ground that is not sky, with head room,
// out of water, hurt volumes and applying triggers); none otherwise.
std::optional<tesk::Vec3> standable(const tesk::BakedLevel& level, const tesk_trace::World& open,
                                    const PlayerBox& box, tesk::Vec3 q);

Index index(std::span<const tesk::Vec3> points, float spacing);

// The indices, ascending, of the standable points (sorted, indexed with `spacing`)
// that can be walked to from the anchors and are no dead ends; every point when no
// anchor is near a point.
std::vector<uint32_t> reachable(const tesk_trace::World& open, const PlayerBox& box, std::span<const tesk::Vec3> points,
                                const Index& index, float spacing, std::span<const tesk::Vec3> anchors);

// Whether the mean open distance around the eye point above `p` is at least 2.5 m.
bool roomy(const tesk_trace::World& open, const PlayerBox& box, tesk::Vec3 p);

// Farthest-point selection: up to `wanted` points, the first farthest from `centre`,
// each next the farthest from those chosen, stopping below `min_distance`.
std::vector<tesk::Vec3> spread(std::span<const tesk::Vec3> points, tesk::Vec3 centre, size_t wanted,
                               float min_distance);

// Degrees toward the most open of 16 directions around the eye point above `p`.
float yaw_toward_open(const tesk_trace::World& open, const PlayerBox& box, tesk::Vec3 p);

// Appends synthesized free-for-all spawns to a level with 5 or fewer usable ones.
void bake(tesk::BakedLevel& level, const tesk_trace::World& world, const PlayerBox& box, report::Report& report,
          const tesk::Progress& progress);

}  // namespace tesk_bake::bake::deathmatch
