#include "viewport/core/viewport.h"

namespace tesk_app::view {

Viewport Viewport::create(std::optional<tesk_render::gpu::Gpu> gpu, const debug::DebugView& view, double now) {
  Viewport v;
  if (gpu) {
    v.adapter = gpu->adapter_name;
    v.gpu = std::move(gpu);
  } else {
    v.failure = NO_LEVEL_GPU;
  }
  v.view = view;
  v.created = now;
  return v;
}

}  // namespace tesk_app::view
