// Posed stills of a level without a window: offscreen colour targets, reading a rendered
// frame back as tightly packed RGBA rows, and `render`, which uploads a level once, sets
// its exposure with one measuring frame and reads the same pose back at every size.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "camera/camera.h"

namespace tesk::file {
class LevelFile;
}

namespace tesk_render::gpu {
struct Gpu;
struct Texture;
struct View;
class Encoder;
}  // namespace tesk_render::gpu

namespace tesk_render::stills {

struct Target {
  std::array<uint32_t, 2> size{0, 0};
  std::shared_ptr<gpu::Texture> texture;  // "still": RGBA 8-bit unorm, render attachment and copy source
  std::shared_ptr<gpu::View> view;

  static Target create(const gpu::Gpu& gpu, std::array<uint32_t, 2> size);
};

// Bytes of one readback row: the 4-byte pixels rounded up to the 256-byte copy alignment.
constexpr uint64_t padded_row(uint32_t width) { return (uint64_t(width) + 63) / 64 * 256; }

// Copies the target into a "still readback" buffer at the end of `encoder`, submits it,
// waits and returns width x height x 4 bytes, rows top to bottom. Errors: "wait for the
// GPU" (the wait failed, or the queue refused the work: its cause says why), "map the
// readback", "read the readback".
std::vector<uint8_t> read_back(const gpu::Gpu& gpu, gpu::Encoder& encoder, const Target& target);
// The same into `out`, whose storage is reused.
void read_back(const gpu::Gpu& gpu, gpu::Encoder& encoder, const Target& target, std::vector<uint8_t>& out);

using Size = std::array<uint32_t, 2>;

// The level at `pose`, one still per size in the order of `sizes` (each width x height x 4
// bytes). No sizes: nothing is read or uploaded. Sizes are checked before any GPU work:
// "a still needs a size" for a zero side, "a still of {}x{} is larger than the GPU allows"
// past the device's largest texture side. Then the level's load error, or the readback
// errors of `read_back`; the first failing size ends the call.
std::vector<std::vector<uint8_t>> render(const gpu::Gpu& gpu, const tesk::file::LevelFile& level,
                                         const camera::Pose& pose, std::span<const Size> sizes);

namespace detail {
// What `render` does, step by step, for tests: a watcher sees each step and may throw to
// stand for a failure there.
struct Step {
  enum Kind : uint8_t {
    Loaded,    // the scene is uploaded
    Measure,   // the measuring frame is encoded
    Frame,     // a still's frame is encoded, before its readback
    Readback,  // a still's pixels are copied out
  } kind = Loaded;
  Size size{0, 0};
  uint64_t row = 0;     // Readback: bytes per padded row
  uint64_t bytes = 0;   // Readback: size of the readback buffer
  float exposure = 0;   // Frame: the scene's exposure
  bool calibrated = false;
};
using Watch = std::function<void(const Step&)>;
// Replaces the process's watcher (none by default); returns the one before.
Watch set_watch(Watch watch);
}  // namespace detail

}  // namespace tesk_render::stills
