// Small levels built in code for the visibility passes: boxes, open-topped walls and
// the collision world over them.
#pragma once

#include <cmath>
#include <vector>

#include "level/level.h"
#include "trace/world.h"
#include "worlds.h"

namespace tesk_bake::testing {

using tesk::Vec3;
using tesk_trace::fixtures::box;

inline tesk::BakedLevel level_in(Vec3 lo, Vec3 hi, std::vector<tesk::BakedCollider> colliders) {
  tesk::BakedLevel l;
  l.bounds = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
  l.colliders = std::move(colliders);
  return l;
}

inline tesk_trace::World world_of(const tesk::BakedLevel& l) {
  return tesk_trace::World::from_baked_with_models(l.colliders, l.collision_models, l.triggers, l.teleport_dests);
}

// An open-topped round wall of `sides` quads about the vertical line through `centre`,
// from `bottom` to `top` (heights relative to the centre).
inline tesk::BakedCollider round_wall(Vec3 centre, float radius, float bottom, float top, int sides = 96) {
  tesk::BakedMesh m;
  for (int s = 0; s < sides; ++s) {
    float a = float(s) * 6.2831853f / float(sides);
    Vec3 p{centre.x + radius * std::cos(a), 0, centre.z + radius * std::sin(a)};
    m.vertices.push_back({p.x, centre.y + bottom, p.z});
    m.vertices.push_back({p.x, centre.y + top, p.z});
  }
  for (uint32_t s = 0; s < uint32_t(sides); ++s) {
    uint32_t a = 2 * s, b = 2 * ((s + 1) % uint32_t(sides));
    m.indices.insert(m.indices.end(), {a, b, a + 1, b, b + 1, a + 1});
  }
  tesk::BakedCollider c;
  c.shape = m;
  c.lo = {centre.x - radius, centre.y + bottom, centre.z - radius};
  c.hi = {centre.x + radius, centre.y + top, centre.z + radius};
  c.kind = tesk::ColliderKind::Mesh;
  return c;
}

// Six slabs of thickness 8 enclosing the box [lo, hi].
inline std::vector<tesk::BakedCollider> hollow(Vec3 lo, Vec3 hi) {
  return {box({lo.x - 8, lo.y, lo.z}, {lo.x, hi.y, hi.z}), box({hi.x, lo.y, lo.z}, {hi.x + 8, hi.y, hi.z}),
          box({lo.x - 8, lo.y - 8, lo.z - 8}, {hi.x + 8, lo.y, hi.z + 8}),
          box({lo.x - 8, hi.y, lo.z - 8}, {hi.x + 8, hi.y + 8, hi.z + 8}),
          box({lo.x, lo.y, lo.z - 8}, {hi.x, hi.y, lo.z}), box({lo.x, lo.y, hi.z}, {hi.x, hi.y, hi.z + 8})};
}

}  // namespace tesk_bake::testing
