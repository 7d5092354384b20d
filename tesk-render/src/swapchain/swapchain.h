// The window's device and its swapchain. It makes a Vulkan instance with the extensions
// the window system asks for, the window's surface, and a device through the GPU layer
// (`device_descriptor` plus the swapchain extension) on the adapter the layer's choice
// takes among those that can present to the surface (TESK_GPU_ADAPTER honoured). The
// device is wrapped as one `Gpu` (`Gpu::shared`), whose copies draw the interface and the
// levels; every copy shares the one queue lock, and presentation takes it too. The images
// are 8-bit UNORM, so colours already encoded for the screen are not encoded twice. The
// window system stays outside: it is given as its instance extensions and a surface maker.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/gpu.h"

namespace tesk_render::gpu {
class Encoder;
struct View;
}  // namespace tesk_render::gpu

namespace tesk_render::swapchain {

// What the window system gives.
struct WindowSystem {
  // The instance extensions it needs to make a surface; empty when it cannot present
  // through Vulkan at all.
  std::vector<std::string> instance_extensions;
  // Makes the window's surface on `instance` (a VkInstance) into `surface` (a
  // VkSurfaceKHR); returns the VkResult.
  std::function<int32_t(void* instance, uint64_t* surface)> make_surface;
};

// One image to draw into this frame.
struct Target {
  std::shared_ptr<gpu::View> view;  // colour attachment of the swapchain's format
  std::array<uint32_t, 2> size{};
  uint32_t index = 0;  // of the image in the swapchain
  uint32_t slot = 0;   // of the frame in flight
};

class Swapchain {
 public:
  // Opens everything for a window whose drawable area is `pixels`. Throws `tesk::Error`
  // when no Vulkan device can present to the window: no loader, an instance extension
  // missing, no surface, no adapter that presents (or none of the wanted name), an
  // adapter the renderer refuses, no UNORM format, a refused device or swapchain.
  static std::unique_ptr<Swapchain> open(const WindowSystem& ws, std::array<uint32_t, 2> pixels);
  // Waits for the device, then releases the swapchain, the surface, the device and the
  // instance. Every copy of `gpu()` and every object made on it must be gone by then; if
  // one is left the device is left alive rather than destroyed under it.
  ~Swapchain();
  Swapchain(const Swapchain&) = delete;
  Swapchain& operator=(const Swapchain&) = delete;

  // The window's GPU; copies share its device, queue and queue lock.
  const gpu::Gpu& gpu() const { return *gpu_; }

  // The next image, at `pixels` (the swapchain is made again when the size changed or the
  // window system said it is out of date), moved into a drawable layout by `encoder`.
  // None when there is nothing to draw into this frame (a window of no size, a timeout,
  // a failure already logged as a GPU error); then `present` must not be called.
  std::optional<Target> acquire(gpu::Encoder& encoder, std::array<uint32_t, 2> pixels);
  // Ends `encoder`'s work on the target, submits it and presents the image, under the
  // queue lock.
  void present(gpu::Encoder& encoder, const Target& target);

  // The images' format (a VkFormat) and how many times the swapchain was made.
  uint32_t format() const;
  uint64_t generation() const;

  struct State;

 private:
  Swapchain();
  std::unique_ptr<State> s_;
  std::optional<gpu::Gpu> gpu_;
};

}  // namespace tesk_render::swapchain
