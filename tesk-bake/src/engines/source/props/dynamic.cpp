// Model entities baked from their first frame: dynamic props as static geometry (riding
// their door when they have one), physics props as shared prop models and instances.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engines/source/bsp/bsp.h"
#include "engines/source/io/io.h"
#include "engines/source/props/common.h"
#include "engines/source/props/props.h"
#include "scene/ir/names.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "symbols/symbols.h"

namespace tesk_bake::source::props {
namespace {

using detail::lower;
using detail::saturated_u32;
using q3::entities::RawEntity;
using q3::entities::trim;

// Exact, case-sensitive match on the classname; an entity without one matches nothing.
bool is(const RawEntity& e, std::initializer_list<std::string_view> classes) {
  const auto c = e.get("classname");
  return c && std::find(classes.begin(), classes.end(), *c) != classes.end();
}

// Entities past the end of `fates` get 0, so a short or empty table is accepted.
uint8_t fate_of(const std::vector<uint8_t>& fates, size_t i) { return i < fates.size() ? fates[i] : 0; }

// The lower-case ".mdl" path and origin of a model entity, or nothing.
std::optional<std::pair<std::string, Vec3>> model_and_origin(const RawEntity& e) {
  std::string path = lower(trim(e.get("model").value_or("")));
  const auto o = e.vec3("origin");
  if (!path.ends_with(".mdl") || !o) return std::nullopt;
  return std::pair{std::move(path), Vec3{o->x, o->y, o->z}};
}

// Missing or unreadable angles mean no rotation.
Vec3 angles_of(const RawEntity& e) {
  const auto a = e.vec3("angles");
  return a ? Vec3{a->x, a->y, a->z} : Vec3{0, 0, 0};
}

// The index is not checked against the model here: `place` falls back to the first skin family
// when it is too large.
uint32_t skin_of(const RawEntity& e) { return saturated_u32(e.f32("skin").value_or(0.0f)); }

// Records which entity and model path the geometry came from; the returned row is what `append`
// and `push_hull` attach to it.
uint32_t entity_row(ir::Provenance& symbols, uint32_t entity, const std::string& path) {
  tesk::symbols::Source src;
  src.kind = uint8_t(tesk::symbols::SourceKind::Prop);
  src.model = 0;
  src.index = entity;
  src.entity = entity;
  src.name = symbols.strings.intern(path);
  return symbols.push(src);
}

}  // namespace

// Works in two passes. The first collects, per prop index, the doors whose outputs animate that
// prop; the second places each prop in the model of the door it rides, or in model 0 when it rides
// none. A prop finds its door by parentname first, and only an unparented prop is tried against
// the animating doors.
void add_dynamic_props(const bsp::Bsp& map, const vfs::SourceVfs& vfs, const std::vector<RawEntity>& entities,
                       const std::vector<uint8_t>& fates, scene::MaterialTable& materials,
                       scene::TextureCache& textures, std::vector<ir::SceneModel>& models,
                       const std::map<std::string, DoorParent>& door_parents, const std::optional<Room>& room,
                       const std::optional<Sun>& sun, const bake::report::Options& options,
                       bake::report::Report& report, ir::Provenance& symbols) {
  // Doors whose outputs play an animation on named props.
  std::map<uint32_t, std::vector<DoorParent>> animated_by;
  // `door_parents` is looked up by lower-case targetname. One prop can collect several doors, or
  // the same door more than once; the order matters, as the first that overlaps is taken later.
  for (const RawEntity& door : entities) {
    const auto cls = door.get("classname");
    if (!cls || !cls->starts_with("func_door")) continue;
    const auto parent = door_parents.find(lower(trim(door.get("targetname").value_or(""))));
    if (parent == door_parents.end()) continue;
    for (const auto& [key, value] : door.all("on")) {
      const std::vector<std::string_view> parts = io::output_parts(value);
      if (parts.size() < 2 || !lower(trim(parts[1])).starts_with("setanimation")) continue;
      const std::string_view pattern = trim(parts[0]);
      for (uint32_t i = 0; i < entities.size(); ++i) {
        if (!is(entities[i], {"prop_dynamic", "prop_dynamic_override"})) continue;
        const std::string_view name = trim(entities[i].get("targetname").value_or(""));
        // Unnamed props are skipped before matching, so no target pattern can select them.
        if (!name.empty() && io::target_matches(pattern, name)) animated_by[i].push_back(parent->second);
      }
    }
  }

  ModelCache cache;
  uint64_t baked = 0, riding = 0, animated = 0, movers = 0, disabled = 0;
  for (uint32_t i = 0; i < entities.size(); ++i) {
    const RawEntity& e = entities[i];
    if (!is(e, {"prop_dynamic", "prop_dynamic_override"})) continue;
    const uint8_t fate = fate_of(fates, i);
    if (fate == io::kRemoved || trim(e.get("StartDisabled").value_or("")) == "1") {
      ++disabled;
      continue;
    }
    std::optional<DoorParent> door;
    const std::string parent = lower(trim(e.get("parentname").value_or("")));
    if (!parent.empty()) {
      const auto p = door_parents.find(parent);
      // A parent that is not in `door_parents` is taken as some other mover. The prop is left out
      // and counted, since baking it would freeze it in place.
      if (p == door_parents.end()) {
        ++movers;
        continue;
      }
      door = p->second;
    }
    const auto mo = model_and_origin(e);
    if (!mo) continue;
    const auto& [path, origin] = *mo;
    if (room && room->contains(origin)) continue;
    const std::optional<ResolvedModel>& rm = cache.get(vfs, path, materials, textures, options.prop_lod, report);
    if (!rm) continue;
    const Vec3 angles = angles_of(e);
    bool by_animation = false;
    // An animated prop is attached only if it stands at the door, since an output may name props
    // elsewhere. The test uses the box of its rotated vertices in map space; a model without
    // vertices keeps an inverted infinite box and overlaps nothing.
    if (const auto a = animated_by.find(i); !door && a != animated_by.end()) {
      const auto r = rotation(angles);
      constexpr float inf = std::numeric_limits<float>::infinity();
      Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
      for (const mdl::Mesh& m : rm->model.meshes)
        for (const Vec3& p : m.positions)
          for (int k = 0; k < 3; ++k) {
            const float v = r[size_t(k)][0] * p[0] + r[size_t(k)][1] * p[1] + r[size_t(k)][2] * p[2] + origin[size_t(k)];
            lo[size_t(k)] = std::min(lo[size_t(k)], v);
            hi[size_t(k)] = std::max(hi[size_t(k)], v);
          }
      for (const DoorParent& d : a->second) {
        if (d.model >= map.models.size()) continue;
        const bsp::Model& bm = map.models[d.model];
        bool overlap = true;
        // The door's box is moved to its origin and widened by 16 units per side: with maxs x 64
        // and origin x 100, a prop whose lowest x is 180 still touches, one at 181 does not.
        for (size_t k = 0; k < 3; ++k)
          overlap = overlap && lo[k] <= bm.maxs[k] + d.origin[k] + 16 && hi[k] >= bm.mins[k] + d.origin[k] - 16;
        if (overlap) {
          door = d;
          by_animation = true;
          break;
        }
      }
    }
    const bool solid = trim(e.get("solid").value_or("")) != "0" && fate != io::kPropNoCollision;
    // The ambient cube is read at the origin without the sun, which is then tested from 32 units
    // higher.
    PropLight light = PropLight::at(map, origin, std::nullopt);
    if (sun && sun_clear(map, {origin[0], origin[1], origin[2] + 32}, sun->first)) light.sun = sun;
    // A riding prop is stored relative to its door's origin, matching the space of the door's
    // model: x 110 on a door at x 100 becomes 10. Its angles are left as they are.
    const Vec3 at = door ? Vec3{origin[0] - door->origin[0], origin[1] - door->origin[1], origin[2] - door->origin[2]} : origin;
    auto [meshes, hulls] = place(*rm, at, angles, solid, skin_of(e), light);
    // A prop switched off loses its visible meshes but keeps its hulls. This has to follow
    // `place`, which takes the hulls' surface from the meshes.
    if (fate == io::kPropOff) meshes.clear();
    const uint32_t target = door ? door->model : 0;
    // A door model index without a scene model drops the prop, and it enters none of the counts.
    if (target >= models.size()) continue;
    append(models[target], std::move(meshes), std::move(hulls), entity_row(symbols, i, path));
    ++baked;
    if (door) ++riding;
    if (by_animation) ++animated;
  }
  if (baked + movers + disabled)
    report.notes.push_back(fmt::format("{} dynamic props baked static ({} ride a door, {} of them animated by it, {} "
                                       "parented to movers left out, {} left out as disabled or removed by round logic)",
                                       baked, riding, animated, movers, disabled));
}

// Builds one shared model per path and skin, and one instance per entity that refers to it by
// index. Entities flagged as fixed also put their hulls into `world`, so they collide as static
// geometry.
ir::Props add_physics_props(const vfs::SourceVfs& vfs, const std::vector<RawEntity>& entities,
                            const std::vector<uint8_t>& fates, scene::MaterialTable& materials,
                            scene::TextureCache& textures, ir::SceneModel& world, const std::optional<Room>& room,
                            const bake::report::Options& options, bake::report::Report& report,
                            ir::Provenance& symbols) {
  ir::Props out;
  ModelCache cache;
  // Maps path and skin to an index in `out.models`.
  std::map<std::pair<std::string, uint32_t>, uint32_t> pairs;
  for (uint32_t i = 0; i < entities.size(); ++i) {
    const RawEntity& e = entities[i];
    if (!is(e, {"prop_physics", "prop_physics_override", "prop_physics_multiplayer", "prop_physics_respawnable"}))
      continue;
    if (fate_of(fates, i) == io::kRemoved) continue;
    const auto mo = model_and_origin(e);
    if (!mo) continue;
    const auto& [path, origin] = *mo;
    if (room && room->contains(origin)) continue;
    const uint32_t skin = skin_of(e);
    const std::optional<ResolvedModel>& rm = cache.get(vfs, path, materials, textures, options.prop_lod, report);
    if (!rm) continue;
    // The index is that of the model about to be pushed, so a new pair must always push exactly
    // one. With two models stored, a new pair gets 2; a known pair keeps its old index, because
    // `emplace` does not overwrite.
    auto [pair, fresh] = pairs.emplace(std::pair{path, skin}, uint32_t(out.models.size()));
    if (fresh) {
      // The shared model stays at zero, unrotated and unlit, since its instances differ in
      // position and angles.
      auto [meshes, hulls] = place(*rm, {0, 0, 0}, {0, 0, 0}, true, skin, PropLight{});
      ir::PropModel pm;
      pm.name = path;
      // The model's own surface name wins over the surface of its first mesh; with neither, it is
      // 0.
      const uint32_t surface = rm->surface_prop ? ir::surface_from_name(*rm->surface_prop)
                               : meshes.empty() ? 0 : meshes.front().surface;
      for (PlacedMesh& m : meshes) {
        ir::PropFace f;
        f.vertices = std::move(m.vertices);
        // White replaces the colour from `place`, so no baked light is carried into the shared
        // model.
        for (ir::SceneVertex& v : f.vertices) v.color = {255, 255, 255, 255};
        f.material = m.material;
        f.indices = std::move(m.indices);
        pm.faces.push_back(std::move(f));
      }
      pm.hulls = std::move(hulls);
      pm.mass = rm->mass.value_or(30.0f);
      // Keeps bits 1 and 2 of the surface value: 6 gives 3, and 9 gives 0.
      pm.surface = uint8_t((surface >> 1) & 3);
      out.models.push_back(std::move(pm));
    }
    const Vec3 angles = angles_of(e);
    const auto flags = e.f32("spawnflags");
    // Spawn flag 8 holds the prop still.
    const bool fixed = flags && (saturated_u32(*flags) & 8);
    const uint32_t row = entity_row(symbols, i, path);
    if (fixed) {
      auto [meshes, hulls] = place(*rm, origin, angles, true, skin, PropLight{});
      // Only the hulls go into the world. The meshes of this second placement are discarded, as
      // the instance below still draws the prop.
      for (ir::Hull& h : hulls) world.push_hull(std::move(h), row);
      ++report.physics_props_fixed;
    }
    uint8_t solidity = 0;
    if (is(e, {"prop_physics_multiplayer"})) {
      const std::string_view mode = trim(e.get("physicsmode").value_or(""));
      // A one-character mode from 1 to 3 maps to solidity 0 to 2; anything else falls through to
      // the size rule.
      if (mode.size() == 1 && mode[0] >= '1' && mode[0] <= '3') {
        solidity = uint8_t(mode[0] - '1');
      } else {
        const mdl::Model& m = rm->model;
        const float volume = std::abs((m.hull_max[0] - m.hull_min[0]) * (m.hull_max[1] - m.hull_min[1]) *
                                      (m.hull_max[2] - m.hull_min[2]));
        // Volume is tested before mass. A 10 x 10 x 20 hull (2000) gives 2 at any mass; a 16-unit
        // cube (4096) gives 1 at mass 5 and 0 at the default mass of 30.
        solidity = volume < 3375 ? 2 : out.models[pair->second].mass < 8 ? 1 : 0;
      }
    }
    ir::PropInstance inst;
    inst.model = pair->second;
    inst.position = {origin[0], origin[1], origin[2]};
    const auto r = rotation(angles);
    // `rotation` returns rows while the instance takes columns, hence the transpose. Column c is
    // where model axis c ends up: a yaw of 90 makes column 0 (0, 1, 0).
    for (size_t c = 0; c < 3; ++c) inst.rotation[c] = {r[0][c], r[1][c], r[2][c]};
    inst.scale = 1;
    inst.entity = i;
    inst.motion = fixed ? 0 : 1;
    inst.solidity = solidity;
    out.instances.push_back(inst);
    ++report.physics_props;
  }
  report.physics_prop_models = out.models.size();
  return out;
}

}  // namespace tesk_bake::source::props
