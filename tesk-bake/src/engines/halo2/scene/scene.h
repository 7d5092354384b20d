// The Halo 2 scene build: one multiplayer map's structure clusters, instanced geometry,
// collision, netgame objects, scenery, kill volumes, sky, sun, fog and light grid into
// the intermediate scene, and the bake of one map end to end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "core/vec.h"
#include "engines/halo2/lighting/lighting.h"
#include "engines/halo2/material/materials.h"
#include "engines/halo2/section/section.h"
#include "engines/halo2/sky/sky.h"
#include "engines/halo2/tags/tags.h"
#include "engines/halo2/vfs/vfs.h"
#include "level/level.h"
#include "readers/entities/entities.h"
#include "scene/ir/model.h"
#include "scene/ir/scene.h"
#include "scene/report/report.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::halo2::scene {

using tesk::Vec3;
// Three rows of four: a point p maps to row · (p, 1), a direction d to row · (d, 0).
using Matrix = std::array<float, 12>;

// A section's vertex positions and normals, its parts' triangles, and what the rest of
// each vertex is read from: `push_parts` puts together only the vertices its faces take,
// each straight into its face. It refers into the section's bytes, which must outlive it.
struct Mesh {
  struct Point {
    Vec3 position;  // moved
    Vec3 normal;    // unit, or zero where the frame gives none
  };
  std::vector<Point> points;  // per vertex, up to the highest one a part names
  std::vector<std::pair<section::Part, std::vector<std::array<uint32_t, 3>>>> parts;
  // The streams the rest is read from, each only where the section has it.
  std::optional<section::Stream> tex, frame, light, inc;
  std::optional<Matrix> matrix;
  std::optional<tags::Compression> texcoords;  // bounds the texture coordinates expand to
  std::vector<std::array<uint8_t, 4>> colours;  // of the first vertices; white past them
  bool whole = false;  // every stream holds every vertex whole, so no read needs a bound
};

// A render model's compression bounds with the section's flags (bit 0 positions, bit 1
// texture coordinates).
struct Decompress {
  tags::Compression bounds;
  uint16_t flags = 0;
};

// The vertices of `section` (moved by `matrix` when given, else scaled by `scale`) and
// one triangle list per part, wound so each faces away from its summed vertex normals.
// Fails with "a section has no position stream" or the section's own errors.
Mesh mesh(const section::Section& section, const std::optional<Matrix>& matrix,
          const std::optional<std::vector<std::array<uint8_t, 4>>>& colours, const std::optional<Decompress>& compression,
          float scale);
// `mesh` reading every component through its own bounds check, never through the
// unchecked loop it takes when the streams hold all vertices whole; the same result.
Mesh mesh_checked(const section::Section& section, const std::optional<Matrix>& matrix,
                  const std::optional<std::vector<std::array<uint8_t, 4>>>& colours,
                  const std::optional<Decompress>& compression, float scale);

// A hook for tests: `mesh` winds strips with its SSE2 blocks even where the processor
// has AVX2.
extern bool wind_without_avx2;

// Every vertex of `mesh` in order, as `push_parts` copies them into its faces.
std::vector<ir::SceneVertex> vertices(const Mesh& mesh);
// The incident direction of every vertex of `mesh` in order; none without an incident
// stream.
std::vector<Vec3> incident(const Mesh& mesh);

// The incident accumulator with the tiles it splats into.
struct Lighting {
  lighting::Incident* incident = nullptr;
  std::span<const ir::LightmapTile> tiles;
};

using Slots = std::vector<std::optional<material::Classified>>;

// One face per drawn part with a material, with its own copies of the vertices it
// uses (numbered as its triangles first name them); undrawn parts and parts without a
// material are tallied in the skipped faces.
void push_parts(ir::SceneModel& world, const Mesh& mesh, const Slots& slots, std::optional<uint32_t> tile,
                const Lighting& lighting, uint8_t kind, uint32_t owner, ir::Provenance& provenance,
                bake::report::Report& report);

// Every section of render model `model` (those its permutations name, else all) moved
// by `matrix` into the world; the number placed. On an error the sections already
// placed stay.
uint64_t place_model(const vfs::Maps& maps, uint32_t model, const Matrix& matrix, ir::SceneModel& world,
                     material::Materials& materials, material::Textures& textures, ir::Provenance& provenance,
                     uint32_t owner, bake::report::Report& report);

// Rz(yaw) · Ry(pitch) · Rx(roll), rows; radians.
std::array<Vec3, 3> euler(float yaw, float pitch, float roll);

// "classname" then each pair, a later key replacing an earlier value.
q3::entities::RawEntity entity(const std::string& classname, const std::vector<std::pair<std::string, std::string>>& pairs);

// The eight corners of a trigger volume, scaled by `s`; none when its up and forward
// do not span a side direction.
std::optional<std::array<Vec3, 8>> trigger_volume_points(const tags::TriggerVolume& volume, float s);

// The box of the world's face vertices and hull points; the structure's bounds × s
// when it has none.
std::array<Vec3, 2> extent(const ir::SceneModel& world, const tags::StructureBsp& bsp, float s);

struct SkyLight {
  Vec3 direction;  // map axes, toward the light
  Vec3 colour{1, 1, 1};
  float power = 0;
};

// The lights of sky tag data `sky`; an unreadable block gives none.
std::vector<SkyLight> read_sky_lights(cache::Ref sky);

// The sun from the sky's lights and the lightmap's incident estimate (map axes), with
// its note; none without a powered light above the horizon or an estimate.
std::optional<tesk::Sun> pick_sun(const std::vector<SkyLight>& lights, const std::optional<Vec3>& incident,
                                  bake::report::Report& report);

struct Built {
  ir::Scene scene;
  sky::Sky sky;
};

// The scene of the options' map. Fails on the structural faults of the map (no
// scenario, no structure BSP, unreadable scenario blocks or collision) and when the
// materials cannot be finished; everything else is noted.
Built build(const vfs::Halo2Vfs& vfs, const bake::report::Options& options, bake::report::Report& report,
            const tesk::Progress& progress);

}  // namespace tesk_bake::halo2::scene

namespace tesk_bake::halo2 {

// A fresh report, the scene build, assembly with its sky, then attach.
bake::Baked bake_halo2_with(const vfs::Halo2Vfs& vfs, const bake::report::Options& options,
                            const tesk::Progress& progress);

}  // namespace tesk_bake::halo2
