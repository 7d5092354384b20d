// The log channel of the share tools' warnings and notes.
#pragma once

#include <string_view>

namespace tesk_bake::share {

inline constexpr std::string_view LOG = "share";

}  // namespace tesk_bake::share
