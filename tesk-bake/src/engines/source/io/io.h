// Entity outputs of Source maps: the fields of one output text and the rule by which an
// output's target names an entity.
#pragma once

#include <string_view>
#include <vector>

namespace tesk_bake::source::io {

// Cut at every comma and escape (0x1B): n separators give n + 1 fields, none trimmed.
std::vector<std::string_view> output_parts(std::string_view text);

// False for an empty name; "x*" matches names beginning with "x" ("*" every name),
// anything else the same name, ASCII case ignored.
bool target_matches(std::string_view pattern, std::string_view name);

}  // namespace tesk_bake::source::io
