// Map entities as ordered key/value text, and the reader of the brace-and-quote entity
// text that Quake 3, Source, IW and Apex maps share.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"
#include "core/vec.h"

namespace tesk_bake::q3::entities {

struct RawEntity {
  // Earlier values of keys given more than once, in the order they were displaced.
  std::vector<std::pair<std::string, std::string>> repeats;
  // The last value of every key, ordered by the keys' bytes (capitals first).
  std::map<std::string, std::string, std::less<>> keys;

  // The exact key, else the first key (in key order) equal to it ignoring ASCII case.
  std::optional<std::string_view> get(std::string_view key) const;
  // The value trimmed of white space, read as one number.
  std::optional<float> f32(std::string_view key) const;
  // The first three numbers among the value's white-space separated pieces.
  std::optional<tesk::Vec3> vec3(std::string_view key) const;
  // Pairs whose key begins with `prefix` ignoring ASCII case: `keys` in order, then `repeats`.
  std::vector<std::pair<std::string_view, std::string_view>> all(std::string_view prefix) const;

  bool operator==(const RawEntity&) const = default;
};

// The entities of an entity text, in text order. Never fails: malformed text gives
// fewer or partial entities.
std::vector<RawEntity> parse(std::string_view text);

// Unicode white space, as the entity readers trim and split on it.
std::string_view trim(std::string_view s);
// Byte length of the white-space character at `i`, or 0 when there is none.
size_t white_space_at(std::string_view s, size_t i);
bool has_white_space(std::string_view s);

// ASCII case (only A to Z fold), as every engine's names compare.
using tesk::text::eq_ascii_nocase;
using tesk::text::lower_ascii;

}  // namespace tesk_bake::q3::entities
