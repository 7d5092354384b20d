#include "stills/stills.h"

#include <cstring>

#include "core/error.h"
#include "gpu/vk.h"

namespace tesk_render::stills {

Target Target::create(const gpu::Gpu& g, std::array<uint32_t, 2> size) {
  Target t;
  t.size = size;
  t.texture = gpu::create_texture(
      g.device, {size[0], size[1], 1, 1, VK_FORMAT_R8G8B8A8_UNORM, gpu::TEX_ATTACHMENT | gpu::TEX_COPY_SRC, false, "still"});
  t.view = gpu::create_view(t.texture, VK_IMAGE_VIEW_TYPE_2D);
  return t;
}

std::vector<uint8_t> read_back(const gpu::Gpu& g, gpu::Encoder& enc, const Target& target) {
  std::vector<uint8_t> out;
  read_back(g, enc, target, out);
  return out;
}

void read_back(const gpu::Gpu& g, gpu::Encoder& enc, const Target& target, std::vector<uint8_t>& out) {
  auto [w, h] = target.size;
  uint64_t row = padded_row(w);
  if (row > UINT32_MAX) throw tesk::Error("the still is too wide").context("read the readback");
  // The copy below fills every row the still reads.
  auto buffer = gpu::create_buffer(g.device, row * h, gpu::BUF_MAP_READ | gpu::BUF_COPY_DST, "still readback", true);
  enc.copy_texture_to_buffer(target.texture, buffer, uint32_t(row), h);
  gpu::submit(g.device, enc);
  gpu::wait_idle(g.device);
  auto bytes = gpu::mapped_bytes(buffer);
  if (bytes.size() < row * h) throw tesk::Error("the mapped range is short").context("read the readback");
  out.resize(uint64_t(w) * h * 4);
  if (row == uint64_t(w) * 4) {
    std::memcpy(out.data(), bytes.data(), out.size());
  } else {
    for (uint32_t y = 0; y < h; ++y) std::memcpy(out.data() + uint64_t(y) * w * 4, bytes.data() + y * row, w * 4ull);
  }
}

}  // namespace tesk_render::stills
