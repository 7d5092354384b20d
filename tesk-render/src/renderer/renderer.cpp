#include "renderer/renderer.h"

#include <algorithm>
#include <cstring>

#include "gpu/vk.h"
#include "textures/textures.h"

namespace tesk_render::renderer {

namespace {

using namespace tesk_render::gpu;

VkSamplerCreateInfo sampler_info(VkSamplerAddressMode address, VkSamplerMipmapMode mip, float anisotropy) {
  VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  s.magFilter = VK_FILTER_LINEAR;
  s.minFilter = VK_FILTER_LINEAR;
  s.mipmapMode = mip;
  s.addressModeU = s.addressModeV = s.addressModeW = address;
  s.anisotropyEnable = anisotropy > 1;
  s.maxAnisotropy = anisotropy;
  s.minLod = 0;
  s.maxLod = 32;
  return s;
}

Placeholder placeholder(const Gpu& g, uint32_t colour, VkFormat format, uint32_t layers = 1) {
  Placeholder p;
  p.texture = textures::solid_layers(g, colour, format, layers, layers == 6);
  p.view = create_view(p.texture, layers == 6 ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_2D);
  return p;
}

pipelines::V4 v4(float a, float b, float c, float d) { return {a, b, c, d}; }

}  // namespace

Renderer Renderer::create(const Gpu& g) {
  Renderer r;
  r.gpu = g;
  r.pipelines = pipelines::Pipelines::create(g);
  const DevicePtr& d = g.device;
  r.samplers.lightmap = create_sampler(
      d, sampler_info(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1), "lightmap");
  r.samplers.sky =
      create_sampler(d, sampler_info(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_MIPMAP_MODE_LINEAR, 1), "sky");
  r.samplers.material =
      create_sampler(d, sampler_info(VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_MIPMAP_MODE_LINEAR, 8), "material");
  r.samplers.material_no_mips = create_sampler(
      d, sampler_info(VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1), "material without mips");

  using textures::rgba;
  r.placeholders.white = placeholder(g, rgba(255, 255, 255, 255), VK_FORMAT_R8G8B8A8_UNORM);
  r.placeholders.black = placeholder(g, rgba(0, 0, 0, 255), VK_FORMAT_R8G8B8A8_UNORM);
  r.placeholders.grey = placeholder(g, rgba(128, 128, 128, 255), VK_FORMAT_R8G8B8A8_SRGB);
  r.placeholders.flat = placeholder(g, rgba(128, 128, 255, 255), VK_FORMAT_R8G8B8A8_UNORM);
  r.placeholders.sky = placeholder(g, rgba(90, 110, 140, 255), VK_FORMAT_R8G8B8A8_UNORM, 6);

  r.frame_buffer = create_buffer(d, sizeof(pipelines::Frame), BUF_UNIFORM | BUF_COPY_DST, "frame");
  r.lum = create_buffer(d, pipelines::LUM_SAMPLES * 4, BUF_STORAGE | BUF_COPY_SRC, "lum");
  r.lum_read = create_buffer(d, pipelines::LUM_SAMPLES * 4, BUF_MAP_READ | BUF_COPY_DST, "lum read");
  r.post_sampler = create_sampler(
      d, sampler_info(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1), "post");

  const auto& ph = r.placeholders;
  r.default_frame = frame_bind(g, r.pipelines, {r.samplers.lightmap, r.samplers.sky}, r.frame_buffer,
                               {ph.black.view, ph.flat.view, ph.flat.view, ph.flat.view, ph.white.view, ph.black.view,
                                ph.black.view, ph.black.view},
                               ph.sky.view);
  return r;
}

std::shared_ptr<BindGroup> frame_bind(const Gpu& g, const pipelines::Pipelines& p,
                                      const std::array<std::shared_ptr<Sampler>, 2>& samplers,
                                      const std::shared_ptr<Buffer>& frame,
                                      const std::array<std::shared_ptr<View>, 8>& views,
                                      const std::shared_ptr<View>& sky) {
  std::vector<BindEntry> e;
  e.push_back({0, frame});
  e.push_back({1, nullptr, 0, VK_WHOLE_SIZE, nullptr, samplers[0]});
  for (uint32_t i = 0; i < 8; ++i) e.push_back({2 + i, nullptr, 0, VK_WHOLE_SIZE, views[i]});
  e.push_back({10, nullptr, 0, VK_WHOLE_SIZE, sky});
  e.push_back({11, nullptr, 0, VK_WHOLE_SIZE, nullptr, samplers[1]});
  return create_bind_group(g.device, p.frame, e, "frame");
}

pipelines::Frame frame_without_scene(const camera::Mat4& vp, const camera::Mat4& inv, const std::array<double, 3>& eye,
                                     const RenderView& view) {
  pipelines::Frame f{};
  f.view_proj = vp;
  f.inv_view_proj = inv;
  f.eye = v4(float(eye[0]), float(eye[1]), float(eye[2]), 0);
  f.fog = v4(0.3f, 0.33f, 0.38f, 0);
  f.fog_params = v4(1, 0, 0, 0);
  f.lm_gain = v4(1, 1, 1, 0);
  f.style = v4(0, 0, 0, 1);
  f.gamma = v4(0, 1, 1, 1);
  f.sun_dir = v4(0.4f, 0.8f, 0.3f, 0);
  f.sun_color = v4(1, 1, 1, 0);
  f.grid_origin = v4(0, 0, 0, 1);
  f.grid_step = v4(1, 1, 1, 0);
  f.grid_dims = v4(1, 1, 1, 1);
  f.ambient = v4(0, 0, 0, float(view.mode));
  f.sky = v4(0, 1.4f, 0, 0);
  f.post = v4(view.exposure, 1, 0, 0);
  return f;
}

bool Renderer::encode(Encoder& enc, const camera::Camera& camera, const RenderView& view,
                      const std::shared_ptr<View>& output, std::array<uint32_t, 2> size) {
  const DevicePtr& d = gpu.device;
  uint32_t w = std::max(size[0], 1u), h = std::max(size[1], 1u);
  if (!targets || targets->size != std::array<uint32_t, 2>{w, h}) {
    Targets t;
    t.size = {w, h};
    t.hdr = create_texture(d, {w, h, 1, 1, VK_FORMAT_R16G16B16A16_SFLOAT, TEX_BINDING | TEX_ATTACHMENT, false, "hdr"});
    t.hdr_view = create_view(t.hdr, VK_IMAGE_VIEW_TYPE_2D);
    t.depth = create_texture(d, {w, h, 1, 1, VK_FORMAT_D32_SFLOAT, TEX_ATTACHMENT, false, "depth"});
    t.depth_view = create_view(t.depth, VK_IMAGE_VIEW_TYPE_2D);
    t.post_bind = create_bind_group(
        d, pipelines.post,
        {{0, frame_buffer}, {1, nullptr, 0, VK_WHOLE_SIZE, t.hdr_view}, {2, nullptr, 0, VK_WHOLE_SIZE, nullptr, post_sampler}},
        "post");
    t.lum_bind = create_bind_group(d, pipelines.lum, {{0, nullptr, 0, VK_WHOLE_SIZE, t.hdr_view}, {1, lum}}, "lum");
    targets = std::move(t);  // the old targets live on until their last submission ends
  }

  camera::Mat4 vp = camera.view_proj(double(w) / double(h));
  camera::Mat4 inv = camera::invert(vp);
  pipelines::Frame f = frame_without_scene(vp, inv, camera.position, view);
  write_buffer(frame_buffer, 0, {reinterpret_cast<const uint8_t*>(&f), sizeof f});

  {
    RenderPass pass = enc.begin_render("world", {targets->hdr_view, WORLD_CLEAR}, targets->depth_view, 0);
    pass.set_bind_group(0, default_frame);
    pass.set_pipeline(pipelines.sky);
    pass.draw(3);
    pass.end();
  }
  counts = {};

  {
    RenderPass pass = enc.begin_render("post", {output, {0, 0, 0, 1}}, nullptr, 0);
    pass.set_pipeline(pipelines.post_pipeline);
    pass.set_bind_group(0, targets->post_bind);
    pass.draw(3);
    pass.end();
  }
  return false;
}

}  // namespace tesk_render::renderer
