// Lighting facts of a level: its profiles, one entry per lightmap page and one for the
// light grid, with image statistics (minimum, mean, maximum linear colour) only on request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bc/image.h"
#include "lighting/lighting.h"
#include "root/aabb.h"

namespace tesk {
struct BakedLevel;
}

namespace tesk_diag::view {

struct ImageStats {
  Vec3 min;
  Vec3 mean;
  Vec3 max;
  bool operator==(const ImageStats&) const = default;
};

// The statistics of one L1 band image with every value v read as (v * 255 - 128) / 127.
struct BandStats {
  Vec3 min;
  Vec3 mean;
  Vec3 max;
  bool operator==(const BandStats&) const = default;
};

struct LightmapInfo {
  std::optional<ImageStats> color_stats;
  std::optional<std::array<BandStats, 3>> l1_stats;
  std::optional<ImageStats> sun_stats;
  uint64_t styles = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float gain = 0;
  tesk::LightmapEncoding encoding = tesk::LightmapEncoding::LinearHdr;
  bool has_l1 = false;
  bool has_sun = false;
  bool has_bump = false;
  tesk::ImageEncoding color_encoding = tesk::ImageEncoding::Png;
};

struct GridInfo {
  std::optional<ImageStats> ambient_stats;
  std::optional<ImageStats> directional_stats;
  std::array<uint32_t, 3> dims{};
  float gain = 0;
  tesk::GridKind kind = tesk::GridKind::AmbientDirectional;
  tesk::LightmapEncoding encoding = tesk::LightmapEncoding::LinearHdr;
  bool has_faces = false;
  bool has_sun_visibility = false;
  // Where the grid stands, for the report's grid line.
  Vec3 origin;
  Vec3 step;
};

struct LightingInfo {
  std::vector<tesk::LightingProfile> profiles;
  std::vector<LightmapInfo> lightmaps;
  std::optional<GridInfo> grid;
};

// Decodes the first mip of the first layer (all of an Rgba8 image's bytes) on the CPU;
// none for Png and Jpeg, images too short for it, no texels and decoding errors.
std::optional<ImageStats> image_stats(const tesk::BakedImage& image);

// The lighting facts; image statistics only when `with_stats`.
LightingInfo lighting_info(const tesk::BakedLevel& level, bool with_stats);

}  // namespace tesk_diag::view
