// Where a level's props stand: the corners of a prop's oriented model box, its world
// box, its up and forward directions, the instance collider placed exactly on it, and
// the prop a ray hits first. Pure functions over the level's props and colliders.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "geometry/props.h"
#include "root/aabb.h"
#include "sim/types.h"

namespace tesk_diag::props {

struct Attitude {
  Vec3 up;
  Vec3 forward;
  float tilt = 0;  // degrees between the prop's up and the level's up
};

struct PropHit {
  uint32_t prop = 0;
  float distance = 0;
  Vec3 point;
};

// The rotation of a placement: q / |q|, or none at all when |q| cannot divide (a zero
// or non-finite quaternion), as the renderer and the collision world take it.
tesk::Quat unit_rotation(const std::array<float, 4>& rot);

// Corner k takes the model box's maximum in x for bit 0, y for bit 1, z for bit 2.
std::optional<std::array<Vec3, 8>> corners(const tesk::BakedProps& props, uint32_t prop);
std::optional<Aabb> bounds(const tesk::BakedProps& props, uint32_t prop);
Attitude attitude(const tesk::BakedProp& prop);
// The first Instance collider whose rotation, position and scale equal the prop's.
std::optional<uint32_t> collider_of(std::span<const tesk::BakedCollider> colliders, const tesk::BakedProp& prop);
// The nearest prop triangle the ray hits beyond 1e-4 and within `max_distance`.
std::optional<PropHit> pick(const tesk::BakedProps& props, Vec3 origin, Vec3 dir, float max_distance);

}  // namespace tesk_diag::props
