// Entity keys whose reading the frontends share: spawn flags, game types, door teams
// and the damage a Source breakable takes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "readers/entities/entities.h"

namespace tesk_bake::ir {

using q3::entities::RawEntity;

// The first key equal to `key` ignoring ASCII case, in key order, then among the
// repeated pairs; unlike `RawEntity::get` the exact spelling has no precedence.
std::optional<std::string_view> key_any_case(const RawEntity& e, std::string_view key);

// "spawnflags" read as a number and truncated to u32 (saturating); `fallback` when it
// is missing or not a number.
uint32_t spawnflags(const RawEntity& e, uint32_t fallback);

// The game-type mask of a game-type list: "0 3 4", "0,3,4" or a run of single digits
// "034"; none when it names no game type with a bit or cannot be read.
std::optional<uint32_t> gametype_mask(std::string_view text);

// The game types a door exists in: "gametype", else "g_gametype", else the complement
// of "gamemode_open".
std::optional<uint32_t> door_gametypes(const RawEntity& e);

// The side a door is reserved for: "only", trimmed and lower-cased.
std::optional<std::string> only_team(const RawEntity& e);

// Filter entities by lower-cased "targetname".
using Filters = std::map<std::string, const RawEntity*, std::less<>>;

struct Harm {
  std::optional<uint8_t> harmed_by;  // none: any damage
  bool unread_filter = false;        // names a filter that is missing or of another kind
  bool operator==(const Harm&) const = default;
};

// Which damage can harm a Source breakable, from its damage filter.
Harm source_harmed_by(const RawEntity& e, const Filters& filters);

}  // namespace tesk_bake::ir
