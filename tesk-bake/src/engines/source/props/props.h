// Studio models as props: a resolved model (read at the bake's LOD, its materials
// classified, its PHY pieces attached when they fit), its placement at a position and
// orientation as lit level-space meshes and convex hulls, and the light at a point
// (leaf ambient cube and whether the sun reaches it). Positions are Source units in the
// map's frame, z up.
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "engines/source/mdl/mdl.h"
#include "readers/entities/entities.h"
#include "scene/ir/model.h"
#include "scene/ir/scene.h"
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
  bool has_phy = false;                   // the model has a .phy file, readable or not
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
// Rx(roll), drawn with skin family `skin` (missing: family 0), lit by `light`, model
// space scaled by `scale` about the origin. With `solid`, the hulls: the PHY pieces,
// else a hull of at most 128 sampled positions, else the hull box. Pure; cannot fail.
std::pair<std::vector<PlacedMesh>, std::vector<ir::Hull>> place(const ResolvedModel& resolved, Vec3 origin,
                                                                 Vec3 angles, bool solid, uint32_t skin,
                                                                 const PropLight& light, float scale = 1.0f);

// The packed colour (R, G, B, 255 from the low byte) of `light` on `normal`: the cube's
// faces weighted by the squared components, plus the sun's cosine, sRGB-encoded.
uint32_t lit_color(const PropLight& light, Vec3 normal);
// `lit_color` of each normal, four at a time as `place` lights its vertices.
std::vector<uint32_t> lit_colors(const PropLight& light, std::span<const Vec3> normals);

// The rotation `place` applies, Rz(yaw)·Ry(pitch)·Rx(roll) of (pitch, yaw, roll)
// degrees, as rows.
std::array<Vec3, 3> rotation(Vec3 angles);

// Whether the sun reaches `start`: 511 samples 16 units apart along `direction` meet no
// solid leaf (a broken tree ends the march as clear).
bool sun_clear(const bsp::Bsp& map, Vec3 start, Vec3 direction);

// Positions over all meshes of the model.
uint64_t vertex_count(const mdl::Model& model);

// Appends placed meshes as faces without a lightmap tile, then the hulls, to `model`
// under provenance row `row`.
void append(ir::SceneModel& model, std::vector<PlacedMesh> meshes, std::vector<ir::Hull> hulls, uint32_t row);

}  // namespace tesk_bake::source::props

namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report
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

// A pass's models by lower-case path, each resolved on its first use, a failure once.
struct ModelCache {
  std::map<std::string, std::optional<ResolvedModel>> models;
  const std::optional<ResolvedModel>& get(const vfs::SourceVfs& vfs, const std::string& path,
                                          scene::MaterialTable& materials, scene::TextureCache& textures,
                                          std::optional<uint64_t> prop_lod, bake::report::Report& report);
};

// A skybox room as the prop passes see it: a leaf membership list and its box (map
// axes, bounds included).
struct Room {
  const std::vector<uint8_t>* leaves = nullptr;
  Vec3 mins{}, maxs{};
  bool contains(const Vec3& p) const;
};

// Every static prop of the "sprp" lump into `world`, largest hull volume per vertex
// first, under `prop_budget`; props in the room's leaves are culled. Notes, counts and
// progress ("props") go to the report. Never fails: a lump that does not read is noted.
void add_static_props(const bsp::Bsp& map, const vfs::SourceVfs& vfs, scene::MaterialTable& materials,
                      scene::TextureCache& textures, ir::SceneModel& world, const std::optional<Room>& room,
                      const std::optional<Sun>& sun, const bake::report::Options& options,
                      bake::report::Report& report, const tesk::Progress& progress, ir::Provenance& symbols);

// Every detail object of the "dprp" lump into `world`: models placed unlit by the
// ambient cube and sun, not solid; sprites as quads of the worldspawn's detail material.
// Objects in the room's box are skipped. Never fails.
void add_detail_props(const bsp::Bsp& map, const vfs::SourceVfs& vfs,
                      const std::vector<q3::entities::RawEntity>& entities, scene::MaterialTable& materials,
                      scene::TextureCache& textures, ir::SceneModel& world, const std::optional<Room>& room,
                      const std::optional<Sun>& sun, const bake::report::Options& options,
                      bake::report::Report& report, ir::Provenance& symbols);

// A door a dynamic prop may ride: its BSP model and its origin (map axes).
struct DoorParent {
  uint32_t model = 0;
  Vec3 origin{};
};

// Every kept "prop_dynamic"/"prop_dynamic_override" baked as static geometry into the
// world, or into the model of the door it is parented to or animated by (placed at its
// origin minus the door's). Props removed by round logic, disabled, parented to anything
// but a door, or in the room's box are left out. `door_parents` are keyed by the door's
// lower-case targetname; `models` are the scene's models, the world first. One note.
void add_dynamic_props(const bsp::Bsp& map, const vfs::SourceVfs& vfs,
                       const std::vector<q3::entities::RawEntity>& entities, const std::vector<uint8_t>& fates,
                       scene::MaterialTable& materials, scene::TextureCache& textures,
                       std::vector<ir::SceneModel>& models, const std::map<std::string, DoorParent>& door_parents,
                       const std::optional<Room>& room, const std::optional<Sun>& sun,
                       const bake::report::Options& options, bake::report::Report& report, ir::Provenance& symbols);

// Every kept physics prop as an instance of one prop model per (model, skin); props with
// motion disabled also add their hulls to `world`. Counts go to the report.
ir::Props add_physics_props(const vfs::SourceVfs& vfs, const std::vector<q3::entities::RawEntity>& entities,
                            const std::vector<uint8_t>& fates, scene::MaterialTable& materials,
                            scene::TextureCache& textures, ir::SceneModel& world, const std::optional<Room>& room,
                            const bake::report::Options& options, bake::report::Report& report,
                            ir::Provenance& symbols);

// The linear colour of a detail sprite's lighting bytes (r, g, b, signed exponent) as
// packed sRGB, alpha 255.
uint32_t detail_color(const std::array<uint8_t, 4>& lighting);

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
