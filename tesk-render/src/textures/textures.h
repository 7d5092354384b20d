// Level images as GPU textures. So far: the 1x1 single-colour textures the renderer binds
// where a level has no image.
#pragma once

#include <cstdint>
#include <memory>

namespace tesk_render::gpu {
struct Gpu;
struct Texture;
}  // namespace tesk_render::gpu

namespace tesk_render::textures {

// A 1x1 texture labelled "solid" of `layers` array layers (at least 1) and one level in
// `vk_format` (a VkFormat of four bytes per texel); every layer holds the four bytes of
// `colour`, least significant first (red, green, blue, alpha for RGBA formats).
std::shared_ptr<gpu::Texture> solid_layers(const gpu::Gpu& gpu, uint32_t colour, uint32_t vk_format, uint32_t layers,
                                           bool cube = false);

// (r, g, b, a) bytes as the colour word.
constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

}  // namespace tesk_render::textures
