// Decoded RGBA8 pixels: what the texture decoders give, the scene carries for its
// frontends' own images and the encoders take.
#pragma once

#include <cstdint>
#include <vector>

namespace tesk_bake::bake::atlas {

// RGBA8 texels, rows top first; operations read the first width x height x 4 bytes.
struct RgbaImage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const RgbaImage&) const = default;
};

}  // namespace tesk_bake::bake::atlas
