// The small drawing helpers the panels share: the close cross, a title bar with it, a
// spinner that keeps the window drawing while shown.
#pragma once

#include <string_view>

namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui {

// A 16 x 16 cross that senses clicks, hover text "Close"; true in the frame of the click.
bool close_button();
// The title in strong text with the close cross at the right end of the row, then a
// separator; true only in the frame of the click.
bool title_bar(std::string_view title);
// A small turning arc; asks the window to draw again soon while it is shown.
void spinner(shell::Frame& f, float size);
// Weak (dimmed) text.
void weak(std::string_view text);

// Colours of the theme.
inline constexpr unsigned WARNING_RGB[3] = {230, 180, 60};
inline constexpr unsigned ERROR_RGB[3] = {230, 90, 80};
inline constexpr unsigned FOUND_RGB[3] = {90, 170, 90};

}  // namespace tesk_app::ui
