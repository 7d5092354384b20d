// The few widgets the viewport's menu bodies are made of, each a thin wrapper over the
// GUI toolkit that also notes what it drew in a per-frame log (label, kind, rectangle,
// enabled, tooltip shown, text colour), so tests can click a control by its label and read back what
// a frame showed.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_app::view::widgets {

enum class Kind : uint8_t { Checkbox, Selectable, Combo, Slider, Field, Label, Weak, Separator, Button, Strong };

struct Drawn {
  std::string label;
  Kind kind = Kind::Label;
  std::array<float, 4> rect{};  // x0, y0, x1, y1 in screen points
  bool enabled = true;
  bool tooltip = false;  // a hover text was shown this frame
  std::array<float, 4> text{};  // the text colour in force when it was drawn, RGBA
};

// The log of the current toolkit frame (since the last `clear` within it); the UI
// thread only.
std::vector<Drawn>& log();
void clear();
// Logs the toolkit's last item under `label` (for controls drawn directly).
void noted(std::string_view label, Kind kind, bool tooltip = false);

// A checkbox bound to `v`; true when clicked. `hover`, when not empty, is shown while
// the pointer rests on it (also while it is disabled, when `hover_disabled`).
bool checkbox(const char* label, bool& v, std::string_view hover = {}, bool hover_only_disabled = false);
// A selectable label, highlighted when `current`; true when clicked. `fit`: as wide as
// its text (for a row of them), else the full width.
bool selectable(const char* label, bool current, bool fit = false);
// A combo box showing labels[current]; a choice stores its index. True when it changed.
bool combo(const char* id, std::span<const std::string_view> labels, size_t& current);
// A logarithmic slider clamped to [lo, hi].
bool slider_log(const char* label, float& v, float lo, float hi);
// A single-line field of `width` points editing `text`, with a hint shown while empty.
bool field(const char* id, std::string& text, const char* hint, float width, std::string_view hover);
// A plain button with an optional hover text; true when clicked.
bool button(const char* label, std::string_view hover = {});
void label(std::string_view text);
void weak(std::string_view text);
// A heading: the full text colour, as the panels' headings (the body font has no bold
// face); logged apart from plain labels.
void strong(std::string_view text);
void separator();

}  // namespace tesk_app::view::widgets
