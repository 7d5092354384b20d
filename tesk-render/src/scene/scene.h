// One level on the GPU for one renderer: world and prop geometry, a draw record per draw
// run, a bind group per material, the lightmap page, light grid and sky, and the level's
// frame style. Images the device cannot take are replaced by the renderer's placeholders;
// only a level or lighting section that cannot be read fails the upload.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scene/plan.h"
#include "scene/resources.h"

namespace tesk {
struct BakedLevel;
namespace file {
class LevelFile;
struct Lighting;
}  // namespace file
}  // namespace tesk

namespace tesk_render::scene {

struct MaterialGpu : MaterialPlan {
  std::shared_ptr<gpu::BindGroup> bind;  // "material": sampler, albedo, second albedo
};

struct Scene {
  std::string name;
  std::vector<SpawnView> spawns;
  std::vector<CameraView> views;
  std::vector<DrawRun> world_runs;
  std::vector<DrawRun> prop_runs;
  std::vector<MaterialGpu> materials;
  style::FrameStyle style;
  std::shared_ptr<gpu::Buffer> world_vertices, world_indices;
  std::shared_ptr<gpu::BindGroup> frame_bind;
  std::shared_ptr<gpu::BindGroup> draw_bind;
  SceneStats stats;
  std::shared_ptr<gpu::Buffer> prop_vertices, prop_indices;  // null without props to draw
  std::array<float, 6> bounds{};
  std::array<float, 3> grid_origin{0, 0, 0};
  std::array<float, 3> grid_step{64, 128, 64};
  std::array<float, 3> grid_dims{1, 1, 1};
  float grid_width = 1;
  float grid_gain = 1;
  bool calibrated = false;
  bool has_lightmap = false;
  bool has_grid = false;
  bool has_sky = false;
  uint8_t map_kind = 0;
  std::shared_ptr<gpu::Buffer> draws;  // "draws": 256 bytes per run

  // Reads the level leniently ("read the level") and its lighting ("read its lighting"),
  // then uploads it. Throws `tesk::Error`; queues writes, submits nothing.
  static Scene load(Resources& renderer, const tesk::file::LevelFile& file);
  // The upload of a level already read. Cannot fail: GPU errors go to the device's hook.
  static Scene upload(Resources& renderer, const tesk::BakedLevel& level, const tesk::file::Lighting& lighting);
};

// Whether the world program lights `run` by the scene's lightmap: a run of a lightmapped
// material in the world (not a prop) of a scene with a lightmap page.
bool lightmap_lit(const Scene& scene, const DrawRun& run);

DeviceLimits limits_of(const gpu::Gpu& gpu);

// A buffer of max(4, bytes rounded up to 4) bytes with `usage` (gpu::BufferUse bits) and
// copy-destination use; non-empty bytes are written at 0, zero-padded to the multiple of 4.
std::shared_ptr<gpu::Buffer> buffer(const gpu::Gpu& gpu, const char* label, std::span<const uint8_t> bytes,
                                    uint32_t usage);

}  // namespace tesk_render::scene
