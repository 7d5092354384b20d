// The props that never move: static props of the "sprp" lump and the detail objects of
// the "dprp" lump, baked into the world model.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <set>

#include "core/error.h"
#include "engines/source/bsp/bsp.h"
#include "engines/source/materials/materials.h"
#include "engines/source/materials/textures.h"
#include "engines/source/props/common.h"
#include "engines/source/props/props.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "symbols/symbols.h"

namespace tesk_bake::source::props {

using detail::lower;
using q3::entities::RawEntity;

// Bakes static and detail props into the world model, resolving each model path once per pass
// through a ModelCache whose map also remembers failures. Static props go through several passes
// over the same indices: cull by room leaf, look up models and their cost, sort by that cost, then
// light, place and append under the vertex budget. Detail objects take a single pass that places a
// model or builds upright sprite quads. Both tag what they add with a provenance row holding the
// object's index in its lump, and a lump that fails to read ends its pass with a note.
const std::optional<ResolvedModel>& ModelCache::get(const vfs::SourceVfs& vfs, const std::string& path,
                                                    scene::MaterialTable& materials, scene::TextureCache& textures,
                                                    std::optional<uint64_t> prop_lod, bake::report::Report& report) {
  auto it = models.find(path);
  if (it == models.end()) it = models.emplace(path, resolve(vfs, path, materials, textures, prop_lod, report)).first;
  return it->second;
}

bool Room::contains(const Vec3& p) const { return detail::inside(p, {mins, maxs}); }

namespace {

constexpr uint8_t SOLID_VPHYSICS = 6;

uint32_t prop_row(ir::Provenance& symbols, uint32_t model, uint32_t index, uint32_t name) {
  tesk::symbols::Source src;
  src.kind = uint8_t(tesk::symbols::SourceKind::Prop);
  src.model = model;
  src.index = index;
  src.name = name;
  return symbols.push(src);
}

// Gives the cube only and leaves the sun empty, because add_static_props runs its own sun test;
// `found` feeds the count of props without a sample.
PropLight cube_at(const bsp::Bsp& map, Vec3 p, bool& found) {
  PropLight l;
  auto cube = map.ambient_cube_l(p);
  if (!cube) cube = map.ambient_cube_l({p[0], p[1], p[2] + 16});
  found = cube.has_value();
  if (cube) {
    std::array<Vec3, 6> faces;
    // The sample is 18 floats, three colour channels per face: face 2 takes elements 6, 7 and 8.
    for (size_t f = 0; f < 6; ++f) faces[f] = {(*cube)[3 * f], (*cube)[3 * f + 1], (*cube)[3 * f + 2]};
    l.cube = faces;
  }
  return l;
}

}  // namespace

void add_static_props(const bsp::Bsp& map, const vfs::SourceVfs& vfs, scene::MaterialTable& materials,
                      scene::TextureCache& textures, ir::SceneModel& world, const std::optional<Room>& room,
                      const std::optional<Sun>& sun, const bake::report::Options& options,
                      bake::report::Report& report, const tesk::Progress& progress, ir::Provenance& symbols) {
  std::optional<bsp::StaticProps> sp;
  try {
    sp = map.static_props();
  } catch (const tesk::Error& e) {
    report.notes.push_back(fmt::format("static props not read: {}", e.message()));
    return;
  }
  if (!sp) return;
  const std::vector<bsp::StaticProp>& props = sp->props;
  const size_t n = props.size();

  std::vector<uint8_t> culled(n, 0);
  size_t culled_count = 0;
  if (room && room->leaves) {
    const std::vector<uint8_t>& member = *room->leaves;
    for (size_t i = 0; i < n; ++i) {
      // The end is clamped to the leaf list, so a range running past it is cut short and one
      // starting past it is empty.
      const size_t first = props[i].first_leaf, end = std::min(first + props[i].leaf_count, sp->leaves.size());
      for (size_t k = first; k < end; ++k)
        if (sp->leaves[k] < member.size() && member[sp->leaves[k]]) {
          // One leaf inside the room is enough to cull the prop; the break keeps it from being
          // counted again for its other leaves.
          culled[i] = 1;
          ++culled_count;
          break;
        }
    }
  }
  if (culled_count) report.notes.push_back(fmt::format("3d skybox room culled: {} static props", culled_count));

  // Props name their model by dictionary entry: what a model costs, and its interned
  // name, are found once per entry, each on the entry's first use.
  struct Entry {
    const ResolvedModel* model = nullptr;
    bool looked_up = false;
    uint64_t vertices = 0;
    float key = 0;  // hull volume per vertex
    std::optional<uint32_t> name;
  };
  // Sized once and never grown, so the pointers kept in entry_of stay valid. The model pointers
  // stay valid too, since inserting into the cache's std::map does not move existing nodes.
  std::vector<Entry> entries(sp->dictionary.size());
  ModelCache cache;
  std::vector<const Entry*> entry_of(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    tesk::report(progress, "props", float(i) / float(n));
    if (culled[i]) continue;
    Entry& e = entries[props[i].model_index];
    if (!e.looked_up) {
      // Set before the lookup, so an entry whose model fails is not tried again for its other
      // props.
      e.looked_up = true;
      if (const auto& r = cache.get(vfs, lower(props[i].model), materials, textures, options.prop_lod, report)) {
        const mdl::Model& m = r->model;
        const float volume = std::abs((m.hull_max[0] - m.hull_min[0]) * (m.hull_max[1] - m.hull_min[1]) *
                                      (m.hull_max[2] - m.hull_min[2]));
        e.model = &*r;
        e.vertices = vertex_count(m);
        // A 64 x 64 x 64 hull with 512 vertices gets key 512; a model without vertices is divided
        // by 1 instead of 0.
        e.key = volume / float(e.vertices == 0 ? 1 : e.vertices);
      }
    }
    if (e.model) entry_of[i] = &e;
  }

  // Most volume per vertex first: the budget then drops what costs most for its size.
  std::vector<std::pair<float, uint32_t>> order;
  size_t meshes_at_most = 0, hulls_at_most = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!entry_of[i]) continue;
    order.emplace_back(entry_of[i]->key, uint32_t(i));
    meshes_at_most += entry_of[i]->model->model.meshes.size();
    // A solid prop without PHY pieces can still add one hull, the fallback made by place, hence
    // the minimum of 1.
    if (props[i].solid != 0) hulls_at_most += std::max<size_t>(entry_of[i]->model->solids.size(), 1);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    // strong_order ranks every float, NaN included, which std::sort needs for a consistent
    // comparison; equal keys fall back to lump order, so the result is repeatable.
    const auto c = std::strong_order(a.first, b.first);
    if (c != 0) return c > 0;
    return a.second < b.second;
  });

  // The world's lists grow once, to what the props can add at most, rather than by
  // doubling through fresh memory.
  world.faces.reserve(world.faces.size() + meshes_at_most);
  world.face_rows.reserve(world.faces.capacity());
  world.face_fog.reserve(world.faces.capacity());
  world.hulls.reserve(world.hulls.size() + hulls_at_most);
  world.hull_rows.reserve(world.hulls.capacity());

  uint64_t total = 0, colliding = 0, lit = 0, unsampled = 0, placed = 0, no_phy = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const uint32_t i = order[k].second;
    // Sorted by model, the props are read far apart: the next one is fetched early.
    if (k + 1 < order.size()) __builtin_prefetch(&props[order[k + 1].second]);
    const bsp::StaticProp& p = props[i];
    Entry& e = entries[p.model_index];
    const ResolvedModel& rm = *e.model;
    const uint64_t v = e.vertices;
    // A budget of 0 means no limit. A prop that does not fit is skipped without ending the loop:
    // with 900 of 1000 used, one of 200 vertices is left out but a later one of 80 is still
    // placed.
    if (options.prop_budget != 0 && total + v > options.prop_budget) {
      ++report.props_left_out;
      if (p.solid != 0) ++report.props_left_out_solid;
      continue;
    }
    total += v;
    // Bit 2 of the flags selects the prop's own lighting origin for both the cube and the first
    // sun march.
    const Vec3 point = (p.flags & 2) ? p.lighting_origin : p.origin;
    bool found = false;
    PropLight light = cube_at(map, point, found);
    ++(found ? lit : unsampled);
    if (sun) {
      bool clear = sun_clear(map, {point[0], point[1], point[2] + 32}, sun->first);
      // A blocked first march gets a second try from above the prop, so a lighting point shut in
      // by solid leaves does not by itself cost the prop its sun.
      if (!clear) {
        const auto r = rotation(p.angles);
        float top = p.origin[2];
        const Vec3& lo = rm.model.hull_min;
        const Vec3& hi = rm.model.hull_max;
        // The bits of c pick a hull box corner: c = 5 is high x, low y, high z. Only row 2 of the
        // rotation is needed, as just the height matters. An unturned hull from 0 to 96 at origin
        // height 100 and scale 1 gives top 196, and the march starts at 204.
        for (int c = 0; c < 8; ++c) {
          const Vec3 k{(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
          top = std::max(top, (r[2][0] * k[0] + r[2][1] * k[1] + r[2][2] * k[2]) * p.scale + p.origin[2]);
        }
        clear = sun_clear(map, {p.origin[0], p.origin[1], top + 8}, sun->first);
      }
      if (clear) light.sun = sun;
    }
    // Solid 6 collides through the model's physics model: the game leaves a prop whose
    // model has none not solid.
    const bool phys_only = p.solid == SOLID_VPHYSICS && !rm.has_phy;
    // A .phy that failed to parse or fit does not count here: such a prop stays solid and place
    // falls back to a hull of sampled positions or the hull box.
    if (phys_only) ++no_phy;
    auto [meshes, hulls] =
        place(rm, p.origin, p.angles, p.solid != 0 && !phys_only, uint32_t(std::max(p.skin, 0)), light, p.scale);
    // Interned at the first placement, so a model whose props are all left out adds no name to the
    // string table.
    if (!e.name) e.name = symbols.strings.intern(lower(p.model));
    // Uses the lump index i, not the sorted position k, so the row still identifies the prop after
    // sorting.
    const uint32_t row = prop_row(symbols, 0, i, *e.name);
    // Has to be tested before append, which is handed the hulls by move.
    if (!hulls.empty()) ++colliding;
    append(world, std::move(meshes), std::move(hulls), row);
    ++report.props;
    ++placed;
  }
  // Counts models that resolved, including those whose props the budget then left out.
  report.prop_models = uint64_t(std::count_if(cache.models.begin(), cache.models.end(),
                                               [](const auto& kv) { return kv.second.has_value(); }));
  if (colliding) report.notes.push_back(fmt::format("{} static props collide as convex hulls", colliding));
  if (no_phy) report.notes.push_back(fmt::format("{} static props of solid 6 not solid: their models have no .phy", no_phy));
  if (placed)
    report.notes.push_back(
        fmt::format("{} static props lit from leaf ambient cubes ({} without a sample)", lit, unsampled));
  tesk::report(progress, "props", 1.0f);
}

uint32_t detail_color(const std::array<uint8_t, 4>& lighting) {
  const std::array<float, 3> linear = bsp::rgbexp_linear(lighting);
  uint32_t out = 0xFF000000u;
  // Each channel is capped at 1 before encoding, as the exponent can push it higher; red lands in
  // the low byte, green in bits 8 to 15, blue in bits 16 to 23.
  for (int c = 0; c < 3; ++c) out |= uint32_t(scene::srgb_byte(std::min(linear[size_t(c)], 1.0f))) << (8 * c);
  return out;
}

void add_detail_props(const bsp::Bsp& map, const vfs::SourceVfs& vfs, const std::vector<RawEntity>& entities,
                      scene::MaterialTable& materials, scene::TextureCache& textures, ir::SceneModel& world,
                      const std::optional<Room>& room, const std::optional<Sun>& sun,
                      const bake::report::Options& options, bake::report::Report& report, ir::Provenance& symbols) {
  std::optional<bsp::DetailProps> dp;
  try {
    dp = map.detail_props();
  } catch (const tesk::Error& e) {
    report.notes.push_back(fmt::format("detail props not read: {}", e.message()));
    return;
  }
  if (!dp) return;
  std::string material = "detail/detailsprites";
  for (const RawEntity& e : entities)
    if (e.get("classname") == std::optional<std::string_view>("worldspawn")) {
      // Only the first worldspawn is consulted; a missing or blank key keeps the default material.
      const std::string v = lower(q3::entities::trim(e.get("detailmaterial").value_or("")));
      if (!v.empty()) material = v;
      break;
    }
  std::optional<uint32_t> sprite_material;
  // Classified only when the lump has sprites; if that gives nothing, sprite objects are skipped
  // while models are still placed.
  if (!dp->sprites.empty())
    if (const auto c = materials.classify(vfs, material, textures, report)) sprite_material = c->material;
  const uint32_t name = symbols.strings.intern("detail");
  constexpr float DEGREE = 0.017453292f;

  ModelCache cache;
  uint64_t models = 0, sprites = 0;
  for (size_t i = 0; i < dp->objects.size(); ++i) {
    const bsp::DetailObject& o = dp->objects[i];
    if (room && room->contains(o.origin)) continue;
    // Type 0 makes o.model an index into the model list; for other types it indexes the sprite
    // list. An index out of range skips the object.
    if (o.type == 0) {
      if (o.model >= dp->models.size()) continue;
      const auto& rm = cache.get(vfs, lower(dp->models[o.model]), materials, textures, options.prop_lod, report);
      if (!rm) continue;
      auto [meshes, hulls] = place(*rm, o.origin, o.angles, false, 0, PropLight::at(map, o.origin, sun));
      append(world, std::move(meshes), std::move(hulls), prop_row(symbols, ir::NONE, uint32_t(i), name));
      ++models;
      continue;
    }
    if (o.model >= dp->sprites.size() || !sprite_material) continue;
    const bsp::DetailSprite& s = dp->sprites[o.model];
    std::vector<float> angles;
    float base = 0;
    // Orientation 0 turns the quads by the object's yaw, with their number set by type: type 2 at
    // yaw 30 stands at 30 and 120 degrees. Other orientations ignore the yaw and use two crossed
    // quads, or three for type 3.
    if (o.orientation == 0) {
      base = o.angles[1];
      angles = o.type == 2 ? std::vector<float>{0, 90} : o.type == 3 ? std::vector<float>{0, 120, 240} : std::vector<float>{0};
    } else {
      angles = o.type == 3 ? std::vector<float>{0, 120, 240} : std::vector<float>{0, 90};
    }
    // A zero or negative scale is taken as 1, so the quad neither collapses nor flips.
    const float k = o.scale > 0 ? o.scale : 1;
    const uint32_t colour = detail_color(o.lighting);
    ir::SceneFace f;
    f.material = *sprite_material;
    for (const float theta : angles) {
      const float a = (theta + base) * DEGREE;
      // Horizontal and at right angles to the normal (cos a, sin a, 0): at 0 degrees the quad runs
      // along +y and faces +x.
      const Vec3 side{-std::sin(a), std::cos(a), 0};
      const float ux = s.ul[0] * k, uy = s.ul[1] * k, lx = s.lr[0] * k, ly = s.lr[1] * k;
      const auto corner = [&](float along, float up) {
        return tesk::Vec3{o.origin[0] + along * side[0], o.origin[1] + along * side[1], o.origin[2] + up};
      };
      // Corners run upper left, upper right, lower right, lower left, and uv below must keep that
      // order. Height is added straight to z, so the quads stand upright.
      const tesk::Vec3 pos[4] = {corner(ux, uy), corner(lx, uy), corner(lx, ly), corner(ux, ly)};
      const std::array<float, 2> uv[4] = {{s.tex_ul[0], s.tex_ul[1]}, {s.tex_lr[0], s.tex_ul[1]},
                                          {s.tex_lr[0], s.tex_lr[1]}, {s.tex_ul[0], s.tex_lr[1]}};
      // Offsets the indices for quads sharing the face: the second starts at vertex 4 and its
      // triangles are 4, 5, 6 and 4, 6, 7.
      const uint32_t first = uint32_t(f.vertices.size());
      for (int c = 0; c < 4; ++c) {
        ir::SceneVertex v;
        v.position = pos[c];
        v.normal = {std::cos(a), std::sin(a), 0};
        v.uv = uv[c];
        v.color = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), 255};
        f.vertices.push_back(v);
      }
      f.indices.insert(f.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    // All quads of an object go in as one face with one row; a three-quad sprite has 12 vertices
    // and 18 indices.
    world.push_face_fog(std::move(f), prop_row(symbols, ir::NONE, uint32_t(i), name), std::nullopt);
    ++sprites;
  }
  if (models || sprites)
    report.notes.push_back(
        fmt::format("{} detail models and {} detail sprites from {}, kept at every distance", models, sprites, material));
}

}  // namespace tesk_bake::source::props
