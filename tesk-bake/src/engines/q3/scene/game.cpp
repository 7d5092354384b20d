/*
 * Settles which game a map belongs to and derives the lighting numbers from that choice.
 * detect_game fills a Chain, which note_chain reports and post_of turns into exposure and gamma.
 * The remaining functions convert map data independently of the chain: grid spacing, sun and
 * lightmap pages.
 */
#include "engines/q3/scene/game.h"

#include <cmath>
#include <fmt/core.h>

#include "core/text.h"
#include "scene/report/report.h"

namespace tesk_bake::q3::scene {
namespace {

using bake::report::Game;

// Case-sensitive prefix test, so the map name must arrive in lower case to match.
bool urt_name(std::string_view map) {
  for (std::string_view p : {"ut_", "ut4_", "ut42_", "ut43_"})
    if (map.starts_with(p)) return true;
  return false;
}

bool urt_entity(std::span<const entities::RawEntity> entities) {
  for (const auto& e : entities) {
    const auto cls = e.get("classname");
    if (cls && (*cls == "info_ut_spawn" || cls->starts_with("ut_"))) return true;
  }
  return false;
}

uint8_t kind_of(Game::Id id) {
  switch (id) {
    case Game::Q3: return 1;
    case Game::Urt: return 2;
    case Game::Css: return 8;
    case Game::Csgo: return 9;
    case Game::Tf2: return 10;
    case Game::Hl2: return 11;
  }
  // Reached only for a value outside the listed ids; it falls back to the Quake III kind.
  return 1;
}

// 2^e as a float; exponents past the float range saturate to infinity rather than
// overflowing an integer shift.
float pow2(uint32_t e) { return std::ldexp(1.0f, static_cast<int>(std::min<uint32_t>(e, 1024))); }

}  // namespace

Chain detect_game(std::string_view map, std::span<const entities::RawEntity> entities,
                  const bake::report::Options& options) {
  Game game{Game::Q3};
  // An explicit option skips both guesses, even when the map name or entities point elsewhere.
  if (options.game)
    game = *options.game;
  else if (urt_name(map) || urt_entity(entities))
    game = Game{Game::Urt};
  Chain c;
  c.code = std::string(game.short_name());
  // The later values build on this one, so it has to be set first. Urban Terror gets 0 hardware
  // bits and gamma 1.2; other games get 1 bit and gamma 1.
  c.hardware_bits = game.id == Game::Urt ? 0 : 1;
  c.gamma = c.hardware_bits == 0 ? 1.2f : 1.0f;
  c.map_bits = options.overbright.value_or(2 * c.hardware_bits);
  // The comparison keeps the unsigned subtraction from wrapping when the map has fewer bits than
  // the hardware. By default Quake III has map bits 2 and hardware bits 1, giving gain 2^1 = 2 and
  // post exposure 2. With overbright 0 the gain stays 1.
  c.lightmap_gain = pow2(c.map_bits > c.hardware_bits ? c.map_bits - c.hardware_bits : 0);
  c.post_exposure = pow2(c.hardware_bits);
  c.map_kind = kind_of(game.id);
  return c;
}

void note_chain(const Chain& c, bake::report::Report& report) {
  report.note(fmt::format("game: {}, overbright: {}", c.code, c.map_bits));
  report.note(fmt::format(
      "idTech3 chain: map bits {} hardware bits {} gamma {}: 8-bit gamma lightmap and grid, lightmap gain {}, "
      "post exposure {}",
      c.map_bits, c.hardware_bits, tesk::text::f32(c.gamma), tesk::text::f32(c.lightmap_gain),
      tesk::text::f32(c.post_exposure)));
}

tesk::Vec3 grid_size(std::span<const entities::RawEntity> entities) {
  for (const auto& e : entities) {
    const auto cls = e.get("classname");
    if (!cls || *cls != "worldspawn") continue;
    const auto g = e.vec3("gridsize");
    if (g && g->x > 0 && g->y > 0 && g->z > 0) return *g;
    // Only the first worldspawn counts; if its grid size is missing or not positive, the search
    // ends with the default. The result is in map axes, with z up.
    break;
  }
  return {64, 64, 128};
}

tesk::Sun sun_of(const std::array<float, 6>& sun) {
  constexpr float DEG = 0.017453292f;
  const float a = sun[4] * DEG, e = sun[5] * DEG;
  // Level axes have y up and z equal to minus the map's y. Azimuth 90 with elevation 0 points
  // along map +y and so gives about (0, 0, -1).
  tesk::Vec3 d{std::cos(e) * std::cos(a), std::sin(e), -std::cos(e) * std::sin(a)};
  const float r = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Non-finite angles end up as a zero direction instead of spreading NaN into the level.
  d = std::isfinite(r) && r > 0 ? tesk::Vec3{d.x * r, d.y * r, d.z * r} : tesk::Vec3{};
  return {d, {sun[0], sun[1], sun[2]}, sun[3]};
}

std::vector<ir::LightmapTile> lightmap_tiles(const bsp::Bsp& bsp) {
  std::vector<ir::LightmapTile> out;
  out.reserve(bsp.lightmaps.size());
  for (const auto& page : bsp.lightmaps) out.push_back(ir::LightmapTile::from_rgb8_gamma(128, 128, page));
  return out;
}

tesk::PostProcess post_of(const Chain& chain) {
  tesk::PostProcess p;
  p.exposure = chain.post_exposure;
  p.gamma = chain.gamma;
  return p;
}

}  // namespace tesk_bake::q3::scene
