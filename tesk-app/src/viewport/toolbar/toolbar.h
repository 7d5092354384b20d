// The bodies of the viewport toolbar's "Draw", "Markers" and "Collision" menus: each
// lays out its controls and writes the view settings directly; nothing else changes.
// Call them inside an open menu (or any window) on the UI thread.
#pragma once

#include <cstdint>

#include "shell/view/debug.h"

namespace tesk_app::view::toolbar {

inline constexpr const char* NO_LINES_TIP = "This GPU cannot draw polygons as lines";
inline constexpr const char* FILTER_HINT = "clip -ladder";
inline constexpr const char* FILTER_TIP = "Words a collider's source, flags or kind must have; -word leaves out";
inline constexpr const char* NOT_DRAWN = "Collision is not drawn.";

// What the renderer draws and the exposure; "Wireframe" only when the GPU draws lines.
void drawn(debug::DebugView& view, bool lines);
// The marker groups under their headings (each flips its own bit of `show`), names,
// the frame-time corner and what a click picks.
void markers(debug::DebugView& view);
// How collision is drawn, coloured, limited and filtered; "{passing} of {total}
// colliders" when a level is open (`total` ≠ 0).
void collision(debug::DebugView& view, uint64_t passing, uint64_t total);

}  // namespace tesk_app::view::toolbar
