// The log channel of the Quake 3 scene build's warnings and notes.
#pragma once

#include <string_view>

namespace tesk_bake::q3::scene {

inline constexpr std::string_view LOG = "tesk_bake::q3::scene";

}  // namespace tesk_bake::q3::scene
