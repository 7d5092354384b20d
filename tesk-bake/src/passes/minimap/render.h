// The top-down minimap of a level: a small RGBA plan drawn from straight above, and
// one soft mask per group of objective sites for a viewer to highlight.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "codec/minimap.h"
#include "images/atlas/atlas.h"
#include "scene/report/minimap_options.h"

namespace tesk {
struct BakedLevel;
}

namespace tesk_bake::minimap {

namespace atlas = tesk_bake::bake::atlas;

// Longest side a level's minimap may have.
inline constexpr uint32_t MAX_SIDE = 16384;
// Most raster samples; the supersample factor drops until the raster fits.
inline constexpr uint64_t MAX_SAMPLES = uint64_t(1) << 24;
// Most sample tests the raster and the site masks make together, 256 passes over the
// largest raster: past it (stacks of huge overlapping triangles, thousands of sites)
// there is no minimap rather than a bake that does not end.
inline constexpr uint64_t MAX_TESTS = MAX_SAMPLES << 8;

// One triangle kept for the plan.
struct Tri {
  uint32_t a = 0, b = 0, c = 0;  // vertex indices, in the batch's order
  uint32_t material = 0;
  float top = 0;  // highest y of the three corners
  float up = 0;   // y of the unit normal; 0 when it cannot be normalised
};

// A texture prepared for sampling.
struct Sheet {
  std::vector<uint32_t> texels;  // RGBA8 words in row order
  int32_t width = 1, height = 1;

  // Copies the texels; a side of 0 counts as 1.
  static Sheet of(const atlas::RgbaImage& image);
  // 1 x 1 of 0.6 grey, opaque.
  static Sheet fallback();
  // The texel as four values 0..1; wraps with a never-negative remainder, else clamps.
  std::array<float, 4> at(int64_t x, int64_t y, bool wrap) const;
};

// The raster at pixel resolution.
struct Plate {
  std::vector<std::array<float, 3>> color;
  std::vector<float> coverage;  // covered share of the pixel's samples
  std::vector<float> height;    // -inf where nothing was drawn
  uint32_t width = 0, height_px = 0;
};

struct Stats {
  uint64_t bytes = 0;  // of the PNG
  uint64_t triangles = 0;
  uint64_t overlays = 0;
  uint32_t width = 0, height = 0, supersample = 0;
  bool trimmed = false;
};

struct Minimap {
  tesk::BakedMinimap minimap;
  Stats stats;
};

// The triangles a plan draws, highest first.
std::vector<Tri> kept(const tesk::BakedLevel& level);

// Draws the minimap. `decoded` replaces decoding when it holds one image per level
// texture. None when there is nothing to draw; errors for textures or a lightmap that
// do not decode, a plan past MAX_SIDE, or a failed encode. `progress` gets 0..1.
std::optional<Minimap> render(const tesk::BakedLevel& level, std::span<const atlas::RgbaImage> decoded,
                              const Options& options, const std::function<void(float)>& progress);

}  // namespace tesk_bake::minimap
