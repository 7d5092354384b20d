// The baked indirect light of a Source 2 map: the world's lightmap planes (irradiance or
// its band-0 term, a directional plane or three band-1 planes, and the direct-light
// shadows) turned into one lightmap tile of linear texels, band-1 directions and sun
// visibility, in the game's own units.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engines/source2/scene/entities/entities.h"
#include "engines/source2/scene/world/world.h"
#include "scene/ir/lightmap.h"

namespace tesk_bake::source2::lighting {

using Rgb8 = std::array<uint8_t, 3>;

struct Lightmap {
  ir::LightmapTile tile;  // the colour plane's size; band 1 and sun only when read
  float mean = 0;         // mean luminance of the decoded colour plane
  bool band1 = false;
};

// The world's lightmap as one tile, its planes read through `read` and decoded at
// `max_side` (0: full size). Fails "lightmap game version {} is newer than this build
// reads", "the world has no irradiance lightmap", "{} is missing" and with the colour
// plane's name over its decode error. A missing or unreadable band-1, directional or
// shadow plane never fails: the tile is flat (a harmonic map warns) or has no sun.
Lightmap lightmap(const entities::ResourceReader& read, const world::World& world, uint32_t max_side);
Lightmap lightmap(const vfs::Source2Vfs& vfs, const world::World& world, uint32_t max_side);

// The RGB bytes of the texture `name` decoded at `max_side`, resampled by nearest texel
// to width x height; a source texel past the decoded data gives `fill`. Fails "{} is
// missing", with the name over a decode error, and "a {}x{} plane is past the {} texel
// limit".
std::vector<Rgb8> plane_at(const entities::ResourceReader& read, std::string_view name, uint32_t max_side,
                           uint32_t width, uint32_t height, Rgb8 fill);

}  // namespace tesk_bake::source2::lighting
