// The post settings of an IW map as its texts hold them: a ".vision" file (one console
// variable per line: film tone curve, colour zones, bloom, an s-curve), the exponential
// fog of a script's `setExpFog(...)` call and the vision set named by
// `VisionSetNaked(...)`. Every function is pure and none fails: text that cannot be used
// gives the defaults (vision) or none (fog, vision set name, call arguments). Numbers
// are read with `tesk::text::parse_f32`; a piece that does not read is dropped and the
// numbers after it move up.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/vec.h"

namespace tesk_bake::iw::post {

// One field per vision key. An optional triple is given only by a line of at least
// three numbers; a tint triple changes only then; a flag is set by a first number
// other than 0.
struct VisionValues {
  std::optional<tesk::Vec3> mid_tint;
  float contrast = 1.0f;
  std::optional<tesk::Vec3> contrast_rgb;
  std::optional<tesk::Vec3> saturation;
  std::optional<tesk::Vec3> color_temp;
  std::optional<tesk::Vec3> bleach;
  float brightness = 0.0f;
  float desaturation = 0.0f;
  tesk::Vec3 light_tint{1, 1, 1};
  tesk::Vec3 dark_tint{1, 1, 1};
  float bloom_radius = 7.0f;
  float bloom_cutoff = 0.99f;
  float bloom_desaturation = 0.65f;
  float bloom_intensity = 0.36f;
  float mid_start = 0.0f;
  float mid_end = 1.0f;
  float dark_feather = 0.0f;
  float light_feather = 0.0f;
  float curve_shoulder = 0.0f;
  float curve_linear = 0.0f;
  float curve_linear_angle = 0.0f;
  float curve_toe = 0.0f;
  float curve_toe_numerator = 0.0f;
  float curve_toe_denominator = 0.0f;
  bool film_enable = false;
  bool film_invert = false;
  bool bloom_enable = false;
  bool curve_enable = false;
  bool operator==(const VisionValues&) const = default;
};

// How a vision key sets its field: the first number, a flag from it, a triple kept
// unless three numbers are given, an optional triple replaced on every line, or the
// contrast pair (the first number and an optional triple).
struct First { float VisionValues::* field; };
struct Flag { bool VisionValues::* field; };
struct Tint { tesk::Vec3 VisionValues::* field; };
struct OptionalTriple { std::optional<tesk::Vec3> VisionValues::* field; };
struct Contrast {};
struct VisionKey {
  std::string_view key;  // lower case
  std::variant<First, Flag, Tint, OptionalTriple, Contrast> kind;
};
// The 27 vision keys.
extern const std::array<VisionKey, 27> VISION_KEYS;

// An exponential fog: it begins at `start` (≥ 0) and reaches half strength `halfway`
// (> 0) further on.
struct ExpFog {
  std::optional<float> max_opacity;  // within [0, 1]
  float start = 0;
  float halfway = 0;
  std::array<float, 3> color{};
  bool operator==(const ExpFog&) const = default;
};

// What a map's scripts and vision files gave.
struct MapPost {
  std::optional<std::string> vision_file;  // the zone path of the vision file read
  std::optional<std::string> fog_source;   // the script path or raw file of the fog call
  std::optional<VisionValues> vision;
  std::optional<ExpFog> fog;
  bool operator==(const MapPost&) const = default;
};

// The values of a vision file: lines at line feeds (a trailing carriage return
// dropped), cut at "//", trimmed; a key (matched after ASCII lower-casing) and its
// numbers, split at white space and double quotes. Lines without a number and unknown
// keys change nothing; later lines override earlier ones.
VisionValues parse_vision(std::string_view text);

// The arguments of the first call of `name` (ASCII case ignored) in `text`: the text
// between its "(" and the first ")" after it, untrimmed, a part of `text`. A name with
// a letter, digit or "_" before it, or anything but white space between it and "(",
// is not a call. A call without ")" gives none and ends the search.
std::optional<std::string_view> call_args(std::string_view text, std::string_view name);

// The fog of the first `setExpFog` call: its comma-separated numbers start, halfway,
// red, green, blue, then max opacity when seven or more are given. None with fewer than
// five numbers or a halfway distance not above 0; a start below 0 (or NaN) becomes 0.
std::optional<ExpFog> parse_exp_fog(std::string_view text);

// The vision set of the first `VisionSetNaked` call: its first argument trimmed of
// white space, then of double quotes. None when empty or when it reads a variable
// ("getdvar" in any case).
std::optional<std::string> parse_vision_name(std::string_view text);

}  // namespace tesk_bake::iw::post
