/*
 * Turns a frame's key presses into the ids of commands to run, using one constant table that also
 * holds the labels and shortcuts. shortcut_pass asks matches which rows fit a press and
 * modifier_count which of them is the most specific, then checks whether that row may act and
 * marks the press consumed. The text functions spell the same shortcuts for display.
 */
#include "menus/command.h"

#include <string>

namespace tesk_app::ui::menu {

namespace {
constexpr Shortcut cmd(int32_t key) { return {COMMAND, key}; }
constexpr Shortcut plain(int32_t key) { return {0, key}; }
}  // namespace

const std::array<Command, 33> COMMANDS = {{
    {OPEN, "Open…", cmd(KEY_O)},
    {CLOSE_LEVEL, "Close level", cmd(KEY_W)},
    {SHOW_IN_FOLDER, "Show in folder", std::nullopt},
    {QUIT, "Quit", cmd(KEY_Q)},
    {NEW_BAKE, "New bake…", cmd(KEY_B)},
    {QUEUE, "Queue", cmd(KEY_J)},
    {SKIP_MAP, "Skip this map", std::nullopt},
    {CANCEL_BAKE, "Cancel the bake", std::nullopt},
    {BAKE_AGAIN, "Bake again", std::nullopt},
    {LIBRARY, "Library", cmd(KEY_L)},
    {PROPERTIES, "Properties", cmd(KEY_P)},
    {STATUS_BAR, "Status bar", std::nullopt},
    {FULL_SCREEN, "Full screen", plain(KEY_F11)},
    {RESET_CAMERA, "Reset camera", plain(KEY_HOME)},
    {SETTINGS, "Settings…", cmd(KEY_COMMA)},
    {BUNDLES, "Bundles…", std::nullopt},
    {BLOB_FILES, "Blob files…", std::nullopt},
    {EDIT_METADATA, "Edit metadata…", std::nullopt},
    {RENDER_STILLS, "Render stills from here", std::nullopt},
    {ADD_CAMERA, "Add a camera here", std::nullopt},
    {COPY_POSE, "Copy pose", Shortcut{COMMAND | SHIFT, KEY_C}},
    {RUN_CHECKS, "Run the checks again", std::nullopt},
    {PROBLEMS, "Problems", Shortcut{COMMAND | SHIFT, KEY_P}},
    {FRAME_SELECTION, "Frame the selection", plain(KEY_F)},
    {CLEAR_SELECTION, "Clear the selection", plain(KEY_ESCAPE)},
    {XRAY, "X-ray", plain(KEY_X)},
    {COLLISION, "Collision: off, edges, both", plain(KEY_C)},
    {FRAME_TIME, "Frame time", plain(KEY_BACKTICK)},
    {PROBE_SPAWNS, "Probe the spawns", std::nullopt},
    {SHORTCUTS, "Keyboard shortcuts…", plain(KEY_F1)},
    {DIAGNOSTICS, "Diagnostics…", std::nullopt},
    {LOG_FOLDER, "Open the log folder", std::nullopt},
    {ABOUT, "About tesk", std::nullopt},
}};

// Searches by id because a row's place is not its id: row 23 holds FRAME_SELECTION, whose id is
// 24. The pointer leads into the constant table and stays valid.
const Command* find(uint8_t id) {
  for (const auto& c : COMMANDS)
    if (c.id == id) return &c;
  return nullptr;
}

bool is_toggle(uint8_t id) {
  return id == QUEUE || id == LIBRARY || id == PROPERTIES || id == STATUS_BAR || id == XRAY || id == FRAME_TIME;
}

std::string_view key_name(int32_t key) {
  switch (key) {
    case KEY_COMMA: return "Comma";
    case KEY_BACKTICK: return "Backtick";
    case KEY_ESCAPE: return "Escape";
    case KEY_HOME: return "Home";
    default: break;
  }
  // The names are built once and kept, since the returned view points into them. KEY_F11 is 300,
  // so 300 - 290 picks index 10, "F11".
  if (key >= KEY_F1 && key < KEY_F1 + 25) {
    static const std::array<std::string, 25> names = [] {
      std::array<std::string, 25> n;
      for (size_t i = 0; i < n.size(); ++i) n[i] = "F" + std::to_string(i + 1);
      return n;
    }();
    return names[size_t(key - KEY_F1)];
  }
  // Letters and digits are their own character in the window system's codes.
  static const std::string glyphs = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (key >= '0' && key <= '9') return std::string_view(glyphs).substr(size_t(key - '0'), 1);
  // Letters follow the ten digits: 'C' gives 67 - 65 + 10 = 12.
  if (key >= 'A' && key <= 'Z') return std::string_view(glyphs).substr(size_t(key - 'A' + 10), 1);
  return "?";
}

// COMMAND | SHIFT with KEY_C reads "Ctrl+Shift+C"; MAC_CMD adds no text.
std::string shortcut_text(const Shortcut& s) {
  std::string t;
  auto add = [&](std::string_view part) {
    if (!t.empty()) t += '+';
    t += part;
  };
  if (s.mods & (CTRL | COMMAND)) add("Ctrl");
  if (s.mods & ALT) add("Alt");
  if (s.mods & SHIFT) add("Shift");
  add(key_name(s.key));
  return t;
}

const std::array<HelpRow, 9> HELP_ROWS = {{
    {"Look", "drag"},
    {"Fly", "W A S D"},
    {"Down, up", "Q  E"},
    {"Faster", "Shift"},
    {"Flying speed", "wheel"},
    {"Pick", "click"},
    {"Add to the selection", "Shift+click"},
    {"Take from the selection", "Ctrl+click"},
    {"What to do with it", "right click"},
}};

int modifier_count(const Shortcut& s) {
  // Command and ctrl are one key here: naming both counts once.
  uint8_t m = s.mods;
  // COMMAND | SHIFT is 20 and becomes 6, two modifiers; COMMAND | CTRL is 18 and becomes 2, one
  // modifier.
  if (m & COMMAND) m = uint8_t((m & ~COMMAND) | CTRL);
  return __builtin_popcount(m);
}

// Ctrl must agree both ways, while the other modifiers are checked only when the shortcut names
// them. So Ctrl+F does not match plain F but Shift+F does, and Ctrl+Shift+P matches both
// Properties and Problems.
bool matches(const Shortcut& s, const Press& p) {
  if (p.key != s.key) return false;
  const bool wants_ctrl = (s.mods & (CTRL | COMMAND)) != 0;
  if (wants_ctrl != p.ctrl) return false;
  if ((s.mods & SHIFT) && !p.shift) return false;
  if ((s.mods & ALT) && !p.alt) return false;
  if ((s.mods & MAC_CMD) && !p.super) return false;
  return true;
}

std::vector<uint8_t> shortcut_pass(std::span<Press> presses, bool plain_keys, bool dialog_open,
                                   const std::function<bool(uint8_t)>& enabled) {
  if (presses.empty()) return {};  // most frames
  // One flag per row makes repeated presses run a command once and puts the result in table order.
  std::array<bool, COMMANDS.size()> hit{};
  for (Press& p : presses) {
    if (p.consumed) continue;
    int best = -1, best_mods = -1;
    for (size_t r = 0; r < COMMANDS.size(); ++r) {
      const auto& s = COMMANDS[r].shortcut;
      if (!s || !matches(*s, p)) continue;
      int n = modifier_count(*s);
      // Starting from -1 lets a shortcut without modifiers win, and the strict comparison keeps
      // the earlier row on a tie. For Ctrl+Shift+P, Properties counts 1 and Problems then replaces
      // it with 2.
      if (n > best_mods) best = int(r), best_mods = n;
    }
    if (best < 0) continue;
    const Command& c = COMMANDS[size_t(best)];
    const bool plain = c.shortcut->mods == 0 && c.shortcut->key != KEY_F11;
    if (plain && !plain_keys) continue;
    // With a dialog open enabled is not asked at all. A refused press is not offered to the next
    // best row: when Problems is disabled, Ctrl+Shift+P does not open Properties instead.
    if (dialog_open ? (c.id != QUIT && c.id != FULL_SCREEN) : !enabled(c.id)) continue;
    p.consumed = true;
    hit[size_t(best)] = true;
  }
  std::vector<uint8_t> run;
  for (size_t r = 0; r < COMMANDS.size(); ++r)
    if (hit[r]) run.push_back(COMMANDS[r].id);
  return run;
}

}  // namespace tesk_app::ui::menu
