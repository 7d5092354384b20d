// Battlefront II sky ("sky_" chunks): the dome texture, its turn and ambient colour, and
// the fog settings; the sky cube rendered from the dome over a ground colour, and the
// frontend's sky source that holds the map's one sky.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/vec.h"
#include "engines/swbf2/ucfb/ucfb.h"
#include "images/atlas/atlas.h"
#include "images/cubemap/cubemap.h"
#include "scene/ir/sky_source.h"

namespace tesk_bake::swbf2::sky {

inline constexpr uint32_t CUBE_SIZE = 256;
inline constexpr tesk::Vec3 DEFAULT_SKY{0.35f, 0.42f, 0.55f}, DEFAULT_GROUND{0.12f, 0.12f, 0.12f};

struct Sky {
  std::string name;
  std::optional<std::string> dome_texture;  // lower case
  std::optional<tesk::Vec3> ambient;
  std::optional<tesk::Vec3> fog_colour;
  std::optional<std::array<float, 2>> fog_range;  // near, far; game metres
  std::optional<std::array<float, 2>> near_scene_range;
  std::optional<std::array<float, 2>> far_scene_range;
  float dome_angle = 0;  // degrees
};

// Never fails; the first DomeInfo and SkyInfo count.
Sky read(const ucfb::Chunk& sky);

// Six faces of max(size, 4): the dome (row 0 the zenith, the last row the horizon) or a
// flat sky colour, blended into `ground` below the horizon. Black when the faces cannot
// make a cube.
cubemap::Cube cube(const Sky& sky, const bake::atlas::RgbaImage* dome, tesk::Vec3 ground, uint32_t size);

// The linear fog of a sky: (start, end) at scale s, when there is a colour and a
// range whose far end is past its near one.
std::optional<std::array<float, 2>> fog(const Sky& sky, float scale);

// The map's one sky.
struct Skies final : ir::SkySource {
  std::string name;
  cubemap::Cube cube;

  std::optional<std::pair<std::string, float>> pick(bool, std::string_view) const override { return std::nullopt; }
  // The cube halved until it fits `max_face`; any other name fails with "{}: this map
  // has only the sky `{}`".
  cubemap::Cube load(std::string_view name, uint32_t max_face) const override;
};

}  // namespace tesk_bake::swbf2::sky
