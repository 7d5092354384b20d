// The real window: GLFW without a client API, drawn through Vulkan by the interface
// renderer into the window's swapchain, whose device is also the level GPU. When no Vulkan
// device presents to it, the window is opened again with OpenGL 3.3 and the toolkit's
// OpenGL3 backend, and has no level GPU (the viewport shows its note). It runs the same
// frame as the frame driver, idles until input, a requested repaint or a background
// thread's wake, and returns when the window closes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tesk_app::shell {

// Opens the window and runs it until it closes (status 0). Throws `tesk::Error` with the
// reason when no window can be opened.
int run_window();

// The icon's RGBA pixels decoded from the embedded PNG; empty (0 x 0) when it does not
// decode.
struct Icon {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};
Icon decode_icon(std::span<const uint8_t> png);
std::span<const uint8_t> icon_png();

}  // namespace tesk_app::shell
