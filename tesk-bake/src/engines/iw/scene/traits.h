// The per-game table of the IW scene builders, as data: what the three games' builds
// differ in, and the zone types each game's build works on.
#pragma once

#include "engines/iw/scene/scene.h"

namespace tesk_bake::iw::scene {

inline constexpr Traits COD4{
    .word = "cod4",
    .map_kind = 7,
    .sun_units = tesk::SunUnits::Iw3,
    .family = matread::MaterialFamily::Iw,
    .lenient_common = false,
    .stems_by_prefix = false,
    .skip_common_missing = false,
    .not_read_note = "common_mp.ff not read, its assets stay placeholders: {}",
    .stopped_note = "",
    .default_sun_color = {0.6f, 0.58f, 0.55f},
    .found_sun_scale = 1,
    .t5_lighting = false,
    .grid_scale = 1,
};
inline constexpr Traits MW2{
    .word = "mw2",
    .map_kind = 14,
    .sun_units = tesk::SunUnits::Iw3,
    .family = matread::MaterialFamily::Iw,
    .lenient_common = true,
    .stems_by_prefix = false,
    .skip_common_missing = true,
    .not_read_note = "common_mp.ff not read, its assets stay placeholders: {}",
    .stopped_note = "common_mp.ff read up to asset #{} ({}), which this reader has no loader for",
    .default_sun_color = {0.6f, 0.58f, 0.55f},
    .found_sun_scale = 1,
    .t5_lighting = false,
    .grid_scale = 1,
};
inline constexpr Traits BO1{
    .word = "bo1",
    .map_kind = 16,
    .sun_units = tesk::SunUnits::T5,
    .family = matread::MaterialFamily::T5,
    .lenient_common = true,
    .stems_by_prefix = true,
    .skip_common_missing = false,
    .not_read_note = "{}.ff not read, its assets stay placeholders: {}",
    .stopped_note = "{}.ff walked to asset {}, stopping at the first {}",
    .default_sun_color = {0.6f, 0.58125f, 0.55f},
    .found_sun_scale = 0.0625f,
    .t5_lighting = true,
    .grid_scale = 0.0625f,
};

// The default sun direction: (3, 8, 5) normalised.
inline constexpr tesk::Vec3 DEFAULT_SUN_DIRECTION{0.30304575f, 0.80812198f, 0.5050762f};
// How deep a water volume reaches under its surface, game units.
inline constexpr float WATER_DEPTH = 512;

template <typename Game>
struct GameOf;
template <>
struct GameOf<zone::Iw3> {
  using World = cod4::zone::world::GfxWorld;
  static constexpr const Traits& traits = COD4;
};
template <>
struct GameOf<zone::Iw4> {
  using World = mw2::zone::world::GfxWorld;
  static constexpr const Traits& traits = MW2;
};
template <>
struct GameOf<zone::T5> {
  using World = bo1::zone::world::GfxWorld;
  static constexpr const Traits& traits = BO1;
};

}  // namespace tesk_bake::iw::scene
