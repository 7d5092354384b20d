/*
 * Builds the scene of one map by running the conversion steps in the order their data needs.
 * Textures are classified first, because faces and brushes refer to the material indices and
 * symbols that come out of it. Entities are parsed next, since they decide which BSP models become
 * jobs and which entity owns each. Only then are the models of those jobs filled with geometry,
 * and the rest of the classification result is moved into the scene near the end. The report goes
 * along through most steps and gathers counts and notes.
 */
#include "engines/q3/scene/build.h"

#include <fmt/core.h>

#include <utility>

#include "assembly/assemble/colliders.h"
#include "core/error.h"
#include "core/log.h"
#include "engines/q3/scene/log_channel.h"
#include "engines/q3/readers/bsp.h"
#include "engines/q3/readers/shader.h"
#include "engines/q3/scene/brushes.h"
#include "engines/q3/scene/classify.h"
#include "engines/q3/scene/faces.h"
#include "engines/q3/scene/game.h"
#include "engines/q3/scene/grid.h"
#include "engines/q3/scene/records.h"
#include "readers/entities/entities.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::q3::scene {
namespace {

// A missing file and a failed parse both leave by exception, so the caller holds either a fully
// parsed map or nothing.
bsp::Bsp read_map(const pk3::Vfs& vfs, const std::string& path) {
  auto bytes = vfs.read(path);
  if (!bytes) tesk::fail("{} is not in the search path", path);
  return tesk::with_context(path, [&] { return bsp::Bsp::parse(*bytes); });
}

// Scene models and their faces, prisms and brushes, job by job; lava and slime outside
// doors and movers become damage volumes in the order their brushes are met.
void fill_models(const bsp::Bsp& map, const shader::ShaderSet& shaders, const Classified& classified,
                 size_t fog_count, const std::map<uint32_t, uint32_t>& owners, ir::Scene& scene,
                 bake::report::Report& report) {
  // One slot per BSP model, so a model number indexes this vector directly. A model without a job
  // keeps its bounds but gets no geometry.
  scene.models.resize(map.models.size());
  for (size_t m = 0; m < map.models.size(); ++m) scene.models[m].bounds = {map.models[m].mins, map.models[m].maxs};

  ir::NameCache names;
  // One context serves all jobs; only its model and entity change from job to job.
  ir::SymCtx ctx{scene.provenance, names,
                 [](uint32_t surface, uint32_t contents) {
                   return bsp::describe(static_cast<int32_t>(surface), static_cast<int32_t>(contents));
                 }};
  const TextureMap textures{classified.texture_materials, classified.texture_symbols};
  std::vector<Liquid> liquids;
  for (const ir::Job& job : scene.jobs) {
    // A job whose model number lies past the model lump gets no geometry, but stays in the job
    // list.
    if (job.model >= map.models.size()) continue;
    ctx.model = job.model;
    const auto owner = owners.find(job.model);
    ctx.entity = owner == owners.end() ? ir::NONE : owner->second;
    // The buffer is shared by all jobs and fill_model only appends to it. Without the clear, the
    // liquids of an earlier job would become damage volumes again.
    liquids.clear();
    fill_model(map, shaders, textures, fog_count, job.model, job.owner.door || job.owner.mover,
               scene.models[job.model], ctx, report, liquids);
    // The result is optional: a liquid whose planes give no volume is dropped.
    for (auto& l : liquids)
      if (auto v = assemble::hurt_volume_from_planes(std::move(l.name), l.damage, l.planes, {}, std::nullopt))
        scene.hurt_volumes.push_back(std::move(*v));
  }
}

}  // namespace

ir::Scene build(const pk3::Vfs& vfs, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress) {
  tesk::report(progress, "bsp", 0.0f);
  const std::string path = fmt::format("maps/{}.bsp", options.map);
  const bsp::Bsp map = read_map(vfs, path);
  tesk::report(progress, "bsp", 1.0f);

  tesk::report(progress, "shaders", 0.0f);
  const shader::ShaderSet shaders = shader::ShaderSet::load(vfs);
  tesk::report(progress, "shaders", 1.0f);
  tesk::log::info(LOG, "{} shader scripts, {} shaders", shaders.files.size(), shaders.defs.size());

  report.shaders = map.textures.size();
  report.faces = map.faces.size();
  report.brushes = map.brushes.size();
  report.lightmaps = map.lightmaps.size();

  Classified classified = classify(map.textures, shaders, vfs, options, report, progress);

  ir::Scene scene;
  scene.fog_volumes = fog_volumes(map, shaders, report);

  std::vector<RawEntity> ents = entities::parse(map.entities);
  const Targetnames names = by_targetname(ents);

  const auto owners = model_owners(ents);
  Brushes brushes = brush_entities(ents, map, names, options.gravity, scene, report);
  scene.jobs = std::move(brushes.jobs);

  // Only the symbols move here. fill_models still reads texture_materials and texture_symbols from
  // the same object, so those stay in place until it is done.
  scene.provenance.materials = std::move(classified.material_symbols);
  fill_models(map, shaders, classified, scene.fog_volumes.size(), owners, scene, report);

  // The buttons point at entities, so the entity list must stay unmoved until this loop ends. It
  // also needs brushes.driven, which brush_entities has filled by now.
  for (const auto& [entity, model] : brushes.buttons) {
    if (model >= map.models.size()) continue;
    const Bounds box{map.models[model].mins, map.models[model].maxs};
    if (auto use = button_of(*entity, box, brushes.driven, report)) scene.uses.push_back(std::move(*use));
  }
  spawns_and_sites(ents, scene.spawns, scene.sites, report);

  if (classified.sun) scene.sun = sun_of(*classified.sun);

  const Chain chain = detect_game(options.map, ents, options);
  note_chain(chain, report);

  scene.light_grid = light_grid(map, grid_size(ents));
  scene.lightmap_tiles = lightmap_tiles(map);

  scene.name = options.map;
  scene.textures = std::move(classified.images);
  scene.images = std::move(classified.texture_sources);
  scene.materials = std::move(classified.materials);
  scene.white_vertex = std::move(classified.white_vertex);
  if (classified.sky) scene.sky = std::pair{std::move(classified.sky->name), classified.sky->cloud_height};
  scene.post = post_of(chain);
  scene.lightmap_factor = chain.lightmap_gain;
  scene.vertex_color_shift = 0;
  scene.lightmap_gamma = true;
  scene.map_kind = chain.map_kind;
  // Moved last, because the buttons, spawns, game detection and grid size above all read the
  // entities.
  scene.entities = std::move(ents);
  return scene;
}

}  // namespace tesk_bake::q3::scene
