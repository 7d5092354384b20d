#include "textures/textures.h"

#include <algorithm>

#include "gpu/vk.h"

namespace tesk_render::textures {

std::shared_ptr<gpu::Texture> solid_layers(const gpu::Gpu& g, uint32_t colour, uint32_t vk_format, uint32_t layers,
                                           bool cube) {
  layers = std::max(layers, 1u);
  gpu::TextureDesc desc;
  desc.format = VkFormat(vk_format);
  desc.layers = layers;
  desc.use = gpu::TEX_BINDING | gpu::TEX_COPY_DST;
  desc.cube = cube && layers == 6;
  desc.label = "solid";
  auto t = gpu::create_texture(g.device, desc);
  const uint8_t px[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), uint8_t(colour >> 24)};
  for (uint32_t i = 0; i < layers; ++i) gpu::write_texture(t, 0, i, {0, 0}, {1, 1}, px, 4, 1);
  return t;
}

}  // namespace tesk_render::textures
