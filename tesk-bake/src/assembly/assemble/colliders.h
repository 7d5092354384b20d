// One scene collision record to one level collider, in level axes with the placement's
// translation, and the damage volumes frontends make from brush planes.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/box.h"
#include "hull/hull.h"
#include "scene/ir/scene.h"
#include "sim/types.h"

namespace tesk_trace {
struct Collider;
}

namespace tesk_bake::assemble {

// Scene axes (z up) to level axes (y up).
inline tesk::Vec3 to_level(tesk::Vec3 v) { return {v.x, v.z, -v.y}; }

// The box of the points, ignoring NaN coordinates.
tesk::Box3 bounds_of(std::span<const tesk::Vec3> points);

std::optional<tesk::BakedCollider> brush_collider(const ir::SceneBrush& brush, const ir::Owner& owner,
                                                  tesk::Vec3 translation);
// The box the planes (level axes) enclose: from the axial planes when they close it,
// else from the corners of every plane triple.
std::optional<tesk::Box3> plane_bounds(std::span<const ir::Plane> planes);
std::optional<tesk::Box3> hull_bounds(std::span<const ir::Plane> planes);
std::optional<tesk::BakedCollider> hull_collider(const ir::Hull& hull, const ir::Owner& owner,
                                                 tesk::Vec3 translation);
std::optional<tesk::BakedCollider> prism_collider(const ir::Prism& prism, const ir::Owner& owner,
                                                  tesk::Vec3 translation);
tesk::BakedCollider to_baked(tesk_trace::Collider&& collider, uint32_t flags, uint8_t kind, const ir::Owner& owner);
// A prop model's hull in level axes, untranslated.
std::optional<tesk::BakedHull> prop_hull(const ir::Hull& hull);
std::optional<tesk::BakedHurtVolume> hurt_volume_from_planes(std::string name, tesk::HurtKind kind,
                                                             std::span<const ir::Plane> planes, tesk::Vec3 origin,
                                                             std::optional<tesk::Box3> fallback);

}  // namespace tesk_bake::assemble
