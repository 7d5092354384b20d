// Battlefront II lights ("lght" chunks): named lights with a type, position, rotation,
// colour, range and cone, and the GlobalLights block that names the sun and gives the
// two ambient colours; the sun and the punctual lights of the level made from them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/vec.h"
#include "engines/swbf2/cfg/cfg.h"
#include "engines/swbf2/ucfb/ucfb.h"
#include "lighting/lighting.h"

namespace tesk_bake::swbf2::light {

struct LightDef {
  std::array<float, 4> rotation{0, 0, 0, 1};  // x, y, z, w
  std::string name;
  std::optional<std::array<float, 2>> cone;  // radians
  float kind = 2.0f;                          // 1 directional, 3 spot, else point
  tesk::Vec3 position;                        // game metres and axes
  tesk::Vec3 colour{1, 1, 1};
  float range = 0;
  bool is_static = false;
};

struct Lights {
  std::vector<LightDef> lights;
  std::optional<std::string> light1, light2;
  std::optional<std::pair<tesk::Vec3, tesk::Vec3>> ambient;  // top, bottom
};

// The first three values; when any is above 1.001 all three are read as 0..255. None
// with fewer than three values.
std::optional<tesk::Vec3> colour(const cfg::Values& values);

// Never fails; missing keys take their defaults.
Lights read(const ucfb::Chunk& lght);

// The level-axes direction a rotation points (0, 0, 1) along, negated: none when the
// axis has no positive finite length.
std::optional<tesk::Vec3> direction(const std::array<float, 4>& rotation);

// The Light1 light of type 1, when its direction is usable.
std::optional<tesk::Sun> sun(const Lights& lights);

// Every light but the sun's name and directional ones, with a radius range · s above 0.
std::vector<tesk::PunctualLight> punctual(const Lights& lights, float scale);

}  // namespace tesk_bake::swbf2::light
