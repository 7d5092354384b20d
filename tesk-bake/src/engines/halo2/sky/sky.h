// The Halo 2 sky: the scenario's sky tag followed to its render model, each drawn part
// turned into a textured piece by its shader's template, the pieces rendered into a
// cube, and that cube served to assembly as the frontend's sky.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engines/halo2/material/shader.h"
#include "engines/halo2/sky/render.h"
#include "engines/halo2/vfs/vfs.h"
#include "images/cubemap/cubemap.h"
#include "scene/ir/sky_source.h"
#include "scene/report/report.h"

namespace tesk_bake::halo2::sky {

inline constexpr uint64_t MAX_TRIANGLES = 60000;

// What a shader template gives a sky piece: which of the shader's maps (indices into
// its non-utility bitmaps, or its base) fill which layer, with what scale and blending.
struct Recipe {
  enum class Map { None, Base, First, Second };
  Map colour = Map::None, detail = Map::None, alpha = Map::None;
  std::array<float, 2> colour_scale{1, 1}, detail_scale{1, 1};
  tesk::Vec3 tint{1, 1, 1};
  bool additive = false;
};

// The recipe of `shader` with `maps` non-utility bitmaps and a usable base or not.
Recipe recipe(const material::Shader& shader, size_t maps, bool base);

// The pieces of render model `model`, in section and part order, each with the vertices
// its part's triangles use (game axes turned to level axes). Fails when the model
// or its section or material blocks cannot be read, a drawn section's indices or parts
// cannot be read, or no piece is made ("the sky model has no drawn part").
std::vector<Piece> pieces(const vfs::Maps& maps, uint32_t model, bake::report::Report& report);

// The cube of sky tag `sky` at face size `size`; fails with "the sky tag names no render
// model" or the error of its pieces.
cubemap::Cube bake(const vfs::Maps& maps, uint32_t sky, uint32_t size, bake::report::Report& report);

struct Sky final : ir::SkySource {
  std::optional<cubemap::Cube> cube;

  // Never proposes another sky.
  std::optional<std::pair<std::string, float>> pick(bool want_day, std::string_view current) const override;
  // A copy of the cube, halved while its face is larger than `max_face` (0: no
  // limit). Fails with "{name}: no sky was rendered for this map" without one.
  cubemap::Cube load(std::string_view name, uint32_t max_face) const override;
};

}  // namespace tesk_bake::halo2::sky
