// The bake options record every frontend, the assembly and the bake passes read, and
// the game variant a job may name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/vec.h"
#include "scene/report/minimap_options.h"
#include "scene/report/shots.h"

namespace tesk_bake::bake::report {

// The game variant of a Quake 3 or Source install, when it is not to be guessed.
struct Game {
  enum Id : uint8_t { Q3, Urt, Css, Csgo, Tf2, Hl2 };
  Id id = Q3;

  // The variant whose short name ("q3", "urt", "css", "csgo", "tf2", "hl2") equals the
  // text exactly; none otherwise.
  static std::optional<Game> parse(std::string_view text);
  std::string_view short_name() const;  // "urt"
  std::string_view name() const;        // "Urt", as the options text writes it
  bool operator==(const Game&) const = default;
};

// The full bake options. The member initialisers are the defaults: `Options{}` is the
// default record.
struct Options {
  std::string map;  // set by the worker from the job, never by a patch
  minimap::Options minimap;
  shots::Options shots;
  std::optional<uint32_t> overbright;  // absent lets the frontend choose
  std::optional<Game> game;
  uint32_t textures_max = 1024;
  uint32_t sky_max = 1024;
  std::optional<std::string> sky_out;  // also write the sky cube as PNG here
  float source_exposure = 0.5f;
  std::optional<uint64_t> prop_lod;
  uint64_t prop_budget = 0;  // vertices props may add; 0 = every prop
  uint32_t lightmap_max = 2048;
  float valorant_scale = 0.39370078f;  // nearest 1/2.54
  bool no_valorant_greybox = false;
  float ow2_scale = 39.37008f;  // nearest 100/2.54
  float ow2_light_scale = 40.0f;
  float halo2_scale = 97.536f;  // 32 * 3.048
  float swbf2_scale = 32.0f;
  std::string swbf2_mode = "conquest";
  bool reflex_props = true;
  uint64_t reflex_prop_tris = 3000000;
  bool ground_cover = true;
  bool no_post = false;  // no derived lights, sky and sun visibility, acoustics or minimap
  std::optional<std::array<double, 3>> region;  // x, y, radius in the game's units
  uint32_t lightmap_atlas = 4096;
  uint32_t probe_size = 128;
  uint32_t probe_samples = 64;
  bool textures_legacy = false;
  uint32_t normal_max = 1024;
  uint32_t orm_max = 1024;
  uint32_t emissive_max = 512;
  std::optional<tesk::Vec3> probe;  // no preset or patch sets it
  tesk::Vec3 player_half{15, 28, 15};  // level units, y up
  float player_eye = 50;
  float skin = 0.125f;
  float gravity = 800;
  std::optional<float> collision_merge_angle;  // degrees
  std::optional<float> collision_spread;
  bool no_common = false;

  bool operator==(const Options&) const = default;

  // The one-line debug rendering the sidecar keeps with its content hash:
  // "Options { map: \"\", minimap: Options { ... }, ... no_common: false }".
  std::string text() const;
};

// The most samples per texel a probe's or sky's prefiltered cube map takes: each sample
// is a lobe held for the whole filter, so the count bounds its memory.
inline constexpr uint32_t MAX_PROBE_SAMPLES = 4096;

// Refuses options a bake cannot honour within bounds, naming the option:
// "probe_samples {} is more than {}".
void check(const Options& o);

// The options after the preset "fast": no stills, no post passes, no minimap and small
// images; everything else keeps its value.
void make_fast(Options& o);

}  // namespace tesk_bake::bake::report
