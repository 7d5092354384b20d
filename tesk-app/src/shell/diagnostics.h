// The diagnostics text: a short plain-text account of the running program to attach
// to a problem report (version, the GPU that draws levels, the Steam libraries, what
// became of every game, the end of the log).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/games.h"

namespace tesk_app::diagnostics {

// The program's version line, as the log and this text begin.
inline constexpr std::string_view VERSION_LINE = "tesk-app 0.12.0 on linux x86_64";

// How many of the newest log lines the text carries.
inline constexpr size_t LOG_LINES = 60;

// The lines joined by "\n", no final line feed: the version line; "GPU: {gpu}" (or
// "none the window can draw levels with"); "Steam libraries: " with the paths joined
// by ", "; one "  {id}: {status}" line per catalogue game ("off: {why}", "found at
// {root}", "invalid at {folder}: {reason}", else "not found", also when `detections`
// has no entry yet); "log:"; the last LOG_LINES of `tail` (none when it is absent, a
// log tail that could not be read). Paths show invalid UTF-8 as U+FFFD.
std::string text(std::optional<std::string_view> gpu, const std::vector<tesk_bake::steam::Library>& libraries,
                 const games::Detections& detections, const std::optional<std::vector<std::string>>& tail);

}  // namespace tesk_app::diagnostics
