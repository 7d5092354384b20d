// Prefab placement: expands every prefab instance of a Reflex map recursively into
// world brushes and placed entities, once per bake. Instances that cannot be expanded
// are skipped and counted in the bake report; placement itself never fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/reflex/map/map.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::reflex::scene {

using Vec3 = std::array<float, 3>;
// Three columns: the images of the x, y and z axes.
using Mat3 = std::array<Vec3, 3>;

inline constexpr Mat3 IDENTITY = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
// Instances deeper than this are dropped.
inline constexpr uint32_t MAX_DEPTH = 8;
// World brushes plus placed entities at most: past it, instances are skipped, so a few
// kilobytes of nested prefabs cannot fan out into more copies than memory holds.
inline constexpr uint64_t MAX_PLACED = uint64_t{1} << 20;

struct FlatEntity {
  std::string kind;
  map::Entity entity;                // as parsed: position and angles stay in its section's frame
  std::vector<map::Brush> brushes;   // moved by the section's transform
  std::optional<std::string> prefab;  // innermost instance's prefabname as written
  Vec3 position{};                    // M·p + T
  Mat3 rotation = IDENTITY;           // M·R
};

struct Flat {
  std::vector<map::Brush> brushes;  // every WorldSpawn's brushes, world coordinates
  std::vector<FlatEntity> entities;  // placement order, depth first
  std::optional<map::Entity> worldspawn;  // the first WorldSpawn of the global section
  uint64_t angle_vectors = 0;  // placements turned by a Vector3 angle, not by angles
};

// R = Ry(a0)·Rx(a1)·Rz(a2) for angles in degrees.
Mat3 rotation_of(const Vec3& angles);
// An entity's angles: `Entity::angles` when it has an "angles" property; else a number
// "angle" as the yaw a0, or a Vector3 "angle" whose second component is the yaw (that
// one sets `vector`); else zero.
Vec3 angles_of(const map::Entity& entity, bool& vector);
// M·p + T in f32.
Vec3 apply(const Mat3& m, const Vec3& t, const Vec3& p);

// Places the global entities with the identity transform. Undefined prefabs add
// "prefab {}: not defined" to `unresolved_textures`; skipped instances are counted in
// `dropped_brush_entities` under "prefab (undefined)", "prefab (nested too deep)" or
// "prefab (too many placements)" (the last with one note). Placements turned by a
// Vector3 angle are noted once, with their count.
Flat flatten(const map::Map& map, bake::report::Report& report);

// Places `entities` under the transform (t, m) into `flat`; `stack` holds the
// lowercased names of the prefabs being expanded, innermost last.
void place(const map::Map& map, std::span<const map::Entity> entities, const Vec3& t, const Mat3& m,
           const std::optional<std::string>& prefab, uint32_t depth, std::vector<std::string>& stack, Flat& flat,
           bake::report::Report& report);

}  // namespace tesk_bake::reflex::scene
