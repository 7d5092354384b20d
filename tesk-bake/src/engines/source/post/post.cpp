/*
 * Derives tonemap and fog settings from a map's entity list. Both lookups take the first matching
 * controller and return nothing without one. Tonemap values start from defaults and are
 * overwritten by outputs of logic_auto entities that target the controller by name, so a later
 * output wins over an earlier one. Fog comes from its controller's own keys alone.
 */
#include "engines/source/post/post.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/text.h"
#include "engines/source/io/io.h"

namespace tesk_bake::source::post {
namespace {

using q3::entities::eq_ascii_nocase;
using q3::entities::RawEntity;
using q3::entities::trim;

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// NaN clamps to the low end, so a hostile value cannot leak into the profile.
float clamp01(float v) { return v > 0 ? std::min(v, 1.0f) : 0.0f; }

// The sRGB curve: linear near black, a power above it, so 0.5 becomes about 0.214.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// `input` must already be in lower case; other inputs change nothing.
void apply(Tonemap& t, std::string_view input, float v) {
  if (input == "setbloomexponent") t.bloom_exponent = v;
  else if (input == "setautoexposuremin") t.exposure_min = v;
  else if (input == "setautoexposuremax") t.exposure_max = v;
  else if (input == "settonemapscale") t.scale = v;
  else if (input == "settonemaprate") t.rate = v;
  else if (input == "setbloomscale") t.bloom_scale = v;
}

}  // namespace

std::optional<Tonemap> tonemap_of(const std::vector<RawEntity>& entities) {
  const auto controller = std::find_if(entities.begin(), entities.end(), [](const RawEntity& e) {
    return e.get("classname") == std::optional<std::string_view>("env_tonemap_controller");
  });
  if (controller == entities.end()) return std::nullopt;
  Tonemap t;
  const std::string name = lower(trim(controller->get("targetname").value_or("")));
  // Without a name no output can address the controller, and an empty one would match outputs with
  // a blank target.
  if (name.empty()) return t;
  for (const RawEntity& e : entities) {
    if (e.get("classname") != std::optional<std::string_view>("logic_auto")) continue;
    for (const auto& [key, value] : e.all("on")) {
      const auto parts = io::output_parts(value);
      // Target, input and parameter are all needed.
      if (parts.size() < 3 || !eq_ascii_nocase(trim(parts[0]), name)) continue;
      const auto v = tesk::text::parse_f32(trim(parts[2]));
      if (v) apply(t, lower(trim(parts[1])), *v);
    }
  }
  return t;
}

std::optional<Fog> fog_of(const std::vector<RawEntity>& entities, bool hdr) {
  const auto controller = std::find_if(entities.begin(), entities.end(), [](const RawEntity& e) {
    if (e.get("classname") != std::optional<std::string_view>("env_fog_controller")) return false;
    // A missing fogenable counts as off.
    const auto on = e.f32("fogenable");
    return on && *on != 0;
  });
  if (controller == entities.end()) return std::nullopt;
  const RawEntity& e = *controller;
  const auto start = e.f32("fogstart"), end = e.f32("fogend");
  // Written as a negated comparison so that NaN distances are refused too. No later controller is
  // tried.
  if (!start || !end || !(*end > *start)) return std::nullopt;
  float scale = 1;
  if (hdr)
    if (const auto s = e.f32("HDRColorScale"); s && *s > 0 && std::isfinite(*s)) scale = *s;
  std::vector<float> numbers;
  const std::string_view colour = e.get("fogcolor").value_or("");
  for (size_t i = 0; i < colour.size();) {
    if (const size_t w = q3::entities::white_space_at(colour, i)) {
      i += w;
      continue;
    }
    size_t j = i;
    while (j < colour.size() && !q3::entities::white_space_at(colour, j)) ++j;
    // Words that are not numbers are left out, and fewer than three numbers in all give white.
    if (const auto v = tesk::text::parse_f32(colour.substr(i, j - i))) numbers.push_back(*v);
    i = j;
  }
  if (numbers.size() < 3) numbers = {255, 255, 255};
  Fog f;
  // Clamped before the curve but scaled after it, so HDR colours may exceed 1: 255 with a scale of
  // 2 gives 2.
  for (int c = 0; c < 3; ++c) f.colour[c] = srgb_to_linear(clamp01(numbers[c] / 255.0f)) * scale;
  f.start = *start;
  f.end = *end;
  f.max_density = clamp01(e.f32("fogmaxdensity").value_or(1.0f));
  return f;
}

}  // namespace tesk_bake::source::post
