// The lighting section of the map scope: profiles, lightmap pages and the light grid,
// with image statistics when the retained view decoded them.
#include <fmt/format.h>

#include "dump/dump.h"
#include "dump/words.h"

namespace tesk_diag::dump {

namespace {

// The form string goes through fmt::runtime, so it isn't checked while compiling: a form that
// doesn't suit T throws fmt::format_error when the line is built. An absent value prints as "-",
// which keeps it apart from a stored zero.
template <typename T>
std::string or_dash(const std::optional<T>& v, std::string_view form) {
  return v ? fmt::format(fmt::runtime(form), *v) : std::string("-");
}

// False prints the same "-" that or_dash gives for an absent value, so in these lines a dash reads
// as "not there" in both senses.
std::string_view yes(bool b) { return b ? "yes" : "-"; }

// The curve is in use only with a positive denominator and some positive segment; a
// NaN is not positive.
bool hable_on(const tesk::PostProcess& p) {
  // The linear angle and the numerator don't count here. A denominator of 0.3 with shoulder,
  // linear and toe all at 0 is off; raising any one of the three above 0 turns it on.
  return p.curve_toe_denominator > 0 && (p.curve_shoulder > 0 || p.curve_linear > 0 || p.curve_toe > 0);
}

}  // namespace

// Writes one block per profile, then one per lightmap page, then the grid. A level with none of
// the three gets no heading and no closing blank line, so the caller needn't test for lighting
// first.
void W::lighting() {
  static const view::LightingInfo NONE;
  // A level without lighting info reads as an empty one, so the code below needs no further test
  // of level.lighting.
  const view::LightingInfo& info = level.lighting ? *level.lighting : NONE;
  // The grid counts on its own: a level with just a grid still gets the heading, reading "(0
  // profiles)".
  if (info.profiles.empty() && info.lightmaps.empty() && !info.grid) return;
  line(fmt::format("## Lighting ({} profiles)", info.profiles.size()));
  for (size_t i = 0; i < info.profiles.size(); ++i) {
    const tesk::LightingProfile& p = info.profiles[i];
    line(fmt::format("P{} {}  lightmap {}  sky {}  scale {}  ambient {}  light_scale {:.3f}", i, p.name,
                     or_dash(p.lightmap, "{}"), or_dash(p.sky, "{}"), triple(p.lightmap_scale), triple(p.ambient),
                     p.light_scale));
    // Units, baked state and shadow channel are stored on the profile beside the sun, but they are
    // printed just when a sun exists; otherwise "sun none" replaces them all.
    if (p.sun)
      line(fmt::format("   sun dir {:.3f},{:.3f},{:.3f}  colour {}  intensity {:.4f}  units {}  baked {}  "
                       "shadow_channel {}",
                       p.sun->direction.x, p.sun->direction.y, p.sun->direction.z, triple(p.sun->color),
                       p.sun->intensity, tesk::to_string(p.sun_units), p.sun_baked ? "true" : "false",
                       p.sun_shadow_channel ? fmt::format("{}", unsigned(*p.sun_shadow_channel)) : std::string("-")));
    else
      line("   sun none");
    // The fog line appears whatever the fog mode is. Limits and heights are optional, so "-" means
    // unset while "0.000" is a real stored zero.
    line(fmt::format("   fog {}  colour {}  density {:.6f}  start {}  end {}  max {}  height {}..{} falloff {}",
                     tesk::to_string(p.fog_mode), triple(p.fog_color), p.fog_density, or_dash(p.fog_start, "{:.3f}"),
                     or_dash(p.fog_end, "{:.3f}"), or_dash(p.fog_max, "{:.3f}"), or_dash(p.fog_height_bottom, "{:.3f}"),
                     or_dash(p.fog_height_top, "{:.3f}"), or_dash(p.fog_height_falloff, "{:.3f}")));
    // Reports just that sky ambient data is present; its coefficients are not printed.
    line(fmt::format("   sky_ambient {}", p.sky_ambient ? "sh9" : "-"));
    // The continue skips the rest of the loop body, so a line meant for every profile must be
    // added above this test.
    if (!p.post) {
      line("   post none");
      continue;
    }
    const tesk::PostProcess& q = *p.post;
    // The "T" belongs to the form given to or_dash, so lut 12 prints "T12" and a missing one
    // prints "-" with no prefix. Compensation carries its sign even when positive, as in "+0.50".
    line(fmt::format("   post tonemap {}  exposure {:.3f} in {}..{} rate {:.2f} comp {:+.2f}  gamma {:.3f}  lut {}  "
                     "vignette {:.3f}",
                     unsigned(q.tonemap), q.exposure, or_dash(q.exposure_min, "{:.3f}"),
                     or_dash(q.exposure_max, "{:.3f}"), q.exposure_rate, q.exposure_compensation, q.gamma,
                     or_dash(q.lut, "T{}"), q.vignette));
    line(fmt::format("   post bloom scale {:.3f} threshold {:.3f} exponent {:.3f}", q.bloom_scale, q.bloom_threshold,
                     q.bloom_exponent));
    line(fmt::format("   post film contrast {:.3f} brightness {:+.3f} desaturation {:.3f}  light_tint {}  dark_tint {}",
                     q.film_contrast, q.film_brightness, q.film_desaturation, triple(q.light_tint),
                     triple(q.dark_tint)));
    line(fmt::format("   post curve slope {:.3f} toe {:.3f} shoulder {:.3f} black_clip {:.3f} white_clip {:.3f}",
                     q.film_slope, q.film_toe, q.film_shoulder, q.film_black_clip, q.film_white_clip));
    line(fmt::format("   post zones mid_tint {}  mid {:.3f}..{:.3f}  feather {:.3f}/{:.3f}  contrast {}  saturation {}  "
                     "temp {}  bleach {}",
                     triple(q.mid_tint), q.mid_start, q.mid_end, q.dark_feather, q.light_feather, triple(q.contrast),
                     triple(q.saturation), triple(q.color_temp), triple(q.bleach)));
    // The numbers are printed even when hable_on rejects the curve; the "(off)" suffix marks them
    // as stored but not in use.
    line(fmt::format("   post hable shoulder {:.4f} linear {:.4f} angle {:.4f} toe {:.4f} num {:.4f} den {:.4f}{}",
                     q.curve_shoulder, q.curve_linear, q.curve_linear_angle, q.curve_toe, q.curve_toe_numerator,
                     q.curve_toe_denominator, hable_on(q) ? "" : "  (off)"));
  }
  // The number after L is the position in info.lightmaps, so reordering that list renames the
  // pages in the dump.
  for (size_t i = 0; i < info.lightmaps.size(); ++i) {
    const view::LightmapInfo& l = info.lightmaps[i];
    line(fmt::format("L{} {}x{}  {}  {}  gain {:.3f}  l1 {}  sun_vis {}  bump {}  styles {}", i, l.width, l.height,
                     tesk::to_string(l.encoding), encoding_word(l.color_encoding), l.gain, yes(l.has_l1),
                     yes(l.has_sun), yes(l.has_bump), l.styles));
    if (l.color_stats) line(fmt::format("   l0  {}", stats_text(*l.color_stats)));
    // The bands are taken by position: entry 0 is labelled r, 1 g and 2 b. BANDS and the loop
    // bound of 3 have to change together.
    if (l.l1_stats) {
      static constexpr std::string_view BANDS[] = {"r", "g", "b"};
      for (size_t b = 0; b < 3; ++b) line(fmt::format("   l1{}  {}", BANDS[b], stats_text((*l.l1_stats)[b])));
    }
    if (l.sun_stats) line(fmt::format("   sun {}", stats_text(*l.sun_stats)));
  }
  if (const auto& g = info.grid) {
    // Origin and step are rounded to whole units, so a step of 31.7 shows as 32; don't recompute
    // cell positions from this text.
    line(fmt::format("grid {}x{}x{} at {:.0f},{:.0f},{:.0f} step {:.0f},{:.0f},{:.0f}  {}  {}  gain {:.3f}  faces {}  "
                     "sun_vis {}",
                     g->dims[0], g->dims[1], g->dims[2], g->origin.x, g->origin.y, g->origin.z, g->step.x, g->step.y,
                     g->step.z, tesk::to_string(g->kind), tesk::to_string(g->encoding), g->gain, yes(g->has_faces),
                     yes(g->has_sun_visibility)));
    // The spaces after "ambient" pad it to the width of "directional", so the two statistics line
    // up.
    if (g->ambient_stats) line(fmt::format("   ambient     {}", stats_text(*g->ambient_stats)));
    if (g->directional_stats) line(fmt::format("   directional {}", stats_text(*g->directional_stats)));
  }
  line("");
}

}  // namespace tesk_diag::dump
