// The renderer of the window's user interface: it draws the toolkit's (Dear ImGui's) draw
// lists through our Vulkan layer, on the same device as the level renderer, into any 8-bit
// UNORM target, RGBA or BGRA: a swapchain image or an offscreen target. It owns the font atlas,
// writes each frame's vertices and indices in place into mapped buffers it keeps per frame
// in flight (reused once that frame has ended), sets a scissor per draw command and
// keeps a registry from texture handles (ImTextureID values) to views, so that a picture
// or the viewport's finished image can be shown and a handle re-pointed at a new view
// (the viewport keeps one handle across resizes). The toolkit's headers stay in the .cpp:
// callers pass its draw data as an opaque pointer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>

namespace tesk_render::gpu {
struct Gpu;
struct View;
struct Sampler;
struct BindGroup;
struct Buffer;
struct Layout;
struct Pipeline;
class Encoder;
}  // namespace tesk_render::gpu

namespace tesk_render::ui {

// What the last `draw` did, for tests and benchmarks.
struct Stats {
  uint32_t commands = 0;  // draw commands issued
  uint32_t skipped = 0;   // commands dropped: empty scissor or a handle not in the registry
  uint64_t vertices = 0;
  uint64_t indices = 0;
};

class Renderer {
 public:
  // Pipelines, sampler and layouts on `gpu`'s device. Creation failures are logged as GPU
  // errors by the layer and make every later draw a no-op; nothing throws.
  explicit Renderer(const gpu::Gpu& gpu);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Builds the current toolkit context's font atlas, uploads it and gives the atlas the
  // handle of the upload. Call after the fonts are added and again whenever they change.
  void upload_fonts();

  // Registers a view (sampled with linear filtering, clamped) and returns its handle, never 0.
  uint64_t add(std::shared_ptr<gpu::View> view);
  // Points an existing handle at another view; false when the handle is not registered.
  bool repoint(uint64_t handle, std::shared_ptr<gpu::View> view);
  // Forgets a handle; later commands that name it are skipped.
  void remove(uint64_t handle);
  bool has(uint64_t handle) const { return textures_.count(handle) != 0; }
  // Uploads straight-alpha RGBA pixels (width x height x 4 bytes, rows top to bottom) as a
  // texture without mips and registers it. 0 when the sizes are zero, the bytes are short
  // or a side passes the device's largest texture side.
  uint64_t upload_rgba(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

  // Records the draw lists of `draw_data` (an ImDrawData*) into a pass on `target`, which
  // is cleared to `clear` first (straight RGBA 0..1). Coordinates are the draw data's
  // display rectangle scaled by its framebuffer scale; commands clipped to nothing are
  // skipped, as are those naming an unregistered handle.
  void draw(gpu::Encoder& encoder, const std::shared_ptr<gpu::View>& target, const void* draw_data,
            std::array<float, 4> clear);

  const Stats& stats() const { return stats_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unordered_map<uint64_t, std::shared_ptr<gpu::BindGroup>> textures_;
  uint64_t next_ = 1;
  uint64_t font_ = 0;
  Stats stats_;
};

}  // namespace tesk_render::ui
