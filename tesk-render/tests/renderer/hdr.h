// One frame of a renderer with its HDR target read back, for tests that hold two ways of
// drawing the same frame to the bit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gpu/vk.h"
#include "renderer/renderer.h"
#include "stills/stills.h"

namespace renderer_test {

// The HDR target (rows of 8-byte texels, padded to 256 bytes) and the shown frame (RGBA)
// of one frame of `scene` from `camera`, waited for.
struct Frame {
  std::vector<uint8_t> hdr, shown;
};

inline Frame hdr_frame(tesk_render::renderer::Renderer& r, const tesk_render::scene::Scene& scene,
                       const tesk_render::camera::Camera& camera, const tesk_render::renderer::RenderView& view,
                       std::array<uint32_t, 2> size) {
  namespace gpu = tesk_render::gpu;
  const auto target = tesk_render::stills::Target::create(r.gpu, size);
  gpu::Encoder enc(r.gpu.device, "hdr frame");
  r.encode(enc, &scene, camera, view, target.view, size);
  const uint32_t row = (size[0] * 8 + 255) / 256 * 256;
  auto buffer =
      gpu::create_buffer(r.gpu.device, uint64_t(row) * size[1], gpu::BUF_MAP_READ | gpu::BUF_COPY_DST, "hdr readback");
  enc.copy_texture_to_buffer(r.targets->hdr, buffer, row, size[1]);
  Frame f;
  f.shown = tesk_render::stills::read_back(r.gpu, enc, target);  // submits and waits
  const auto bytes = gpu::mapped_bytes(buffer);
  f.hdr.assign(bytes.begin(), bytes.end());
  return f;
}

}  // namespace renderer_test
