// The light value of an entity key as Source-family maps write it, shared by the Source
// lights and the Apex sun.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "readers/entities/entities.h"

namespace tesk_bake::source::lights {

// (red, green, blue, brightness) of the key's white-space separated numbers: one v gives
// (255, 255, 255, v), three (r, g, b, 1), four themselves; unreadable pieces are skipped
// and any other count, or a missing key, gives none.
std::optional<std::array<float, 4>> light_value(const q3::entities::RawEntity& e, std::string_view key);

}  // namespace tesk_bake::source::lights
