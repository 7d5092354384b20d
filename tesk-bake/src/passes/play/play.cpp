#include "passes/play/play.h"

#include <algorithm>

#include "level/level.h"

namespace tesk_bake::bake {

tesk::Box3 play_bounds(const tesk::BakedLevel& level) {
  const tesk::Box3 whole = tesk::box_of(level.bounds);
  if (level.spawns.empty()) return whole;
  tesk::Box3 spawns = tesk::empty_box();
  for (const auto& s : level.spawns) spawns = tesk::grown(spawns, s.pos);
  const tesk::Vec3 span = tesk::extent(spawns);
  // A NaN span compares false and falls back to the level's bounds.
  if (!(std::max({span.x, span.y, span.z}) >= 512.0f)) return whole;
  tesk::Box3 b{spawns.lo - tesk::Vec3{1536, 512, 1536}, spawns.hi + tesk::Vec3{1536, 3072, 1536}};
  b.lo = tesk::vmax(b.lo, whole.lo);
  b.hi = tesk::vmin(b.hi, whole.hi);
  return b;
}

}  // namespace tesk_bake::bake
