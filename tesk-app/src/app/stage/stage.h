// The central area's own pieces: the welcome page shown while no level is open, and the
// requests the viewport (or a menu command) makes about the open level.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesk_app::app {
struct App;
}

namespace tesk_app::ui::stage {

// At most 8 entries of `recent` that name existing regular files (links followed), in
// order; missing ones do not count. Label: the last component, else the whole entry.
struct Recent {
  std::string entry, label;
};
std::vector<Recent> recent_files(const std::vector<std::string>& recent);

// What the page chose this frame.
struct Choice {
  std::optional<uint8_t> command;
  std::optional<std::filesystem::path> open;
};
// Draws the page: heading, three ways in (the "Library" button only while the Library is
// hidden), the recent files, the drop hint.
Choice welcome(const std::vector<std::string>& recent, bool library_shown);

// A request about the open level: x, y, z, yaw, pitch, roll, horizontal field of view.
using Pose = std::array<float, 7>;
struct Request {
  enum Kind : uint8_t { AddCamera = 0, Stills = 1, Select = 2 } kind = Select;
  Pose pose{};
};
// Carries out a request: a camera for the map's next bake (and its note), stills rendered
// from the pose by a worker, or the Properties panel brought to the selection.
void ask(app::App& app, const Request& request);

}  // namespace tesk_app::ui::stage
