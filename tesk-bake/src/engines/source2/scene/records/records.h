// What the entity pass reads off one Source 2 entity: its class's treatment, the model
// path, the placement matrix, and the gameplay records its own model becomes (hurt
// volumes, movers, swinging doors, breakable health). Source 2 axes unless the record
// is a level one: level (x, y, z) is Source 2 (x, z, -y).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/source2/resources/phys/phys.h"
#include "readers/entities/entities.h"
#include "sim/types.h"

namespace tesk_bake::source2::scene {

using q3::entities::RawEntity;
using Mat3x4 = std::array<std::array<float, 4>, 3>;

enum class Treatment : uint8_t {
  Unlisted,     // counted in the dropped-entities tally
  Solid,        // drawn and solid
  SlideDoor,
  SwingDoor,
  Mover,
  Breakable,
  Passed,       // passed over without a count
  Water,
  Hurt,
  Zone,         // a brush site
  Prop,
  PhysicsProp,  // spawn flag 4 walks through
};

// The treatment of a class for a brush entity (`brush`: the model lies under "maps/")
// or a prop; a class of the other kind is unlisted.
Treatment treatment_of(std::string_view classname, bool brush);
// The value with "\" as "/" and ASCII lower case; none unless it ends in ".vmdl".
std::optional<std::string> model_path(std::string_view value);
// The value trimmed of white space is exactly `one` (e.g. "1").
bool is(const RawEntity& e, std::string_view key, std::string_view one);
// Origin, angles (pitch, yaw, roll in degrees) and, with `scaled`, "scales"; none when
// the placement is the identity.
std::optional<Mat3x4> entity_transform(const RawEntity& e, bool scaled);
tesk::Vec3 apply(const std::optional<Mat3x4>& m, const phys::Point& p);
// Source 2 to level axes.
inline tesk::Vec3 level(tesk::Vec3 p) { return {p.x, p.z, -p.y}; }

// Hurt volumes of a trigger_hurt's convex hulls, or the dropped-tally text when it
// gives none: "trigger_hurt (heals)", "trigger_hurt (not for players)" or
// "trigger_hurt (no physics hull)".
struct Hurt {
  std::vector<tesk::BakedHurtVolume> volumes;
  std::string dropped;
};
Hurt hurt_of(const RawEntity& e, const phys::Phys* phys, const std::optional<Mat3x4>& transform);

// A func_movelinear over its body box (level axes).
tesk::BakedMover mover_of(const RawEntity& e, tesk::Vec3 lo, tesk::Vec3 hi);
// A func_door_rotating or prop_door_rotating over its body box (level axes).
tesk::BakedDoor swing_door_of(const RawEntity& e, std::string_view classname, uint32_t model, tesk::Vec3 lo,
                              tesk::Vec3 hi);
// "health" when it reads, else the prop data's, else 1; negatives 0, saturating.
uint32_t breakable_health(const RawEntity& e, std::optional<float> prop_health);

}  // namespace tesk_bake::source2::scene
