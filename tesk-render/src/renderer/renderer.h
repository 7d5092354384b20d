// The renderer of one device: its samplers, placeholder textures, programs, uniform and
// luminance buffers and frame targets, and the encoding of one frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "camera/camera.h"
#include "gpu/gpu.h"
#include "pipelines/pipelines.h"
#include "pipelines/uniforms.h"

namespace tesk_render::gpu {
struct Buffer;
struct Texture;
struct View;
struct Sampler;
struct BindGroup;
class Encoder;
}  // namespace tesk_render::gpu

namespace tesk_render::renderer {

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

struct Samplers {
  std::shared_ptr<gpu::Sampler> lightmap;          // clamp, linear, nearest mip
  std::shared_ptr<gpu::Sampler> sky;               // clamp, linear, linear mip
  std::shared_ptr<gpu::Sampler> material;          // repeat, linear, linear mip, anisotropy 8
  std::shared_ptr<gpu::Sampler> material_no_mips;  // repeat, linear, nearest mip
};

struct Placeholder {
  std::shared_ptr<gpu::Texture> texture;
  std::shared_ptr<gpu::View> view;
};

struct Placeholders {
  Placeholder white, black, grey, flat, sky;  // grey is sRGB; sky is a six-layer cube
};

struct Targets {
  std::array<uint32_t, 2> size{0, 0};
  std::shared_ptr<gpu::BindGroup> post_bind, lum_bind;
  std::shared_ptr<gpu::Texture> hdr;
  std::shared_ptr<gpu::View> hdr_view;
  std::shared_ptr<gpu::Texture> depth;
  std::shared_ptr<gpu::View> depth_view;
};

struct Counts {
  uint64_t draws = 0;
  uint64_t triangles = 0;
};

struct Renderer {
  gpu::Gpu gpu;
  Samplers samplers;
  Placeholders placeholders;
  std::optional<Targets> targets;
  pipelines::Pipelines pipelines;
  std::shared_ptr<gpu::Buffer> frame_buffer;  // "frame": 352 bytes
  std::shared_ptr<gpu::Buffer> lum;           // "lum": 4096 floats
  std::shared_ptr<gpu::Buffer> lum_read;      // "lum read"
  std::shared_ptr<gpu::Sampler> post_sampler;
  std::shared_ptr<gpu::BindGroup> default_frame;
  Counts counts;
  std::shared_ptr<gpu::Buffer> overlay_buffer;
  uint32_t overlay_capacity = 0;

  // Cannot fail: device errors go to the device's error hook.
  static Renderer create(const gpu::Gpu& gpu);

  // Records a frame without a level into `encoder`: the sky into the HDR target, then the
  // post pass into `output` (RGBA 8-bit unorm of `size`). Returns whether a luminance
  // readback was recorded (never without a level).
  bool encode(gpu::Encoder& encoder, const camera::Camera& camera, const RenderView& view,
              const std::shared_ptr<gpu::View>& output, std::array<uint32_t, 2> size);
};

// The "frame" bind group: the frame buffer, the lightmap and sky samplers, eight 2-D views
// (lightmap, L1 red, green, blue, sun visibility, grid ambient, directional, direction) and
// the sky cube.
std::shared_ptr<gpu::BindGroup> frame_bind(const gpu::Gpu& gpu, const pipelines::Pipelines& p,
                                           const std::array<std::shared_ptr<gpu::Sampler>, 2>& samplers,
                                           const std::shared_ptr<gpu::Buffer>& frame,
                                           const std::array<std::shared_ptr<gpu::View>, 8>& views,
                                           const std::shared_ptr<gpu::View>& sky);

// The frame uniform of a frame drawn without a level.
pipelines::Frame frame_without_scene(const camera::Mat4& view_proj, const camera::Mat4& inv_view_proj,
                                     const std::array<double, 3>& eye, const RenderView& view);

// World pass clear colour.
inline constexpr std::array<float, 4> WORLD_CLEAR{0.02f, 0.02f, 0.025f, 1.0f};

}  // namespace tesk_render::renderer
