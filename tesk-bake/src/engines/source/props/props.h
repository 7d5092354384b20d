// Studio models as props: a resolved model (read at the bake's LOD, its materials
// classified, its PHY pieces attached when they fit), its placement at a position and
// orientation as lit level-space meshes and convex hulls, and the light at a point
// (leaf ambient cube and whether the sun reaches it). Positions are Source units in the
// map's frame, z up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/source/mdl/mdl.h"
#include "readers/entities/entities.h"
#include "scene/ir/model.h"
#include "sim/types.h"

namespace tesk_bake::source::bsp {
struct Bsp;
}

namespace tesk_bake::source::props {

struct ResolvedModel {
  mdl::Model model;
  // Per model material: (scene material, surface bits), absent when the table gave none.
  std::vector<std::optional<std::pair<uint32_t, uint32_t>>> slots;
  std::vector<std::vector<Vec3>> solids;  // PHY pieces in model space, bone-posed
  std::optional<std::string> surface_prop;
  std::optional<float> mass;
};

// The sun as the scene builder gives it: unit direction towards it, linear colour.
using Sun = std::pair<Vec3, Vec3>;

struct PropLight {
  std::optional<std::array<Vec3, 6>> cube;  // +x, -x, +y, -y, +z, -z, linear
  std::optional<Sun> sun;                   // only when it reaches the point

  // The ambient cube at `point`, else 16 units above; the sun when a march from `lift`
  // units above the point towards it meets no solid leaf (a broken tree ends it, sun kept).
  // `lift` is where the sun march starts above the point (model doors start higher).
  static PropLight at(const bsp::Bsp& bsp, Vec3 point, const std::optional<Sun>& sun, float lift = 8);
};

struct PlacedMesh {
  std::vector<ir::SceneVertex> vertices;
  uint32_t material = 0;
  uint32_t surface = 0;
  std::vector<uint32_t> indices;
};

// Grey of vertices placed without any light.
inline constexpr uint32_t UNLIT = 0xFFBABABA;

// `resolved` at `origin` turned by (pitch, yaw, roll) degrees as Rz(yaw)·Ry(pitch)·
// Rx(roll), drawn with skin family `skin` (missing: family 0), lit by `light`. With
// `solid`, the hulls: the PHY pieces, else a hull of at most 128 sampled positions, else
// the hull box. Pure; cannot fail.
std::pair<std::vector<PlacedMesh>, std::vector<ir::Hull>> place(const ResolvedModel& resolved, Vec3 origin,
                                                                 Vec3 angles, bool solid, uint32_t skin,
                                                                 const PropLight& light);

// The packed colour (R, G, B, 255 from the low byte) of `light` on `normal`: the cube's
// faces weighted by the squared components, plus the sun's cosine, sRGB-encoded.
uint32_t lit_color(const PropLight& light, Vec3 normal);

}  // namespace tesk_bake::source::props

namespace tesk_bake::bake::report {
struct Report;
}
namespace tesk_bake::source::vfs {
class SourceVfs;
}
namespace tesk_bake::source::scene {
struct MaterialTable;
struct TextureCache;
}  // namespace tesk_bake::source::scene

namespace tesk_bake::source::props {

// The model `name` (a lower-case path such as models/props/box01.mdl) read at `prop_lod`
// (0 when absent), its materials classified per texture folder, its PHY pieces
// bone-posed and kept when they fit the hull box. A model that is missing or does not
// read is listed in the report's unresolved models and gives nothing; a PHY that fails
// or does not fit only warns (target `tesk_bake::source::props`).
std::optional<ResolvedModel> resolve(const vfs::SourceVfs& vfs, std::string_view name, scene::MaterialTable& materials,
                                     scene::TextureCache& textures, std::optional<uint64_t> prop_lod,
                                     bake::report::Report& report);

// One "prop_door_rotating" made a door: its model in its own frame (map axes, bounds
// set), the door record, and the entity's origin in level axes.
struct PropDoor {
  ir::SceneModel model;
  tesk::BakedDoor door;
  tesk::Vec3 origin{};
};

// Every "prop_door_rotating" not removed by round logic (`fates`, 3): usable doors become
// `PropDoor`s swinging on the use key; locked or posed-open ones are baked where they
// stand into `baked`. Doors inside `skybox_room` (map axes) are left to the room. Each
// model path resolves once per call; one report line when any door was made.
std::vector<PropDoor> add_prop_doors(const bsp::Bsp& map, const vfs::SourceVfs& vfs,
                                     const std::vector<q3::entities::RawEntity>& entities,
                                     const std::vector<uint8_t>& fates, scene::MaterialTable& materials,
                                     scene::TextureCache& textures, ir::SceneModel& baked,
                                     const std::optional<std::pair<Vec3, Vec3>>& skybox_room,
                                     const std::optional<Sun>& sun, std::optional<uint64_t> prop_lod,
                                     bake::report::Report& report, ir::Provenance& symbols);

}  // namespace tesk_bake::source::props
