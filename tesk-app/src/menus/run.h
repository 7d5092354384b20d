// The commands of the command table as the shell carries them out: the enable rules, the
// runner, and the body of each dialog kind. Until the menus land, `run` carries out
// Open…, Quit, Full screen, Settings…, Diagnostics… and the panel switches (saved at
// once); `bar` draws nothing.
#pragma once

#include <cstdint>

namespace tesk_app::app {
struct App;
}
namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::menu {

// Whether a command may run now (no dialog open).
bool enabled(const app::App& app, uint8_t command);
// Runs one command once, after its rule.
void run(app::App& app, uint8_t command, shell::Frame& f);
// The menu bar's menus.
void bar(app::App& app, shell::Frame& f);

}  // namespace tesk_app::ui::menu

namespace tesk_app::ui::modal {

// The body of the open dialog of `kind`: Settings and Diagnostics are drawn; the others
// draw nothing until their dialogs land. `close` asks the host to close it.
void body(app::App& app, uint8_t kind, float width, float height, bool& close, shell::Frame& f);

// The modal host: backdrop, title bar with its close button, the body at its size; closes
// on the close button, Escape (topmost, no popup, no Ctrl), a backdrop click or the
// body's request, and clears `modal` only if it still holds the kind shown.
void show(app::App& app, shell::Frame& f);

}  // namespace tesk_app::ui::modal
