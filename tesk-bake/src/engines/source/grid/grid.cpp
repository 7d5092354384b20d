#include "engines/source/grid/grid.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/unfilled.h"
#include "engines/source/bsp/bsp.h"

namespace tesk_bake::source::grid {

uint32_t cell_count(float extent, float d) {
  const double c = std::ceil(double(extent) / double(d));
  const uint64_t n = !(c > 0) ? 0 : c >= 4294967295.0 ? 4294967295u : uint64_t(c);
  return n == 0 ? 2 : uint32_t(std::min<uint64_t>(n, 4096) + 1);
}

std::pair<float, std::array<uint32_t, 3>> layout(float ex, float ey, float ez) {
  float d = 64;
  for (;;) {
    const std::array<uint32_t, 3> n{cell_count(ex, d), cell_count(ey, d), cell_count(ez, d)};
    const uint64_t cells = uint64_t(n[0]) * n[1] * n[2], cross = uint64_t(n[1]) * n[2];
    // Counts are at least 2 and fall as d grows, so the loop ends once d passes the extents.
    if (cells <= 2000000 && cross <= 16384) return {d, n};
    d *= 2;
  }
}

std::optional<ir::GridCubeVolume> light_grid_cube(const bsp::Bsp& map, const Vec3& a, const Vec3& b) {
  const bool hdr = !map.hdr_lighting.empty();
  const bool samples = !map.leaf_ambient.empty() || (hdr && !map.hdr_leaf_ambient.empty());
  const bool cubes = std::any_of(map.leaves.begin(), map.leaves.end(), [](const bsp::Leaf& l) { return l.ambient.has_value(); });
  if (!samples && !cubes) return std::nullopt;
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(a[k]) || !std::isfinite(b[k])) return std::nullopt;
  const Vec3 lo{std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])};
  const Vec3 hi{std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2])};
  const float ex = hi[0] - lo[0], ey = hi[2] - lo[2], ez = hi[1] - lo[1];
  if (!std::isfinite(ex) || !std::isfinite(ey) || !std::isfinite(ez)) return std::nullopt;
  const auto [d, n] = layout(ex, ey, ez);
  const size_t nx = n[0], ny = n[1], nz = n[2], cells = nx * ny * nz;

  // Every cell is written once below, sampled or zero, so no buffer is filled first.
  ir::GridCubeVolume g;
  for (auto& f : g.faces) f = tesk::unfilled_vector<tesk::Vec3>(cells);
  std::vector<uint8_t> filled = tesk::unfilled_vector<uint8_t>(cells);
  size_t empty = 0;
  // Level face f takes Source face SOURCE[f]: +x, -x, +z, -z, -y, +y.
  constexpr size_t SOURCE[6] = {0, 1, 4, 5, 3, 2};
  size_t c = 0;  // k + nx (j + ny i)
  for (size_t i = 0; i < nz; ++i)
    for (size_t j = 0; j < ny; ++j)
      for (size_t k = 0; k < nx; ++k, ++c) {
        const Vec3 p{lo[0] + float(k) * d, hi[1] - float(i) * d, lo[2] + float(j) * d};
        const auto cube = map.ambient_cube_l(p);
        filled[c] = cube.has_value();
        if (!cube) {
          for (auto& f : g.faces) f[c] = {0, 0, 0};
          ++empty;
          continue;
        }
        for (size_t f = 0; f < 6; ++f) {
          const float* s = cube->data() + 3 * SOURCE[f];
          g.faces[f][c] = {s[0], s[1], s[2]};
        }
      }
  // A FIFO flood from the sampled cells in cell order, then the cells they reach.
  if (empty != 0 && empty != cells) {
    std::vector<uint32_t> queue;  // at most 2,000,000 cells
    queue.reserve(cells);
    for (size_t k = 0; k < cells; ++k)
      if (filled[k]) queue.push_back(uint32_t(k));
    for (size_t head = 0; head < queue.size(); ++head) {
      const size_t at = queue[head];
      const size_t x = at % nx, y = (at / nx) % ny, z = at / (nx * ny);
      const auto visit = [&](bool ok, size_t to) {
        if (!ok || filled[to]) return;
        for (auto& f : g.faces) f[to] = f[at];
        filled[to] = 1;
        queue.push_back(uint32_t(to));
      };
      visit(x > 0, at - 1);
      visit(x + 1 < nx, at + 1);
      visit(y > 0, at - nx);
      visit(y + 1 < ny, at + nx);
      visit(z > 0, at - nx * ny);
      visit(z + 1 < nz, at + nx * ny);
    }
  }
  g.origin = {lo[0], lo[2], -hi[1]};
  g.cell = {d, d, d};
  g.dims = {n[0], n[1], n[2]};
  return g;
}

}  // namespace tesk_bake::source::grid
