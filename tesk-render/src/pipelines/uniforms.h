// C++ mirrors of the programs' uniform blocks (std140 of vec4 and mat4 only, so the
// offsets are those of plain arrays of floats). Tests compare them with the offsets the
// shader compiler reflects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tesk_render::pipelines {

using V4 = std::array<float, 4>;

struct Frame {
  std::array<float, 16> view_proj;
  std::array<float, 16> inv_view_proj;
  V4 eye, fog, fog_params, lm_gain, style, gamma, sun_dir, sun_color, grid_origin, grid_step, grid_dims, ambient, sky,
      post;
};
static_assert(sizeof(Frame) == 352);

struct Draw {
  std::array<float, 16> model;
  std::array<uint32_t, 4> flags;
  V4 tint, uv_scale, mask;
};
static_assert(sizeof(Draw) == 128);

// Draw records sit in 256-byte slots, bound with dynamic offsets.
inline constexpr uint32_t DRAW_STRIDE = 256;
// The luminance samples: a 64 x 64 grid of floats.
inline constexpr uint32_t LUM_SAMPLES = 4096;

}  // namespace tesk_render::pipelines
