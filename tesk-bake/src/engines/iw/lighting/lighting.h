// The baked lighting the three IW games ship with their worlds, turned into what the
// level keeps: a game lightmap page decoded to float texels (`Pages`), the texel frames
// of the world faces drawn on it (`rasterize`), and the level's lightmap tile baked from
// both (`bake_tile`); the lightmapped floor under a point (`FloorLight`) and the packed
// colour of a model vertex (`model_vertex_color`) for props. Pure computation on the
// caller's thread; nothing here fails on game data: an unusable page is simply none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/vec.h"
#include "engines/iw/zone/world.h"
#include "scene/ir/lightmap.h"
#include "scene/ir/model.h"

namespace tesk_bake::iw::zone {
struct Image;  // engines/iw/zone/zone.h
}  // namespace tesk_bake::iw::zone

namespace tesk_bake::iw::lighting {

// Red, green, blue and the encoded direction component w.
using Texel = std::array<float, 4>;

// The zone's image asset at an asset index; null when the index names no image (out of
// range, another asset type, or a placeholder for another zone's).
using ImageOf = std::function<const zone::Image*(uint32_t asset)>;

// The image lookup over a zone's assets (the caller includes zone.h); the zone must
// outlive it.
template <typename Z>
ImageOf images_of(const Z& z) {
  return [&z](uint32_t i) -> const zone::Image* {
    return i < z.assets.size() ? std::get_if<zone::Image>(&z.assets[i]) : nullptr;
  };
}

// The Direct3D 9 format codes of the lightmap images.
inline constexpr uint32_t FORMAT_A8R8G8B8 = 21, FORMAT_R5G6B5 = 23, FORMAT_G16R16 = 34, FORMAT_L8 = 50;
inline constexpr uint32_t FORMAT_DXT1 = 0x31545844;  // "DXT1" read as a little-endian u32

// The dominant light direction (dx, dy) in the surface's tangent frame, z = 1 before
// normalisation: IW pages store each component scaled into 0…1, Black Ops pages raw.
std::array<float, 2> direction(bool t5, const Texel& primary, const Texel& secondary);
// The share of the directional light a surface facing straight out of the lightmap takes.
float flat_factor(bool t5, const Texel& primary, const Texel& secondary);

// One decoded game lightmap: `primary` the light that reaches any surface (w: the
// direction's x), `secondary` the directional light's colour (w: its y), both row by
// row over width x height; `shadow_bytes` the sun visibility, 0 shadowed to 255 sunlit,
// over its own extent. (`shadow` is the filtered look-up below.)
struct Pages {
  std::vector<Texel> primary, secondary;
  std::vector<uint8_t> shadow_bytes;
  bool t5 = false;
  size_t width = 0, height = 0, shadow_width = 0, shadow_height = 0;

  // A Call of Duty 4 or Modern Warfare 2 page: the colour image (the record's secondary,
  // A8R8G8B8 of even height, its top half primary, bottom half secondary) and the
  // optional L8 shadow image (the record's primary). None without a usable colour image,
  // one of zero width or height included; an unusable shadow image leaves all 255 at the
  // page's extent.
  static std::optional<Pages> decode_iw(const world::LightmapPair& record, const ImageOf& images);
  // A Black Ops page from the record's images (shadow, colour, intensity): G16R16
  // intensity w x h, R5G6B5 colour w x 2h, optional DXT1 shadow (its green channel). None
  // when the intensity or colour image is missing or does not fit.
  static std::optional<Pages> decode_t5(const bo1::zone::world::LightmapTriple& record, const ImageOf& images);

  // Both texel lists at lightmap coordinate (u, v), bilinear with clamped edges; zeros for
  // a page without texels.
  std::pair<Texel, Texel> sample(float u, float v) const;
  // The sun visibility 0…1 at (u, v), bilinear over the shadow extent; 1 without one.
  float shadow(float u, float v) const;
  // The mean flat-surface light over texels not (nearly) black; 0.3 grey when all are.
  tesk::Vec3 mean() const;
};

// Per-texel frames of one page, row by row: the unit sun direction in each texel's
// tangent frame (T·S, B·S, N·S), whether a triangle or dilation wrote the texel, and
// whether its surface takes the sun.
struct Frames {
  std::vector<tesk::Vec3> sun;
  std::vector<uint8_t> covered, sunlit;
  size_t width = 0, height = 0;
  // Triangles left out once the page's texels had been visited MAX_VISITS_PER_TEXEL
  // times over (a hostile zone; real maps stay far below).
  size_t left_out = 0;
};

inline constexpr uint64_t MAX_VISITS_PER_TEXEL = 64;

// The frames of page `page` at width x height texels: every lightmapped face on that
// page, triangle by triangle, over its lightmap-space box widened by a texel (texels up to
// 0.75 texel outside a triangle count; a zero-area triangle writes its whole box), then
// two dilation passes. `sunlit` holds a byte per face (1 takes the sun); faces past its
// end take the sun. `sun` is the unit direction towards the sun, game axes. A face index
// past its vertex list is a fault of the caller.
Frames rasterize(std::span<const ir::SceneFace> faces, std::span<const uint8_t> sunlit, int32_t page, size_t width,
                 size_t height, tesk::Vec3 sun);

// The level tile of `pages` at the frames' extent: linear colour scaled by
// 2^min(overbright, 8), per-channel direction bytes and the sun byte of every texel.
ir::LightmapTile bake_tile(const Pages& pages, const Frames& frames, tesk::Vec3 sun_color, uint32_t overbright);

// One lightmapped floor triangle: its corners' lightmap coordinates and positions, and its
// face's page.
struct FloorTri {
  std::array<std::array<float, 2>, 3> uv{};
  std::array<tesk::Vec3, 3> pos{};
  uint32_t page = 0;
};

// The lightmapped floor under a point: the world's lightmapped triangles indexed by the
// 128-unit cells (x, y) they touch.
struct FloorLight {
  struct CellHash {
    size_t operator()(const std::pair<int32_t, int32_t>& c) const {
      return std::hash<uint64_t>{}(uint64_t(uint32_t(c.first)) << 32 | uint32_t(c.second));
    }
  };
  // The most cell entries one index keeps: a triangle that would pass it is left out, so a
  // world of many large triangles cannot make the index grow without bound (real worlds
  // stay far below).
  static constexpr size_t MAX_CELL_ENTRIES = size_t{1} << 25;

  std::vector<FloorTri> tris;
  const std::vector<std::optional<Pages>>* pages = nullptr;  // not owned; outlives this
  std::unordered_map<std::pair<int32_t, int32_t>, std::vector<uint32_t>, CellHash> cells;
  float cell_size = 128.0f;
  tesk::Vec3 fallback{0.3f, 0.3f, 0.3f};

  // Indexes the triangles of every lightmapped face whose page decoded; a triangle over
  // more than 4096 cells is left out. `fallback` is the mean of the first decoded page.
  static FloorLight build(const std::vector<std::optional<Pages>>& pages, std::span<const ir::SceneFace> faces);
  // The flat-surface light and sun visibility of the highest floor at most 24 units above
  // `p` (game units, z up); (`fallback`, 1) when there is none. Never fails.
  std::pair<tesk::Vec3, float> at(tesk::Vec3 p) const;
};

// A model vertex lit by `ambient` plus `sun_color` along `sun_dir` (scaled by `scale`),
// times its colour (RGBA8, red in the low byte; alpha ignored), optionally sRGB-encoded:
// RGBA8 with alpha 255.
uint32_t model_vertex_color(tesk::Vec3 ambient, tesk::Vec3 sun_color, tesk::Vec3 normal, tesk::Vec3 sun_dir,
                            uint32_t color, bool srgb, float scale);

}  // namespace tesk_bake::iw::lighting
