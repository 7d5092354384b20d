// Source materials (VMT): the shader and a flat map of its parameters, DirectX-level
// blocks folded in, the texture-scroll proxy condensed into one value, patch materials
// resolved against what they include; and the typed reads the level baker makes of
// them. Every function is pure apart from the loader it is given.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/material.h"
#include "readers/keyvalues/keyvalues.h"

namespace tesk_bake::source::vmt {

// Reserved keys, unreachable from VMT text: "{var} {rate} {angle}" of a texture-scroll
// proxy, and a patch's encoded insert and replace lists.
inline const std::string TEXTURE_SCROLL = std::string(1, '\0') + "texturescroll";
inline const std::string INSERT = std::string(1, '\0') + "insert";
inline const std::string REPLACE = std::string(1, '\0') + "replace";

using Rgb8 = std::array<uint8_t, 3>;

enum class EnvmapMask : uint8_t { None = 0, Texture = 1, BaseAlpha = 2, NormalAlpha = 3 };

struct WaterParams {
  std::array<float, 2> scroll1{}, scroll2{};
  std::array<float, 3> fog_color{};
  float fog_start = 0, fog_end = 0;
  std::array<float, 3> reflect_tint{}, refract_tint{};
  float reflect_amount = 0, refract_amount = 0;
  bool fog_enabled = true;
};

struct MaterialDef {
  std::string shader;                         // ASCII lower case
  std::map<std::string, std::string> params;  // lower-case names with their sigil; raw text

  // The raw text under exactly that key.
  std::optional<std::string> get(std::string_view name) const;
  // A number other than 0 (NaN counts; -0 and words do not).
  bool flag(std::string_view name) const;
  // From the numbers of the value ("[", "]", "{", "}" and spaces stripped from its
  // ends, other tokens skipped): one n gives (n, 0); two or more give the first two (the
  // game reads "[.01 .02 .03]" so); none gives none.
  std::optional<std::array<float, 2>> float2(std::string_view name) const;
  // One n gives (n, n, n); three give them, times 1/255 when the text starts with "{".
  std::optional<std::array<float, 3>> float3(std::string_view name) const;
  tesk::BlendMode blend_mode() const;
  bool depth_write() const;
  tesk::MaterialKind kind() const;
  // Normalised texture names (`normalise_texture`).
  std::optional<std::string> draw_texture() const;
  std::optional<std::string> bump_map() const;
  EnvmapMask envmap_mask() const;
  bool lightmapped() const;
  // Water and refract shaders only.
  std::optional<Rgb8> water_color() const;
  std::optional<WaterParams> water_params() const;
  // 1 metal surface, 2 unlit, 4 water or refract, 8 ice.
  uint16_t parms() const;
  // Any of the tool flags whose faces are not drawn.
  bool invisible() const;
  // (boost, exponent), (1, 4) by default, when "$rimlight" is set.
  std::optional<std::pair<float, float>> rim_light() const;
};

// A material's file text; KeyValues errors pass unchanged, and "vmt has no shader
// block" when no top-level entry is a block.
MaterialDef parse(std::string_view text);
// Adds entries to the map: lower-cased keys, the last value winning; blocks keyed "dx"
// and digits (after leading '<', '>', '=') folded in place, other blocks ignored.
void fold(const keyvalues::Pairs& entries, std::map<std::string, std::string>& map);
// Pairs sorted by key, each key 0x01 value, joined by 0x02.
std::string encode(const std::map<std::string, std::string>& map);
std::vector<std::pair<std::string, std::string>> decode(std::string_view text);

// The text of a file by path, or none.
using Loader = std::function<std::optional<std::string>(std::string_view path)>;
// A patch material resolved over what it includes (up to four patches deep); others
// come back unchanged. Fails with "patch material has no include", "patch include
// cycle through `{}`", "patch include `{}` nests deeper than {} levels", "patch include
// `{}` not found", or the included text's own errors.
MaterialDef resolve_depth(MaterialDef material, const Loader& loader, uint32_t depth, std::vector<std::string>& chain);

// Three numbers of a colour text, on the 0..1 scale unless it starts with "{" or one is
// above 1; none for any other count.
std::optional<Rgb8> color_value(std::string_view text);
// Lower case, "/" for "\", no leading "/", no "materials/" prefix, no ".vtf" suffix.
std::string normalise_texture(std::string_view text);

}  // namespace tesk_bake::source::vmt
