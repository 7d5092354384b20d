// The frame of an IW build: the "read" stage (common zone, map zone, world, entities,
// registries), the progress of the stages that follow, and the closing "textures" stage
// that settles textures and materials and moves the results into the scene.
#include <fmt/format.h>

#include <algorithm>

#include "core/error.h"
#include "engines/iw/iwi/iwi.h"
#include "engines/iw/lightgrid/lightgrid.h"
#include "engines/iw/scene/collision.h"
#include "engines/iw/scene/post.h"
#include "engines/iw/scene/stages.h"
#include "images/materials/finish.h"

namespace tesk_bake::iw::scene {
namespace {

using tesk::Vec3;

// Counts the "{}" pairs of a note template. The templates differ by game in whether they name the
// fastfile, and the count tells the caller which arguments to pass.
size_t placeholders(std::string_view text) {
  size_t n = 0;
  for (size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++n;
  return n;
}

// Read steps 2 to 5: the common zone, then the map zone over it; the common zone's
// missing-list length.
template <typename Game>
size_t read_zones(State<Game>& s, const Source& source, const bake::report::Options& options,
                bake::report::Report& report) {
  using Zone = typename State<Game>::Zone;
  const Traits& t = State<Game>::traits;
  const std::string_view stem = common_stem(t, options.map);

  std::optional<Zone> common;
  // With no_common set, `common` stays empty and the map zone is walked with nothing under it.
  if (!options.no_common) {
    std::optional<std::vector<uint8_t>> bytes;
    try {
      bytes = source.fastfile(stem);
    } catch (const tesk::Error&) {
      // A missing common fastfile is normal for some installs: nothing to say.
    }
    if (bytes) {
      // The bytes move into the state before the walk, so they live as long as the state and not
      // just for this block.
      s.common_bytes = std::move(*bytes);
      try {
        common = Zone::walk(s.common_bytes, std::nullopt, t.lenient_common);
      } catch (const tesk::Error& e) {
        // Two placeholders take the fastfile stem and the message; otherwise the message alone is
        // passed, since the stem would land in its place. A common zone that cannot be walked
        // costs a note, not the build.
        report.note(placeholders(t.not_read_note) == 2 ? fmt::format(fmt::runtime(t.not_read_note), stem, e.message())
                                                        : fmt::format(fmt::runtime(t.not_read_note), e.message()));
      }
      // A walk that stopped early still yields a zone, which is used as far as it got. A game with
      // an empty stopped_note stays silent about it.
      if (common && common->stopped_at && !t.stopped_note.empty()) {
        const auto [at, type] = *common->stopped_at;
        const std::string_view name = zone::id<Game>(type);
        report.note(placeholders(t.stopped_note) == 3 ? fmt::format(fmt::runtime(t.stopped_note), stem, at, name)
                                                       : fmt::format(fmt::runtime(t.stopped_note), at, name));
      }
    }
  }
  // Must be read before `common` is moved into the map walk below, which leaves its list in an
  // unspecified state.
  const size_t common_missing = common ? common->missing.size() : 0;

  // Outside any try block, unlike the common fastfile: an error in reading or walking the map ends
  // the build.
  s.map_bytes = source.fastfile(options.map);
  s.zone = Zone::walk(s.map_bytes, std::move(common), false);
  return common_missing;
}

// Read steps 6 on: world, entity text, unresolved models, entities, registries.
template <typename Game>
void take_zone(State<Game>& s, size_t common_missing, const ImageFiles& images, const bake::report::Options& options,
               bake::report::Report& report) {
  using Zone = typename State<Game>::Zone;
  using World = typename State<Game>::World;
  const Traits& t = State<Game>::traits;
  const Zone& z = *s.zone;
  // The first world in the asset list wins. The state keeps a plain pointer to an object the zone
  // owns, so the zone's assets must stay in place until the build is done.
  for (const auto& a : z.assets)
    if (const auto* w = std::get_if<std::unique_ptr<World>>(&a)) {
      s.world = w->get();
      break;
    }
  // Later steps dereference the world unchecked, so a zone without one has to stop here.
  if (!s.world) tesk::fail("{}: the zone holds no gfxworld; is it a map?", options.map);
  // A zone without a clip map is allowed: the pointer is then left as it was, and the collision
  // stage returns early on null.
  for (const auto& a : z.assets)
    if (const auto* c = std::get_if<typename State<Game>::ClipMap>(&a)) {
      s.clip_map = c;
      break;
    }
  for (const auto& a : z.assets)
    if (const auto* m = std::get_if<zone::MapEnts>(&a)) {
      s.entity_text = m->entity_text;
      break;
    }

  // The map walk started from the common zone, so the common zone's missing names are taken to
  // lead the list. With 5 of them in a list of 12, reporting starts at index 5. The minimum keeps
  // the start within a shorter list.
  const size_t first = t.skip_common_missing ? std::min(common_missing, z.missing.size()) : 0;
  for (size_t i = first; i < z.missing.size(); ++i) {
    const auto& [type, name] = z.missing[i];
    if (type != Zone::AssetType::XModel) continue;
    // A linear search instead of a set keeps the report in order of first appearance, with each
    // name listed once.
    if (std::find(report.unresolved_models.begin(), report.unresolved_models.end(), name) ==
        report.unresolved_models.end())
      report.unresolved_models.push_back(name);
  }
  // Needs the entity text found above; the collision stage and the closing step both work from
  // this parsed list.
  s.entities = q3::entities::parse(s.entity_text);
  s.overbright = options.overbright.value_or(0);
  matread::IwiReader iwi{[](std::string_view name, std::span<const uint8_t> b) { return iwi::load(name, b); },
                         [](std::span<const uint8_t> b) { return iwi::decode(b); }};
  s.textures.emplace(images, options.textures_max, std::move(iwi));
}

// Runs last because it empties the state: textures, materials, tiles, the model, provenance and
// entities are moved out, and none of them can be used by a stage afterwards.
template <typename Game>
ir::Scene close(State<Game>& s, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress, const GridCube& grid) {
  const Traits& t = State<Game>::traits;
  tesk::report(progress, "textures", 0.75f);
  ir::SceneModel& model = s.model;

  // The box starts as the world's own and only grows, so geometry outside the stored bounds is
  // still enclosed. A world box ending at x = 100 with a vertex at x = 130 ends at 130.
  const auto& b = s.world->bounds;
  std::array<Vec3, 2> bounds{Vec3{b[0], b[1], b[2]}, Vec3{b[3], b[4], b[5]}};
  for (const ir::SceneFace& f : model.faces)
    for (const ir::SceneVertex& v : f.vertices)
      for (int k = 0; k < 3; ++k) {
        bounds[0][k] = std::min(bounds[0][k], v.position[k]);
        bounds[1][k] = std::max(bounds[1][k], v.position[k]);
      }
  model.bounds = bounds;

  const size_t grid_lit = s.props.grid_lit, floor_lit = s.props.floor_lit;
  report.note(fmt::format(
      "sun {:.2f},{:.2f},{:.2f} colour {:.2f},{:.2f},{:.2f} added to the lightmaps; {} models lit by the light grid, "
      "{} by the floor under them",
      s.sun.direction.x, s.sun.direction.y, s.sun.direction.z, s.sun.color.x, s.sun.color.y, s.sun.color.z, grid_lit,
      floor_lit));
  // The count of unswizzled normal maps is mentioned only when it is not zero.
  const std::string tail =
      s.textures->relief != 0 ? fmt::format(", {} normal maps unswizzled", s.textures->relief) : std::string();
  report.note(fmt::format("game: {}, overbright: {}, {} world triangles, {} lightmap pages, {} models placed{}", t.word,
                          s.overbright, s.triangles, s.tiles.size(), report.props, tail));

  // The loaded textures are moved, not copied, into the entries. Their order is kept, so an index
  // into the loaded list is still the index into the entries.
  std::vector<ir::TexEntry> entries;
  entries.reserve(s.textures->loaded.size());
  for (bake::atlas::Loaded& l : s.textures->loaded) entries.emplace_back(std::move(l));
  s.textures->loaded.clear();
  ir::FinishedMaterials fin =
      ir::finish_materials(std::move(entries), std::move(s.materials.materials), std::move(s.materials.marks), options,
                           report, progress, [](size_t) { return std::optional<bake::atlas::Loaded>{}; });
  // The material symbols are still numbered like the materials before finishing; they are
  // renumbered below with everything else.
  s.provenance.materials = std::move(s.materials.syms);
  // Finishing may renumber materials: remap[old] is the new index. If remap[7] is 3, faces,
  // brushes and hulls that held 7 must hold 3 before the model goes into the scene. Here `at`
  // throws on an index past the table.
  const std::vector<uint32_t>& remap = fin.remap;
  for (ir::SceneFace& f : model.faces) f.material = remap.at(f.material);
  for (ir::SceneBrush& br : model.brushes)
    if (br.material) br.material = remap.at(*br.material);
  for (ir::Hull& h : model.hulls)
    if (h.material) h.material = remap.at(*h.material);
  // Symbols are treated more gently than geometry: a baked index past the table becomes none
  // instead of throwing.
  for (tesk::symbols::MaterialSym& sym : s.provenance.materials)
    if (sym.baked) sym.baked = *sym.baked < remap.size() ? std::optional<uint32_t>(remap[*sym.baked]) : std::nullopt;
  // Counted from the finished lists, so the report gives the numbers the scene really holds.
  report.materials = fin.materials.size();
  report.textures = fin.textures.size();

  ir::Scene scene;
  // Called while the state still holds its entities and provenance, which are moved out further
  // down.
  post_stage(s, options, report, scene);
  // The grid step is a callback handed in by the caller. It reads the light grid through the world
  // pointer, so the zone must still be alive here.
  scene.grid_cubes = grid(s.world->light_grid, s.world->sun_primary_light, t.t5_lighting, t.grid_scale, report);
  scene.name = options.map;
  scene.textures = std::move(fin.textures);
  scene.images = std::move(fin.previews);
  scene.materials = std::move(fin.materials);
  scene.white_vertex = std::move(fin.flags);
  scene.lightmap_tiles = std::move(s.tiles);
  // `model` refers to the state's model; its bounds and material numbers had to be final before
  // this move.
  scene.models.push_back(std::move(model));
  scene.jobs.push_back(ir::Job{});
  scene.provenance = std::move(s.provenance);
  scene.hurt_volumes = std::move(s.hurt_volumes);
  scene.entities = std::move(s.entities);
  // The entities already sit in the scene at this point, no longer in the state, so this call gets
  // both.
  take_gameplay(s, scene);
  scene.lightmap_factor = 1.0f;
  scene.vertex_color_shift = s.overbright;
  scene.sun_units = t.sun_units;
  scene.map_kind = t.map_kind;
  return scene;
}

// Declared ahead because both entry points below call it before its definition.
template <typename Game>
ir::Scene run(std::unique_ptr<State<Game>> s, size_t common_missing, const ImageFiles& images,
              const bake::report::Options& options, bake::report::Report& report, const tesk::Progress& progress,
              const GridCube& grid);

}  // namespace

// Adapts the grid settings to the cube builder: the sun's light number becomes signed and the
// lighting switch becomes 1 or 0.
std::optional<ir::GridCubeVolume> grid_volume(const lightgrid::LightGrid& grid, uint32_t sun, bool t5, float scale,
                                              bake::report::Report& report) {
  return lightgrid::grid_cube(grid, int32_t(sun), t5 ? 1 : 0, scale, report);
}

// The result holds a pointer to the install, and its reader captures it by reference, so the
// install must outlive the Source.
Source source_of(const vfs::Install& install) {
  return Source{&install, [&install](std::string_view stem) { return install.fastfile(stem); }};
}

// "mp_" is tested first and is also the answer for games that do not choose by prefix. Where
// prefixes count, "mp_test" gives "common_mp", "zombie_test" gives "common_zombie" and other names
// give "common".
std::string_view common_stem(const Traits& traits, std::string_view map) {
  if (!traits.stems_by_prefix || map.starts_with("mp_")) return "common_mp";
  if (map.starts_with("zombie")) return "common_zombie";
  return "common";
}

// Builds from fastfiles: the zones are read into a fresh state, which is then handed to the shared
// run of stages.
template <typename Game>
ir::Scene build(const Source& source, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress, const GridCube& grid) {
  tesk::report(progress, "read", 0.0f);
  // The floor light points into the pages; the state stays where it is made.
  auto s = std::make_unique<State<Game>>();
  const size_t common_missing = read_zones(*s, source, options, report);
  return run(std::move(s), common_missing, *source.images, options, report, progress, grid);
}

// Builds from a zone that is already walked: no fastfile is read and the state's byte buffers stay
// empty. The common missing count is 0, so no entry of the zone's missing list is skipped.
template <typename Game>
ir::Scene build_zone(zone::Zone<Game> zone, const ImageFiles& images, const bake::report::Options& options,
                     bake::report::Report& report, const tesk::Progress& progress, const GridCube& grid) {
  tesk::report(progress, "read", 0.0f);
  auto s = std::make_unique<State<Game>>();
  s->zone.emplace(std::move(zone));
  return run(std::move(s), 0, images, options, report, progress, grid);
}

namespace {
// The order matters. take_zone sets the world, clip map, entities and texture registry; the
// collision stage uses the last three and can add materials, so it must come before the closing
// step, which finishes the materials and empties the state.
template <typename Game>
ir::Scene run(std::unique_ptr<State<Game>> s, size_t common_missing, const ImageFiles& images,
              const bake::report::Options& options, bake::report::Report& report, const tesk::Progress& progress,
              const GridCube& grid) {
  take_zone(*s, common_missing, images, options, report);
  world_stage(*s, report, progress);
  lightmaps_stage(*s, report, progress);
  models_stage(*s, options, report, progress);
  collision_stage(*s, report, progress);
  entities_stage(*s, options, report, progress);
  return close(*s, options, report, progress, grid);
}
}  // namespace

// The templates are defined in this source file, so other units can link only the games
// instantiated here. A further game needs its own pair of lines.
template ir::Scene build_zone<zone::Iw3>(zone::Zone<zone::Iw3>, const ImageFiles&, const bake::report::Options&,
                                         bake::report::Report&, const tesk::Progress&, const GridCube&);
template ir::Scene build<zone::Iw3>(const Source&, const bake::report::Options&, bake::report::Report&,
                                    const tesk::Progress&, const GridCube&);
template ir::Scene build_zone<zone::Iw4>(zone::Zone<zone::Iw4>, const ImageFiles&, const bake::report::Options&,
                                         bake::report::Report&, const tesk::Progress&, const GridCube&);
template ir::Scene build<zone::Iw4>(const Source&, const bake::report::Options&, bake::report::Report&,
                                    const tesk::Progress&, const GridCube&);
template ir::Scene build_zone<zone::T5>(zone::Zone<zone::T5>, const ImageFiles&, const bake::report::Options&,
                                         bake::report::Report&, const tesk::Progress&, const GridCube&);
template ir::Scene build<zone::T5>(const Source&, const bake::report::Options&, bake::report::Report&,
                                   const tesk::Progress&, const GridCube&);

}  // namespace tesk_bake::iw::scene

namespace tesk_bake::cod4::scene {
// The three game entry points differ only in the zone type they choose; the install serves as the
// source of fastfiles, and the grid callback is left to its default.
ir::Scene build(const vfs::Cod4Vfs& install, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress) {
  return iw::scene::build<iw::zone::Iw3>(iw::scene::source_of(install), options, report, progress);
}
}  // namespace tesk_bake::cod4::scene
namespace tesk_bake::mw2::scene {
ir::Scene build(const vfs::Mw2Vfs& install, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress) {
  return iw::scene::build<iw::zone::Iw4>(iw::scene::source_of(install), options, report, progress);
}
}  // namespace tesk_bake::mw2::scene
namespace tesk_bake::bo1::scene {
ir::Scene build(const vfs::Bo1Vfs& install, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress) {
  return iw::scene::build<iw::zone::T5>(iw::scene::source_of(install), options, report, progress);
}
}  // namespace tesk_bake::bo1::scene
