// The scene builders of Call of Duty 4, Modern Warfare 2 and Black Ops: one map of a
// mounted install, read from its common and map zones, turned stage by stage into the
// intermediate scene that assembly consumes. The three games share one build routine;
// what differs (common zone stems, note texts, game words and codes, sun defaults and
// scales) is the per-game `Traits` record. The stages run on the caller's thread in a
// fixed order, each announced through the progress callback: "read" 0.0, "world" 0.05,
// "lightmaps" 0.2, "models" 0.3, "collision" 0.5, "entities" 0.7, "textures" 0.75.
//
// A build fails only when the map's fastfile or zone cannot be read, when the zone holds
// no world, or when the closing material step fails; everything else becomes a note,
// a counted line or a skipped-face reason of the report.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "core/vec.h"
#include "engines/iw/lighting/lighting.h"
#include "engines/iw/matread/materials.h"
#include "engines/iw/vfs/image_files.h"
#include "engines/iw/vfs/vfs.h"
#include "engines/iw/zone/lightgrid.h"
#include "engines/iw/zone/zone.h"
#include "lighting/lighting.h"
#include "readers/entities/entities.h"
#include "scene/ir/capture.h"
#include "scene/ir/model.h"
#include "scene/ir/scene.h"

namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::iw::scene {

// What one game's build differs in; the three records are data in traits.h.
struct Traits {
  std::string_view word;         // the summary note's game word: "cod4", "mw2", "bo1"
  uint8_t map_kind = 0;          // the scene's game code: 7, 14, 16
  tesk::SunUnits sun_units = tesk::SunUnits::Iw3;
  matread::MaterialFamily family = matread::MaterialFamily::Iw;
  bool lenient_common = false;   // the common zone is walked leniently
  bool stems_by_prefix = false;  // the common stem follows the map name's prefix
  bool skip_common_missing = false;  // unresolved models leave out the common zone's
  std::string_view not_read_note;     // "{}" the stem (when it has two) and the error
  std::string_view stopped_note;      // empty: strict common reads never stop
  tesk::Vec3 default_sun_color;
  float found_sun_scale = 1;  // applied to a found sun's colour, both calls
  bool t5_lighting = false;   // Black Ops pages, grid colours and model lighting
  float grid_scale = 1;       // the grid colour scale; only with `t5_lighting`
};

// A sun: unit direction and colour (not limited to 1), game axes.
struct Sun {
  tesk::Vec3 direction;
  tesk::Vec3 color;
  bool operator==(const Sun&) const = default;
};

// The lighting context every model placement of a build receives.
struct ModelLighting {
  uint32_t t5 = 0;         // 1: Black Ops grid colours, sRGB-encoded vertex colours
  float grid_scale = 1;    // the scale of Black Ops grid colours
  const lighting::FloorLight* floor = nullptr;
  const lightgrid::LightGrid* grid = nullptr;  // the world's light grid
  tesk::Vec3 sun_direction;
  tesk::Vec3 sun_color;
};

// The baked light-grid volume of a world grid: the grid, the world's sun light index,
// the Black Ops flag and scale; none when the grid gives no volume (with its notes in
// the report). Tests put a stand-in here.
using GridCube = std::function<std::optional<ir::GridCubeVolume>(const lightgrid::LightGrid&, uint32_t sun, bool t5,
                                                                 float scale, bake::report::Report& report)>;
// The grid volume the builders use: `lightgrid::grid_cube`.
std::optional<ir::GridCubeVolume> grid_volume(const lightgrid::LightGrid& grid, uint32_t sun, bool t5, float scale,
                                              bake::report::Report& report);

// Where a build reads from: the install's images and its fastfiles (the inflated zone
// bytes of a stem, or an error).
struct Source {
  const ImageFiles* images = nullptr;
  std::function<std::vector<uint8_t>(std::string_view stem)> fastfile;
};
Source source_of(const vfs::Install& install);

// The common zone's fastfile stem for a map: Black Ops by the name's prefix ("mp_" →
// "common_mp", "zombie" → "common_zombie", else "common"), byte for byte; the other
// games always "common_mp".
std::string_view common_stem(const Traits& traits, std::string_view map);

// The build of game `Game` (`zone::Iw3`, `Iw4`, `T5`) from `source`. `grid` makes the
// light-grid volume of the closing. Throws `tesk::Error` (see the file comment).
template <typename Game>
ir::Scene build(const Source& source, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress, const GridCube& grid = grid_volume);
// The same over a map zone already read (the common zone's assets in it, when wanted):
// the build from its world on. The zone's bytes, and any it was read over, must outlive
// the call; the map name comes from `options.map`.
template <typename Game>
ir::Scene build_zone(zone::Zone<Game> zone, const ImageFiles& images, const bake::report::Options& options,
                     bake::report::Report& report, const tesk::Progress& progress,
                     const GridCube& grid = grid_volume);

// Swaps the last two indices of every whole triangle whose counter-clockwise normal
// agrees with the sum of its vertex normals; a zero or NaN product leaves it. Indices
// must be below the vertex count.
void flip_to_shading(std::span<uint32_t> indices, std::span<const ir::SceneVertex> vertices);

// The sun of a map's worldspawn keys ("sundirection" required), or none.
std::optional<Sun> worldspawn_sun(std::string_view entity_text);
// The game suns: the game's own light data first, then the worldspawn.
std::optional<Sun> game_sun_iw3(const cod4::zone::world::GfxWorld& world, std::string_view entity_text);
std::optional<Sun> game_sun_iw4(const std::vector<mw2::zone::Asset>& assets, uint32_t sun_light,
                                std::string_view entity_text);
std::optional<Sun> game_sun_t5(const bo1::zone::world::GfxWorld& world, std::string_view entity_text);

// A sun turned into the scene sun (level axes (x, z, −y), colour ≤ 1, intensity the
// brightest channel, at least 0.001), its colour first scaled by `scale`; none for no
// sun or a direction that does not normalise.
std::optional<tesk::Sun> scene_sun(const std::optional<Sun>& sun, float scale);

}  // namespace tesk_bake::iw::scene

namespace tesk_bake::cod4::scene {
using iw::scene::flip_to_shading;
ir::Scene build(const vfs::Cod4Vfs& install, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress);
inline std::optional<iw::scene::Sun> game_sun(const zone::world::GfxWorld& world, std::string_view entity_text) {
  return iw::scene::game_sun_iw3(world, entity_text);
}
}  // namespace tesk_bake::cod4::scene

namespace tesk_bake::mw2::scene {
using iw::scene::flip_to_shading;
ir::Scene build(const vfs::Mw2Vfs& install, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress);
inline std::optional<iw::scene::Sun> game_sun(const std::vector<zone::Asset>& assets, uint32_t sun_light,
                                              std::string_view entity_text) {
  return iw::scene::game_sun_iw4(assets, sun_light, entity_text);
}
}  // namespace tesk_bake::mw2::scene

namespace tesk_bake::bo1::scene {
using iw::scene::flip_to_shading;
ir::Scene build(const vfs::Bo1Vfs& install, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress);
inline std::optional<iw::scene::Sun> game_sun(const zone::world::GfxWorld& world, std::string_view entity_text) {
  return iw::scene::game_sun_t5(world, entity_text);
}
}  // namespace tesk_bake::bo1::scene
