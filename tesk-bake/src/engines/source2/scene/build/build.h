// The spine of a Source 2 map's scene build up to its scene models: the map found, the
// world and its entity lumps read, the baked lightmap, light probes, reflection probes
// and lights loaded, the world nodes placed and emitted node by node, then the world
// collision, the entity pass, the water volumes, the world's bounds and the light grid;
// then spawns and sites, the sun, the sky and its tint, post-processing, fog, blend
// weights, cameras and the material finishing. Each stage is a function over one
// `Build`. Runs on the calling thread; model decoding, emission, mesh colliders and
// texture encoding use the pool and end before a stage returns.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/progress.h"
#include "engines/source2/scene/collision/collision.h"
#include "engines/source2/scene/emit/emit.h"
#include "engines/source2/scene/materials/materials.h"
#include "engines/source2/scene/models/models.h"
#include "engines/source2/scene/pass/pass.h"
#include "engines/source2/scene/post/post.h"
#include "engines/source2/scene/probes/probes.h"
#include "engines/source2/scene/textures/textures.h"
#include "engines/source2/scene/world/world.h"
#include "images/materials/finish.h"
#include "scene/ir/capture.h"
#include "scene/ir/lightmap.h"
#include "scene/ir/model.h"
#include "scene/ir/scene.h"
#include "sim/types.h"

namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::source2::scene {

// Everything one build holds between its stages. Not movable: the emit context points
// at the world model.
struct Build {
  Build(const vfs::Source2Vfs& vfs, const bake::report::Options& options, bake::report::Report& report,
        tesk::Progress progress, uint64_t memory, size_t threads);
  Build(const Build&) = delete;
  Build& operator=(const Build&) = delete;

  // The caller's, kept alive while any stage runs.
  const vfs::Source2Vfs& vfs;
  const bake::report::Options& options;
  bake::report::Report& report;
  tesk::Progress progress;

  world::World world;
  std::vector<RawEntity> entities;  // the lumps in the world's order, each in file order
  size_t lookahead = 1;
  Models models;
  Textures textures;
  Materials materials;
  ir::Provenance provenance;
  ir::SceneModel world_model;  // every world face, the world collision and the water prisms
  Emit emit;                   // lightmap mode 0 until a lightmap stage sets it
  std::vector<ir::LightmapTile> lightmaps;  // at most one
  std::vector<ir::SceneProbe> reflection_probes;
  std::vector<tesk::PunctualLight> lights;
  std::optional<probes::Probes> probes;

  PassOutput pass;  // entity models with their jobs (the world's first), records and water bodies
  std::vector<tesk::BakedClimb> climbs;
  std::vector<tesk::BakedSite> brush_sites;
  PhysCounts collision;
  std::array<float, 6> bounds{};  // min x, y, z, max x, y, z of the world faces; zeros without
  std::optional<ir::GridCubeVolume> grid_cubes;  // the probes' own grid
  std::optional<tesk::BakedLightGrid> light_grid;  // else one over the world bounds
  std::vector<tesk::Spawn> spawns;
  std::vector<tesk::BakedSite> sites;  // point sites, then the brush sites, named
  std::optional<entities::SunEnv> sun;
  std::optional<std::pair<std::string, float>> sky;  // material, 128
  std::array<float, 3> sky_tint{1, 1, 1};
  post::PostReading post;
  std::optional<entities::Fog> fog;
  std::vector<tesk::BakedCamera> cameras;
  ir::FinishedMaterials finished;  // the level's textures and materials
};

// Finds the map, reads the world and the entity lumps and sets up the caches. Fails only
// with "{} is not in the search path" (naming "maps/{map}.vmap_c") when neither that nor
// "maps/{map}/world.vwrld_c" exists, and with the world's or an entity lump's error. The
// cache budget and lookahead come from `memory` and `threads` (at least 1).
std::unique_ptr<Build> open_build(const vfs::Source2Vfs& vfs, const bake::report::Options& options,
                                  bake::report::Report& report, const tesk::Progress& progress, uint64_t memory,
                                  size_t threads);
// The "lightmaps" stage, only when the world names a colour plane: the world's lightmap
// as the only tile, lighting the world faces from tile 0, or a note saying why none.
void load_lightmap(Build& b);
// The "probes" stage: the light probes of the entities, or a note saying why none.
void load_probes(Build& b);
// The "cubemaps" stage: the reflection-probe requests of the probe entities and the
// punctual lights, with their notes. Never fails.
void load_reflections(Build& b);
// The "geometry" stage: every world node's placed models and aggregates classified and
// emitted into the world model in node order, with their provenance rows and report
// lines; a node is emitted while the next one is placed, its textures settled once it
// is placed and its meshes released once it is emitted. Empties the world's nodes and
// the model cache.
void place_world(Build& b);
// The collision parameters the options ask for.
hull::MergeLimits collision_limits(const bake::report::Options& options);
// The "collision" stage: the world physics, the entity pass over every entity, the water
// volumes under the world's water and the collision summary. Never fails.
void build_collision(Build& b);
// The box of the world model's vertex positions; a face that an entry of `emitted` (by
// face index) describes gives its box without its vertices being read.
std::array<float, 6> world_bounds(const ir::SceneModel& world, const std::vector<Emitted>& emitted = {});

// A light grid over world bounds in level axes: dims (x, z, y) of ceil(extent /
// spacing) + 1 cells, at least 2, spacing max(largest extent / 160, 64), origin at the
// level-axes low corner. `ny` of the probe sampler is dims[2]; `corner` the Source 2
// minimum. None when an extent is not above 0.
struct GridLayout {
  std::array<uint32_t, 3> dims{};
  tesk::Vec3 origin, corner;
  float spacing = 0;
};
std::optional<GridLayout> fallback_grid(const std::array<float, 6>& bounds);
// The "light grid" stage: the probes' own cube grid with its note, else a sampled grid
// over the world bounds; nothing without probes.
void build_light_grid(Build& b);

// Spawns in entity order, then the point-entity sites followed by the brush sites,
// named and summarised in the report.
void gather_gameplay(Build& b);
// The first sun in entity order, the sky material and the sky tint (also stored in
// `sky::SKY_TINT`), with their notes.
void read_environment(Build& b);

// The post-processing of the map's volume and resource, its notes in order.
void read_post(Build& b);
// The fog, its colour taken from a 32-texel cube of the sky when the fog entity gives
// none, and its note.
void read_fog(Build& b);
// Zeroes the blend byte of every vertex of a face whose material is out of the table or
// has no second colour layer; two-layer faces keep theirs. Faces that an entry of
// `emitted` describes are skipped: emission leaves their blend bytes at zero.
void zero_blend(ir::SceneModel& model, const std::vector<tesk::Material>& materials,
                const std::vector<Emitted>& emitted = {});
// `zero_blend` over the world model and every entity model.
void settle_blend(Build& b);
// The developer-shot cameras of the entities.
void read_cameras(Build& b);

// The material finishing: the colour-correction strip appended as one more, already
// encoded texture (its index becomes the post-processing `lut`), every texture encoded
// and the materials merged, then every face, water prism and material symbol remapped.
// Fails with the finishing's error.
void finish(Build& b);

// Every stage above in order, with the process budget.
std::unique_ptr<Build> build_models(const vfs::Source2Vfs& vfs, const bake::report::Options& options,
                                    bake::report::Report& report, const tesk::Progress& progress);

// The scene of a finished build: world model first, then the entity models with their
// jobs, the records, lighting, sky, sun, fog and post-processing, the world bounds on the
// world model, map kind Source2 and lightmap factor 1.0. Empties `b`.
ir::Scene into_scene(Build& b);
// One map into its scene: `build_models`, then `into_scene`. Fails as `build_models`.
ir::Scene build(const vfs::Source2Vfs& vfs, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress);

}  // namespace tesk_bake::source2::scene
