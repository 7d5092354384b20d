// Game models baked into the world of an IW scene: where a model stands (`Placement`),
// how one placement is lit (`PropLight`), and the prop state a build keeps across its
// models and entities stages (`Props`), whose `place` appends a model's chosen detail
// level to the world model as lit faces without a lightmap. Also the records the two
// stages make from entities: breakables of dynamic entities, spawn points and the
// intermission view.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codec/cameras.h"
#include "core/vec.h"
#include "engines/iw/scene/scene.h"
#include "readers/entities/entities.h"
#include "scene/ir/model.h"
#include "sim/types.h"

namespace tesk_bake::iw::matread {
class Textures;
}

namespace tesk_bake::iw::scene {

// Where a model stands: a model point p goes to origin + s (p.x X + p.y Y + p.z Z), a
// model direction n to n.x X + n.y Y + n.z Z; `axes` are X, Y, Z, game axes.
struct Placement {
  tesk::Vec3 origin;
  std::array<tesk::Vec3, 3> axes{tesk::Vec3{1, 0, 0}, tesk::Vec3{0, 1, 0}, tesk::Vec3{0, 0, 1}};
  float scale = 1;

  tesk::Vec3 point(tesk::Vec3 p) const;
  tesk::Vec3 direction(tesk::Vec3 n) const;

  // From a clip map's origin and inverse-scaled axes (three rows, the inverse of axes ×
  // scale): the axes are the inverse's rows over their largest length, the scale that
  // length. None when an element is not finite, |det| < 1e-12, the inverse is not
  // finite, or the scale is not finite and above 1e-6.
  static std::optional<Placement> from_inverse_scaled_axis(tesk::Vec3 origin, const std::array<float, 9>& m);
};

// How one placement is lit. `mode`: 0 takes the sun, 1 lit by another primary light (no
// sun term), 2 an entity model (the sun term shadowed by the light sample).
struct PropLight {
  uint32_t tint_present = 0;
  tesk::Vec3 tint;
  uint8_t mode = 0;
};

// The prop state of one build, shared by the models and entities stages.
struct Props {
  // Model collision: each model's hulls in model space, by model key, with the name of
  // their rows ("{name} collision") and where it was interned last, and what was
  // counted while they were built.
  struct ModelCollision {
    std::vector<ir::Hull> hulls;
    std::string row_name;
    uint32_t row_name_index = ir::NONE;
  };
  std::unordered_map<uint32_t, ModelCollision> model_hulls;
  uint64_t tris_rebuilt = 0, tris_rejected = 0, grass_surfaces = 0;
  // Placements lit from the light grid, and from the floor under them.
  size_t grid_lit = 0, floor_lit = 0;

  // Appends the faces of `model`'s detail level min(levels − 1, `lod`) at `placement`:
  // one face per kept surface, each with a provenance row naming the model, `index`, the
  // surface's place in the level and `entity` (ir::NONE for none). Surfaces of damaged
  // states, without a drawn material, vertices or a whole triangle, or with an index past
  // their vertices are passed over. The placement is lit once at its bounds centre, from
  // the light grid, else the floor. `collide` adds the model's own collision (`collide`)
  // once a face was added. Gives the number of faces added; never fails.
  template <typename Game>
  size_t place(const zone::Zone<Game>& zone, const zone::XModel& model, const Placement& placement, uint32_t index,
               uint32_t entity, uint64_t lod, const ModelLighting& lighting, const PropLight& light, bool collide,
               matread::Materials& materials, matread::Textures& textures, bake::report::Report& report,
               ir::Provenance& provenance, ir::SceneModel& world);

  // Pushes `model`'s collision hulls at `placement` onto `target` under one mesh-hull row
  // ("{name} collision", `index`, `entity`, the first collision surface's flags, the
  // model's contents); faces turn round under a mirroring placement. The model-space
  // hulls are built on the model's first call, keyed by its zone name, and kept for the
  // build; the counters grow then only. A model the zone does not file by name gets no
  // collision. Gives the number of hulls pushed; never fails.
  template <typename Game>
  size_t collide(const zone::Zone<Game>& zone, const zone::XModel& model, const Placement& placement, uint32_t index,
                 uint32_t entity, ir::Provenance& provenance, ir::SceneModel& target);
};

// A hook for tests: `Props::place` keeps to its SSE2 loops even where the processor has
// AVX2.
extern bool place_without_avx2;

// The texture coordinate of a packed u32: two half floats, u the upper 16 bits, v the
// lower, widened exactly.
std::array<float, 2> unpack_texcoord(uint32_t packed);

// The surface range of detail level min(levels − 1, `lod`), both ends clamped to the
// model's surfaces; empty without levels.
std::pair<size_t, size_t> lod_range(const zone::XModel& model, uint64_t lod);

// True for a material name (any ASCII case) of a damaged model state: it ends in "_d",
// "_dam", "_dmg", "_dest", "_damaged" or "_destroyed".
bool damaged_state(std::string_view material_name);

// The spawn point of a spawn entity (by its exact classname, with an "origin"), in level
// axes, its yaw the entity's minus 90 degrees; none for any other entity.
std::optional<tesk::Spawn> spawn_of(const q3::entities::RawEntity& entity);

// The view of an "mp_global_intermission" entity, where the camera floats between
// rounds: an Overview camera named "intermission" at its origin (level axes), yaw the
// entity's minus 90, pitch negated, roll as is, from "angles" (else a lone "angle" as
// yaw), at the games' default 65-degree field of view. None for any other classname, or
// without a finite origin and angles.
std::optional<tesk::BakedCamera> intermission_camera(const q3::entities::RawEntity& entity);

}  // namespace tesk_bake::iw::scene

namespace tesk_bake::iw {
// The breakable of a dynamic entity with health of at least 1: its kind from the model's
// name (`Other` when no word names one), the health, and the level-axes box around the
// model's bounds placed; none below 1.
std::optional<tesk::BakedBreakable> dynent_breakable(std::string_view model_name, const std::array<float, 3>& mins,
                                                     const std::array<float, 3>& maxs,
                                                     const scene::Placement& placement, int32_t health);
}  // namespace tesk_bake::iw

namespace tesk_bake::bo1::mesh {
using iw::scene::Placement;
using iw::scene::unpack_texcoord;
}  // namespace tesk_bake::bo1::mesh
namespace tesk_bake::bo1::scene {
using iw::scene::spawn_of;
}  // namespace tesk_bake::bo1::scene
namespace tesk_bake::cod4::scene {
using iw::scene::Props;
}  // namespace tesk_bake::cod4::scene
namespace tesk_bake::mw2::scene {
using iw::scene::Props;
}  // namespace tesk_bake::mw2::scene
namespace tesk_bake::bo1::scene {
using iw::scene::Props;
}  // namespace tesk_bake::bo1::scene
