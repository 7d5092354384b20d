// Reflex Arena map text: one global section and any number of prefab sections, each a
// list of entities with a type, typed properties and brushes. The parser is strict
// about structure (the first fault ends it with a message naming the line), except for
// a prefab section after the global one and a brush before any entity: those alone are
// left out, with a note naming their line. Property values that do not read as their
// declared type are kept as text.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tesk_bake::reflex::map {

struct Colour {
  uint32_t argb = 0;
  bool operator==(const Colour&) const = default;
};

// One property value. Variant order: Vec3, Float, Int, Bool, Colour, Text.
struct Value {
  std::variant<std::array<float, 3>, float, int64_t, bool, Colour, std::string> v;

  const std::array<float, 3>* vec3() const { return std::get_if<0>(&v); }
  const float* float_() const { return std::get_if<1>(&v); }
  const int64_t* int_() const { return std::get_if<2>(&v); }
  const bool* bool_() const { return std::get_if<3>(&v); }
  const Colour* colour() const { return std::get_if<4>(&v); }
  const std::string* text_value() const { return std::get_if<5>(&v); }

  // "x y z" for Vec3, the shortest round-trip form of a float (never in exponent
  // form), decimal integers, "0"/"1", "{:08x}" for colours, text as it is.
  std::string text() const;
  bool operator==(const Value&) const = default;
};

struct Face {
  std::vector<uint64_t> indices;  // into the brush's vertices, as written
  std::optional<std::string> material;
  float offset_u = 0, offset_v = 0, scale_u = 0, scale_v = 0, rotation = 0;
  uint32_t colour = 0;
  bool operator==(const Face&) const = default;
};

struct Brush {
  std::vector<std::array<float, 3>> vertices;
  std::vector<Face> faces;
  bool operator==(const Brush&) const = default;
};

struct Entity {
  std::string kind;  // empty without a type line
  std::vector<std::pair<std::string, Value>> properties;  // file order, names as written
  std::vector<Brush> brushes;

  // The value of the first property whose name equals `name` ignoring ASCII case.
  const Value* get(std::string_view name) const;
  // That value as f32 when it is a Float, or an Int converted; none otherwise.
  std::optional<float> f32(std::string_view name) const;
  // The first "angles" / "position" property when it is a Vec3; zero otherwise.
  std::array<float, 3> angles() const;
  std::array<float, 3> position() const;
  bool operator==(const Entity&) const = default;
};

struct Map {
  std::vector<Entity> entities;                       // the global section, file order
  std::map<std::string, std::vector<Entity>> prefabs;  // by ASCII-lowercased name
  std::vector<std::string> notes;  // "line {n}: ..." for each section or brush left out

  // The prefab stored under `name` lowercased, or null.
  const std::vector<Entity>* prefab(std::string_view name) const;
  bool operator==(const Map&) const = default;
};

// The whole text of a map. Fails at the first structural or numeric fault with
// "line {n}: ..." (lines counted from 1, blank ones included), or with
// "no global section" when the text has none. A prefab section after the global one
// and a brush before any entity of its section are skipped with their contents, each
// noted in `notes`. Colours read as hexadecimal with or without a 0x prefix.
Map parse(std::string_view text);

}  // namespace tesk_bake::reflex::map
