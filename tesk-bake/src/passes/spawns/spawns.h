// Spawn points and teleport destinations that start inside solid, moved to the nearest
// spot where a player box stands free on a floor; and the player box the gameplay
// passes share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/vec.h"

namespace tesk {
struct BakedLevel;
}
namespace tesk_trace {
struct World;
}
namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::bake {

// The player-sized probe of the gameplay passes. Positions handed to it are foot
// points: the bottom centre of the box.
struct PlayerBox {
  tesk::Vec3 player_half{15, 28, 15};
  float skin = 0.125f;  // the epsilon of every box query
  float player_eye = 50;  // above the foot point
};

PlayerBox player_box(const report::Options& options);

}  // namespace tesk_bake::bake

namespace tesk_bake::bake::spawns {

inline constexpr size_t CANDIDATES = 192;

// (0, 2 * skin, 0): every standing test lifts the box by this much.
tesk::Vec3 lift(const PlayerBox& box);
// Whether the box at `foot` plus the lift does not start in solid.
bool stands_free(const tesk_trace::World& world, const PlayerBox& box, tesk::Vec3 foot);

// The points `free_spawn` tries, nearest first (equal distances in building order).
std::array<tesk::Vec3, CANDIDATES> candidates(tesk::Vec3 p);

// The nearest free standing spot for a box that starts at foot point `p`: the landing
// point on the floor below the first free candidate, or none.
std::optional<tesk::Vec3> free_spawn(const tesk_trace::World& world, const PlayerBox& box, tesk::Vec3 p);

// Frees the level's stuck spawns in place; those that cannot move are dropped and
// listed, unless none would remain.
void free_spawns(tesk::BakedLevel& level, const tesk_trace::World& world, const PlayerBox& box,
                 report::Report& report);

// Frees stuck teleport destinations in place; those that cannot move stay and are noted.
void free_teleport_dests(tesk::BakedLevel& level, const tesk_trace::World& world, const PlayerBox& box,
                         report::Report& report);

// A coordinate as a whole number of level units, for notes: rounded, halves away from
// zero, saturated (NaN gives 0).
long long whole(float v);
// A box corner as "[x, y, z]", each coordinate truncated toward zero and saturated to
// the i32 range.
std::string corner_text(tesk::Vec3 p);

// Total order on floats (-NaN < -inf < ... < -0 < +0 < ... < inf < NaN), as a key
// that compares as a signed integer.
inline int32_t total_key(float f) {
  int32_t i;
  static_assert(sizeof i == sizeof f);
  __builtin_memcpy(&i, &f, sizeof i);
  return i < 0 ? int32_t(uint32_t(i) ^ 0x7FFFFFFFu) : i;
}

}  // namespace tesk_bake::bake::spawns
