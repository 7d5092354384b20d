// The Settings dialog's body: where levels go, the bake budget, the Library's folders,
// the GPU and version, the folders and diagnostics, and every game with what was found.
#pragma once

namespace tesk_app::app {
struct App;
}
namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::settings {

// Draws the body, then acts on what was asked in it, in order: copy the diagnostics, a
// folder pick, a rescan, then (after any change) the form's output folder, a save and a
// resolve.
void show(app::App& app, shell::Frame& f);

}  // namespace tesk_app::ui::settings
