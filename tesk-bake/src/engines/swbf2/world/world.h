// Battlefront II world layers ("wrld" chunks): placements of classes, regions, barriers
// and hints, and the terrain and sky names; and the axes by which game positions
// (metres, y up) become scene points (z up) and level points (y up).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vec.h"
#include "engines/swbf2/ucfb/ucfb.h"

namespace tesk_bake::swbf2::world {

// Rows of a 3x3 rotation as stored: row r is (m[3r], m[3r+1], m[3r+2]).
using Rows = std::array<float, 9>;

struct Placed {
  std::string class_name;  // the class ("class" is taken)
  std::string name;
  std::vector<std::pair<uint32_t, std::string>> properties;
  std::string layer;
  std::optional<tesk::Vec3> size;
  Rows rotation{};
  tesk::Vec3 position;
};

struct Layer {
  std::string name;
  std::vector<Placed> instances, regions, barriers, hints;
  std::optional<std::string> terrain_name, sky_name;
};

inline constexpr std::string_view CUE_SUFFIXES[] = {"sound",   "soundregions", "soundspaces", "soundemitters",
                                                    "soundtriggers", "rumble", "reflections", "shadows"};

Layer read(const ucfb::Chunk& wrld);
// None without an INFO child or without a taken XFRM.
std::optional<Placed> placed(std::span<const uint8_t> payload, std::string_view layer);
bool is_cue_layer(std::string_view name);

// R·p + t with R as stored rows.
tesk::Vec3 apply(const Rows& r, tesk::Vec3 p);
// Game point to scene s·(x, z, y); direction (x, z, y); rotation P·R·P.
inline tesk::Vec3 scene_point(tesk::Vec3 g, float s) { return {s * g.x, s * g.z, s * g.y}; }
inline tesk::Vec3 scene_direction(tesk::Vec3 g) { return {g.x, g.z, g.y}; }
Rows scene_rotation(const Rows& r);
// Game point to level s·(x, y, −z).
inline tesk::Vec3 level_point(tesk::Vec3 g, float s) { return {s * g.x, s * g.y, -s * g.z}; }

}  // namespace tesk_bake::swbf2::world
