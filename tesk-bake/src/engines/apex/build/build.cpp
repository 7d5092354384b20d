/*
 * Bakes one map from its pak files to a finished result. `bake_apex_with` opens the paks, has
 * `build` make the scene, and passes scene and report on to assembly. Inside `build` the stages
 * feed each other through locals: one material table serves the stages up to material finishing,
 * the `remap` that comes out of it is needed by the props, the world and the glass, and the models
 * are joined at the end by index. Several steps move their input away, so a stage cannot be
 * reordered without checking who still reads its data.
 */
#include "engines/apex/build/build.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <variant>

#include "assembly/assemble/bake.h"
#include "core/error.h"
#include "core/pool.h"
#include "geometry/meta.h"
#include "engines/apex/brushes/glass.h"
#include "engines/apex/bsp/bsp.h"
#include "engines/apex/collision/collision.h"
#include "engines/apex/doorlight/doorlight.h"
#include "engines/apex/entities/entities.h"
#include "engines/apex/lighting/lighting.h"
#include "engines/apex/material/material.h"
#include "engines/apex/props/props.h"
#include "engines/apex/scene/world.h"
#include "images/cubemap/cubemap.h"
#include "images/materials/finish.h"
#include "scene/report/options.h"

namespace tesk_bake::apex::scene {

namespace {

constexpr size_t MAX_TEXTURE_LINES = 8;

// A 4x4 opaque magenta image that fills the slot of a texture that did not load.
bake::atlas::Loaded placeholder() {
  bake::atlas::Loaded l;
  l.pixels.width = l.pixels.height = 4;
  for (int i = 0; i < 16; ++i) l.pixels.pixels.insert(l.pixels.pixels.end(), {255, 0, 255, 255});
  return l;
}

// Runs one stage between its opening and closing progress calls; an error skips the
// closing call.
template <typename F>
decltype(auto) stage(const tesk::Progress& progress, std::string_view name, F&& f) {
  tesk::report(progress, name, 0.0f);
  // A void result cannot be held in a variable, so it needs its own branch. Otherwise the result
  // is stored first, which lets the closing call come before the return.
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    tesk::report(progress, name, 1.0f);
  } else {
    auto out = f();
    tesk::report(progress, name, 1.0f);
    return out;
  }
}

}  // namespace

std::optional<std::pair<std::string, float>> NoSkies::pick(bool, std::string_view) const { return std::nullopt; }

cubemap::Cube NoSkies::load(std::string_view name, uint32_t) const {
  tesk::fail("{}: this build reads no Apex skies yet", name);
}

ir::Scene build(const vfs::ApexVfs& vfs, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress) {
  stage(progress, "paks", [&] { vfs.prefetch(); });

  auto lumps = stage(progress, "lumps", [&] {
    auto loaded = bsp::load(vfs);
    const std::vector<bsp::Mesh> meshes = bsp::meshes(loaded.first);
    uint64_t triangles = 0;
    // The sum is 64-bit because it adds up 16-bit counts over the whole map; the decoded meshes
    // serve only this note and are dropped with the stage.
    for (const bsp::Mesh& m : meshes) triangles += m.triangle_count;
    report.note(fmt::format("rBSP v{}.{} revision {} with {} lumps, {} meshes over {} triangles", loaded.first.version,
                            loaded.first.minor, loaded.first.revision, loaded.first.lumps.size(), meshes.size(),
                            triangles));
    return loaded;
  });
  const bsp::Rbsp& bsp = lumps.first;
  const bsp::EntityFiles& files = lumps.second;

  material::Table table = stage(progress, "materials", [&] { return material::table(vfs, bsp); });

  auto ents = stage(progress, "entities", [&] {
    std::vector<entities::RawEntity> r = entities::read(bsp, files);
    auto [ep, creatures] = entities::entity_props(r);
    if (creatures > 0)
      report.note(fmt::format("{} creatures left out: they are animated and would be posed as modelled", creatures));
    return std::pair{std::move(r), std::move(ep)};
  });
  // A reference, since glass, spawns, out-of-bounds volumes, sun, probes and fog all read the raw
  // entities later. The other half of the pair is moved into the props loader next.
  std::vector<entities::RawEntity>& raw = ents.first;

  props::Loaded loaded = stage(progress, "models", [&] {
    props::Loaded l = props::load(vfs, bsp, std::move(ents.second), table, report);
    // `props::load` is given the table, so its material count and notes are taken after that call
    // and before finishing moves the materials away.
    report.materials = table.materials.size();
    for (std::string& n : table.notes) report.note(std::move(n));
    table.notes.clear();
    return l;
  });

  tesk::report(progress, "textures", 0.0f);
  std::vector<material::ImageResult> images = material::load_images(vfs, table.images, options, progress);
  std::vector<ir::TexEntry> slots;
  slots.reserve(images.size());
  uint64_t failed = 0;
  // Each image fills exactly one slot at its own position, loaded or not; skipping a failure would
  // shift every slot after it. A failed image with a placeholder name is listed as unresolved, and
  // the others are counted in `failed`.
  for (size_t i = 0; i < images.size(); ++i) {
    if (auto* l = std::get_if<bake::atlas::Loaded>(&images[i])) {
      slots.emplace_back(std::move(*l));
      continue;
    }
    if (!table.images[i].placeholder.empty()) {
      report.unresolved_textures.push_back(table.images[i].placeholder);
      slots.emplace_back(placeholder());
      continue;
    }
    // The counter rises for every such failure, but only the first eight get a line of their own:
    // 11 failures give eight lines and then a total of 11.
    if (++failed <= MAX_TEXTURE_LINES)
      report.note(fmt::format("texture {:#018x}: {}", table.images[i].guid, std::get<tesk::Error>(images[i]).message()));
    slots.emplace_back(placeholder());
  }
  images.clear();
  if (failed > MAX_TEXTURE_LINES) report.note(fmt::format("{} textures could not be read", failed));
  for (std::string& n : vfs.unread_notes()) report.note(std::move(n));
  tesk::report(progress, "textures", 1.0f);
  // Sized here because the next call moves the materials out of the table.
  std::vector<uint8_t> bytes(table.materials.size(), 1);
  ir::FinishedMaterials fin =
      ir::finish_materials(std::move(slots), std::move(table.materials), std::move(bytes), options, report, progress,
                           [](size_t) { return std::optional<bake::atlas::Loaded>{}; });
  table.materials.clear();
  // Refers into `fin`, which has to outlive the props, world and brushes stages. The moves out of
  // `fin` at the end take its other members.
  const std::vector<uint32_t>& remap = fin.remap;

  // The world's meshes convert beside the prop placement, whose serial loops would
  // otherwise leave the pool idle; only the placement and the lightmaps write the report
  // meanwhile, so its lines keep their order. A failure of the world's meshes is raised
  // in the world stage, as if they had been converted there.
  ModelFaces world;
  std::exception_ptr world_failed;
  props::Placed placed = stage(progress, "props", [&] {
    props::Placed p;
    // The two tasks write separate objects, `p` and the report in the first, `world` and
    // `world_failed` in the second, and share only inputs that are read. Writing to the report
    // from the second task would break that.
    tesk::pool::join([&] { p = props::build(std::move(loaded), remap, report, options.ground_cover); },
                     [&] {
                       // Holding the error back lets the props and lightmaps stages finish and
                       // leave their notes in the report first.
                       try {
                         world = model_faces(bsp, table, remap, 0, options.ground_cover);
                       } catch (...) {
                         world_failed = std::current_exception();
                       }
                     });
    return p;
  });

  // Besides the tiles for the scene, this yields the median that the sun is worked out from in the
  // probes stage.
  lighting::Pages pages = stage(progress, "lightmaps", [&] { return lighting::pages(bsp, report); });

  stage(progress, "world", [&] {
    // Must come before any use of `world`, which is still empty if its conversion failed.
    if (world_failed) std::rethrow_exception(world_failed);
    ModelFaces& w = world;
    report.note(fmt::format("{} world meshes drawn, {} tool or sky meshes left out", w.model.faces.size(), w.skipped));
    for (const std::string& m : w.messages) report.note(fmt::format("a world mesh was dropped: {}", m));
    // Doors take their light from the world's floors, so this needs the finished world model and
    // has to run before that model is moved into the scene.
    const size_t lit = doorlight::light_doors(w.model, placed.doors.models);
    if (placed.doors.models.size() > lit)
      report.note(fmt::format("{} doors found no floor to take their light from and draw fullbright",
                              placed.doors.models.size() - lit));
  });

  brushes::Glass glass = stage(progress, "brushes", [&] {
    // Model 0 is the world and the doors follow it, so with 3 doors the first pane is model 4. The
    // jobs and the order of the model pushes below rely on the same numbering; change all of them
    // together.
    brushes::Glass g = brushes::glass(bsp, table, remap, raw, uint32_t(placed.doors.models.size() + 1));
    std::string left;
    for (const auto& [label, count] : g.left_out) left += fmt::format("{}{} {}", left.empty() ? "" : ", ", count, label);
    report.note(fmt::format("{} breakable glass panes; brush entities left out: {}", g.breakables.size(), left));
    return g;
  });

  stage(progress, "collision", [&] {
    world.model.mesh_colliders = collision::model_colliders(bsp, 0, report);
    uint64_t triangles = 0;
    // Three indices make a triangle, so a cell with 36 indices adds 12.
    for (const ir::MeshCollider& c : world.model.mesh_colliders) triangles += c.indices.size() / 3;
    report.note(fmt::format("{} world collision cells over {} triangles", world.model.mesh_colliders.size(), triangles));
  });

  auto [spawns, hurt] = stage(progress, "entities", [&] {
    std::vector<tesk::Spawn> s = entities::spawns(raw);
    entities::HurtVolumes h = entities::hurt_volumes(raw);
    if (h.unreadable > 0)
      report.note(fmt::format("{} out-of-bounds triggers left out: their collision could not be read", h.unreadable));
    if (h.survival > 0)
      report.note(fmt::format("{} out-of-bounds triggers left out: survival does not use them", h.survival));
    // Lump 0x00, when present, counts as one more file: two .ent files and the lump are reported
    // as 3.
    report.note(fmt::format("{} entities over {} files, {} spawn points, {} out-of-bounds volumes", raw.size(),
                            files.size() + (bsp.bytes(0x00) ? 1 : 0), s.size(), h.volumes.size()));
    return std::pair{std::move(s), std::move(h)};
  });

  ir::Scene scene;
  stage(progress, "probes", [&] {
    scene.sun = lighting::sun(raw, pages.median, report);
    scene.grid_cubes = lighting::probe_grid(bsp, raw, report);
    // Without fog, the distances and colour keep the scene's defaults and only the mode is set.
    if (const std::optional<lighting::Fog> fog = lighting::fog(raw)) {
      report.note(fmt::format("fog from {:.0f} to {:.0f} u, up to {:.2f}", fog->start, fog->end, fog->density));
      scene.fog_start = fog->start;
      scene.fog_end = fog->end;
      scene.fog_max = fog->density;
      scene.fog = std::pair{fog->colour, 1.0f};
      scene.fog_mode = tesk::FogMode::Gradient;
    } else {
      report.note("no fog controller: the map is drawn without fog");
      scene.fog_mode = tesk::FogMode::None;
    }
  });

  const size_t doors = placed.doors.models.size();
  // The first job keeps its defaults; the jobs after it name a door or a breakable as owner, and
  // the model that goes with it.
  scene.jobs.push_back(ir::Job{});
  for (size_t i = 0; i < doors; ++i) {
    ir::Job j;
    j.owner.door = uint32_t(i);
    j.model = uint32_t(i + 1);
    scene.jobs.push_back(j);
  }
  for (size_t j = 0; j < glass.models.size(); ++j) {
    ir::Job job;
    job.owner.breakable = uint32_t(j);
    job.model = uint32_t(1 + doors + j);
    // A pane's model does not include its entity's origin, so the job carries it as a translation.
    // With 3 doors, pane 1 is model 5.
    job.translation = glass.positions[j];
    scene.jobs.push_back(job);
  }
  // The push order has to match the numbers given out above: world, then doors, then panes.
  scene.models.push_back(std::move(world.model));
  for (ir::SceneModel& m : placed.doors.models) scene.models.push_back(std::move(m));
  for (ir::SceneModel& m : glass.models) scene.models.push_back(std::move(m));

  scene.props = std::move(placed.props);
  scene.name = options.map;
  scene.textures = std::move(fin.textures);
  scene.images = std::move(fin.previews);
  scene.materials = std::move(fin.materials);
  scene.white_vertex = std::move(fin.flags);
  scene.lightmap_tiles = std::move(pages.tiles);
  scene.breakables = std::move(glass.breakables);
  scene.doors = std::move(placed.doors.doors);
  scene.hurt_volumes = std::move(hurt.volumes);
  // Moved only now that no later step reads `raw`.
  scene.entities = std::move(raw);
  scene.spawns = std::move(spawns);
  scene.sun_units = tesk::SunUnits::Source2;
  scene.lightmap_factor = 1.0f;
  scene.map_kind = static_cast<uint8_t>(tesk::MapKind::Apex);
  return scene;
}

}  // namespace tesk_bake::apex::scene

namespace tesk_bake::bake {

Baked bake_apex_with(const std::string& path, const report::Options& options, const tesk::Progress& progress) {
  const std::string dir = apex::vfs::paks_dir(path);
  std::vector<apex::rpak::Rpak> paks;
  // The empty suffix is the map's main pak, the one file whose absence ends the bake; the test on
  // the suffix's first character picks it out.
  for (const char* suffix : {"", "_client_perm", "_client_temp"}) {
    const std::string file = fmt::format("{}/{}{}.rpak", dir, options.map, suffix);
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
      if (*suffix == 0) tesk::fail("{} does not exist", file);
      continue;
    }
    paks.push_back(tesk::with_context(fmt::format("read {}", file), [&] { return apex::rpak::Rpak::open_at(file); }));
  }
  // Takes over the opened paks and must live until `build` returns, since the stages read through
  // it.
  const apex::vfs::ApexVfs vfs(dir, options.map, std::move(paks));
  report::Report report = assemble::fresh_report(options);
  ir::Scene scene = apex::scene::build(vfs, options, report, progress);
  // The report arrives with the notes of `build` already in it and is moved, so nothing may be
  // added to it here afterwards.
  return assemble::finish_bake(std::move(scene), apex::scene::NoSkies{}, options, std::move(report), progress);
}

}  // namespace tesk_bake::bake
