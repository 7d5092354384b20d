// The command table of the menus and keyboard shortcuts: 33 rows in their fixed order
// (ids follow the rows except that "Probe the spawns", id 23, stands after "Frame time",
// id 28), and the one matching of this frame's key presses against it that the shortcut
// pass and the menus share.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_app::ui::menu {

// Modifier flags of a shortcut. COMMAND is the platform's command key, Ctrl on Linux.
enum Mod : uint8_t { ALT = 1, CTRL = 2, SHIFT = 4, MAC_CMD = 8, COMMAND = 16 };

// Logical keys, numbered as the window system's key codes (GLFW's), so a press carries
// the code it came with.
enum Key : int32_t {
  KEY_COMMA = 44,
  KEY_B = 66,
  KEY_C = 67,
  KEY_F = 70,
  KEY_J = 74,
  KEY_L = 76,
  KEY_O = 79,
  KEY_P = 80,
  KEY_Q = 81,
  KEY_W = 87,
  KEY_X = 88,
  KEY_BACKTICK = 96,
  KEY_ESCAPE = 256,
  KEY_HOME = 268,
  KEY_F1 = 290,
  KEY_F11 = 300,
};

struct Shortcut {
  uint8_t mods = 0;
  int32_t key = 0;
};

struct Command {
  uint8_t id = 0;
  std::string_view label;
  std::optional<Shortcut> shortcut;
};

// Command ids the shell itself names.
enum Id : uint8_t {
  OPEN = 0, CLOSE_LEVEL = 1, SHOW_IN_FOLDER = 2, QUIT = 3, NEW_BAKE = 4, QUEUE = 5, SKIP_MAP = 6,
  CANCEL_BAKE = 7, BAKE_AGAIN = 8, LIBRARY = 9, PROPERTIES = 10, STATUS_BAR = 11, FULL_SCREEN = 12,
  RESET_CAMERA = 13, SETTINGS = 14, BUNDLES = 15, BLOB_FILES = 16, EDIT_METADATA = 17, RENDER_STILLS = 18,
  ADD_CAMERA = 19, COPY_POSE = 20, RUN_CHECKS = 21, PROBLEMS = 22, PROBE_SPAWNS = 23, FRAME_SELECTION = 24,
  CLEAR_SELECTION = 25, XRAY = 26, COLLISION = 27, FRAME_TIME = 28, SHORTCUTS = 29, DIAGNOSTICS = 30,
  LOG_FOLDER = 31, ABOUT = 32,
};

// The rows in table order.
extern const std::array<Command, 33> COMMANDS;

// The row of an id; none past the table.
const Command* find(uint8_t id);

// The six commands drawn as check boxes (Queue, Library, Properties, Status bar, X-ray,
// Frame time): they show their switch and no shortcut text.
bool is_toggle(uint8_t id);

// A key's name as shortcut text shows it: "O", "Comma", "Backtick", "Home", "F11", ….
std::string_view key_name(int32_t key);
// Shortcut text: "Ctrl" (ctrl or command), "Alt", "Shift" in that order joined by "+",
// then "+" and the key's name; a key without modifiers is its name alone.
std::string shortcut_text(const Shortcut& s);

// The mouse and flying controls the shortcuts dialog lists after the table's shortcuts.
struct HelpRow {
  std::string_view action, input;
};
extern const std::array<HelpRow, 9> HELP_ROWS;

// The product's web site, linked from the About dialog, and the domain it is shown as.
inline constexpr std::string_view SITE = "https://tesk.example.org/";
inline constexpr std::string_view SITE_DOMAIN = "tesk.example.org";

// One key press of this frame with the modifiers held at the time. `consumed` is set by
// the shortcut pass for presses a shortcut took; later widgets must not see them.
struct Press {
  int32_t key = 0;
  bool ctrl = false, shift = false, alt = false, super = false;
  bool consumed = false;
};

// Whether a press matches a shortcut logically: its key, every modifier the shortcut
// names held (command is Ctrl here), no Ctrl unless the shortcut names ctrl or command;
// an unnamed Shift or Alt does not prevent a match.
bool matches(const Shortcut& s, const Press& p);

// Number of modifiers a shortcut names (the more specific shortcut wins a press).
int modifier_count(const Shortcut& s);

// The shortcut pass over this frame's presses. Each unconsumed press goes to the row
// whose shortcut matches it with the most modifiers (earlier rows win ties). That row
// takes it only when it may act: plain keys (no modifier, not F11) need `plain_keys`;
// with a dialog open only Quit and Full screen act; otherwise `enabled(id)` must hold.
// A press its row may not take stays unconsumed. Returns the ids to run, each once, in
// table order.
std::vector<uint8_t> shortcut_pass(std::span<Press> presses, bool plain_keys, bool dialog_open,
                                   const std::function<bool(uint8_t)>& enabled);

}  // namespace tesk_app::ui::menu
