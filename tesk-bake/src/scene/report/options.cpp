/*
 * Renders the bake options as one line of text, converts game variants to and from their names,
 * bounds the probe sample count and applies the fast preset. The text is built in the order the
 * header declares the members, with the minimap and still settings supplied by their own
 * debug_text functions. Numbers, quoted strings and optionals pass through small helpers, so a
 * value kind looks the same wherever it occurs. The check and the preset work on a plain record
 * and keep no state between calls.
 */
#include "scene/report/options.h"

#include <fmt/core.h>

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::bake::report {
namespace {

// Both tables are indexed by Game::Id, so their order must follow the enum: index 3 is Csgo,
// giving "csgo" here and "Csgo" below. A new variant needs an entry at the same position in both.
constexpr std::array<std::string_view, 6> SHORT{"q3", "urt", "css", "csgo", "tf2", "hl2"};
constexpr std::array<std::string_view, 6> NAMES{"Q3", "Urt", "Css", "Csgo", "Tf2", "Hl2"};


template <typename T, typename F>
std::string opt(const std::optional<T>& v, F&& f) {
  // f runs only when a value is present, so callers can pass a formatter that takes the bare
  // value: an overbright of 2 gives "Some(2)".
  return v ? "Some(" + f(*v) + ")" : "None";
}

std::string vec3(const tesk::Vec3& v) {
  return fmt::format("[{}, {}, {}]", tesk::text::float_text(v.x), tesk::text::float_text(v.y),
                     tesk::text::float_text(v.z));
}

const char* boolean(bool b) { return b ? "true" : "false"; }

}  // namespace

std::optional<Game> Game::parse(std::string_view text) {
  // The match is exact and case sensitive, so "CSS" finds nothing. The index found becomes the Id
  // directly.
  for (size_t i = 0; i < SHORT.size(); ++i)
    if (text == SHORT[i]) return Game{static_cast<Id>(i)};
  return std::nullopt;
}

std::string_view Game::short_name() const { return SHORT[id]; }
std::string_view Game::name() const { return NAMES[id]; }

std::string Options::text() const {
  auto u = [](auto v) { return std::to_string(v); };
  auto quoted = [](const std::string& s) { return tesk::text::quoted(s); };
  std::string s = "Options { ";
  bool first = true;
  // Writes the separator before a field rather than after it, so the last one leaves no trailing
  // comma. The sidecar keeps this text with its content hash, so renaming, reordering or
  // reformatting a field changes the text for unchanged settings.
  auto field = [&](std::string_view name, const std::string& value) {
    if (!first) s += ", ";
    first = false;
    s += name;
    s += ": ";
    s += value;
  };
  field("map", quoted(map));
  field("minimap", minimap::debug_text(minimap));
  field("shots", shots::debug_text(shots));
  field("overbright", opt(overbright, u));
  field("game", opt(game, [](Game g) { return std::string(g.name()); }));
  field("textures_max", u(textures_max));
  field("sky_max", u(sky_max));
  field("sky_out", opt(sky_out, quoted));
  field("source_exposure", tesk::text::float_text(source_exposure));
  field("prop_lod", opt(prop_lod, u));
  field("prop_budget", u(prop_budget));
  field("lightmap_max", u(lightmap_max));
  field("valorant_scale", tesk::text::float_text(valorant_scale));
  field("no_valorant_greybox", boolean(no_valorant_greybox));
  field("ow2_scale", tesk::text::float_text(ow2_scale));
  field("ow2_light_scale", tesk::text::float_text(ow2_light_scale));
  field("halo2_scale", tesk::text::float_text(halo2_scale));
  field("swbf2_scale", tesk::text::float_text(swbf2_scale));
  field("swbf2_mode", quoted(swbf2_mode));
  field("reflex_props", boolean(reflex_props));
  field("reflex_prop_tris", u(reflex_prop_tris));
  field("ground_cover", boolean(ground_cover));
  field("no_post", boolean(no_post));
  field("region", opt(region, [](const std::array<double, 3>& r) {
          return fmt::format("[{}, {}, {}]", tesk::text::float_text(r[0]), tesk::text::float_text(r[1]),
                             tesk::text::float_text(r[2]));
        }));
  field("lightmap_atlas", u(lightmap_atlas));
  field("probe_size", u(probe_size));
  field("probe_samples", u(probe_samples));
  field("textures_legacy", boolean(textures_legacy));
  field("normal_max", u(normal_max));
  field("orm_max", u(orm_max));
  field("emissive_max", u(emissive_max));
  field("probe", opt(probe, vec3));
  field("player_half", vec3(player_half));
  field("player_eye", tesk::text::float_text(player_eye));
  field("skin", tesk::text::float_text(skin));
  field("gravity", tesk::text::float_text(gravity));
  field("collision_merge_angle", opt(collision_merge_angle, [](float v) { return tesk::text::float_text(v); }));
  field("collision_spread", opt(collision_spread, [](float v) { return tesk::text::float_text(v); }));
  field("no_common", boolean(no_common));
  return s + " }";
}

// The limit itself passes: 4096 samples are accepted and 4097 are refused.
void check(const Options& o) {
  if (o.probe_samples > MAX_PROBE_SAMPLES)
    tesk::fail("probe_samples {} is more than {}", o.probe_samples, MAX_PROBE_SAMPLES);
}

// Values are assigned outright, not capped, so a textures_max of 128 becomes 256. Settings that
// should win over the preset must therefore be applied after it. Of the still settings only the
// preset list is emptied; pose, output folder and timeout stay.
void make_fast(Options& o) {
  o.shots.presets.clear();
  o.no_post = true;
  o.textures_max = 256;
  o.sky_max = 256;
  o.normal_max = 256;
  o.orm_max = 256;
  o.emissive_max = 256;
  o.lightmap_max = 512;
  o.lightmap_atlas = 2048;
  o.probe_size = 32;
  o.probe_samples = 8;
  o.minimap.resolution = 0;  // the raster factor stays: only the size turns the minimap off
}

}  // namespace tesk_bake::bake::report
