// The status bar: the note (with its close cross), or the viewport's figures, or a hint;
// on the right, while a run exists, its summary button with a bar and a spinner.
#pragma once

namespace tesk_app::app {
struct App;
}
namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::status {

void show(app::App& app, shell::Frame& f);

}  // namespace tesk_app::ui::status
