// Every decision of putting a level on the GPU, made from the level and the device's
// limits alone: draw runs and their records, material states, which images are bound,
// how many top mip levels the material textures leave out, and the statistics. The GPU
// step (`Scene::upload`) only carries the plan out, so the plan is tested and fuzzed
// without a device. Level records are outside input: every position and range is
// checked here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipelines/pipelines.h"
#include "pipelines/uniforms.h"
#include "style/style.h"
#include "textures/textures.h"

namespace tesk {
struct BakedLevel;
namespace file {
struct Lighting;
}
}  // namespace tesk

namespace tesk_render::scene {

struct DrawRun {
  uint32_t material = 0;  // into the scene's materials
  uint32_t first = 0;     // first index
  uint32_t count = 0;     // indices, a multiple of 3
  uint32_t offset = 0;    // byte offset of the run's draw record (a multiple of 256)
  pipelines::PipelineKey key;
  uint8_t layer = 0;  // 0 opaque, 1 translucent
  bool water = false;
  bool prop = false;
  bool mirrored = false;  // a prop placed with a negative determinant: front faces clockwise
  bool operator==(const DrawRun&) const = default;
};

// What a material needs on the GPU, apart from its bind group.
struct MaterialPlan {
  std::vector<uint32_t> draws;  // draw record numbers
  std::optional<uint32_t> albedo_b;
  std::array<float, 4> mask{1, 1, 0, 0};
  pipelines::PipelineKey key;
  uint32_t texture = 0;
  std::array<float, 3> tint{1, 1, 1};
  bool lightmapped = true;
  uint8_t no_mips = 0;
  bool water = false;
};

struct SceneStats {
  uint64_t world_triangles = 0;
  uint64_t world_batches = 0;
  uint64_t draw_count = 0;
  uint64_t material_count = 0;
  uint64_t texture_count = 0;
  uint64_t textures_loaded = 0;
  uint64_t textures_missing = 0;
  uint64_t texture_bytes = 0;
  uint64_t prop_instances = 0;
  uint64_t prop_triangles = 0;
  uint32_t mips_left_out = 0;
  bool operator==(const SceneStats&) const = default;
};

// An authored camera: position, yaw, pitch, roll, horizontal field of view in degrees.
struct CameraView {
  float x = 0, y = 0, z = 0, yaw = 0, pitch = 0, roll = 0, fov = 100;
  bool operator==(const CameraView&) const = default;
};

struct SpawnView {
  float x = 0, y = 0, z = 0, yaw = 0;
  bool operator==(const SpawnView&) const = default;
};

// One material texture to upload and the top levels it leaves out.
struct TextureUse {
  uint32_t texture = 0;
  uint32_t skip = 0;
};

struct Plan {
  std::string name;
  style::FrameStyle style;
  uint8_t map_kind = 0;
  std::array<float, 6> bounds{};
  std::vector<CameraView> views;
  std::vector<SpawnView> spawns;
  std::vector<MaterialPlan> materials;
  std::vector<DrawRun> world_runs;  // opaque, then water, then other translucent
  std::vector<DrawRun> prop_runs;   // in instance order
  std::vector<pipelines::Draw> draws;  // one per run, world runs first
  bool world_geometry = false;  // the world's buffers fit the device and are drawn
  bool prop_geometry = false;   // the props' buffers exist and fit
  bool runs_capped = false;     // runs past the draw-record cap were dropped
  std::optional<uint32_t> lightmap;  // page to bind
  bool lightmap_l1 = false;          // with its L1 bands
  std::optional<uint32_t> sky;       // sky to bind
  bool grid = false;                 // the light grid's shape allows binding it
  std::vector<TextureUse> textures;  // ascending texture numbers
  SceneStats stats;                  // the texture counts are filled by the upload
};

// What the plan needs to know of the device.
struct DeviceLimits {
  textures::Limits textures;
  uint64_t max_buffer = uint64_t(256) << 20;
};

inline constexpr uint32_t MAX_PROP_INSTANCES = 20000;
inline constexpr uint64_t MAX_DRAW_RECORDS = uint64_t(1) << 20;
inline constexpr uint64_t TEXTURE_BUDGET = uint64_t(1) << 30;

Plan plan(const tesk::BakedLevel& level, const tesk::file::Lighting& lighting, const DeviceLimits& limits);

// The prop placement pos + R(q) (scale * p) as a column-major matrix, and whether it
// mirrors (negative determinant).
std::array<float, 16> prop_matrix(const std::array<float, 3>& pos, const std::array<float, 4>& rot,
                                  const std::array<float, 3>& scale);

// Material textures: the smallest level whose sides fit `max_side` (the last level when
// none does) and the levels every texture then leaves out to fit the budget (at most 6).
uint32_t first_fitting_level(const tesk::BakedImage& image, uint32_t max_side);
uint32_t levels_left_out(const std::vector<const tesk::BakedImage*>& images, const std::vector<uint32_t>& first,
                         uint64_t budget = TEXTURE_BUDGET);

}  // namespace tesk_render::scene
