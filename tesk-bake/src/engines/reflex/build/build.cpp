/*
 * Builds the whole scene of one map and hands it to assembly. build parses and flattens the map
 * text, then makes brushes, entities, props, baked light, sky, sun and fog, and finishes the
 * materials last. The brush and props steps share one world model and one Materials, whose numbers
 * the faces and hulls carry. Finishing renumbers the materials, so it must follow the last step
 * that adds any, and the new numbers must be written back before the world is moved into the
 * scene.
 */
#include "engines/reflex/build/build.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "assembly/assemble/bake.h"
#include "core/error.h"
#include "core/fs.h"
#include "engines/reflex/assets/light.h"
#include "engines/reflex/build/props.h"
#include "images/materials/finish.h"
#include "passes/play/sites.h"
#include "scene/report/options.h"

namespace tesk_bake::reflex::scene {

namespace {

std::optional<float> number(const map::Entity& e, std::string_view key) { return e.f32(key); }

// Both members empty means no baked light, which is also the result for a file that was refused.
struct Baked {
  std::vector<ir::SceneProbe> probes;
  std::optional<ir::GridCubeVolume> grid;
};

// Baked light is optional: a missing file or a tesk::Error while reading it becomes a note in the
// report, and the bake goes on without it.
Baked baked_light(const vfs::ReflexVfs& vfs, const std::string& name, bake::report::Report& report) {
  Baked out;
  const std::optional<std::string> map_path = vfs.map_path(name);
  std::string path;
  struct stat st;
  if (map_path) path = std::filesystem::path(*map_path).replace_extension("light").native();
  // Only a regular file counts, so a directory of that name is treated as no light file.
  if (!map_path || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    report.note(fmt::format("no {}.light beside the map: the sky lights the interior", name));
    return out;
  }
  try {
    const std::vector<uint8_t> bytes = tesk::fs::read_file(path);
    const light::Light l = light::parse(bytes);
    const uint64_t n = uint64_t{l.dims[0]} * l.dims[1] * l.dims[2];
    uint64_t valid = 0;
    // Each probe has 28 values, the last of which marks it valid. The second test stops at the end
    // of a short grid: with 8 probes but 100 values, only probes 0 to 2 are looked at, and the
    // other 5 are reported as inside geometry.
    for (uint64_t k = 0; k < n && k * 28 + 27 < l.grid.size(); ++k) valid += l.grid[k * 28 + 27] > 0.5f;
    out.probes = l.scene_probes();
    report.note(fmt::format("baked light: {}x{}x{} probes at {} units, {} inside geometry, {} reflection probes",
                            l.dims[0], l.dims[1], l.dims[2], l.spacing, n - valid, out.probes.size()));
    out.grid = l.grid_cube();
  } catch (const tesk::Error& e) {
    report.note(fmt::format("{}: {}", path, e.message()));
    // The probes are already stored if grid_cube fails, so both are dropped together rather than
    // keeping half the light.
    out = Baked{};
  }
  return out;
}

// The first point becomes both corners. Starting from a zero box instead would pull the origin
// into the bounds of a map that lies far from it.
void grow(std::optional<std::array<tesk::Vec3, 2>>& box, const tesk::Vec3& p) {
  if (!box) {
    box = std::array<tesk::Vec3, 2>{p, p};
    return;
  }
  for (int k = 0; k < 3; ++k) {
    (*box)[0][k] = std::min((*box)[0][k], p[k]);
    (*box)[1][k] = std::max((*box)[1][k], p[k]);
  }
}

}  // namespace

Built build(const vfs::ReflexVfs& vfs, const bake::report::Options& options, bake::report::Report& report,
            const tesk::Progress& progress) {
  tesk::report(progress, "map", 0.0f);
  const std::string text = vfs.load_map(options.map);
  const map::Map parsed = tesk::with_context(fmt::format("{}.map", options.map), [&] { return map::parse(text); });
  for (const std::string& n : parsed.notes) report.note(fmt::format("{}.map: {}", options.map, n));
  // The editor ends every line; a last line without its end is a file cut short, read
  // as far as it goes.
  if (!text.empty() && text.back() != '\n')
    report.note(fmt::format("{}.map ends inside a line: the file is cut short, and what follows was not read",
                            options.map));
  const Flat flat = flatten(parsed, report);
  tesk::report(progress, "map", 1.0f);

  const bool archives = !vfs.vfs.sources.empty();
  if (!archives) report.note("no base/ paks in the search path: materials fall back to grey and props are skipped");

  material::Materials materials(vfs);
  // Resolved ahead of any face: a map whose faces all name their materials draws none
  // with it, and its misses would count against nothing drawn.
  const material::Resolved grey = materials.resolve_held(material::GREY, report);

  ir::Scene scene;
  ir::SceneModel world;
  ir::NameCache names;
  ir::SymCtx ctx{scene.provenance, names, describe};

  tesk::report(progress, "brushes", 0.0f);
  BrushStep brushes{materials, grey, {}, world, ctx, scene.hurt_volumes, report};
  brushes.run(flat.brushes, progress);
  tesk::report(progress, "brushes", 1.0f);
  // The source: the world brushes as placed, their faces and the material paths those name.
  report.brushes = flat.brushes.size();
  // Counted from the source, so faces that BrushStep skips or leaves undrawn are included.
  report.faces = 0;
  for (const map::Brush& b : flat.brushes) report.faces += b.faces.size();
  // The cache is keyed by the lower-cased path, so spellings that differ only in case count once.
  report.shaders = brushes.cache.size();

  tesk::report(progress, "entities", 0.0f);
  Entities ents = entities(flat, options.gravity, report);
  tesk::report(progress, "entities", 1.0f);

  bake::sites::autoname(ents.sites);
  bake::sites::note(report, ents.sites);

  // Props need both the archives and the option. Otherwise the effects are tallied as dropped but
  // still passed on as raw entities.
  if (archives && options.reflex_props) {
    props::add(ents.effects, vfs, materials, world, ctx, ents.lights, options, report, progress);
  } else {
    bake::report::Report::tally(report.dropped_brush_entities, "effect (props off)", ents.effects.size());
    for (const FlatEntity* e : ents.effects) ents.raw.push_back(raw_entity(*e, {}));
  }
  // After props::add, which is handed the same list, so that any lights it adds are weighed with
  // the rest.
  keep_strongest(ents.lights);

  tesk::report(progress, "light", 0.0f);
  Baked light = baked_light(vfs, options.map, report);
  tesk::report(progress, "light", 1.0f);

  tesk::report(progress, "sky", 0.0f);
  const sky::SkyParams params = sky::SkyParams::of(flat.worldspawn);
  Built out;
  out.sky.cube = params.cube(128);
  // Assembly asks the sky source by name; the rendered gradient is the map's only sky.
  scene.sky = std::pair{options.map, 0.0f};

  // The sun's height in degrees, a sine over the day: 0 at 6, about 63.6 at 9, 90 at 12 and 0
  // again at 18. At 1 degree or less the scene gets no sun.
  const float e = std::sin((params.time_of_day - 6) * 3.1415927f / 12) * 90;
  if (e > 1) {
    const float er = e * 0.017453292f, ar = params.sky_angle * 0.017453292f;
    // Towards the sun, with y up. A sky angle of 0 puts it on the -z side and 90 on the +x side;
    // at noon it is straight up for any angle.
    tesk::Vec3 d{std::cos(er) * std::sin(ar), std::sin(er), -std::cos(er) * std::cos(ar)};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = {d.x / len, d.y / len, d.z / len};
    tesk::Sun sun;
    sun.direction = d;
    sun.color = {params.sun_colour[0], params.sun_colour[1], params.sun_colour[2]};
    // The result stays between 30 and 240: a size of 8 gives 120, sizes up to 2 give 30, and sizes
    // from 16 give 240.
    sun.intensity = std::min(std::max(params.sun_size * 0.125f, 0.25f), 2.0f) * 120;
    scene.sun = sun;
  }

  std::array<float, 3> fog_colour = params.horizon;
  float density = 0;
  // Stands in for a missing worldspawn: every key read through ws is then absent and the defaults
  // hold. It must be a named local, as ws refers to it until the end of the function.
  const map::Entity no_entity;
  const map::Entity& ws = flat.worldspawn ? *flat.worldspawn : no_entity;
  const std::optional<float> start = number(ws, "fogDistanceStart"), end = number(ws, "fogdistanceend");
  if (const map::Value* v = ws.get("fogcolor"))
    if (const map::Colour* c = v->colour()) {
      // Red is in bits 16 to 23, green in 8 to 15 and blue in the lowest byte; the top byte is not
      // used. 0xff804020 is read as 0x80, 0x40, 0x20.
      fog_colour = {linear(uint8_t(c->argb >> 16)), linear(uint8_t(c->argb >> 8)), linear(uint8_t(c->argb))};
      // Without a fog colour, or with an end not beyond the start, the density stays 0. A start of
      // 100 and an end of 2000 give 0.0005; an end below 1 counts as 1, which caps the density at
      // 1.
      if (end && start.value_or(0) < *end) density = 1 / std::max(*end, 1.0f);
    }
  scene.fog = std::pair{fog_colour, density};
  scene.fog_start = start;
  scene.fog_end = end;
  scene.fog_height_bottom = number(ws, "fogheightbottom");
  scene.fog_height_top = number(ws, "fogheighttop");
  tesk::report(progress, "sky", 1.0f);

  std::string name = options.map;
  // The title is settled before the owner note below, which prints it.
  if (const map::Value* t = ws.get("title"))
    if (const std::string* s = t->text_value()) name = *s;
  if (const map::Value* o = ws.get("ownerstring"))
    if (const std::string* s = o->text_value()) report.note(fmt::format("{} by {}", name, *s));
  if (materials.misses) report.note(fmt::format("{} materials or textures did not resolve", materials.misses));

  tesk::report(progress, "textures", 0.0f);
  std::vector<ir::TexEntry> entries;
  entries.reserve(materials.images.size());
  for (bake::atlas::Loaded& l : materials.images) entries.emplace_back(std::move(l));
  materials.images.clear();
  ir::FinishedMaterials fin =
      ir::finish_materials(std::move(entries), std::move(materials.materials), std::move(materials.material_bytes),
                           options, report, progress, [](size_t) { return std::optional<bake::atlas::Loaded>{}; });
  // From a number given out by Materials to its finished one. Numbers past the table stay as they
  // are: with remap {0, 0, 1}, 2 becomes 1 and 7 stays 7.
  auto mapped = [&](uint32_t m) { return m < fin.remap.size() ? fin.remap[m] : m; };
  for (ir::SceneFace& f : world.faces) f.material = mapped(f.material);
  for (ir::Hull& h : world.hulls)
    if (h.material) h.material = mapped(*h.material);
  // Unlike a face's number, one past the table is cleared here, so the symbol then names no baked
  // material.
  for (tesk::symbols::MaterialSym& s : materials.syms)
    if (s.baked) s.baked = *s.baked < fin.remap.size() ? std::optional<uint32_t>(fin.remap[*s.baked]) : std::nullopt;
  scene.provenance.materials = std::move(materials.syms);
  report.materials = fin.materials.size();
  report.textures = fin.textures.size();

  std::optional<std::array<tesk::Vec3, 2>> box;
  for (const ir::SceneFace& f : world.faces)
    for (const ir::SceneVertex& v : f.vertices) grow(box, v.position);
  // Hulls count too, since a brush with no drawn face can still leave a hull. With neither faces
  // nor hulls the model keeps its default bounds.
  for (const ir::Hull& h : world.hulls)
    for (const tesk::Vec3& p : h.points) grow(box, p);
  if (box) world.bounds = *box;

  scene.name = std::move(name);
  scene.textures = std::move(fin.textures);
  scene.images = std::move(fin.previews);
  scene.materials = std::move(fin.materials);
  scene.white_vertex = std::move(fin.flags);
  // The world is given up here, so its renumbering and bounds have to be done by now.
  scene.models.push_back(std::move(world));
  scene.jobs.push_back(ir::Job{});
  scene.triggers = std::move(ents.triggers);
  scene.teleport_dests = std::move(ents.dests);
  scene.entities = std::move(ents.raw);
  scene.spawns = std::move(ents.spawns);
  scene.sites = std::move(ents.sites);
  scene.probes = std::move(light.probes);
  scene.grid_cubes = std::move(light.grid);
  scene.punctual_lights = std::move(ents.lights);
  scene.fog_mode = tesk::FogMode::Linear;
  scene.sun_units = tesk::SunUnits::Legacy;
  scene.map_kind = static_cast<uint8_t>(tesk::MapKind::Reflex);
  // The game's own post-processing list (factor 0.06, factor 0.26, 0, (1, 2), 1, 2.2,
  // colour (1, 1, 1, 0), weights (1, 0, 0, 1), twice (1, 1, 1, 1), then enumeration 3)
  // does not line up with the level's record; only its tone-map choice is carried.
  tesk::PostProcess post;
  post.tonemap = 3;
  scene.post = post;
  out.scene = std::move(scene);
  return out;
}

}  // namespace tesk_bake::reflex::scene

namespace tesk_bake::reflex {

bake::Baked bake_reflex_with(const vfs::ReflexVfs& vfs, const bake::report::Options& options,
                             const tesk::Progress& progress) {
  bake::report::Report report = assemble::fresh_report(options);
  scene::Built built = scene::build(vfs, options, report, progress);
  // Only the scene is moved out of built, so its sky can still be read in the same call. The
  // report filled by build goes on to assembly.
  return assemble::finish_bake(std::move(built.scene), built.sky, options, std::move(report), progress);
}

}  // namespace tesk_bake::reflex
