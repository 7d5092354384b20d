/*
 * Runs the shell's frame function without a window and, when a device was given, draws the result
 * into an offscreen target. The constructor wires the shell to the renderer for uploads and
 * levels; each step then runs the application, applies its full-screen request, waits for the
 * device, records and submits. Without a device a step ends after the application's part.
 */
#include "shell/driver/driver.h"

#include <chrono>

#include "core/error.h"
#include "gpu/gpu.h"
#include "gpu/vk.h"
#include "stills/stills.h"
#include "ui/ui.h"

namespace tesk_app::shell {

struct Driver::Gpu {
  tesk_render::gpu::Gpu gpu;
  tesk_render::ui::Renderer renderer;
  tesk_render::stills::Target target;
  Gpu(const tesk_render::gpu::Gpu& g, std::array<uint32_t, 2> size)
      : gpu(g), renderer(g), target(tesk_render::stills::Target::create(g, size)) {}
};

Driver::Driver(const tesk_render::gpu::Gpu* gpu, std::array<uint32_t, 2> pixels, float ppp, bool level_gpu)
    : pixels_(pixels), level_gpu_(level_gpu) {
  if (pixels[0] == 0 || pixels[1] == 0) throw tesk::Error("a frame needs a size");
  shell_ = std::make_unique<Shell>(ppp);
  if (gpu) {
    gpu_ = std::make_unique<Gpu>(*gpu, pixels);
    shell_->with_context([&] { gpu_->renderer.upload_fonts(); });
    // The callback keeps `this`, which holds because a Driver can be neither copied nor moved.
    shell_->upload = [this](uint32_t w, uint32_t h, std::span<const uint8_t> px) {
      ++uploads;
      return gpu_->renderer.upload_rgba(w, h, px);
    };
    // These pointers lead into the heap object `gpu_` owns, so they stay valid as long as it does.
    if (level_gpu) shell_->render = RenderState{&gpu_->gpu, &gpu_->renderer};
  }
}

// Defined here because unique_ptr needs the complete Driver::Gpu to delete it. Members go in
// reverse order, so the shell is destroyed before the renderer it points to.
Driver::~Driver() = default;

std::array<float, 2> Driver::points() const {
  float ppp = shell_->pixels_per_point();
  return {float(pixels_[0]) / ppp, float(pixels_[1]) / ppp};
}

void* Driver::renderer() { return gpu_ ? &gpu_->renderer : nullptr; }

Step Driver::step(const Input& input, double now, bool read_pixels, const Shell::Body& before,
                  const Shell::Body& body) {
  Step s;
  s.requests = shell_->frame(input, now, points(), fullscreen, before, body);
  // The frame above was given the old value; the application sees the change at the next step.
  if (s.requests.fullscreen) fullscreen = *s.requests.fullscreen;
  if (!gpu_) return s;
  // One frame in flight, as a window's swapchain paces them: a caller stepping frames
  // while it waits for work elsewhere would otherwise queue them faster than a CPU driver
  // draws them, starve that work, and meet the whole queue at its next wait.
  tesk_render::gpu::wait_idle(gpu_->gpu.device);
  // Started after the wait, so the previous frame's work is not counted.
  const auto t0 = std::chrono::steady_clock::now();
  tesk_render::gpu::Encoder enc(gpu_->gpu.device, "ui frame");
  gpu_->renderer.draw(enc, gpu_->target.view, shell_->draw_data(), {0, 0, 0, 1});
  if (read_pixels) {
    s.pixels = tesk_render::stills::read_back(gpu_->gpu, enc, gpu_->target);
  } else {
    tesk_render::gpu::submit(gpu_->gpu.device, enc);
    s.record_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  return s;
}

void Driver::wait_idle() {
  if (gpu_) tesk_render::gpu::wait_idle(gpu_->gpu.device);
}

}  // namespace tesk_app::shell
