// Markers over the rendered level: line shapes for the level's gameplay and lighting
// records by marker group, and the outlines of the selected and hovered items, added
// to the frame's overlay (rebuilt every frame).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "overlay/overlay.h"
#include "root/finding.h"
#include "shell/view/debug.h"
#include "viewport/data.h"
#include "viewport/pick/pick.h"

namespace tesk_app::view::markers {

using data::DebugData;
using data::Item;
using debug::DebugView;
using tesk::Vec3;
using tesk_render::overlay::C4;
using tesk_render::overlay::Overlay;

inline constexpr C4 SELECTION{1.0f, 0.85f, 0.15f, 1.0f};
inline constexpr C4 HOVER{1.0f, 1.0f, 1.0f, 0.6f};
inline constexpr C4 TEAM_RED{1.0f, 0.35f, 0.3f, 0.9f};
inline constexpr C4 TEAM_BLUE{0.35f, 0.6f, 1.0f, 0.9f};
inline constexpr uint32_t SURFACE_TRIANGLES = 40'000;
// A light-grid walk over more candidate cells than this leaves the group out.
inline constexpr uint64_t GRID_WALK_CELLS = uint64_t(1) << 21;

// Red for a team text (ASCII lower-cased) containing "red" or "terror" or equal to "1"
// or "t"; else blue for "blue", "counter", or exactly "2" or "ct"; else `fallback`.
C4 team_color(const std::optional<std::string>& team, C4 fallback);

// The 12 edges of a box by its corners in `props::corners` order.
void oriented_box(Overlay& o, bool through, const std::array<Vec3, 8>& corners, C4 colour);

// A camera's view pyramid, 64 deep, always see-through.
void frustum(Overlay& o, Vec3 position, C4 colour, float yaw, float pitch, float fov_x);

// The triangle edges of the batches, see-through, at most 40,000 triangles in all;
// triangles with an index past the vertices are skipped.
void surface(Overlay& o, const DebugData& d, std::span<const uint32_t> batches, C4 colour);

// The outline of one item (see-through but for a collider's faces); `triangle` marks a
// surface's picked triangle. Numbers past their lists draw nothing.
void outline(Overlay& o, const DebugData& d, const tesk_diag::Findings* findings, const Item& item,
             std::optional<uint32_t> triangle, C4 colour);

// The light grid's crosses of every lit cell, made once per level to be kept as a line
// mesh: the vertices the frame's pass would write for the cells, in cell order, and
// where each cell's own start (then the end), so the cells of a frame are ranges of it.
struct GridCrosses {
  std::vector<tesk_render::overlay::LineVertex> vertices;
  std::vector<uint32_t> starts;  // cells + 1
};
// The most vertices of kept crosses (56 MiB): 349,525 lit cells.
inline constexpr uint64_t KEPT_CROSS_VERTICES = uint64_t(1) << 21;
// None without a grid or its cross colours (`grid_marks`), or past `most` vertices.
std::optional<GridCrosses> grid_crosses_of(const DebugData& d, uint64_t most = KEPT_CROSS_VERTICES);

// The frame's light grid as vertex ranges of the kept crosses, in the order the pass
// would write them, see-through with `through`.
struct GridRanges {
  std::vector<tesk_render::overlay::Range> ranges;
  bool through = false;
};

// The marker pass: every group whose bit `view.show` holds, in the fixed order, each
// within its distance of `eye`; see-through with `view.xray` (sites, cameras, the
// teleport links and the bounds box always). Given `kept` (`grid_crosses_of` of `d`,
// its vertices may be dropped) and `grid`, the light grid's crosses go to `grid` as
// ranges instead of into `o` when the grid has its cross colours.
void marker_pass(Overlay& o, const DebugData& d, const tesk_diag::Findings* findings, const DebugView& view, Vec3 eye,
                 const GridCrosses* kept = nullptr, GridRanges* grid = nullptr);

// The light grid's crosses within reach of `eye` written out, as a pass without kept
// crosses does every frame.
void grid_crosses(Overlay& o, const DebugData& d, bool through, Vec3 eye);

// The selection outlines (the last click's triangle for its own item), then the hover
// unless it is selected.
void outlines(Overlay& o, const DebugData& d, const tesk_diag::Findings* findings, std::span<const Item> selection,
              const std::optional<pick::Hit>& last_click, const std::optional<pick::Hit>& hover);

// The distance from `eye` to the nearest point of the box (0 inside).
float box_distance(Vec3 eye, Vec3 lo, Vec3 hi);

}  // namespace tesk_app::view::markers
