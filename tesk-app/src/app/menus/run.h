// The commands of the command table as the shell carries them out: the one enable rule,
// the runner, a command's menu entry, the menu bar, and the modal host with the body of
// each dialog kind.
#pragma once

#include <cstdint>

namespace tesk_app::app {
struct App;
}
namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::menu {

// Whether the menu bar is drawn and the shortcut pass runs; only a benchmark's baseline
// turns it off.
inline bool drawn = true;

// Whether a command may act now: the greying of its entry, whether `run` acts and
// whether the shortcut pass takes its key all follow this.
bool enabled(const app::App& app, uint8_t command);
// Runs one command once; nothing when its rule fails.
void run(app::App& app, uint8_t command, shell::Frame& f);
// The command's entry in the open menu: a check box showing its switch for the six
// toggles, else the label with its shortcut text; greyed by the rule; a click runs it.
void item(app::App& app, shell::Frame& f, uint8_t command);
// The menu bar inside the current window (which has a menu bar): File, Bake, View,
// Level, Tools, Help, and the inspected file's name at the right end.
void bar(app::App& app, shell::Frame& f);

}  // namespace tesk_app::ui::menu

namespace tesk_app::ui::modal {

// The body of the open dialog of `kind`; `close` asks the host to close it.
void body(app::App& app, uint8_t kind, float width, float height, bool& close, shell::Frame& f);

// The modal host: backdrop, title bar with its close button, the body at its size; closes
// on the close button, Escape (topmost, no popup, no Ctrl), a backdrop click or the
// body's request, and clears `modal` only if it still holds the kind shown.
void show(app::App& app, shell::Frame& f);

}  // namespace tesk_app::ui::modal
