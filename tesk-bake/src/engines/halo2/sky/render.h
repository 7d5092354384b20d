// The Halo 2 sky model rendered on the processor into a cube: one ray per texel from
// the model's origin, the nearest triangle of each piece, pieces composited in list
// order. Triangles are binned into 32 x 32 tiles per face first, so a ray tests only
// those that can reach its tile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/vec.h"
#include "images/cubemap/cubemap.h"

namespace tesk_bake::halo2::sky {

inline constexpr uint32_t TILES = 32;

struct Layer {
  std::vector<uint8_t> pixels;  // RGBA8, top row first
  uint32_t width = 0, height = 0;
  std::array<float, 2> scale{1, 1};
};

struct Piece {
  std::vector<tesk::Vec3> positions;
  std::vector<std::array<float, 2>> texcoords;
  std::vector<uint32_t> triangles;  // three vertex numbers each; a short tail is ignored
  Layer colour;
  std::optional<Layer> detail, alpha;
  tesk::Vec3 tint{1, 1, 1};
  bool additive = false;
};

// Per face (cube order), per tile (row x 32 + column): triangle numbers, increasing.
struct Bins {
  std::array<std::vector<std::vector<uint32_t>>, 6> tiles;
  static Bins of(const Piece& piece);
};

// The direction of face coordinates (s, t), not normalised.
tesk::Vec3 face_direction(int face, float s, float t);
// The tile of face coordinates (s, t).
uint32_t tile_of(float s, float t);
// Bilinear, wrapping; RGBA in 0..1.
std::array<float, 4> sample(const Layer& layer, float x, float y);

cubemap::Cube render(const std::vector<Piece>& pieces, uint32_t size);

}  // namespace tesk_bake::halo2::sky
