// Collision worlds of axis-aligned boxes for the gameplay pass tests.
#pragma once

#include <utility>
#include <vector>

#include "level/level.h"
#include "trace/world.h"
#include "worlds.h"

namespace tesk_bake::testing {

using tesk::Vec3;

using tesk_trace::fixtures::box;

// The level's own collision world.
inline tesk_trace::World world_of(const tesk::BakedLevel& level) {
  return tesk_trace::World::from_baked_with_models(level.colliders, level.collision_models, level.triggers,
                                                   level.teleport_dests);
}

inline tesk::Spawn spawn(Vec3 p, tesk::SpawnKind kind = tesk::SpawnKind::Deathmatch) {
  tesk::Spawn s;
  s.pos = p;
  s.kind = kind;
  return s;
}

// Floor slab with its top at y = 0, `half` units each way on x and z.
inline tesk::BakedCollider floor_slab(float half = 1024, float top = 0) {
  return box({-half, top - 64, -half}, {half, top, half});
}

// A closed room: floor, ceiling and four walls around [lo, hi] (inside), walls 32 thick.
inline void add_room(std::vector<tesk::BakedCollider>& out, Vec3 lo, Vec3 hi) {
  const float t = 32;
  out.push_back(box({lo.x - t, lo.y - t, lo.z - t}, {hi.x + t, lo.y, hi.z + t}));
  out.push_back(box({lo.x - t, hi.y, lo.z - t}, {hi.x + t, hi.y + t, hi.z + t}));
  out.push_back(box({lo.x - t, lo.y, lo.z - t}, {lo.x, hi.y, hi.z + t}));
  out.push_back(box({hi.x, lo.y, lo.z - t}, {hi.x + t, hi.y, hi.z + t}));
  out.push_back(box({lo.x, lo.y, lo.z - t}, {hi.x, hi.y, lo.z}));
  out.push_back(box({lo.x, lo.y, hi.z}, {hi.x, hi.y, hi.z + t}));
}

inline void set_bounds(tesk::BakedLevel& level) {
  tesk::Box3 b = tesk::empty_box();
  for (const auto& c : level.colliders) b = tesk::joined(b, {c.lo, c.hi});
  level.bounds = tesk::six_of(b);
}

}  // namespace tesk_bake::testing
