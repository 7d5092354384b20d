// The gameplay records of a level: colliders and collision models, doors, movers,
// breakables, hurt volumes, triggers, teleport destinations, uses, rides, climbs and
// spawns. Plain values; records name each other by u32 positions in the level's lists.
//
// Floats compare by value (NaN is unequal to itself, +0 equals -0), as `= default`
// comparison of the members gives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/box.h"
#include "gametypes/gametypes.h"  // SpawnKind
#include "hull/hull.h"

namespace tesk {

using Point3 = Vec3;

// A half-space: a point p is inside when normal . p <= dist. 16 bytes.
struct Plane {
  Point3 normal{};
  float dist = 0;
  bool operator==(const Plane&) const = default;
};


// A triangle mesh: three indices per triangle into `vertices`. The shape lists are
// `ArenaVector`s, so that a decode of many colliders carves them from shared chunks.
struct BakedMesh {
  ArenaVector<Point3> vertices;
  ArenaVector<uint32_t> indices;
  bool operator==(const BakedMesh&) const = default;
};

// ---- colliders ----

// The collider flag word. Bits 9 to 31 carry no meaning and are kept as they are.
constexpr uint32_t COLLIDER_LADDER = 0x1;
constexpr uint32_t COLLIDER_FOOTSTEP_MASK = 0x6;  // 0 concrete, 1 metal, 2 wood, 3 concrete
constexpr uint32_t COLLIDER_FOOTSTEP_SHIFT = 1;
constexpr uint32_t COLLIDER_SKY = 0x8;
constexpr uint32_t COLLIDER_NODRAW = 0x10;
constexpr uint32_t COLLIDER_SHOOTTHROUGH = 0x20;
constexpr uint32_t COLLIDER_WATER = 0x40;
constexpr uint32_t COLLIDER_PLAYERTHROUGH = 0x80;
constexpr uint32_t COLLIDER_PROJECTILETHROUGH = 0x100;

enum class ColliderKind : uint8_t { Brush = 0, Detail = 1, Patch = 2, Prop = 3, Mesh = 4, Volume = 5 };

// A convex solid given by its bounding half-spaces (axial and bevel planes included).
struct ColliderPlanes {
  ArenaVector<Plane> planes;
  bool operator==(const ColliderPlanes&) const = default;
};

// Collision model `model` placed in the level: a model point p lands at
// pos + R(rot) * (scale * p), scale per axis. `rot` is x, y, z, w.
struct ColliderInstance {
  uint32_t model = 0;
  Point3 pos{};
  std::array<float, 4> rot{0, 0, 0, 1};
  Point3 scale{1, 1, 1};
  bool operator==(const ColliderInstance&) const = default;
};

// The alternative's position plus one is the stored union type.
using ColliderShape = std::variant<ColliderPlanes, BakedHull, BakedMesh, ColliderInstance>;

struct BakedCollider {
  ColliderShape shape;
  Point3 lo{};
  Point3 hi{};
  uint32_t flags = 0;
  ColliderKind kind = ColliderKind::Brush;
  std::optional<uint32_t> breakable;
  std::optional<uint32_t> door;
  std::optional<uint32_t> source;  // into the level's collider source names
  std::optional<uint32_t> material;
  std::optional<uint32_t> gametypes;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  std::optional<uint32_t> mover;
  std::optional<uint32_t> ride;
  std::optional<uint32_t> climb;
  bool operator==(const BakedCollider&) const = default;
};

// Sections written before shoot-, player- and projectile-through existed as bits
// (version 6 and older) had them implied by water and ladders.
constexpr uint32_t upgrade_collider_flags(uint32_t flags) {
  if (flags & COLLIDER_WATER) return flags | COLLIDER_SHOOTTHROUGH | COLLIDER_PLAYERTHROUGH | COLLIDER_PROJECTILETHROUGH;
  if (flags & COLLIDER_LADDER) return flags | COLLIDER_SHOOTTHROUGH | COLLIDER_PROJECTILETHROUGH;
  return flags;
}

// A triangle mesh stored once and placed by `ColliderInstance` shapes.
struct BakedCollisionModel {
  std::string name;
  BakedMesh mesh;
  Point3 lo{};  // the model's box, in its own coordinates
  Point3 hi{};
  bool operator==(const BakedCollisionModel&) const = default;
};

// ---- doors and movers ----

enum class DoorTrigger : uint8_t { Proximity = 0, Use = 1, Automation = 2 };

struct DoorSlide {
  Point3 dir{};  // not normalised: its length scales the travel
  float distance = 0;
  bool operator==(const DoorSlide&) const = default;
};

struct DoorSwing {
  Point3 hinge{};
  float degrees = 0;  // the sign gives the sense of rotation
  Point3 axis{0, 1, 0};
  bool operator==(const DoorSwing&) const = default;
};

using DoorKind = std::variant<DoorSlide, DoorSwing>;

struct BakedDoor {
  uint32_t model = 0;
  DoorKind kind;
  float speed = 0;
  float wait = 0;
  DoorTrigger trigger = DoorTrigger::Proximity;
  Point3 lo{};  // the closed leaf's box
  Point3 hi{};
  std::optional<Box3> trigger_box;
  std::optional<uint32_t> gametypes;
  std::optional<std::string> team;
  uint32_t health = 0;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;

  // The pose at open fraction `fraction` (0 closed, 1 fully open, not clamped): a point
  // p of the closed leaf is at M * (p, 1). `flip` reverses a swing.
  Mat4 transform(float fraction, bool flip) const;

  bool operator==(const BakedDoor&) const = default;
};

enum class MoverKind : uint8_t { Linear = 0, Lift = 1, Train = 2, Rotate = 3, Turn = 4 };
enum class MoverStart : uint8_t { AtStart = 0, AtEnd = 1, Moving = 2 };

struct Waypoint {
  Point3 offset{};  // relative to the mover as placed
  float wait = 0;
  float speed = 0;
  bool operator==(const Waypoint&) const = default;
};

struct BakedMover {
  MoverKind kind = MoverKind::Linear;
  std::vector<Waypoint> path;
  Point3 spin{};  // rotation axis scaled by the rate
  float turn = 0;
  Point3 hinge{};
  Point3 lo{};
  Point3 hi{};
  std::vector<uint32_t> batches;  // positions of draw batches moving with it
  std::vector<uint32_t> props;    // positions of placed props moving with it
  MoverStart start = MoverStart::AtStart;
  DoorTrigger trigger = DoorTrigger::Proximity;
  std::optional<Box3> trigger_box;
  std::optional<uint32_t> gametypes;
  std::optional<std::string> team;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  bool operator==(const BakedMover&) const = default;
};

// ---- breakables ----

enum class BreakableKind : uint8_t { Glass = 0, Other = 1, Wood = 2, Metal = 3, Stone = 4, Tile = 5, Flesh = 6 };

// Damage classes of `BakedBreakable::harmed_by`.
constexpr uint8_t HARMED_BY_BULLET = 0x1;
constexpr uint8_t HARMED_BY_MELEE = 0x2;
constexpr uint8_t HARMED_BY_BLAST = 0x4;
constexpr uint8_t HARMED_BY_CRUSH = 0x8;

struct Stage {
  uint32_t health = 0;
  std::vector<uint32_t> batches;
  std::vector<uint32_t> colliders;
  bool operator==(const Stage&) const = default;
};

struct BakedBreakable {
  uint32_t model = 0;
  BreakableKind kind = BreakableKind::Glass;
  uint32_t health = 0;
  Point3 lo{};
  Point3 hi{};
  std::optional<uint32_t> door;
  std::optional<uint32_t> gametypes;
  std::vector<Stage> stages;
  std::optional<uint32_t> mover;
  float explodes = 0;  // 0 when it does not explode
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  std::optional<uint8_t> harmed_by;  // absent: no restriction recorded
  std::optional<uint32_t> site;
  bool operator==(const BakedBreakable&) const = default;
};

// ---- hurt volumes ----

struct HurtKill {
  bool operator==(const HurtKill&) const = default;
};
struct HurtDamage {
  float amount = 0;
  float interval = 0;
  bool operator==(const HurtDamage&) const = default;
};
using HurtKind = std::variant<HurtKill, HurtDamage>;

struct BakedHurtVolume {
  std::string name;
  HurtKind kind;
  Point3 lo{};
  Point3 hi{};
  std::vector<Plane> planes;  // empty when the volume is the box itself
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  bool operator==(const BakedHurtVolume&) const = default;
};

// ---- triggers and teleport destinations ----

struct TriggerPush {
  Point3 velocity{};
  bool operator==(const TriggerPush&) const = default;
};
struct TriggerTeleport {
  uint32_t dest = 0;  // position in the level's teleport destinations
  bool operator==(const TriggerTeleport&) const = default;
};
using TriggerKind = std::variant<TriggerPush, TriggerTeleport>;

struct BakedTrigger {
  uint32_t model = 0;
  TriggerKind kind;
  Point3 lo{};
  Point3 hi{};
  std::optional<uint32_t> gametypes;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  bool operator==(const BakedTrigger&) const = default;
};

struct BakedTeleportDest {
  Point3 pos{};
  float yaw = 0;  // degrees, as a spawn's
  bool operator==(const BakedTeleportDest&) const = default;
};

// ---- uses ----

enum class UseKind : uint8_t { Button = 0, Lever = 1, Panel = 2, Pickup = 3 };
// Which of the level's lists a use target's index points into.
enum class TargetKind : uint8_t { Door = 0, Mover = 1, Trigger = 2, Breakable = 3, Ride = 4, Use = 5 };

struct Target {
  uint32_t index = 0;
  TargetKind kind = TargetKind::Door;
  bool operator==(const Target&) const = default;
};

struct BakedUse {
  UseKind kind = UseKind::Button;
  Point3 lo{};
  Point3 hi{};
  Point3 look{};  // carried as given, never normalised
  float reach = 0;
  float hold = 0;
  bool once = false;
  std::vector<Target> targets;
  std::optional<std::string> team;
  std::optional<uint32_t> gametypes;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  bool operator==(const BakedUse&) const = default;
};

// ---- rides and climbs ----

enum class RideKind : uint8_t { Zipline = 0, Rope = 1, Rail = 2 };

struct BakedRide {
  RideKind kind = RideKind::Zipline;
  std::vector<Point3> path;
  float speed = 0;
  float radius = 0;
  bool two_way = false;
  std::vector<uint32_t> mounts;  // positions in `path` where the ride can be mounted
  std::optional<uint32_t> gametypes;
  std::optional<std::string> team;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  bool operator==(const BakedRide&) const = default;
};

struct BakedClimb {
  Point3 lo{};
  Point3 hi{};
  Point3 up{};
  Point3 facing{};  // horizontal normal of the climbable face
  Point3 top{};
  Point3 bottom{};
  std::optional<uint32_t> gametypes;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  bool operator==(const BakedClimb&) const = default;
};

// ---- spawns ----

struct Spawn {
  Point3 pos{};  // at the player's feet
  float yaw = 0;  // degrees, not normalised into any range
  SpawnKind kind = SpawnKind::Deathmatch;
  std::optional<std::string> team;
  std::optional<uint32_t> gametypes;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  bool operator==(const Spawn&) const = default;
};

// The names printed for a kind.
const char* kind_name(ColliderKind k);  // "brush", "detail", ...
const char* kind_name(BreakableKind k);
const char* kind_name(UseKind k);
const char* kind_name(RideKind k);

}  // namespace tesk
