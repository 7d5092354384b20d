// The closed menu bar of an idle frame, drawn again from what the toolkit made of it in
// an earlier frame. While nothing the bar depends on has changed (its window, place and
// layout, the style, the font, the file name at its end) and nothing reaches it (no popup
// open; the pointer, the keyboard focus and the active widget elsewhere), the toolkit
// would make the same vertices and leave the same layout behind, so those are copied in
// instead of being worked out again, the toolkit's own begin and end of the bar
// included. Any other frame draws the bar for real.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace tesk_app::ui::menu {

// Whether idle frames may replay the bar (tests draw both ways and compare).
inline bool replay = true;
// Bars replayed since the start (tests count them).
inline uint64_t replays = 0;
// Replayed bars whose vertices went into the draw command before them rather than into
// a command of their own with the bar's clip rectangle: they lie inside that rectangle
// and inside the one before, so neither clips anything (tests count them).
inline uint64_t merged = 0;

// Draws the menu bar of the current window (which has one): BeginMenuBar, `draw()` and
// EndMenuBar, which is captured when the frame is idle; or, when the last capture still
// holds, its vertices, layout state and item log entries. `name` is the file name drawn
// at the bar's right end (none: nothing there). Nothing when the toolkit skips the
// window. The UI thread only.
void menu_bar(const std::optional<std::string>& name, void (*draw)(void*), void* context);
template <class F>
void menu_bar(const std::optional<std::string>& name, F&& draw) {
  menu_bar(name, [](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); },
           const_cast<void*>(static_cast<const void*>(&draw)));
}

}  // namespace tesk_app::ui::menu
