// What a renderer holds apart from any frame: its copy of the device, samplers,
// placeholder textures, programs, uniform and luminance buffers and the default frame
// bind group. A level's scene is built on these; the renderer (`renderer::Renderer`)
// adds its frame targets to them.
#pragma once

#include <array>
#include <memory>

#include "gpu/gpu.h"
#include "pipelines/pipelines.h"

namespace tesk_render::gpu {
struct Buffer;
struct Texture;
struct View;
struct Sampler;
struct BindGroup;
}  // namespace tesk_render::gpu

namespace tesk_render::scene {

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

struct Resources {
  gpu::Gpu gpu;
  Samplers samplers;
  Placeholders placeholders;
  pipelines::Pipelines pipelines;
  std::shared_ptr<gpu::Buffer> frame_buffer;  // "frame": 352 bytes
  std::shared_ptr<gpu::Buffer> lum;           // "lum": 4096 floats
  std::shared_ptr<gpu::Buffer> lum_read;      // "lum read"
  std::shared_ptr<gpu::Sampler> post_sampler;
  std::shared_ptr<gpu::BindGroup> default_frame;
};

// The "frame" bind group: the frame buffer, the lightmap and sky samplers, eight 2-D views
// (lightmap, L1 red, green, blue, sun visibility, grid ambient, directional, direction) and
// the sky cube.
std::shared_ptr<gpu::BindGroup> frame_bind(const gpu::Gpu& gpu, const pipelines::Pipelines& p,
                                           const std::array<std::shared_ptr<gpu::Sampler>, 2>& samplers,
                                           const std::shared_ptr<gpu::Buffer>& frame,
                                           const std::array<std::shared_ptr<gpu::View>, 8>& views,
                                           const std::shared_ptr<gpu::View>& sky);

}  // namespace tesk_render::scene
