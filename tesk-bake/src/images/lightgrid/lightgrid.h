// Light grids as the level stores them: three 8-bit PNG images (ambient, directional,
// direction) of X by Y·Z texels, the Z slices stacked from the top, built from a
// frontend's per-cell sampler or from a volume of ambient cubes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/pool.h"
#include "core/vec.h"
#include "lighting/lighting.h"
#include "scene/ir/capture.h"
#include "scene/ir/rgba.h"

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

// The images of `light_grid_images_made` (kind AmbientDirectional, encoding LinearHdr,
// gain 1) made a z slice at a time, so that each image's one zlib stream runs beside
// the work on later slices: an image's slice goes into its stream once it and every
// slice before it are done. The bytes are those of `light_grid_images_made`.
class GridSlices {
 public:
  enum Image { AMBIENT, DIRECTIONAL, DIRECTION };

  // None (logged) for a grid past what a reader accepts.
  static std::unique_ptr<GridSlices> make(std::array<uint32_t, 3> dims);
  ~GridSlices();

  // The bytes of cell i (x fastest, z slowest) in one image; every cell of every image
  // is set, from any thread, before its slice is done.
  void set(Image image, size_t cell, std::array<uint8_t, 3> rgb) {
    uint8_t* p = planes_[image].pixels.data() + cell * 4;
    p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
  }
  // The bytes the direction image holds for a unit direction.
  static std::array<uint8_t, 3> direction_bytes(tesk::Vec3 d);
  // Slice z of the image is final: once per slice, from any thread. Its rows are
  // filtered here; `pump` puts them into the stream.
  void done(Image image, uint32_t z);
  // Feeds each stream no other thread holds with the done slices it can take in order,
  // at most `most` a stream, else for as long as more keep coming. Call it after marking
  // everything finished, so that a thread pumping one image never holds back slices of
  // another; a bound lets other threads take a stream over from a slow one.
  void pump(uint32_t most = UINT32_MAX);
  // Every slice of every image done: the grid, or none when an image failed to encode.
  std::optional<tesk::BakedLightGrid> finish(tesk::Vec3 origin, tesk::Vec3 cell);

 private:
  struct Stream;
  explicit GridSlices(std::array<uint32_t, 3> dims);
  void pump(Stream& s, uint32_t most);
  std::array<uint32_t, 3> dims_;
  std::array<bake::atlas::RgbaImage, 3> planes_;
  std::array<std::unique_ptr<Stream>, 3> streams_;
};

// A grid of kind AmbientCube with the six face images, the sun image when the volume
// has one value per cell, and gain = the brightest channel (at least 1). None for an
// inconsistent volume or when anything fails to encode.
std::optional<tesk::BakedLightGrid> light_grid_cube_images(const GridCubeVolume& volume);

// The level's light grid: the scene's ambient-cube volume (taken) when it encodes, else
// (noting the failure) the grid the frontend put in the scene, if any.
std::optional<tesk::BakedLightGrid> scene_light_grid(Scene& scene, bake::report::Report& report);

}  // namespace tesk_bake::ir
