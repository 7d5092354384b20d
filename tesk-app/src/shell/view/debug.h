// The viewport's view settings: how the 3-D view shows a level (render mode, what is
// drawn, how collision is drawn, which marker groups are shown, what a click picks).
//
// One live `DebugView` sits in the viewport; the settings file keeps a copy as the
// `[ui.view]` table of "settings.toml". This header is free of toml++: the writer
// appends text to a string, and the reader, which takes the toml++ node of `ui.view`,
// is declared in "shell/view/debug_toml.h" (include that only from .cpp files that
// already parse TOML through readers/tomlkit).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_app::view::debug {

// How collision is drawn.
enum class Colliders : uint8_t { Off, Edges, Solids, Both };
// How drawn colliders are coloured.
enum class ColorBy : uint8_t { Flags, Owner, Kind, Source, Size };
// How far from the eye collision is drawn.
enum class Radius : uint8_t { Auto, All, Near, Mid, Far };
// What a click in the viewport picks.
enum class PickTarget : uint8_t { Auto, Colliders, Surfaces, Props, Markers };

// The stored word ("both") and the control's label ("Edges and solids") of each value.
std::string_view word(Colliders v);
std::string_view word(ColorBy v);
std::string_view word(Radius v);
std::string_view word(PickTarget v);
std::string_view label(Colliders v);
std::string_view label(ColorBy v);
std::string_view label(Radius v);
std::string_view label(PickTarget v);

// The value whose stored word is exactly `w` (lower case only); none otherwise.
std::optional<Colliders> colliders_of(std::string_view w);
std::optional<ColorBy> color_by_of(std::string_view w);
std::optional<Radius> radius_of(std::string_view w);
std::optional<PickTarget> pick_of(std::string_view w);

// Every value of each enumeration, in value order (for menus).
inline constexpr std::array<Colliders, 4> ALL_COLLIDERS{Colliders::Off, Colliders::Edges,
                                                        Colliders::Solids, Colliders::Both};
inline constexpr std::array<ColorBy, 5> ALL_COLOR_BY{ColorBy::Flags, ColorBy::Owner, ColorBy::Kind,
                                                     ColorBy::Source, ColorBy::Size};
inline constexpr std::array<Radius, 5> ALL_RADIUS{Radius::Auto, Radius::All, Radius::Near,
                                                  Radius::Mid, Radius::Far};
inline constexpr std::array<PickTarget, 5> ALL_PICK{PickTarget::Auto, PickTarget::Colliders,
                                                    PickTarget::Surfaces, PickTarget::Props,
                                                    PickTarget::Markers};

// The render modes in the order the menus list them: the number is `DebugView::mode`.
struct RenderMode {
  uint32_t number;
  const char* label;
};
inline constexpr std::array<RenderMode, 12> RENDER_MODES{{{0, "Lit"},
                                                          {1, "Albedo"},
                                                          {2, "Light"},
                                                          {3, "Normals"},
                                                          {4, "Lightmap UV"},
                                                          {5, "Material"},
                                                          {6, "Surface kind"},
                                                          {7, "Lightmap texels"},
                                                          {8, "Sun visibility"},
                                                          {9, "Light grid"},
                                                          {10, "Vertex colour"},
                                                          {11, "UV checker"}}};

// One marker group: its bit of `show`, its label and the Markers menu heading it sits
// under.
struct MarkerGroup {
  uint32_t bit;
  std::string_view label;
  std::string_view heading;
};
// The nineteen marker groups in the Markers menu's order.
extern const std::array<MarkerGroup, 19> MARKER_GROUPS;
// Every group bit together (0x7FFFF); bits above it mean nothing but are kept.
inline constexpr uint32_t ALL_GROUPS = 0x7FFFF;

// The view settings, fields in stored order; the defaults are those of a first start.
struct DebugView {
  uint32_t mode = 0;  // render mode; values past the table are kept as they are
  float exposure = 1.0f;
  bool surfaces = true;
  bool props = true;
  bool translucent = true;
  bool sky = true;
  bool wire = false;
  Colliders colliders = Colliders::Off;
  ColorBy color_by = ColorBy::Flags;
  bool xray = false;
  bool isolate = false;
  bool hide_sky = true;
  Radius radius = Radius::Auto;
  std::string filter;  // collider filter words
  uint32_t show = 1;   // marker group bits; unknown bits are kept
  bool labels = true;
  PickTarget pick = PickTarget::Auto;
  bool hud = false;
};

// Field by field, with `exposure` compared by bit pattern: a NaN equals the same NaN,
// so a stored NaN never looks like a change, and -0.0 differs from 0.0.
bool operator==(const DebugView& a, const DebugView& b);
inline bool operator!=(const DebugView& a, const DebugView& b) { return !(a == b); }

// The 18 stored keys in their fixed order.
extern const std::array<std::string_view, 18> VIEW_KEYS;

// Appends the `[ui.view]` table to `out`: the header line "[ui.view]" and one
// "key = value" line per field, all 18 in the fixed order, each ending in "\n". Call it
// after the `ui` table's own keys. Integers plain, `exposure` as a TOML float ("nan"
// for NaN, "inf"/"-inf"), `filter` as a TOML basic string, enumerations as words. What
// the reader accepts, written here, reads back equal. Never fails.
void append_view_table(std::string& out, const DebugView& v);

}  // namespace tesk_app::view::debug
