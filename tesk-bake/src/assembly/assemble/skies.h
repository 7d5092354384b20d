// The "skies" stage: the main sky, the light grid and the two lighting profiles, the
// map's own and its other time of day.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bc/image.h"
#include "codec/skies.h"
#include "lighting/lighting.h"

namespace tesk_bake::cubemap {
struct Cube;
}
namespace tesk_bake::ir {
struct Scene;
struct SkySource;
}  // namespace tesk_bake::ir
namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::assemble {

tesk::BakedSky bake_sky(const std::string& name, const cubemap::Cube& cube, uint32_t samples, float cloud_height);
// The mean tone-mapped colour below the horizon of the four side faces.
std::array<float, 3> sky_fog_color(const cubemap::Cube& cube);
// The profile showing the level at the other time of day: "day" for night maps.
tesk::LightingProfile counterpart_profile(const tesk::LightingProfile& base, const std::optional<std::string>& sky);

struct Skies {
  std::vector<tesk::BakedSky> skies;
  std::vector<tesk::LightingProfile> profiles;  // "map", then its counterpart
  std::optional<tesk::BakedLightGrid> light_grid;
};

// Never fails: every failure is a report note.
Skies skies(ir::Scene& scene, const ir::SkySource& source, bool has_atlas, const bake::report::Options& options,
            bake::report::Report& report);

}  // namespace tesk_bake::assemble
