// The IW light grid read back: column lookup through the run-length rows (`LightGrid::
// column`, declared with the record in engines/iw/zone/lightgrid.h), the 56-direction
// sample at a point for props (`grid_sample`, `GridSample::light`), and the whole grid as
// the scene's ambient-cube volume (`grid_cube`). Pure computation on the caller's thread.
//
// Grid point (i, j, k) sits at ((i - 4096) * 32, (j - 4096) * 32, (k - 2048) * 64) in game
// units. A colour set holds 56 colours, the surface points of a 4 x 4 x 4 lattice over the
// direction cube in raster order (z slowest, x fastest) without the 8 interior points.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/vec.h"
#include "engines/iw/zone/lightgrid.h"
#include "scene/ir/capture.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::iw::lighting {

// The grid's light at one point, weighted over the grid points around it.
struct GridSample {
  std::array<tesk::Vec3, 56> colours{};  // lattice order, linear RGB as the game stores it
  float sun_visibility = 0.0f;           // 0..1: the weight share of sunlit entries
  uint8_t primary_light = 0;             // of the heaviest corner, the first on ties

  // The light arriving from `n` (any length), interpolated over the lattice point where
  // `n` meets the direction cube; a zero direction looks straight up. Never fails.
  tesk::Vec3 light(tesk::Vec3 n) const;
};

}  // namespace tesk_bake::iw::lighting

namespace tesk_bake::iw::lightgrid {

// The largest (row, column) extent `grid_cube` scans: a source column is kept per pair
// before decimation, and nothing in a zone bounds the extent (real maps have under a
// million pairs).
inline constexpr uint64_t MAX_GRID_PAIRS = uint64_t{1} << 24;

// Lattice number (0..55) of lattice point (x, y, z), each 0..3; none for the 8 interior
// points.
std::optional<uint32_t> lattice_index(uint32_t x, uint32_t y, uint32_t z);

// The colour of lattice point `k` (0..55) of colour set `set` (168 bytes). Call of Duty 4
// and Modern Warfare 2 (`t5` false): bytes red, green, blue, each 2 * byte / 255. Black Ops:
// a 24-bit value v giving b = (v & 63) / 63, r = (v >> 6 & 63) / 63,
// L = ((v >> 12) / 4095)^2 * 31.875 * scale, colour (4 r L, 2 (1 - r - b) L, 4 b L).
tesk::Vec3 lattice_colour(const uint8_t* set, uint32_t k, bool t5, float scale);

// The grid sampled at game point `p`: the 8 surrounding grid points weighted trilinearly
// (weights <= 1e-6 skipped), each from its stored column with the index along the column
// clamped into it. A corner without a column, entry or colour set is left out. None for
// bad axes or when no corner is left. `sun_light` tells sunlit entries (as does 255);
// `scale` counts only for Black Ops colour sets (`t5`).
std::optional<lighting::GridSample> grid_sample(const LightGrid& grid, int32_t sun_light, tesk::Vec3 p, bool t5,
                                                float scale);

// The grid as an ambient-cube volume in level axes (x, up, z = game x, z, -y): per cell
// the mean of the 16 lattice colours on each cube side, linear, and a sun value 1 or 0.
// Rows and columns must be horizontal; gaps between stored columns take the column
// nearest in a breadth-first walk; the grid is decimated by powers of two to at most
// 16384 cells across x, 16384 up * z and 2,000,000 in all. `t5_flags` bit 0 selects
// Black Ops colour sets, with `scale`. None when the axes do not suit, no cell is
// filled, or (with a note in `report`) the extent passes MAX_GRID_PAIRS or its row
// tables overlap past any real grid's walk.
std::optional<ir::GridCubeVolume> grid_cube(const LightGrid& grid, int32_t sun_light, int32_t t5_flags, float scale,
                                            bake::report::Report& report);

}  // namespace tesk_bake::iw::lightgrid
