// Offscreen colour targets and reading a rendered frame back as tightly packed RGBA rows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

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
// GPU", "map the readback", "read the readback".
std::vector<uint8_t> read_back(const gpu::Gpu& gpu, gpu::Encoder& encoder, const Target& target);
// The same into `out`, whose storage is reused.
void read_back(const gpu::Gpu& gpu, gpu::Encoder& encoder, const Target& target, std::vector<uint8_t>& out);

}  // namespace tesk_render::stills
