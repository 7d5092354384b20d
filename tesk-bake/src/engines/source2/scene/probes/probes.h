// Light probe volumes of Source 2 maps: boxes of probes whose ambient cubes lie in one
// 3-D atlas, with an optional direct-light shadow atlas; sampled trilinearly at a point,
// as irradiance for a normal, and as a regular cube grid in level axes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/vec.h"
#include "engines/source2/resources/texture/texture.h"
#include "engines/source2/scene/entities/entities.h"
#include "scene/ir/capture.h"

namespace tesk_bake::source2::probes {

using Faces = std::array<tesk::Vec3, 6>;  // +x, +y, +z, -x, -y, -z

struct Volume {
  std::array<uint32_t, 3> size{};
  std::array<uint32_t, 3> atlas{};
  tesk::Vec3 min;
  float voxel = 0;
  float volume = 0;
  int32_t level = 0;
  bool operator==(const Volume&) const = default;
};

struct Sun {
  tesk::Vec3 direction;
  tesk::Vec3 color;  // linear, brightness included
  uint8_t shadow_channel = 0;
};

struct Sample {
  Faces faces{};
  float shadow = 1;
  bool inside = false;
};

// The qualifying "*light_probe_volume" entities, in order.
std::vector<Volume> volumes_of(const std::vector<entities::RawEntity>& entities);
// The first light_environment's sun, shadow channel 0 by default.
std::optional<Sun> sun_of(const std::vector<entities::RawEntity>& entities);
// Faces weighted by the squared cosine to `n`; the plain mean below a weight of 1e-6.
tesk::Vec3 cube_irradiance(const Faces& faces, tesk::Vec3 n);

struct Probes {
  std::optional<Sun> sun;
  std::vector<Volume> volumes;
  std::vector<texture::HdrImage> slices;  // 6 x depth layers, face-major
  std::vector<texture::Rgba> shadows;     // depth layers, or empty
  uint32_t width = 0, height = 0, depth = 0;
  Faces mean{};

  // Fails "no light probe volumes", "no lightprobetexture", "{} is missing", "{}: depth
  // {} is not six layers" and with the atlas name over its decode errors.
  static Probes load(const entities::ResourceReader& read, const std::vector<entities::RawEntity>& entities);
  static Probes load(const vfs::Source2Vfs& vfs, const std::vector<entities::RawEntity>& entities);
  Sample cube(tesk::Vec3 p) const;
  std::optional<ir::GridCubeVolume> grid_cube() const;
};

struct GridCell {
  tesk::Vec3 direction;
  std::array<uint8_t, 3> ambient{}, directed{};
};
// The light-grid cell (a, b, c) in level axes over a grid of `ny` cells along level z
// from the Source 2 corner `origin` at `spacing`.
GridCell grid_cell(const Probes& probes, uint32_t a, uint32_t b, uint32_t c, uint32_t ny, tesk::Vec3 origin,
                   float spacing, float scale = 1.0f);

}  // namespace tesk_bake::source2::probes
