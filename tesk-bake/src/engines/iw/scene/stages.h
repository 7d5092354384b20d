// The state one IW build keeps across its stages, and the stages that work on it. Only
// the build's own sources include this.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/cameras.h"
#include "codec/sites.h"
#include "engines/iw/lighting/lighting.h"
#include "engines/iw/matread/materials.h"
#include "engines/iw/matread/textures.h"
#include "engines/iw/scene/props.h"
#include "engines/iw/scene/scene.h"
#include "engines/iw/scene/traits.h"
#include "engines/iw/zone/zone.h"
#include "readers/entities/entities.h"
#include "scene/ir/model.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::iw::scene {

template <typename Game>
struct State {
  using Zone = zone::Zone<Game>;
  using World = typename GameOf<Game>::World;
  static constexpr const Traits& traits = GameOf<Game>::traits;

  // Both zones' bytes: every record of the zone views them.
  std::vector<uint8_t> common_bytes, map_bytes;
  std::optional<Zone> zone;
  using ClipMap = std::conditional_t<Game::IW4, zone::Iw4ClipMap, zone::ClipMap>;
  const World* world = nullptr;
  const ClipMap* clip_map = nullptr;  // none: the collision stage has nothing to do
  std::vector<tesk::BakedHurtVolume> hurt_volumes;  // of the collision stage, for the scene
  std::string_view entity_text;
  std::vector<q3::entities::RawEntity> entities;
  uint32_t overbright = 0;
  std::optional<matread::Textures> textures;
  matread::Materials materials{traits.family};
  ir::Provenance provenance;
  ir::SceneModel model;
  std::vector<uint8_t> sun_flags;  // per world face: 1 takes the sun
  uint64_t triangles = 0;          // of the world faces
  // Lightmaps.
  std::vector<std::optional<lighting::Pages>> pages;
  std::vector<ir::LightmapTile> tiles;
  lighting::FloorLight floor;
  ModelLighting lit;
  Sun sun;
  // Models and entities.
  Props props;
  std::vector<tesk::BakedBreakable> breakables;
  std::vector<tesk::Spawn> spawns;
  std::vector<tesk::BakedSite> sites;
  std::vector<tesk::BakedCamera> cameras;  // the intermission views
  std::optional<std::string> sky;  // the sky image's name without its "_ft"
  std::optional<tesk::Sun> scene_sun;
};

// The stages after "read"; each announces itself.
template <typename Game>
void world_stage(State<Game>& s, bake::report::Report& report, const tesk::Progress& progress);
template <typename Game>
void lightmaps_stage(State<Game>& s, bake::report::Report& report, const tesk::Progress& progress);

// "models": the world's static models and the clip map's dynamic entities as props,
// under the vertex budget.
template <typename Game>
void models_stage(State<Game>& s, const bake::report::Options& options, bake::report::Report& report,
                  const tesk::Progress& progress);
// "entities": spawns, intermission cameras, objective sites and script models; then the
// counts, site names, a synthetic spawn when there is none, the scene sun and the sky
// name.
template <typename Game>
void entities_stage(State<Game>& s, const bake::report::Options& options, bake::report::Report& report,
                    const tesk::Progress& progress);
// Moves what the models and entities stages made into the scene.
template <typename Game>
void take_gameplay(State<Game>& s, ir::Scene& scene);

// The game's own sun, then the worldspawn's, for the lighting call.
template <typename Game>
std::optional<Sun> game_sun_of(const State<Game>& s);

}  // namespace tesk_bake::iw::scene
