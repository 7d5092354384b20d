// Short names beside the nearest markers: collected with their distance from the eye,
// the first 24 painted over the image in the view's projection.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "root/finding.h"
#include "shell/view/debug.h"
#include "viewport/data.h"

struct ImDrawList;
struct ImFont;

namespace tesk_app::view::markers {

inline constexpr size_t NAMES_PAINTED = 24;
inline constexpr float NAME_REACH = 1500;

struct Name {
  tesk::Vec3 at;
  float distance = 0;
  std::string text;
  bool operator==(const Name&) const = default;
};

// The names of the shown sites (distance 0), entities, lights, spawns and problems
// within 1500 of `eye`, sorted by distance (stable); empty when `labels` is off.
std::vector<Name> names_of(const data::DebugData& d, const tesk_diag::Findings* findings,
                           const debug::DebugView& view, tesk::Vec3 eye);

// Where `p` lands in the image rect (x0, y0, x1, y1) under the column-major
// view-projection; none behind the eye (w ≤ 0.001) or outside the image.
std::optional<std::array<float, 2>> project(const std::array<float, 16>& view_proj, const std::array<float, 4>& rect,
                                            tesk::Vec3 p);

// Paints the first 24 names (a name that does not project keeps its place) into
// `list`, clipped to `rect`, in `font` at size 11; returns how many were painted.
size_t paint_names(ImDrawList* list, ImFont* font, const std::vector<Name>& names,
                   const std::array<float, 16>& view_proj, const std::array<float, 4>& rect);

}  // namespace tesk_app::view::markers
