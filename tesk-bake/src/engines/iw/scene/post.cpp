// The closing's post settings and fog, reflection probes and punctual lights.
#include "engines/iw/scene/post.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.h"
#include "core/text.h"
#include "engines/iw/probe/probe.h"
#include "engines/iw/scene/stages.h"
#include "engines/iw/sky/sky.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::iw::scene {
// Helpers in a named namespace: the build's sources share unity batches, where other
// stages' anonymous helpers of the same names would clash.
namespace post_parts {

using tesk::Vec3;

// Game axes (x, y, z up) to level axes (x, z, −y).
Vec3 level(const std::array<float, 3>& p) { return {p[0], p[2], -p[1]}; }

// The text of the raw file filed under `name`, when it is one and valid UTF-8.
template <typename Game>
std::optional<std::string_view> raw_text(const zone::Zone<Game>& z, std::string_view name) {
  // The returned view is not a copy, so it must not outlive the text it points to. A missing name,
  // an asset of another type and invalid UTF-8 all give none, and callers simply try the next
  // name.
  const std::optional<uint32_t> at = z.find(Game::AssetType::RawFile, name);
  if (!at || *at >= z.assets.size()) return std::nullopt;
  const auto* raw = std::get_if<zone::RawFile>(&z.assets[*at]);
  if (!raw) return std::nullopt;
  const std::string_view text = raw->text();
  if (!tesk::text::valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace post_parts

ProbeCubes probe_cubes() {
  return {probe::faces_of, probe::uniform, sky::cube_from_game_faces};
}

std::vector<std::string> script_paths(std::string_view map) {
  // The order is the priority, since `map_post` takes the first script that has a value. For a map
  // "mp_test" the search starts at "maps/createart/mp_test_art.gsc".
  return {fmt::format("maps/createart/{}_art.gsc", map),  fmt::format("maps/mp/createart/{}_art.gsc", map),
          fmt::format("maps/mp/{}.gsc", map),             fmt::format("maps/mp/{}_fx.gsc", map),
          fmt::format("maps/createfx/{}_fx.gsc", map),    fmt::format("maps/mp/createfx/{}_fx.gsc", map),
          fmt::format("maps/mp/{}_amb.gsc", map)};
}

template <typename Game>
post::MapPost map_post(const zone::Zone<Game>& z, std::string_view map, bake::report::Report& report) {
  post::MapPost out;
  // Owns its text, because the candidate list below holds only views and this string must live
  // until that loop ends.
  std::optional<std::string> vision_set;
  for (const std::string& path : script_paths(map)) {
    const std::optional<std::string_view> text = post_parts::raw_text(z, path);
    if (!text) continue;
    // Fog and vision name are searched for independently, so they may come from two different
    // scripts. Once one is found, later scripts cannot replace it.
    if (!out.fog)
      if ((out.fog = post::parse_exp_fog(*text))) out.fog_source = path;
    if (!vision_set) vision_set = post::parse_vision_name(*text);
  }
  // This wider search is for fog alone; a vision name in one of these scripts is not looked for.
  if (!out.fog)
    for (const auto& a : z.assets) {
      const auto* raw = std::get_if<zone::RawFile>(&a);
      if (!raw || !raw->name.ends_with(".gsc")) continue;
      const std::string_view text = raw->text();
      if (!tesk::text::valid_utf8(text)) continue;
      if ((out.fog = post::parse_exp_fog(text))) {
        out.fog_source = raw->name;
        break;
      }
    }

  std::vector<std::string_view> candidates;
  if (vision_set) candidates.push_back(*vision_set);
  candidates.push_back(map);
  candidates.push_back("default");
  // The first file that exists as valid text ends the search, whatever values it holds; values
  // from several files are not merged.
  for (std::string_view c : candidates) {
    std::string path = fmt::format("vision/{}.vision", c);
    if (const std::optional<std::string_view> text = post_parts::raw_text(z, path)) {
      out.vision = post::parse_vision(*text);
      out.vision_file = std::move(path);
      break;
    }
  }
  if (out.vision_file) report.note(fmt::format("vision {}", *out.vision_file));
  if (out.fog_source) report.note(fmt::format("fog from {}", *out.fog_source));
  return out;
}

tesk::PostProcess post_process(const post::VisionValues& v) {
  // The colour values here are optionals, so being present is enough, whatever they hold.
  // `film_enable` plays no part: a saturation given with film off still selects tonemap 6 and
  // gamma 2.0, while the saturation itself stays neutral below.
  const bool strong = v.mid_tint || v.saturation || v.color_temp || v.bleach || v.curve_enable;
  const bool film = v.film_enable;
  const tesk::Vec3 one{1, 1, 1};
  tesk::PostProcess p;
  p.tonemap = strong ? 6 : 4;
  p.exposure = 1.0f;
  p.exposure_min = std::nullopt;
  p.exposure_max = std::nullopt;
  p.exposure_rate = 1.0f;
  p.exposure_compensation = 0.0f;
  // Disabled bloom is expressed by a scale of 0 alone; the threshold, desaturation and radius are
  // copied regardless.
  p.bloom_scale = v.bloom_enable ? v.bloom_intensity : 0.0f;
  p.bloom_threshold = v.bloom_cutoff;
  // The game's bloom desaturation and glow radius travel in these two fields.
  p.bloom_exponent = v.bloom_desaturation;
  // With film off each field takes the value that changes nothing: 1 for factors and tints, 0 for
  // offsets.
  p.film_contrast = film ? v.contrast : 1.0f;
  p.film_brightness = film ? v.brightness : 0.0f;
  p.film_desaturation = film ? v.desaturation : 0.0f;
  p.light_tint = film ? v.light_tint : one;
  p.dark_tint = film ? v.dark_tint : one;
  p.gamma = strong ? 2.0f : 2.2f;
  p.lut = std::nullopt;
  p.film_slope = p.film_toe = p.film_shoulder = 0.0f;
  p.film_black_clip = v.bloom_radius;
  // This field carries the invert switch as 1 or 0, so it is not a clip level.
  p.film_white_clip = film && v.film_invert ? 1.0f : 0.0f;
  p.vignette = 0.0f;
  // The optional is read only after both tests pass. The per-channel fields below follow the same
  // pattern, with a neutral value when film is off or the value is absent.
  p.mid_tint = film && v.mid_tint ? *v.mid_tint : one;
  p.mid_start = film ? v.mid_start : 0.0f;
  p.mid_end = film ? v.mid_end : 1.0f;
  p.dark_feather = film ? v.dark_feather : 0.0f;
  p.light_feather = film ? v.light_feather : 0.0f;
  // Per-channel contrast, separate from the single `film_contrast` above.
  p.contrast = film && v.contrast_rgb ? *v.contrast_rgb : one;
  p.saturation = film && v.saturation ? *v.saturation : one;
  p.color_temp = film && v.color_temp ? *v.color_temp : one;
  // Neutral is 0 here, unlike the tints and factors around it.
  p.bleach = film && v.bleach ? *v.bleach : tesk::Vec3{0, 0, 0};
  // The curve depends on its own switch and not on film.
  const bool curve = v.curve_enable;
  p.curve_shoulder = curve ? v.curve_shoulder : 0.0f;
  p.curve_linear = curve ? v.curve_linear : 0.0f;
  p.curve_linear_angle = curve ? v.curve_linear_angle : 0.0f;
  p.curve_toe = curve ? v.curve_toe : 0.0f;
  p.curve_toe_numerator = curve ? v.curve_toe_numerator : 0.0f;
  p.curve_toe_denominator = curve ? v.curve_toe_denominator : 0.0f;
  return p;
}

void set_post(const post::MapPost& found, ir::Scene& scene) {
  if (const auto& f = found.fog) {
    scene.fog_start = f->start;
    // Holds the distance at which the fog reaches half strength, not the distance where it ends.
    scene.fog_end = f->halfway;
    scene.fog_max = f->max_opacity;
    // The constant is ln 2, so the density makes exp(-density * halfway) one half: a halfway of
    // 1000 gives about 0.000693. The lower bound of 0.001 keeps a zero or negative distance from
    // dividing by zero or turning the density negative.
    scene.fog = std::pair{f->color, 0.6931472f / std::max(f->halfway, 0.001f)};
    scene.fog_mode = tesk::FogMode::ExpStart;
  } else {
    // Clears every fog field, so that a scene filled before does not keep stale values.
    scene.fog_start = scene.fog_end = scene.fog_max = std::nullopt;
    scene.fog = std::nullopt;
    scene.fog_mode = tesk::FogMode::None;
  }
  scene.post = found.vision ? std::optional<tesk::PostProcess>(post_process(*found.vision)) : std::nullopt;
}

template <typename Asset>
std::vector<ir::SceneProbe> probe_requests(const std::vector<world::Probe>& probes, const std::vector<Asset>& assets,
                                           uint32_t probe_size, const ProbeCubes& cubes,
                                           bake::report::Report& report) {
  // Probes are gathered first and given radii afterwards, because a radius needs the positions of
  // all the probes that were kept.
  struct Kept {
    std::array<float, 3> at;
    cubemap::Cube cube;
  };
  std::vector<Kept> kept;
  size_t failed = 0;
  // `i` counts the world's probes, not the kept ones, so the blank test below applies to the first
  // entry alone; a later probe of one colour is kept. A dropped blank does not count as a failure.
  for (size_t i = 0; i < probes.size(); ++i) {
    const world::Probe& p = probes[i];
    // No index, an index past the end and an asset that is not an image all end up null and are
    // only counted.
    const zone::Image* image =
        p.image && *p.image < assets.size() ? std::get_if<zone::Image>(&assets[*p.image]) : nullptr;
    if (!image) {
      ++failed;
      continue;
    }
    std::optional<std::vector<bake::atlas::RgbaImage>> faces = cubes.faces(*image);
    if (!faces) {
      report.note(fmt::format("reflection probe {} ({}): not a cube image", i, image->name));
      ++failed;
      continue;
    }
    // The first probe of a map is often a blank default cube.
    if (i == 0 && cubes.uniform(*faces)) continue;
    // An image that cannot be made into a cube costs one probe and not the build. The cube is made
    // before the entry is added, so a throw leaves nothing half-built in `kept`.
    try {
      kept.push_back({p.origin, cubes.cube(std::move(*faces), probe_size)});
    } catch (const tesk::Error& e) {
      report.note(fmt::format("reflection probe {}: {}", i, e.message()));
      ++failed;
    }
  }
  if (failed != 0) report.note(fmt::format("{} reflection probes could not be read", failed));

  std::vector<ir::SceneProbe> out;
  out.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    float nearest = std::numeric_limits<float>::infinity();
    for (size_t j = 0; j < kept.size(); ++j) {
      if (j == i) continue;
      const float dx = kept[j].at[0] - kept[i].at[0], dy = kept[j].at[1] - kept[i].at[1],
                  dz = kept[j].at[2] - kept[i].at[2];
      nearest = std::min(nearest, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    // Half the gap to the nearest neighbour, within limits: 800 units away gives 400, 300 gives
    // 150 raised to 256, and 5000 is cut to 1024. Two probes at the same point get 256.
    const float r = kept.size() == 1 ? 1024.0f : std::clamp(nearest * 0.5f, 256.0f, 1024.0f);
    // The distances above use game axes, which is fine because the change of axes preserves
    // length.
    const tesk::Vec3 pos = post_parts::level(kept[i].at);
    // Only the faces are moved out; the position stays in `kept`, where later passes still measure
    // against it.
    out.push_back(ir::sphere_probe(std::move(kept[i].cube.faces), kept[i].cube.size, pos, r));
  }
  return out;
}

// A comworld light is read as: byte0 its type, vec0 its colour, vec1 its direction,
// vec2 its origin, value0 its radius, value1 and value2 the outer and inner cone cosines.
template <typename Asset>
std::vector<tesk::PunctualLight> punctual_lights(const std::vector<Asset>& assets, bake::report::Report& report) {
  const zone::ComWorld* com = nullptr;
  // Each pass overwrites `com`, so it ends null when no asset matches.
  for (const Asset& a : assets)
    if ((com = std::get_if<zone::ComWorld>(&a))) break;
  std::vector<tesk::PunctualLight> out;
  if (!com) return out;
  for (const zone::ComLight& l : com->lights) {
    // The largest channel becomes the intensity and the colour is divided by it: (2, 1, 0.5) turns
    // into intensity 2 and colour (1, 0.5, 0.25).
    const float m = std::max({l.vec0[0], l.vec0[1], l.vec0[2], 0.0f});
    const float radius = l.value0;
    // Written as negated comparisons so that a NaN radius is refused too. This also keeps the
    // division by `m` below from meeting zero.
    if (!(m > 0) || !(radius > 0)) continue;
    tesk::PunctualLight p;
    if (l.byte0 == 2) {
      tesk::Vec3 d = post_parts::level(l.vec1);
      const float inv = 1.0f / tesk::length(d);
      // A direction of zero length makes `inv` infinite; the light then keeps a zero direction
      // instead of NaN components.
      d = std::isfinite(inv) && inv > 0 ? d * inv : tesk::Vec3{};
      // The inner cosine is passed before the outer one, the reverse of their order in the record.
      // Types other than 2 become point lights.
      p.shape.value = tesk::LightShape::Spot{d, l.value2, l.value1};
    } else {
      p.shape.value = tesk::LightShape::Point{};
    }
    p.falloff.value = tesk::Falloff::Iw3{radius};
    p.pos = post_parts::level(l.vec2);
    p.color = tesk::Vec3{l.vec0[0] / m, l.vec0[1] / m, l.vec0[2] / m};
    p.intensity = m;
    p.radius = radius;
    out.push_back(p);
  }
  if (!out.empty()) report.note(fmt::format("{} runtime spot/omni lights", out.size()));
  return out;
}

// Reads the state and writes only to the scene and report, replacing the scene's fog, post record,
// probes and lights. The zone and world must be set.
template <typename Game>
void post_stage(const State<Game>& s, const bake::report::Options& options, bake::report::Report& report,
                ir::Scene& scene, const ProbeCubes& cubes) {
  set_post(map_post(*s.zone, options.map, report), scene);
  scene.probes = probe_requests(s.world->probes, s.zone->assets, options.probe_size, cubes, report);
  scene.punctual_lights = punctual_lights(s.zone->assets, report);
}

// Instantiates for one game the templates whose bodies live only in this source. The asset list
// type differs by game, which is why the probe and light functions are listed as well.
#define TESK_IW_POST(G)                                                                                             \
  template post::MapPost map_post(const zone::Zone<zone::G>&, std::string_view, bake::report::Report&);            \
  template std::vector<ir::SceneProbe> probe_requests(const std::vector<world::Probe>&,                             \
                                                      const std::vector<zone::Zone<zone::G>::Asset>&, uint32_t,    \
                                                      const ProbeCubes&, bake::report::Report&);                   \
  template std::vector<tesk::PunctualLight> punctual_lights(const std::vector<zone::Zone<zone::G>::Asset>&,        \
                                                            bake::report::Report&);                                \
  template void post_stage(const State<zone::G>&, const bake::report::Options&, bake::report::Report&, ir::Scene&, \
                           const ProbeCubes&);
// A further game needs its own line here, or its calls to these functions will not link.
TESK_IW_POST(Iw3)
TESK_IW_POST(Iw4)
TESK_IW_POST(T5)
#undef TESK_IW_POST

}  // namespace tesk_bake::iw::scene
