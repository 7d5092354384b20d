// What the menu bar and the small dialogs drew in the last frame, entry by entry, so
// tests can read a menu's entries in order and click one by its place on the screen.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_app::ui::menu {

struct Logged {
  enum Kind : uint8_t { Menu, Entry, Check, Separator, Button, Label, Link } kind = Entry;
  std::string label;
  bool enabled = true;
  bool checked = false;   // a check box's value
  std::string shortcut;   // the shortcut text drawn beside an entry
  std::string menu;       // the menu it is drawn in ("" on the bar or in a dialog)
  std::array<float, 4> rect{};  // x0, y0, x1, y1 in points
};

// The entries since `clear_log`; the UI thread only. The menu bar clears it each frame.
std::vector<Logged>& item_log();
void clear_log();
// Appends `entries` as their push_back would, copied only when the log is next read
// (most frames nobody reads it before it is cleared); `entries` stays as it is until
// then or until `clear_log`.
void append_later(const std::vector<Logged>& entries);

// The entries of one menu in order; `nullptr` for a label not drawn.
std::vector<const Logged*> menu_entries(std::string_view menu);
const Logged* logged(std::string_view label, std::string_view menu = {});

}  // namespace tesk_app::ui::menu
