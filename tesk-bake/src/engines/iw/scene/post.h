// The last step of an IW build before its light-grid volume: the map's vision settings
// and exponential fog from the scripts and vision files its zone carries, its reflection
// probes as probe requests with cubes from the game's own probe images, and the runtime
// spot and omni lights of its comworld as punctual lights. Nothing here fails: what
// cannot be used is passed over, the probes with notes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engines/iw/post/post.h"
#include "engines/iw/zone/zone.h"
#include "images/cubemap/cubemap.h"
#include "lighting/lighting.h"
#include "scene/ir/rgba.h"
#include "scene/ir/scene.h"

namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::iw::scene {

template <typename Game>
struct State;

// What turns a zone's probe image into a cube: its six faces in stored order (none when
// it is not a readable cube image), whether six faces are one colour, and the cube of
// six game faces at a face size limit (throws `tesk::Error`).
struct ProbeCubes {
  std::function<std::optional<std::vector<bake::atlas::RgbaImage>>(const zone::Image&)> faces;
  std::function<bool(const std::vector<bake::atlas::RgbaImage>&)> uniform;
  std::function<cubemap::Cube(std::vector<bake::atlas::RgbaImage>, uint32_t limit)> cube;
};
// The probe readers the builds use: the zone image's six faces, the uniform test and the
// cube turned from game faces; tests put stand-ins here.
ProbeCubes probe_cubes();

// The seven script paths of a map, in the order they are searched.
std::vector<std::string> script_paths(std::string_view map);

// The fog and vision values of a map's zone: fog and vision set name from the first of
// the seven scripts that has each, fog else from the first ".gsc" raw file in asset
// order, vision values from "vision/{}.vision" for the set name, the map, then
// "default". Raw files count only when valid UTF-8. Adds the notes "vision {}" and
// "fog from {}".
template <typename Game>
post::MapPost map_post(const zone::Zone<Game>& zone, std::string_view map, bake::report::Report& report);

// The level's post-process record of a map's vision values.
tesk::PostProcess post_process(const post::VisionValues& vision);
// The fog fields and the post-process record of the scene; fog mode `ExpStart` with a
// fog, `None` without.
void set_post(const post::MapPost& found, ir::Scene& scene);

// One probe request per usable world probe, each with a cube of `probe_size` and a
// radius of half the distance to the nearest other kept probe, within 256 to 1024
// (1024 alone). A first probe of one colour is dropped silently; probes without a
// usable cube image are counted (and noted when their image cannot be read).
template <typename Asset>
std::vector<ir::SceneProbe> probe_requests(const std::vector<world::Probe>& probes, const std::vector<Asset>& assets,
                                           uint32_t probe_size, const ProbeCubes& cubes,
                                           bake::report::Report& report);

// The primary lights of the first comworld among `assets` with a colour and a radius,
// as spot (type 2) or point lights with the game's falloff; the note
// "{} runtime spot/omni lights" when there is one.
template <typename Asset>
std::vector<tesk::PunctualLight> punctual_lights(const std::vector<Asset>& assets, bake::report::Report& report);

// The whole step over a build: post settings and fog, then probes, then lights.
template <typename Game>
void post_stage(const State<Game>& s, const bake::report::Options& options, bake::report::Report& report,
                ir::Scene& scene, const ProbeCubes& cubes = probe_cubes());

}  // namespace tesk_bake::iw::scene
