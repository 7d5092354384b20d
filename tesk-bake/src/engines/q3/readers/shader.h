// Quake 3 shader scripts: the lexer and parser of one script into shader definitions,
// the set of every definition of a mounted game, and the render state derived from a
// definition. The parser never fails: what it does not understand is skipped.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geometry/material.h"

namespace tesk_bake::q3::pk3 {
struct Vfs;
}

namespace tesk_bake::q3::shader {

// Ends every source line in a token list.
inline constexpr std::string_view LINE_END = "\n";

enum class BlendFunc : uint8_t { None = 0, Filter = 1, Add = 2, Blend = 3 };

struct Stage {
  std::vector<tesk::TcMod> tcmods;
  std::vector<std::string> frames;  // at most 8
  std::optional<std::string> map;   // lower case; also "$lightmap" and "$whiteimage"
  std::optional<tesk::Wave> rgb_wave;
  std::optional<tesk::Wave> alpha_wave;
  float fps = 0;
  bool depth_write = false;
  bool depth_equal = false;
  bool env_map = false;
  bool identity = false;
  BlendFunc blend = BlendFunc::None;
  std::optional<tesk::AlphaFunc> alpha_func;
  bool operator==(const Stage&) const = default;

  // Has an image of its own: a map that is neither "$lightmap" nor "$whiteimage".
  bool textured() const;
};

struct ShaderDef {
  std::string name;  // lower case
  std::string file;  // the script it came from, set by the shader set
  std::vector<Stage> stages;
  std::optional<std::string> editor_image;
  std::optional<std::string> sky_box;
  std::optional<std::string> light_image;
  std::optional<tesk::Deform> deform;
  std::set<std::string> surface_parms;
  uint64_t deform_count = 0;
  std::optional<std::array<float, 4>> fog_parms;  // red, green, blue, depth
  std::optional<std::array<float, 6>> sun;
  float cloud_height = 0;
  float surface_light = 0;
  std::optional<uint8_t> sort;
  bool has_deform = false;
  bool sky = false;
  bool autosprite = false;
  bool polygon_offset = false;
  bool no_mipmaps = false;
  uint8_t cull = 0;  // 0 back faces culled, 1 none, 2 front
  bool operator==(const ShaderDef&) const = default;

  tesk::BlendMode blend_mode() const;
  bool depth_write() const;
  // The stage whose texture stands for the shader's colour.
  const Stage* diffuse_stage() const;
  tesk::MaterialKind kind() const;
  // The material parameter bits of the surface parameters (tesk::PARM_*).
  uint16_t parms() const;
  // The image of an additive stage over an opaque shader, unless it is the diffuse one.
  std::optional<std::string> glow_map() const;
};

// The most bytes and tokens one script may hold; real scripts stay far below both (the
// largest of the OpenArena data has 88 KB and 11000 tokens). A larger script is skipped
// whole, as text that is no shader script adds nothing.
inline constexpr size_t MAX_SCRIPT_BYTES = size_t{4} << 20;
inline constexpr size_t MAX_SCRIPT_TOKENS = size_t{1} << 20;

// The tokens of one script: views into the script's text, which must outlive them, or
// into `joined` for a word that a block comment splits ("a/*x*/b" is "ab").
struct Tokens {
  std::vector<std::string_view> list;
  std::deque<std::string> joined;
  bool over = false;  // stopped at MAX_SCRIPT_TOKENS; `list` holds the tokens before
};

struct Directive {
  std::string keyword;  // ASCII lower case
  std::vector<std::string_view> args;  // views into the tokens
  size_t next = 0;  // the token that ended it: a line end, "{", "}", or the token count
};

Tokens tokenize(std::string_view text);
Directive directive(std::span<const std::string_view> tokens, size_t at);
// Each argument split at parentheses; every piece a number, 0 when it does not read.
std::vector<float> floats(std::span<const std::string_view> args);
// A function word and four numbers.
std::optional<tesk::Wave> wave_of(std::span<const std::string_view> args);
// Every definition of one script in file order, duplicates included. A script past
// MAX_SCRIPT_BYTES or MAX_SCRIPT_TOKENS gives none and sets `*over` when given.
std::vector<ShaderDef> parse(std::string_view text, bool* over = nullptr);

// One definition per lower-case name over every script of a mounted game; the script
// last in byte order of its path, and the last definition in it, wins. A script past
// the caps is skipped with a warning naming it.
struct ShaderSet {
  std::unordered_map<std::string, ShaderDef> defs;
  std::vector<std::string> files;  // the scripts read, in reading order

  static ShaderSet load(const pk3::Vfs& vfs);
  const ShaderDef* get(std::string_view name) const;
};

}  // namespace tesk_bake::q3::shader
