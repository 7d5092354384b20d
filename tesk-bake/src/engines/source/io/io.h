// Entity outputs of Source maps: the fields of one output text and the rule by which an
// output's target names an entity.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "readers/entities/entities.h"

namespace tesk_bake::source::io {

// Cut at every comma and escape (0x1B): n separators give n + 1 fields, none trimmed.
std::vector<std::string_view> output_parts(std::string_view text);

// False for an empty name; "x*" matches names beginning with "x" ("*" every name),
// anything else the same name, ASCII case ignored.
bool target_matches(std::string_view pattern, std::string_view name);

// What round-start logic leaves of an entity, one byte each.
enum Fate : uint8_t {
  kUnchanged = 0,
  kDoorOpen = 1,         // a func_door baked open
  kSwingOnApproach = 2,  // a func_door_rotating that opens on approach
  kRemoved = 3,
  kPropOff = 4,          // a dynamic prop not drawn
  kPropNoCollision = 5,
};

// Follows every output that can fire from the entities live at round start (each output
// fires once, no timing) and returns one fate per entity, in entity order. The result does
// not depend on visiting order; loops end because each (entity, trigger kind) runs once.
std::vector<uint8_t> round_fates(const std::vector<q3::entities::RawEntity>& entities);

namespace detail {
// `round_fates` as first written, over string maps and sets: the same result, slower.
// Tests and fuzzing check the fast form against it.
std::vector<uint8_t> round_fates_plain(const std::vector<q3::entities::RawEntity>& entities);
}  // namespace detail

}  // namespace tesk_bake::source::io
