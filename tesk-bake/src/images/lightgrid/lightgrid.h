// Light grids as the level stores them: three 8-bit PNG images (ambient, directional,
// direction) of X by Y·Z texels, the Z slices stacked from the top, built from a
// frontend's per-cell sampler or from a volume of ambient cubes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/pool.h"
#include "core/vec.h"
#include "lighting/lighting.h"
#include "scene/ir/capture.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::ir {

struct Scene;

// Largest image side a reader accepts.
inline constexpr uint64_t MAX_GRID_SIDE = 16384;

struct GridSample {
  tesk::Vec3 direction;  // unit, toward the light
  std::array<uint8_t, 3> ambient{};
  std::array<uint8_t, 3> directional{};
};

using GridSampler = std::function<GridSample(uint32_t x, uint32_t y, uint32_t z)>;

// Calls `sampler` once per cell, z outermost, x innermost. None (logged) for a grid
// past what a reader accepts, or when an image fails to encode.
std::optional<tesk::BakedLightGrid> light_grid_images(tesk::Vec3 origin, tesk::Vec3 cell,
                                                      std::array<uint32_t, 3> dims, const GridSampler& sampler);
// The same from one sample per cell, in the sampler's order (x fastest, z slowest);
// the images are filled on the pool. `samples` holds exactly X·Y·Z cells.
std::optional<tesk::BakedLightGrid> light_grid_images(tesk::Vec3 origin, tesk::Vec3 cell,
                                                      std::array<uint32_t, 3> dims, std::span<const GridSample> samples);
// The same with each cell's sample made on the pool as its pixels are written:
// `sample(i)` for cell i (x fastest, z slowest), called concurrently, once per cell.
std::optional<tesk::BakedLightGrid> light_grid_images_made(tesk::Vec3 origin, tesk::Vec3 cell,
                                                           std::array<uint32_t, 3> dims,
                                                           tesk::pool::FnRef<GridSample(size_t)> sample);

// A grid of kind AmbientCube with the six face images, the sun image when the volume
// has one value per cell, and gain = the brightest channel (at least 1). None for an
// inconsistent volume or when anything fails to encode.
std::optional<tesk::BakedLightGrid> light_grid_cube_images(const GridCubeVolume& volume);

// The level's light grid: the scene's ambient-cube volume (taken) when it encodes, else
// (noting the failure) the grid the frontend put in the scene, if any.
std::optional<tesk::BakedLightGrid> scene_light_grid(Scene& scene, bake::report::Report& report);

}  // namespace tesk_bake::ir
