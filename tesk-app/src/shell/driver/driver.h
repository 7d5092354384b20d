// The frame driver, for tests and benchmarks: runs the window's per-frame function
// (`Shell::frame` with the application's body) on a headless device into an offscreen
// RGBA 8-bit target of a given size in pixels and pixels per point, with injected input
// and an injected monotonic clock, and returns what the frame asked of the window and,
// on request, its pixels. A driver made without a level GPU stands for the OpenGL window:
// the interface is still drawn, but the application is told no level can be drawn.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "shell/window/frame.h"

namespace tesk_render::gpu {
struct Gpu;
}

namespace tesk_app::shell {

struct Step {
  Requests requests;
  std::vector<uint8_t> pixels;  // width x height x 4, rows top down; empty unless asked
  // Seconds the interface renderer took to record the frame and submit it (without the
  // device's own work, which `wait_idle` waits for); 0 when the pixels were asked for.
  double record_seconds = 0;
};

class Driver {
 public:
  // `gpu`: the headless device to draw with (none: frames are run but never drawn).
  // Throws `tesk::Error` when the device cannot make the interface's renderer.
  Driver(const tesk_render::gpu::Gpu* gpu, std::array<uint32_t, 2> pixels, float pixels_per_point,
         bool level_gpu);
  ~Driver();

  // Waits until the device has done every submitted frame (benchmarks time it apart).
  void wait_idle();

  // One frame at `now` (seconds of the injected clock), after the device has done the
  // frames before it (one frame in flight, as a window's swapchain allows). Throws
  // `tesk::Error` when that wait fails.
  Step step(const Input& input, double now, bool read_pixels, const Shell::Body& before, const Shell::Body& body);

  Shell& shell() { return *shell_; }
  bool level_gpu() const { return level_gpu_; }
  std::array<uint32_t, 2> pixels() const { return pixels_; }
  std::array<float, 2> points() const;
  // The interface renderer, for pictures uploaded by the body (none without a device).
  void* renderer();
  bool fullscreen = false;  // what the window reports; frames' full-screen requests set it
  uint64_t uploads = 0;     // textures made for pictures

 private:
  struct Gpu;
  std::unique_ptr<Gpu> gpu_;
  std::unique_ptr<Shell> shell_;
  std::array<uint32_t, 2> pixels_;
  bool level_gpu_ = false;
};

}  // namespace tesk_app::shell
