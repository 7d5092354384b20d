// The renderer of one device: its resources (`scene::Resources`: samplers, placeholder
// textures, programs, uniform and luminance buffers), its frame targets, and the encoding
// of one frame with or without a level, its one-time exposure measurement and the
// overlay pass drawn on top.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "camera/camera.h"
#include "gpu/gpu.h"
#include "overlay/overlay.h"
#include "pipelines/pipelines.h"
#include "pipelines/uniforms.h"
#include "scene/resources.h"
#include "scene/scene.h"

namespace tesk_render::gpu {
class Encoder;
class RenderPass;
}  // namespace tesk_render::gpu

namespace tesk_render::renderer {

using scene::frame_bind;
using scene::Placeholder;
using scene::Placeholders;
using scene::Samplers;

// What one frame shows. Modes: 0 "Lit", 1 "Albedo", 2 "Light", 3 "Normals", 4 "Lightmap UV",
// 5 "Material", 6 "Surface kind", 7 "Lightmap texels", 8 "Sun visibility", 9 "Light grid",
// 10 "Vertex colour", 11 "UV checker".
struct RenderView {
  uint32_t mode = 0;
  float exposure = 1;  // the user's factor, 1 neutral
  bool props = true;
  bool translucent = true;
  bool sky = true;
  bool surfaces = true;
};

struct Targets {
  std::array<uint32_t, 2> size{0, 0};
  std::shared_ptr<gpu::BindGroup> post_bind, lum_bind;
  std::shared_ptr<gpu::Texture> hdr;  // also a copy source, so that tests can read it
  std::shared_ptr<gpu::View> hdr_view;
  std::shared_ptr<gpu::Texture> depth;
  std::shared_ptr<gpu::View> depth_view;
};

struct Counts {
  uint64_t draws = 0;
  uint64_t triangles = 0;
};

struct Renderer : scene::Resources {
  std::optional<Targets> targets;
  Counts counts;
  std::shared_ptr<gpu::Buffer> overlay_buffer;  // "overlay"
  uint32_t overlay_capacity = 0;                // in vertices
  // The lit view the fast way: the opaque layer's depth laid first by a position-only
  // program, then every run shaded by the lit view's pipelines (`Pipelines::lit`), each
  // visible pixel of the layer once. False draws it as every other view: in one pass, by
  // the general world pipelines. Both give the same image.
  bool fast_lit = true;

  // Cannot fail: device errors go to the device's error hook.
  static Renderer create(const gpu::Gpu& gpu);

  // Records one frame into `encoder`: the world pass into the HDR target, the luminance
  // measurement on a scene's first lit frame, then the post pass into `output` (RGBA
  // 8-bit unorm of `size`). Returns whether a luminance readback was recorded, in which
  // case `calibrate` follows once the commands are submitted.
  bool encode(gpu::Encoder& encoder, const scene::Scene* scene, const camera::Camera& camera, const RenderView& view,
              const std::shared_ptr<gpu::View>& output, std::array<uint32_t, 2> size);
  bool encode(gpu::Encoder& encoder, const camera::Camera& camera, const RenderView& view,
              const std::shared_ptr<gpu::View>& output, std::array<uint32_t, 2> size) {
    return encode(encoder, nullptr, camera, view, output, size);
  }

  // Waits for the measurement, scales the scene's exposure and marks it calibrated. A
  // failed wait or readback is logged as "GPU error: {}" and keeps the exposure.
  void calibrate(scene::Scene& scene);

  // Records the overlay pass onto `output` after `encode` on the same encoder: the level's
  // wireframe when asked, then triangles, see-through triangles, lines, see-through lines
  // (meshes first, then the overlay's own shapes). Does nothing before the first `encode`.
  void encode_overlay(gpu::Encoder& encoder, const scene::Scene* scene, const RenderView& view,
                      const overlay::Overlay& shapes, std::span<const overlay::MeshDraw> meshes, bool wire,
                      const std::shared_ptr<gpu::View>& output);

 private:
  // How `runs` draws: by the world pipelines; by the lit view's; only the pre-passed
  // runs' depth; after the pre-pass (pre-passed runs by their lit pipelines that test
  // equal, the rest by the lit view's).
  enum class Pass : uint8_t { Plain, Lit, Depth, Shaded };
  void runs(gpu::RenderPass& pass, const scene::Scene& scene, const std::vector<scene::DrawRun>& list,
            const std::shared_ptr<gpu::Buffer>& vertices, const std::shared_ptr<gpu::Buffer>& indices, uint8_t layer,
            size_t from, size_t to, Pass how);
  void opaque_layer(gpu::RenderPass& pass, const scene::Scene& scene, bool props, bool fast);
  // The pipeline `how` draws `run` with, or null.
  const std::shared_ptr<gpu::Pipeline>* pipeline_of(const scene::Scene& scene, const scene::DrawRun& run,
                                                    Pass how) const;
};

// The frame uniform of a frame drawn without a level.
pipelines::Frame frame_without_scene(const camera::Mat4& view_proj, const camera::Mat4& inv_view_proj,
                                     const std::array<double, 3>& eye, const RenderView& view);
// The frame uniform of a frame of `scene`.
pipelines::Frame frame_of(const scene::Scene& scene, const camera::Mat4& view_proj, const camera::Mat4& inv_view_proj,
                          const std::array<double, 3>& eye, const RenderView& view);

// World pass clear colour.
inline constexpr std::array<float, 4> WORLD_CLEAR{0.02f, 0.02f, 0.025f, 1.0f};

}  // namespace tesk_render::renderer
