/*
 * Assembles the "frame" bind group by filling bindings 0 to 11 in order, with the cube view set
 * apart at 10 and its sampler at 11.
 */
#include "scene/resources.h"

#include "gpu/vk.h"

namespace tesk_render::scene {

std::shared_ptr<gpu::BindGroup> frame_bind(const gpu::Gpu& g, const pipelines::Pipelines& p,
                                           const std::array<std::shared_ptr<gpu::Sampler>, 2>& samplers,
                                           const std::shared_ptr<gpu::Buffer>& frame,
                                           const std::array<std::shared_ptr<gpu::View>, 8>& views,
                                           const std::shared_ptr<gpu::View>& sky) {
  std::vector<gpu::BindEntry> e;
  e.push_back({0, frame});
  e.push_back({1, nullptr, 0, VK_WHOLE_SIZE, nullptr, samplers[0]});
  // The place in `views` decides the binding: views[0] goes to 2 and views[7] to 9, so callers
  // must keep the declared order.
  for (uint32_t i = 0; i < 8; ++i) e.push_back({2 + i, nullptr, 0, VK_WHOLE_SIZE, views[i]});
  e.push_back({10, nullptr, 0, VK_WHOLE_SIZE, nullptr, nullptr});
  e.back().view = sky;
  e.push_back({11, nullptr, 0, VK_WHOLE_SIZE, nullptr, samplers[1]});
  return create_bind_group(g.device, p.frame, e, "frame");
}

}  // namespace tesk_render::scene
