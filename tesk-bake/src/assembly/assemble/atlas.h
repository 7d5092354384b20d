// The lightmap atlas: every lightmap tile of a scene on one power-of-two page with a
// gutter of repeated edge texels, its colour, band-1, sun, bump-basis and light-style
// planes, a white block for lit faces without a tile, and the page's encoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lighting/lighting.h"
#include "scene/ir/lightmap.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::assemble {

// Page texel of a tile's top-left texel and the tile's size.
struct Rect {
  size_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// Most light styles a page holds.
inline constexpr size_t MAX_STYLES = 3;
// Largest page side a reader accepts; also the ceiling of the fitting limit.
inline constexpr size_t MAX_PAGE = 16384;
// Smallest fitting limit.
inline constexpr size_t MIN_LIMIT = 256;

// Where every tile goes, before any plane exists: checking and sizing a build costs
// nothing near the page's memory.
struct Layout {
  std::vector<Rect> rects;     // one per tile, then the white block
  std::vector<uint8_t> styles; // distinct style numbers, ascending
  uint64_t width = 0, height = 0;
  bool l1 = false, sun = false, bump = false;
};

// Checks the layers against their tiles and places the tiles on shelves.
Layout layout(std::span<const ir::LightmapTile> tiles, std::span<const ir::LightmapLayers> layers);

struct Atlas {
  std::vector<Rect> rects;  // entry `tiles` is the white block
  std::vector<ir::Rgb> color;
  std::vector<ir::LightmapLayers::Style> styles;  // ascending style numbers
  std::optional<std::vector<std::array<uint8_t, 9>>> l1;
  std::optional<std::vector<uint8_t>> sun;
  std::optional<std::array<std::vector<ir::Rgb>, 3>> bump;
  size_t width = 0, height = 0;
  size_t tiles = 0;
  float gain = 2.2f;
  tesk::LightmapEncoding encoding = tesk::LightmapEncoding::LinearHdr;

  // Lays out and fills a page. A page past MAX_PAGE a side is refused before any plane
  // is allocated.
  static Atlas build_layered(std::span<const ir::LightmapTile> tiles, std::span<const ir::LightmapLayers> layers,
                             tesk::LightmapEncoding encoding, float gain);
  // Fills the planes of a layout made from the same tiles and layers.
  static Atlas fill(const Layout& layout, std::span<const ir::LightmapTile> tiles,
                    std::span<const ir::LightmapLayers> layers, tesk::LightmapEncoding encoding, float gain);

  // The level's lightmap page.
  tesk::BakedLightmap bake() const;

  // Page coordinates of tile-local (u, v): 0 and 1 land on the centres of the tile's
  // first and last texels; values outside 0..1 (and NaN, as 0) are clamped.
  std::array<float, 2> page_uv(size_t tile, float u, float v) const;
  // The centre of the white block.
  std::array<float, 2> white_uv() const;
};

// Builds the atlas and halves every tile until the page fits max(limit, 256), at most
// MAX_PAGE; notes the halvings in the report. None without tiles. A page still past
// MAX_PAGE once every tile is 1 x 1 is an error, since no reader could open it.
std::optional<Atlas> fit_atlas(std::vector<ir::LightmapTile> tiles, std::vector<ir::LightmapLayers> layers,
                               tesk::LightmapEncoding encoding, float gain, uint32_t limit,
                               bake::report::Report& report);

// Records the encoded page in the report: its size, whether it is directional, and the
// "lightmap: ..." note of what else it holds.
void record_page(const Atlas& atlas, bake::report::Report& report);

}  // namespace tesk_bake::assemble
