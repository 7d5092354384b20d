/*
 * Turns a preset and a patch of optional overrides into bake options, and spells the same choices
 * as a command line a shell can read. In job_options the preset goes first and the patch after it,
 * so an explicit choice wins. command_line starts from the patch itself and not from the finished
 * options, so it names only what was chosen. The source names come from one table indexed by the
 * source's variant index, and MetaPatch applies the same rule of absent means unchanged to a
 * level's metadata.
 */
#include "jobs/job/job.h"

#include <fmt/core.h>

#include "core/error.h"
#include "core/text.h"
#include "level/level.h"
#include "scene/report/shots.h"

namespace tesk_bake::job {
namespace {

// True when a word needs no quotes. An empty word is not plain, as it would vanish from the line
// unless written as ''. Spaces, quotes, `$`, `*`, `~` and non-ASCII bytes all fall outside the
// list and lead to quoting.
bool plain_word(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok && std::string_view("-_./:,=+@%").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A word as a POSIX shell reads it back: unchanged when plain, else in single quotes.
std::string shell_word(std::string_view w) {
  if (plain_word(w)) return std::string(w);
  std::string s = "'";
  for (char c : w) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'')
      s += "'\\''";
    else
      s += c;
  }
  return s + "'";
}

std::string f64_list(std::span<const double> v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += tesk::text::f64(v[i]);
  }
  return s;
}

}  // namespace

// Copied from KIND_NAMES by index, so the wire names have one origin and this list keeps the
// numbering of Source::kind().
const std::array<std::string_view, Source::KINDS> SOURCE_KINDS = [] {
  std::array<std::string_view, Source::KINDS> wire;
  for (size_t i = 0; i < Source::KINDS; ++i) wire[i] = KIND_NAMES[i].wire;
  return wire;
}();

std::string_view Source::wire_name() const { return KIND_NAMES[kind()].wire; }
std::string_view Source::kind_name() const { return KIND_NAMES[kind()].name; }
std::string_view Source::flag() const { return KIND_NAMES[kind()].flag; }
std::string_view Source::engine() const { return KIND_NAMES[kind()].engine; }

std::string_view preset_name(Preset p) { return p == Preset::Fast ? "fast" : "default"; }

// Only Fast changes anything; with another preset the options keep the values they were
// constructed with.
void apply_preset(Preset p, bake::report::Options& o) {
  if (p == Preset::Fast) bake::report::make_fast(o);
}

// An absent entry leaves the option as it was, while a present one overwrites it even with false
// or zero. A failure partway leaves the earlier entries already applied to `o`.
void OptionsPatch::apply(bake::report::Options& o) const {
  // Plain copies first, in this order; the parsed entries after them.
  if (textures_max) o.textures_max = *textures_max;
  if (normal_max) o.normal_max = *normal_max;
  if (orm_max) o.orm_max = *orm_max;
  if (emissive_max) o.emissive_max = *emissive_max;
  if (textures_legacy) o.textures_legacy = *textures_legacy;
  if (sky_max) o.sky_max = *sky_max;
  if (lightmap_max) o.lightmap_max = *lightmap_max;
  if (lightmap_atlas) o.lightmap_atlas = *lightmap_atlas;
  if (probe_size) o.probe_size = *probe_size;
  if (probe_samples) {
    o.probe_samples = *probe_samples;
    // Checked here, with the options as they stand, so entries applied further down are not yet in
    // what it sees.
    bake::report::check(o);
  }
  if (source_exposure) o.source_exposure = *source_exposure;
  if (prop_budget) o.prop_budget = *prop_budget;
  if (halo2_scale) o.halo2_scale = *halo2_scale;
  if (swbf2_scale) o.swbf2_scale = *swbf2_scale;
  if (swbf2_mode) o.swbf2_mode = *swbf2_mode;
  if (reflex_props) o.reflex_props = *reflex_props;
  if (reflex_prop_tris) o.reflex_prop_tris = *reflex_prop_tris;
  if (ground_cover) o.ground_cover = *ground_cover;
  if (no_post) o.no_post = *no_post;
  if (no_common) o.no_common = *no_common;
  if (player_half) o.player_half = {(*player_half)[0], (*player_half)[1], (*player_half)[2]};
  if (player_eye) o.player_eye = *player_eye;
  if (skin) o.skin = *skin;
  if (gravity) o.gravity = *gravity;
  if (game) {
    // An unknown name ends in tesk::fail, which must not return, because `g` is dereferenced right
    // after.
    auto g = bake::report::Game::parse(*game);
    if (!g) tesk::fail("no game called {}", *game);
    o.game = *g;
  }
  if (overbright) o.overbright = *overbright;
  if (prop_lod) o.prop_lod = *prop_lod;
  if (collision_merge_angle) o.collision_merge_angle = *collision_merge_angle;
  if (collision_spread) o.collision_spread = *collision_spread;
  if (sky_out) o.sky_out = *sky_out;
  if (region) o.region = *region;
  if (minimap) o.minimap.resolution = *minimap;
  if (shots) {
    // Joined with commas so that the list goes through the text parser for presets, which keeps
    // one set of rules for their names.
    std::string joined;
    for (size_t i = 0; i < shots->size(); ++i) {
      if (i) joined += ',';
      joined += (*shots)[i];
    }
    o.shots.presets = shots::parse_presets(joined);
  }
  if (shots_pose) {
    std::string text;
    for (size_t i = 0; i < shots_pose->size(); ++i) {
      if (i) text += ',';
      text += tesk::text::f32((*shots_pose)[i]);
    }
    o.shots.pose = shots::parse_pose(text);
  }
}

// Records which entries were set, not their values: ground_cover is true here even when the patch
// turns ground cover off.
Explicit OptionsPatch::explicit_choices() const {
  Explicit e;
  if (textures_max) e.limits.emplace_back("textures");
  if (normal_max) e.limits.emplace_back("normal");
  if (orm_max) e.limits.emplace_back("orm");
  if (emissive_max) e.limits.emplace_back("emissive");
  e.ground_cover = ground_cover.has_value();
  return e;
}

void MetaPatch::apply(tesk::BakedLevel& level) const {
  if (name) level.name = *name;
  if (title) level.meta.title = *title;
  if (author) level.meta.author = *author;
  if (description) level.meta.description = *description;
  if (version) level.meta.version = *version;
  // Replaces the whole list, so a present but empty one clears the level's tags.
  if (tags) level.meta.tags.assign(tags->begin(), tags->end());
}

// The order matters: with Fast and a textures_max of 2048 in the patch, the result keeps 2048
// whatever the preset put there.
bake::report::Options job_options(Preset preset, const OptionsPatch& patch, std::string_view map) {
  bake::report::Options o;
  apply_preset(preset, o);
  patch.apply(o);
  o.map = std::string(map);
  return o;
}

std::string command_line(const Source& source, std::string_view map, std::string_view out, Preset preset,
                         const OptionsPatch& p) {
  // Words are collected raw and quoted once at the end; quoting a value earlier would quote it
  // twice.
  std::vector<std::string> w{"tesk", "bake"};
  auto pair = [&](std::string_view flag, std::string value) {
    w.emplace_back(flag);
    w.push_back(std::move(value));
  };
  std::string_view flag = source.flag();
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Source::Valorant>) {
          pair(flag, s.path);
          if (s.usmap) pair("--usmap", *s.usmap);
        } else if constexpr (std::is_same_v<T, Source::Source2>) {
          for (const auto& path : s.paths) pair(flag, path);
          if (s.steam) w.emplace_back("--steam");
        } else if constexpr (requires { s.paths; }) {
          for (const auto& path : s.paths) pair(flag, path);
        } else {
          pair(flag, s.path);
        }
      },
      source.v);
  pair("--map", std::string(map));
  pair("--out", std::string(out));
  if (preset == Preset::Fast) w.emplace_back("--fast");
  if (p.game) pair("--game", *p.game);

  // For whole numbers. Floats go through `f` below, since std::to_string would write 0.5 as
  // 0.500000 and round small values away.
  auto u = [&](std::string_view f, const auto& v) {
    if (v) pair(f, std::to_string(*v));
  };
  u("--overbright", p.overbright);
  u("--textures-max", p.textures_max);
  u("--normal-max", p.normal_max);
  u("--orm-max", p.orm_max);
  u("--emissive-max", p.emissive_max);
  u("--sky-max", p.sky_max);
  u("--lightmap-max", p.lightmap_max);
  u("--lightmap-atlas", p.lightmap_atlas);
  u("--probe-size", p.probe_size);
  u("--probe-samples", p.probe_samples);
  u("--minimap", p.minimap);
  u("--prop-lod", p.prop_lod);
  u("--prop-budget", p.prop_budget);
  u("--reflex-prop-tris", p.reflex_prop_tris);

  auto f = [&](std::string_view fl, const std::optional<float>& v) {
    if (v) pair(fl, tesk::text::f32(*v));
  };
  f("--source-exposure", p.source_exposure);
  f("--halo2-scale", p.halo2_scale);
  f("--swbf2-scale", p.swbf2_scale);
  f("--player-eye", p.player_eye);
  f("--skin", p.skin);
  f("--gravity", p.gravity);
  f("--collision-merge-angle", p.collision_merge_angle);
  f("--collision-spread", p.collision_spread);

  if (p.sky_out) pair("--sky-out", *p.sky_out);
  if (p.swbf2_mode) pair("--swbf2-mode", *p.swbf2_mode);

  // These switches have a word for one direction only, so the opposite choice adds nothing to the
  // line. An absent optional equals neither true nor false. Ground cover has a word for both.
  if (p.textures_legacy == true) w.emplace_back("--textures-legacy");
  if (p.reflex_props == false) w.emplace_back("--no-reflex-props");
  if (p.ground_cover) w.emplace_back(*p.ground_cover ? "--ground-cover" : "--no-ground-cover");
  if (p.no_post == true) w.emplace_back("--no-post");
  if (p.no_common == true) w.emplace_back("--no-common");

  if (p.region) pair("--region", f64_list(*p.region));
  if (p.player_half) {
    // Widened first: the 64-bit text of a 32-bit value (14.1f -> 14.100000381469727).
    std::array<double, 3> wide{(*p.player_half)[0], (*p.player_half)[1], (*p.player_half)[2]};
    pair("--player-half", f64_list(wide));
  }
  if (p.shots) {
    std::string s;
    for (size_t i = 0; i < p.shots->size(); ++i) {
      if (i) s += ',';
      s += (*p.shots)[i];
    }
    // An empty list is a choice too, and is written as "none" so that it differs from an absent
    // one, which adds no flag.
    pair("--shots", p.shots->empty() ? std::string("none") : s);
  }
  if (p.shots_pose) {
    std::string s;
    for (size_t i = 0; i < p.shots_pose->size(); ++i) {
      if (i) s += ',';
      s += tesk::text::f32((*p.shots_pose)[i]);
    }
    pair("--shots-pose", s);
  }

  // A map called my map comes out as --map 'my map', so each collected word is still one argument
  // when the shell splits the line.
  std::string line;
  for (const auto& word : w) {
    if (!line.empty()) line += ' ';
    line += shell_word(word);
  }
  return line;
}

}  // namespace tesk_bake::job
