// Level images as GPU textures: block-compressed data kept as it is when the device has
// the block formats and decoded to RGBA 8-bit otherwise; the 1x1 single-colour textures
// the renderer binds where a level has no image. What an upload makes is decided first
// as a plan (pure, tested and fuzzed without a device), then carried out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tesk {
struct BakedImage;
}

namespace tesk_render::gpu {
struct Gpu;
struct Texture;
}  // namespace tesk_render::gpu

namespace tesk_render::textures {

// What the device can hold.
struct Limits {
  uint32_t max_side = 8192;       // width and height of a 2-D texture
  uint32_t max_layers = 256;      // array layers
  uint32_t max_cube_side = 8192;  // side of a cube face
  bool bc = false;                // the block-compressed formats
  bool decode_bc = false;         // decode them to RGBA8 all the same (BC6H stays blocks)
};
Limits limits_of(const gpu::Gpu& gpu);

// One level of one layer, written as one region.
struct Slice {
  uint32_t level = 0;       // texture level
  uint32_t layer = 0;
  uint64_t offset = 0;      // into the image's bytes
  uint64_t size = 0;
  uint32_t width = 0, height = 0;  // of the source level
};

struct UploadPlan {
  uint32_t format = 0;  // a VkFormat
  bool decode = false;  // block data decoded to RGBA 8-bit on the processor
  uint32_t width = 0, height = 0, layers = 1, mips = 1;
  uint32_t first_level = 0;  // source level of texture level 0
  std::vector<Slice> slices;  // those the bytes hold, in writing order
};

// None when the image cannot become a texture here: no bytes, PNG or JPEG, BC6H without
// block formats, a single-layer RGBA image with too few bytes, a zero side, a level 0
// over the largest side, more layers than allowed, more levels than its size has, bytes
// that do not hold the first kept level in every layer, or (for `cube`) faces that are
// not square, over the cube side or not six.
std::optional<UploadPlan> plan_upload(const tesk::BakedImage& image, const Limits& limits, bool srgb, bool all_mips,
                                      uint32_t skip, bool cube = false);

struct Uploaded {
  uint64_t bytes = 0;                   // image bytes consumed by the slices written
  std::array<float, 2> uv_scale{1, 1};  // used size over texture size; always (1, 1) here
  std::shared_ptr<gpu::Texture> texture;
};

// Carries out `plan_upload`. A decoding error ends the writing early; what was not
// written stays zero. Nothing is reported when it returns none.
std::optional<Uploaded> upload(const gpu::Gpu& gpu, const tesk::BakedImage& image, bool srgb, bool all_mips,
                               uint32_t skip, const char* label, bool cube = false);

// Bytes of level `m` of one layer: ceil(w/4) x ceil(h/4) x block bytes, or w x h x 4 for
// RGBA and for PNG and JPEG (as the texture budget counts them). None on overflow.
std::optional<uint64_t> level_size(const tesk::BakedImage& image, uint32_t m);
// max(side >> m, 1), defined for every m.
constexpr uint32_t side_at(uint32_t side, uint32_t m) {
  uint32_t s = m >= 32 ? 0 : side >> m;
  return s ? s : 1;
}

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
