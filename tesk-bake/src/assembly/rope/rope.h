// Drawable geometry for cables and ropes, which the source maps keep as entities.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/vec.h"

namespace tesk_bake::rope {

struct TubeMesh {
  std::vector<tesk::Vec3> positions;
  std::vector<tesk::Vec3> normals;  // away from the rope's axis
  std::vector<std::array<float, 2>> uvs;  // around, along
  std::vector<uint32_t> indices;
};

// max(n, 1) + 1 points of a parabolic cable from `start` to `end` whose length exceeds
// the span by `slack`, sagging along `dir` (used as given, not normalised).
std::vector<tesk::Vec3> hang(tesk::Vec3 start, tesk::Vec3 end, uint32_t n, tesk::Vec3 dir, float slack);

// A round tube around a chain of points with a frame carried along it, so it does not
// twist at bends. Empty for fewer than 2 points or a radius that is not positive.
TubeMesh tube(std::span<const tesk::Vec3> points, uint32_t sides, float radius, float texture_length);

}  // namespace tesk_bake::rope
