// Which idTech3 game a map is baked as, and the lighting chain that follows from it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>
#include <span>
#include <string>
#include <string_view>

#include "engines/q3/readers/bsp.h"
#include "lighting/lighting.h"
#include "readers/entities/entities.h"
#include "scene/ir/lightmap.h"
#include "scene/report/options.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::q3::scene {

struct Chain {
  std::string code;  // "q3", "urt", ...
  uint32_t map_bits = 0;
  uint32_t hardware_bits = 0;
  float gamma = 1.0f;
  float lightmap_gain = 1.0f;
  float post_exposure = 1.0f;
  uint8_t map_kind = 0;
  bool operator==(const Chain&) const = default;
};

// The game option decides; otherwise Urban Terror map names and entities, else Quake
// III Arena.
Chain detect_game(std::string_view map, std::span<const entities::RawEntity> entities,
                  const bake::report::Options& options);

// The two report lines naming the game and the chain.
void note_chain(const Chain& chain, bake::report::Report& report);

// The first worldspawn's "gridsize" when all three parts are above 0, else (64, 64, 128).
tesk::Vec3 grid_size(std::span<const entities::RawEntity> entities);

// The q3map_sun values (red, green, blue, intensity, azimuth, elevation in degrees) as
// a level sun.
tesk::Sun sun_of(const std::array<float, 6>& sun);

// One 128 x 128 gamma-space tile per lightmap page, in page order.
std::vector<ir::LightmapTile> lightmap_tiles(const bsp::Bsp& bsp);

// The post-processing record of the chain: exposure and gamma, the rest neutral.
tesk::PostProcess post_of(const Chain& chain);

}  // namespace tesk_bake::q3::scene
