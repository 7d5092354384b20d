// The small drawing helpers the panels share: the close cross, a title bar with it, a
// spinner that keeps the window drawing while shown.
#pragma once

#include <cstdint>
#include <optional>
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
// Text in the monospace font (the body font when the atlas has no monospace one).
void mono(std::string_view text);
// Text in the heading font.
void heading(std::string_view text);
// Text in one of the theme colours below.
void coloured(const unsigned (&rgb)[3], std::string_view text);

// An override of a switch: a checkbox showing the override, else the default. A change
// stores the new state, or unsets the override when it equals the default. True when it
// changed.
bool over_bool(const char* label, std::optional<bool>& value, bool default_value);
// The stored form of a switch set to `state`: none when it is the default.
std::optional<bool> over_bool_value(bool state, bool default_value);

// An override of a number: a tick that, when set, stores the default for the field to
// change; cleared, it unsets the override. Without the tick the field is disabled and
// shows the default. True when the override changed.
bool over(const char* label, std::optional<float>& value, float default_value, float lo, float hi);
bool over(const char* label, std::optional<uint64_t>& value, uint64_t default_value, uint64_t lo, uint64_t hi);
bool over(const char* label, std::optional<uint32_t>& value, uint32_t default_value, uint32_t lo, uint32_t hi);

// Colours of the theme.
inline constexpr unsigned WARNING_RGB[3] = {230, 180, 60};
inline constexpr unsigned ERROR_RGB[3] = {230, 90, 80};
inline constexpr unsigned FOUND_RGB[3] = {90, 170, 90};

}  // namespace tesk_app::ui
