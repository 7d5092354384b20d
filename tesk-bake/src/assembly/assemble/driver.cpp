/*
 * Turns a scene into a finished level plus the symbols that trace its triangles and colliders back
 * to their sources. The scene comes in by value and is used up: stages read it, and most of its
 * lists move into the level late, so a tally or pass that needs a list must run before that move.
 * Colliders from patches, hulls, brushes, meshes and props go through one collector that keeps the
 * list and its provenance links in step. The order of the numbered stages is therefore part of the
 * contract, and the last ones run over the composed level.
 */
#include "assembly/assemble/assemble.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "assembly/assemble/atlas.h"
#include "assembly/assemble/colliders.h"
#include "assembly/assemble/faces.h"
#include "assembly/assemble/geometry.h"
#include "assembly/assemble/post.h"
#include "assembly/assemble/props.h"
#include "assembly/assemble/skies.h"
#include "assembly/probes/probes.h"
#include "core/box.h"
#include "core/error.h"
#include "core/log.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::assemble {
namespace {

using tesk::Vec3;

constexpr uint8_t SOURCE_PHYS_HULL = 7;

// Indexed by the four bits 9 to 12 of a collider's flags, so sixteen entries cover each value the
// mask can give. Entry 0 is never looked up by the tally; entry 15 is counted under an empty name.
const char* const CLASS_NAMES[16] = {"",     "dirt",   "sand",    "grass",  "gravel", "mud",
                                     "snow", "water",  "glass",   "tile",   "carpet", "plastic",
                                     "rubber", "grate", "chainlink", ""};

// Has to run while the scene still owns these lists, as assemble moves them into the level later.
void gameplay_tallies(const ir::Scene& scene, bake::report::Report& report) {
  report.breakables += scene.breakables.size();
  for (const auto& b : scene.breakables)
    if (b.kind == tesk::BreakableKind::Glass) ++report.glass_breakables;
  for (const auto& d : scene.doors) {
    if (std::holds_alternative<tesk::DoorSlide>(d.kind))
      ++report.sliding_doors;
    else
      ++report.swinging_doors;
    if (d.trigger == tesk::DoorTrigger::Use) ++report.use_doors;
  }
  for (const auto& t : scene.triggers) {
    if (std::holds_alternative<tesk::TriggerPush>(t.kind))
      ++report.jump_pads;
    else
      ++report.teleporters;
  }
  for (const auto& h : scene.hurt_volumes) {
    if (std::holds_alternative<tesk::HurtKill>(h.kind))
      ++report.kill_volumes;
    else
      ++report.damage_volumes;
  }
}

// Colliders with their provenance links, numbered per row.
struct Colliders {
  // Runs parallel to links: entry i of one belongs to entry i of the other, so both must grow only
  // through add.
  std::vector<tesk::BakedCollider> list;
  std::vector<tesk::symbols::ColliderSym> links;
  std::map<uint32_t, uint32_t> parts;
  std::map<uint32_t, uint32_t> source_rows;  // collider source number -> new row

  // Three colliders added under row 5 get parts 0, 1 and 2, even when other rows come between
  // them. Colliders without a row all get NONE and part 0, so their links do not tell them apart.
  void add(tesk::BakedCollider c, uint32_t row) {
    uint32_t part = 0;
    if (row != ir::NONE) part = parts[row]++;
    list.push_back(std::move(c));
    links.push_back({row, part});
  }
};

// A row list may be shorter than its shape list; a shape past the end simply has no provenance
// row.
uint32_t row_at(const std::vector<uint32_t>& rows, size_t i) { return i < rows.size() ? rows[i] : ir::NONE; }

// The caller must have checked job.model against the model list. Runs once per placement, so a
// model placed twice gives two sets of colliders, each with its job's owner and translation, under
// the same rows with part numbers counting on.
void patch_colliders(ir::Scene& scene, const ir::Job& job, Colliders& out, bake::report::Report& report) {
  const ir::SceneModel& model = scene.models[job.model];
  for (size_t i = 0; i < model.prisms.size(); ++i)
    if (auto c = prism_collider(model.prisms[i], job.owner, job.translation))
      out.add(std::move(*c), row_at(model.prism_rows, i));
  for (size_t i = 0; i < model.hulls.size(); ++i) {
    const ir::Hull& hull = model.hulls[i];
    auto c = hull_collider(hull, job.owner, job.translation);
    if (!c) {
      report.note("a collision hull with too few faces was dropped");
      continue;
    }
    uint32_t row = row_at(model.hull_rows, i);
    // A hull with no row of its own but a source number gets a row made on first use and kept in
    // source_rows across jobs. Two hulls of source 3 in a model placed twice thus share one row as
    // parts 0 to 3, and the source is pushed once.
    if (row == ir::NONE && hull.source) {
      auto it = out.source_rows.find(*hull.source);
      if (it == out.source_rows.end()) {
        const std::string text =
            *hull.source < scene.collider_sources.size() ? scene.collider_sources[*hull.source] : std::string();
        tesk::symbols::Source s;
        s.kind = SOURCE_PHYS_HULL;
        s.name = scene.provenance.strings.intern(text);
        it = out.source_rows.emplace(*hull.source, scene.provenance.push(s)).first;
      }
      row = it->second;
    }
    out.add(std::move(*c), row);
  }
}

void solid_colliders(const ir::Scene& scene, const ir::Job& job, Colliders& out, bake::report::Report& report) {
  const ir::SceneModel& model = scene.models[job.model];
  for (size_t i = 0; i < model.brushes.size(); ++i) {
    auto c = brush_collider(model.brushes[i], job.owner, job.translation);
    if (!c) {
      tesk::log::warn("tesk_bake::assemble", "a brush has no usable planes");
      continue;
    }
    ++report.brush_colliders;
    out.add(std::move(*c), row_at(model.brush_rows, i));
  }
  for (const ir::MeshCollider& m : model.mesh_colliders) {
    if (m.indices.size() < 3) continue;
    tesk::BakedMesh mesh;
    // Every vertex is kept, even one no triangle uses, so the indices stay valid without
    // renumbering; the collider's box is taken over them all too.
    for (Vec3 p : m.vertices) mesh.vertices.push_back(to_level(p) + job.translation);
    const size_t n = mesh.vertices.size();
    // Steps by whole triangles: 7 indices give two and the last index is ignored. A triangle
    // naming a missing vertex is left out whole, and a mesh left with none makes no collider.
    for (size_t i = 0; i + 3 <= m.indices.size(); i += 3)
      if (m.indices[i] < n && m.indices[i + 1] < n && m.indices[i + 2] < n)
        mesh.indices.insert(mesh.indices.end(), m.indices.begin() + i, m.indices.begin() + i + 3);
    if (mesh.indices.empty()) continue;
    tesk::BakedCollider c;
    const tesk::Box3 b = bounds_of(mesh.vertices);
    c.lo = b.lo;
    c.hi = b.hi;
    ++report.mesh_colliders;
    report.mesh_triangles += mesh.indices.size() / 3;
    c.shape = std::move(mesh);
    c.breakable = job.owner.breakable;
    c.door = job.owner.door;
    c.mover = job.owner.mover;
    c.gametypes = job.owner.gametypes;
    c.material = m.material;
    c.flags = m.flags;
    c.kind = tesk::ColliderKind::Mesh;
    out.add(std::move(c), ir::NONE);
  }
}

// Runs once all colliders are in the list, since it both completes their flags and counts them.
// Water is tested first and its mask contains the ladder's, so a collider marked as both gets the
// water bits and is still counted in both tallies.
void flag_pass(std::vector<tesk::BakedCollider>& colliders, bake::report::Report& report) {
  for (auto& c : colliders) {
    if (c.flags & tesk::COLLIDER_WATER)
      c.flags |= 0x1a0;
    else if (c.flags & tesk::COLLIDER_LADDER)
      c.flags |= 0x120;
    if (c.flags & tesk::COLLIDER_LADDER) ++report.ladder_colliders;
    if (c.flags & tesk::COLLIDER_WATER) ++report.water_colliders;
    if (c.breakable) ++report.breakable_colliders;
    // Bits 1 and 2 are compared together, so a collider with both set counts as neither metal nor
    // wood.
    if ((c.flags & 6) == 2) ++report.metal;
    if ((c.flags & 6) == 4) ++report.wood;
    // Flags of 0x600 give class 3, counted as grass; class 0 is not counted.
    const uint32_t cls = (c.flags >> 9) & 15;
    if (cls != 0) ++report.surface_kinds[CLASS_NAMES[cls]];
    ++report.kinds[tesk::kind_name(c.kind)];
  }
}

tesk::Entity convert_entity(const q3::entities::RawEntity& raw) {
  tesk::Entity e;
  if (auto c = raw.get("classname")) e.classname = std::string(*c);
  for (const auto& [k, v] : raw.keys) e.keys.emplace_back(k, v);
  for (const auto& kv : raw.repeats) e.keys.push_back(kv);
  return e;
}

// The union of the drawn and solid boxes; model 0's bounds when there is neither.
tesk::Box3 level_bounds(const std::vector<tesk::Batch>& batches, const std::vector<tesk::BakedCollider>& colliders,
                        const tesk::Box3& world) {
  tesk::Box3 b = tesk::empty_box();
  for (const auto& x : batches) b = tesk::joined(b, x.bounds);
  for (const auto& c : colliders) b = tesk::joined(b, {c.lo, c.hi});
  return tesk::is_empty(b) ? world : b;
}

// A map that gave nothing drawn and nothing solid is no level: its readers skipped what
// they could not read, and the first of their notes says why. One that gave only one of
// the two is kept, with a note saying which is missing.
void geometry_check(const tesk::BakedLevel& level, const PropPass& props,
                    const std::vector<tesk::BakedCollider>& colliders, const std::string& map,
                    bake::report::Report& report) {
  // Needs the emitted level indices, and the prop pass before assemble moves its contents away.
  // Prop triangles count as drawn only when the prop list is not empty.
  const bool drawn = level.indices.size() >= 3 || (!props.props.props.empty() && props.props.indices.size() >= 3);
  const bool solid = !colliders.empty() || !props.collision_models.empty();
  if (!drawn && !solid) {
    if (report.notes.empty()) tesk::fail("{} gave no geometry: no reader noted a fault; 0 more", map);
    tesk::fail("{} gave no geometry: {}; {} more", map, report.notes.front(), report.notes.size() - 1);
  }
  if (!drawn) report.note("the level has collision but nothing drawn");
  if (!solid) report.note("the level has drawn art but no collision");
}

}  // namespace

std::pair<tesk::BakedLevel, tesk::symbols::Symbols> assemble(ir::Scene scene, const ir::SkySource& sky,
                                                             const bake::report::Options& options,
                                                             bake::report::Report& report,
                                                             const tesk::Progress& progress) {
  // 1. Atlas.
  tesk::report(progress, "atlas", 0.0f);
  const tesk::LightmapEncoding encoding =
      scene.lightmap_gamma ? tesk::LightmapEncoding::Gamma8 : tesk::LightmapEncoding::LinearHdr;
  std::optional<Atlas> atlas = fit_atlas(std::move(scene.lightmap_tiles), std::move(scene.lightmap_layers), encoding,
                                         scene.lightmap_factor, options.lightmap_atlas, report);
  scene.lightmap_tiles.clear();
  scene.lightmap_layers.clear();
  tesk::report(progress, "atlas", 1.0f);

  // 2. Gameplay tallies.
  gameplay_tallies(scene, report);

  // 3. Props; their colliders follow the jobs' colliders.
  PropPass prop_pass = props_of(scene, report);

  // 4. Faces, then the patch colliders of every placement.
  const std::vector<uint8_t> white = std::move(scene.white_vertex);
  const uint32_t shift = scene.vertex_color_shift;
  // Points into the optional above, which must stay put until place_all has run its conversions.
  // Null when there is no atlas, and faces then get zero lightmap coordinates.
  const Atlas* page = atlas ? &*atlas : nullptr;
  Geometry geometry;
  ConvertFace convert = [&](const ir::SceneFace& face, uint32_t fog, const ir::Job& job) {
    return convert_face(face, fog, job, page, white, shift);
  };
  place_all(scene, convert, geometry, report, progress);
  // The steps below fix the order of the list: patch prisms and hulls of all jobs, then brushes
  // and meshes job by job, then props. The patch count is simply the list's size after the first
  // group, so nothing else may be added before it is read.
  Colliders colliders;
  for (const ir::Job& job : scene.jobs)
    if (job.model < scene.models.size()) patch_colliders(scene, job, colliders, report);
  // The level's own count: a builder's count of the same hulls (the IW collision stage
  // keeps one) is replaced, not added to.
  report.patch_colliders = colliders.list.size();

  // 5. Brush and mesh colliders.
  const size_t jobs = scene.jobs.size();
  const float n = static_cast<float>(std::max<size_t>(jobs, 1));
  tesk::report(progress, "colliders", 0.0f);
  for (size_t i = 0; i < jobs; ++i) {
    tesk::report(progress, "colliders", static_cast<float>(i) / n);
    const ir::Job& job = scene.jobs[i];
    if (job.model < scene.models.size()) solid_colliders(scene, job, colliders, report);
  }
  report.instanced += prop_pass.colliders.size();
  for (auto& c : prop_pass.colliders) colliders.add(std::move(c), ir::NONE);
  prop_pass.colliders.clear();
  tesk::report(progress, "colliders", 1.0f);

  // 6. Flags and tallies; the ladder tally too counts the level's colliders afresh.
  report.ladder_colliders = 0;
  flag_pass(colliders.list, report);

  // 7. Batches.
  tesk::BakedLevel level;
  std::vector<tesk::symbols::TriRun> tri_runs;
  // The movers must be in the level before emit, which is handed level.movers along with the index
  // and batch lists.
  level.movers = std::move(scene.movers);
  geometry.emit(scene.materials, Emitted{level.indices, level.batches, level.movers, tri_runs});
  level.vertices = std::move(geometry.vertices);

  // 8. Provenance.
  ir::Provenance::Parts prov = std::move(scene.provenance).into_parts();
  // A provenance row pushed after this point would not reach the symbols, which are filled from
  // prov.
  scene.provenance = ir::Provenance{};

  // 9, 10. World model and its bounds.
  if (scene.models.empty()) throw tesk::Error("the map has no world model");
  const auto& wb = scene.models[0].bounds;
  const Vec3 a = to_level(wb[0]), b = to_level(wb[1]);
  // The axis turn negates one coordinate, so the turned corners are no longer low and high.
  // Corners (0, 0, 0) and (10, 20, 30) become (0, 0, 0) and (10, 30, -20), and sorting per axis
  // gives (0, 0, -20) to (10, 30, 0).
  const tesk::Box3 world{tesk::vmin(a, b), tesk::vmax(a, b)};
  report.bounds = tesk::six_of(world);
  geometry_check(level, prop_pass, colliders.list, options.map, report);

  // 11. Entities.
  for (const auto& raw : scene.entities) level.entities.push_back(convert_entity(raw));
  scene.entities.clear();

  // 12. Counters.
  report.vertices = level.vertices.size();
  report.triangles = level.indices.size() / 3;
  report.batches = level.batches.size();
  report.entities = level.entities.size();
  for (const auto& e : level.entities) report.entity_pairs += e.keys.size();
  report.movers = level.movers.size();
  // The scene's own lists are counted here because step 14 moves them away.
  report.rides = scene.rides.size();
  report.climbs = scene.climbs.size();
  report.buttons = scene.uses.size();
  for (const auto& u : scene.uses) report.use_targets += u.targets.size();
  report.spawn_points = scene.spawns.size();
  report.site_boxes = scene.sites.size();
  report.winding = geometry.winding();

  // 13. Probes, lightmap encode, skies.
  tesk::report(progress, "probes", 0.0f);
  report.punctual_lights = scene.punctual_lights.size();
  report.baked_lights = static_cast<uint64_t>(
      std::count_if(scene.punctual_lights.begin(), scene.punctual_lights.end(), [](const auto& l) { return l.baked; }));
  // The level passed here has its vertices, batches, movers and entities, but materials, colliders
  // and sites arrive only in step 14.
  probes(scene.probes, level, options, report, progress);  // ends with ("probes", 1.0)

  tesk::report(progress, "lightmap encode", 0.0f);
  if (atlas) level.lightmaps.push_back(atlas->bake());
  tesk::report(progress, "lightmap encode", 1.0f);
  if (atlas) record_page(*atlas, report);

  tesk::report(progress, "skies", 0.0f);
  // This call learns only whether an atlas exists, and gets the scene before its lists move out;
  // the page itself can be dropped right after.
  Skies sk = skies(scene, sky, atlas.has_value(), options, report);
  atlas.reset();

  // 14. The level.
  level.name = std::move(scene.name);
  level.textures = std::move(scene.textures);
  level.cameras = std::move(scene.cameras);
  level.sites = std::move(scene.sites);
  level.materials = std::move(scene.materials);
  level.colliders = std::move(colliders.list);
  level.collision_models = std::move(prop_pass.collision_models);
  level.props = std::move(prop_pass.props);
  level.collider_sources = std::move(scene.collider_sources);
  level.breakables = std::move(scene.breakables);
  level.doors = std::move(scene.doors);
  level.triggers = std::move(scene.triggers);
  level.teleport_dests = std::move(scene.teleport_dests);
  level.rides = std::move(scene.rides);
  level.climbs = std::move(scene.climbs);
  level.uses = std::move(scene.uses);
  level.spawns = std::move(scene.spawns);
  level.hurt_volumes = std::move(scene.hurt_volumes);
  level.profiles = std::move(sk.profiles);
  level.skies = std::move(sk.skies);
  level.light_grid = std::move(sk.light_grid);
  level.lights = std::move(scene.lights);
  level.punctual_lights = std::move(scene.punctual_lights);
  level.fog_volumes = std::move(scene.fog_volumes);
  level.light_styles = std::move(scene.light_styles);
  level.meta.title = scene.title.value_or(std::string());
  level.meta.description = scene.description.value_or(std::string());
  level.meta.origin.emplace().kind = static_cast<tesk::MapKind>(scene.map_kind);
  // Has to follow the moves above, as it reads the level's own collider list. This box spans
  // batches and colliders, while report.bounds keeps model 0's box.
  const tesk::Box3 box = level_bounds(level.batches, level.colliders, world);
  level.bounds = tesk::six_of(box);
  // A level whose lowest point is at y = -100 gets a kill height of -164.
  level.kill_y = box.lo.y - 64.0f;

  // 15. The symbols.
  tesk::symbols::Symbols symbols;
  symbols.level.name = level.name;
  symbols.level.colliders = static_cast<uint32_t>(level.colliders.size());
  symbols.level.triangles = static_cast<uint32_t>(level.indices.size() / 3);
  symbols.level.batches = static_cast<uint32_t>(level.batches.size());
  symbols.level.materials = static_cast<uint32_t>(level.materials.size());
  symbols.strings = std::move(prov.strings);
  symbols.materials = std::move(prov.materials);
  symbols.sources = std::move(prov.sources);
  symbols.colliders = std::move(colliders.links);
  symbols.tri_runs = std::move(tri_runs);

  // 16, 17. The passes over the composed level, unless `no_post`; the decoded textures
  // serve the minimap and go with the scene.
  const std::vector<bake::atlas::RgbaImage> images = std::move(scene.images);
  scene.images.clear();
  post(level, images, options, report, progress);
  return {std::move(level), std::move(symbols)};
}

}  // namespace tesk_bake::assemble
