// The bake's one in-memory cube map: six square faces of linear-light RGB floats,
// with point sampling, resampling, the mean colour, nine spherical-harmonic
// coefficients, GGX prefiltering into a mip chain and storage as a BC6H cube image.
//
// Face order is +X, -X, +Y, -Y, +Z, -Z; rows top first. Directions are in level axes.
// Values are never clamped except by `write_png` and the BC6H conversion.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bc/image.h"
#include "core/vec.h"

namespace tesk_bake::cubemap {

// Largest face side a cube may have: 4096² texels × 18 floats is 1.2 GB already, and
// sizes are checked against it before anything is allocated.
inline constexpr uint32_t MAX_SIZE = 4096;

// Six faces in face order, each size × size × 3 floats.
using Faces = std::array<std::vector<float>, 6>;

struct Cube {
  Faces faces;
  uint32_t size = 0;

  // Takes the faces as they are; a face of the wrong length or a size past MAX_SIZE
  // is an error.
  static Cube from_faces(uint32_t size, Faces faces);
  // Every value 0; a size past MAX_SIZE is an error.
  static Cube black(uint32_t size);

  // Mean colour over every texel of every face; (0, 0, 0) without texels.
  tesk::Vec3 mean() const;
  // Bilinear colour along `direction` (any length) within one face; size must be >= 1.
  tesk::Vec3 sample(tesk::Vec3 direction) const;
  // Resampled to `size` by sampling along each new texel's direction.
  Cube resize(uint32_t size) const;

  bool operator==(const Cube&) const = default;
};

// The unnormalised direction of texel (i, j) of `face` on a face of side n.
tesk::Vec3 texel_direction(uint32_t face, uint32_t i, uint32_t j, uint32_t n);

// Six RGBA8 faces (size × size × 4 bytes each, alpha ignored) from sRGB to linear.
Cube from_srgb8(const std::array<std::vector<uint8_t>, 6>& faces, uint32_t size);

// A copy halved until its size is at most `limit` (0: no limit).
Cube halve_to(const Cube& cube, uint32_t limit);

// Nine RGB coefficients, order Y00, Y1-1, Y10, Y11, Y2-2, Y2-1, Y20, Y21, Y22.
std::array<tesk::Vec3, 9> sh9(const Cube& cube);

// The mip chain: level 0 the cube itself, then GGX-filtered levels of rising
// roughness, the last at roughness 1.
std::vector<Cube> prefilter(const Cube& cube, uint32_t levels, uint32_t samples);

// The full prefiltered chain down to 1 × 1, encoded as a BC6H cube image.
tesk::BakedImage bake(const Cube& cube, uint32_t samples);

// A chain of cubes, largest first (level i of side max(1, base >> i)), as BC6H.
tesk::BakedImage encode(const std::vector<Cube>& levels);

// The six faces side by side as an 8-bit RGB image (tone-mapped, gamma 1/2.2).
void write_png(const Cube& cube, const std::string& path);

}  // namespace tesk_bake::cubemap
