// Compiled Source 2 materials: the name, shader and six name-keyed parameter tables of a
// material's DATA value, the accessors the baker reads them through (each with its own
// fallbacks, defaults and clamps) and the render-state classification `kind`.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engines/source2/resources/kv3/kv3.h"
#include "geometry/material.h"

namespace tesk_bake::source2::material {

struct MaterialDef {
  std::string name;    // ASCII lower case
  std::string shader;  // ASCII lower case
  // By `m_name` as stored; a later entry replaces an earlier one.
  std::unordered_map<std::string, int64_t> int_params;
  std::unordered_map<std::string, float> float_params;
  std::unordered_map<std::string, std::array<float, 4>> vector_params;
  std::unordered_map<std::string, std::string> texture_params;  // "/" for "\"
  std::unordered_map<std::string, int64_t> int_attributes;
  std::unordered_map<std::string, std::string> string_attributes;

  std::optional<tesk::AlphaFunc> alpha_test() const;
  std::array<float, 3> color_tint() const;
  std::array<float, 3> glass_tint() const;
  float glass_alpha() const;
  std::optional<std::string> glass_color() const;
  bool self_illum() const;
  std::array<float, 3> self_illum_color() const;
  float self_illum_albedo_factor() const;
  std::optional<std::string> sky_texture() const;
  float sky_exposure_bias() const;
  bool translucent() const;
  bool additive() const;
  bool decal() const;
  bool is_water() const;
  bool invisible() const;
  bool two_sided() const;
  std::optional<std::string> surface_prop() const;
  std::optional<std::array<float, 3>> water_color() const;
  std::optional<tesk::MaterialWater> water_params() const;
  // The first colour texture present, default textures included.
  std::optional<std::string> color_texture() const;
  // The first of `names` present that is no default texture.
  std::optional<std::string> slot(std::initializer_list<std::string_view> names) const;
  std::optional<float> metalness_scalar() const;
  std::optional<float> roughness_scalar() const;
  std::array<float, 2> roughness_adjust() const;  // brightness, contrast
  tesk::MaterialKind kind() const;
};

// Never fails: entries missing or of the wrong kind are left out.
MaterialDef from_value(const kv3::Value& value);
// A placeholder texture: "materials/default/", "/default_" or a leading "default_".
bool is_default(std::string_view path);
// A material the baker drops: under "models/ui/retakes/", "materials/" optional.
bool removed(std::string_view path);

}  // namespace tesk_bake::source2::material
