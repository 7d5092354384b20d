#include "engines/iw/lightgrid/lightgrid.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/text.h"
#include "core/unfilled.h"
#include "scene/report/report.h"

namespace tesk_bake::iw::lightgrid {

using tesk::Vec3;

namespace {

constexpr uint32_t NONE = UINT32_MAX;

bool axes_ok(const LightGrid& g) { return g.row_axis != g.col_axis && g.row_axis <= 2 && g.col_axis <= 2; }

// The axis a column runs along.
uint32_t up_axis(const LightGrid& g) { return 3 - g.row_axis - g.col_axis; }

// A row header of `raw_row_data`.
struct RowHeader {
  uint32_t v;             // its place in 4-byte units, which identifies the row's table
  int64_t first_column;   // grid index on `col_axis`
  int64_t count;          // columns
  uint32_t z_start;
  uint32_t first_entry;
  size_t runs;            // byte offset of the run table
};

uint16_t u16_at(stream::View d, size_t at) { return stream::le<uint16_t>(d.data() + at); }

// The header of row `r` (offset from `mins` on the row axis); none for a row past the
// table, an empty row, or a header that does not fit the row data.
std::optional<RowHeader> row_header(const LightGrid& g, int64_t r) {
  if (r < 0 || uint64_t(r) >= g.row_data_start.size()) return std::nullopt;
  uint32_t v = g.row_data_start[size_t(r)].v;
  if (v == 0xFFFF) return std::nullopt;
  size_t at = size_t(v) * 4;
  const stream::View d = g.raw_row_data;
  if (at + 12 > d.size()) return std::nullopt;
  return RowHeader{v, u16_at(d, at), u16_at(d, at + 2), u16_at(d, at + 4),
                   stream::le<uint32_t>(d.data() + at + 8), at + 12};
}

// Walks the row's run table, calling `run(f, n, points, z, e)` per run: columns f .. f + n
// - 1 of the row, `points` per column (0: empty columns), the run's z start and its first
// entry (both unchecked: z may pass 0xFFFF, e may pass u32 only for the run's own later
// columns). Stops when `run` says so, at the ending run, where the data ends, past the
// row's columns, and once the entry index has overflowed (no later column can be read).
// Returns the runs walked.
template <typename F>
uint64_t walk_runs(const LightGrid& g, const RowHeader& h, F&& run) {
  const stream::View d = g.raw_row_data;
  size_t at = h.runs;
  int64_t f = 0;
  uint64_t e = h.first_entry;
  uint64_t steps = 0;
  while (f < h.count) {
    if (at + 2 > d.size()) break;
    uint32_t n = d[at], points = d[at + 1];
    if (n == 0) break;
    ++steps;
    uint32_t z = 0;
    if (points == 0) {
      at += 2;
    } else {
      if (at + 3 > d.size()) break;
      z = h.z_start + d[at + 2];
      at += 3;
    }
    if (!run(f, int64_t(n), points, z, e)) break;
    e += uint64_t(points) * n;
    f += n;
    if (e > UINT32_MAX) break;
  }
  return steps;
}

// Column `c` (from the row's first column) of run (f, points, z, e), when its first entry
// and z start fit their fields.
std::optional<GridColumn> column_in_run(int64_t c, int64_t f, uint32_t points, uint32_t z, uint64_t e) {
  if (points == 0) return std::nullopt;
  uint64_t first = e + uint64_t(points) * uint64_t(c - f);
  if (first > UINT32_MAX || z > 0xFFFF) return std::nullopt;
  return GridColumn{uint32_t(first), uint16_t(z), uint16_t(points)};
}

// The column at grid index `row` on the row axis and `col` on the column axis.
std::optional<GridColumn> find_column(const LightGrid& g, int64_t row, int64_t col) {
  auto h = row_header(g, row - g.mins[g.row_axis]);
  if (!h) return std::nullopt;
  int64_t c = col - h->first_column;
  if (c < 0 || c >= h->count) return std::nullopt;
  std::optional<GridColumn> out;
  walk_runs(g, *h, [&](int64_t f, int64_t n, uint32_t points, uint32_t z, uint64_t e) {
    if (c >= f + n) return true;
    out = column_in_run(c, f, points, z, e);
    return false;
  });
  return out;
}

// The entry's colour set and primary light of point `index` (from the column's lowest,
// clamped into it); none when the entry or its colour set lies outside its list.
struct Point {
  const uint8_t* set;
  uint16_t set_index;
  uint8_t primary_light;
};

std::optional<Point> point_of(const LightGrid& g, const GridColumn& col, int64_t up_index) {
  int64_t i = std::clamp<int64_t>(up_index - col.z_start, 0, int64_t(col.count) - 1);
  uint64_t entry = uint64_t(col.first_entry) + uint64_t(i);
  if (entry >= g.entries.size()) return std::nullopt;
  const uint8_t* p = g.entries[size_t(entry)].p;
  uint16_t set = stream::le<uint16_t>(p);
  if (set >= g.colors.size()) return std::nullopt;
  return Point{g.colors[set].p, set, p[2]};
}

bool sunlit(uint8_t primary_light, int32_t sun_light) { return primary_light == sun_light || primary_light == 255; }

// NaN counts as the low end.
float clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

float srgb_to_linear(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

// Lattice numbers of the 16 points on each cube side, in the volume's face order +x, -x,
// +up, -up, +z (game -y), -z (game +y).
std::array<std::array<uint32_t, 16>, 6> face_points() {
  std::array<std::array<uint32_t, 16>, 6> out{};
  std::array<size_t, 6> fill{};
  for (uint32_t z = 0; z < 4; ++z)
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        auto k = lattice_index(x, y, z);
        if (!k) continue;
        const bool on[6] = {x == 3, x == 0, z == 3, z == 0, y == 0, y == 3};
        for (size_t f = 0; f < 6; ++f)
          if (on[f]) out[f][fill[f]++] = *k;
      }
  return out;
}

}  // namespace

std::optional<GridColumn> LightGrid::column(std::array<uint32_t, 3> g) const {
  if (!axes_ok(*this)) return std::nullopt;
  return find_column(*this, g[row_axis], g[col_axis]);
}

std::optional<uint32_t> lattice_index(uint32_t x, uint32_t y, uint32_t z) {
  if (x > 3 || y > 3 || z > 3) return std::nullopt;
  if (z == 0) return x + 4 * y;
  if (z == 3) return 40 + x + 4 * y;
  // A ring: the 4 points of y = 0, then (0, 1), (3, 1), (0, 2), (3, 2), then y = 3.
  uint32_t base = z == 1 ? 16 : 28;
  if (y == 0) return base + x;
  if (y == 3) return base + 8 + x;
  if (x != 0 && x != 3) return std::nullopt;
  return base + 4 + 2 * (y - 1) + (x == 3 ? 1 : 0);
}

Vec3 lattice_colour(const uint8_t* set, uint32_t k, bool t5, float scale) {
  const uint8_t* c = set + 3 * size_t(k);
  if (!t5) return {2.0f * c[0] / 255.0f, 2.0f * c[1] / 255.0f, 2.0f * c[2] / 255.0f};
  uint32_t v = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
  float b = float(v & 63) / 63.0f;
  float r = float((v >> 6) & 63) / 63.0f;
  float l = float(v >> 12) / 4095.0f;
  l = l * l * 31.875f * scale;
  return {4.0f * r * l, 2.0f * (1.0f - r - b) * l, 4.0f * b * l};
}

std::optional<lighting::GridSample> grid_sample(const LightGrid& grid, int32_t sun_light, Vec3 p, bool t5,
                                                float scale) {
  if (!axes_ok(grid)) return std::nullopt;
  const float q[3] = {p.x / 32.0f, p.y / 32.0f, p.z / 64.0f};
  const int64_t offset[3] = {4096, 4096, 2048};
  int64_t base[3];
  float f[3];
  for (int a = 0; a < 3; ++a) {
    float i0 = std::floor(q[a]);
    f[a] = clamp01(q[a] - i0);
    base[a] = int64_t(tesk::text::saturate_i32(i0)) + offset[a];
  }
  const uint32_t up = up_axis(grid);

  std::array<std::array<double, 3>, 56> acc{};
  double total = 0.0, sun = 0.0;
  float best = 0.0f;
  bool used = false;
  uint8_t primary = 0;
  for (uint32_t corner = 0; corner < 8; ++corner) {
    float w = 1.0f;
    int64_t g[3];
    for (int a = 0; a < 3; ++a) {
      bool bit = (corner >> a) & 1;
      w *= bit ? f[a] : 1.0f - f[a];
      g[a] = base[a] + bit;
    }
    if (!(w > 1e-6f)) continue;
    auto col = find_column(grid, g[grid.row_axis], g[grid.col_axis]);
    if (!col) continue;
    auto pt = point_of(grid, *col, g[up]);
    if (!pt) continue;
    for (uint32_t k = 0; k < 56; ++k) {
      Vec3 c = lattice_colour(pt->set, k, t5, scale);
      acc[k][0] += double(c.x) * w;
      acc[k][1] += double(c.y) * w;
      acc[k][2] += double(c.z) * w;
    }
    total += w;
    if (sunlit(pt->primary_light, sun_light)) sun += w;
    if (!used || w > best) best = w, primary = pt->primary_light;
    used = true;
  }
  if (!used || !(total > 0.0)) return std::nullopt;
  lighting::GridSample s;
  for (size_t k = 0; k < 56; ++k)
    s.colours[k] = {float(acc[k][0] / total), float(acc[k][1] / total), float(acc[k][2] / total)};
  s.sun_visibility = clamp01(float(sun / total));
  s.primary_light = primary;
  return s;
}

std::optional<ir::GridCubeVolume> grid_cube(const LightGrid& grid, int32_t sun_light, int32_t t5_flags, float scale,
                                            bake::report::Report& report) {
  if (!axes_ok(grid) || grid.row_axis + grid.col_axis != 1) return std::nullopt;
  const bool t5 = t5_flags & 1;
  std::array<int64_t, 3> e{};
  for (int a = 0; a < 3; ++a) e[a] = std::max<int64_t>(int64_t(grid.maxs[a]) - grid.mins[a], 0) + 1;
  const uint32_t ra = grid.row_axis, ca = grid.col_axis;
  const int64_t rows = e[ra], cols = e[ca];
  const uint64_t pairs = uint64_t(rows) * uint64_t(cols);
  if (pairs > MAX_GRID_PAIRS) {
    report.note(fmt::format("light grid spans {} x {} columns, more than the {} kept; no grid volume", rows, cols,
                            MAX_GRID_PAIRS));
    return std::nullopt;
  }

  // Every pair's column, by one walk of each row's run table: the walk gives the columns
  // in order, as the column rule finds them one by one. Rows sharing a table share its
  // columns. Disjoint tables take at most one run per two bytes of row data; overlapping
  // ones could be walked far more often than that, so the walks stop there.
  std::vector<GridColumn> found;                 // the stored columns met, by source number
  std::vector<uint32_t> source(pairs, NONE);     // per pair, row-major
  std::vector<uint32_t> queue;
  queue.reserve(pairs);
  std::vector<int64_t> row_of_table(0x10000, -1);  // the first row read through each table
  const uint64_t budget = grid.raw_row_data.size() / 2 + 1;
  uint64_t steps = 0;
  const int64_t min_col = grid.mins[ca];
  for (int64_t r = 0; r < rows; ++r) {
    auto h = row_header(grid, r);
    if (!h) continue;
    uint32_t* out = source.data() + r * cols;
    if (int64_t same = row_of_table[h->v]; same >= 0) {
      const uint32_t* from = source.data() + same * cols;
      for (int64_t c = 0; c < cols; ++c)
        if (from[c] != NONE) out[c] = from[c], queue.push_back(uint32_t(r * cols + c));
      continue;
    }
    row_of_table[h->v] = r;
    // Column c of the row is pair column c - lo; only c in [lo, hi) fall inside the extent.
    const int64_t lo = min_col - h->first_column, hi = std::min(lo + cols, h->count);
    steps += walk_runs(grid, *h, [&](int64_t f, int64_t n, uint32_t points, uint32_t z, uint64_t e0) {
      if (f >= hi) return false;
      for (int64_t c = std::max(f, lo), end = std::min(f + n, hi); c < end; ++c) {
        auto col = column_in_run(c, f, points, z, e0);
        if (!col) continue;
        out[c - lo] = uint32_t(found.size());
        found.push_back(*col);
        queue.push_back(uint32_t(r * cols + c - lo));
      }
      return true;
    });
    if (steps > budget) {
      report.note(fmt::format("light grid rows share their run tables past {} runs, no grid volume", budget));
      return std::nullopt;
    }
  }
  if (found.empty()) return std::nullopt;

  // Gaps take the source of the column nearest in the breadth-first walk from the
  // stored columns (in row-major order), neighbours offered row - 1, row + 1, column - 1,
  // column + 1.
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t at = queue[head];
    const int64_t r = at / cols, c = at % cols;
    const uint32_t s = source[at];
    auto offer = [&](int64_t r2, int64_t c2) {
      if (r2 < 0 || r2 >= rows || c2 < 0 || c2 >= cols) return;
      uint32_t i = uint32_t(r2 * cols + c2);
      if (source[i] != NONE) return;
      source[i] = s;
      queue.push_back(i);
    };
    offer(r - 1, c);
    offer(r + 1, c);
    offer(r, c - 1);
    offer(r, c + 1);
  }
  std::vector<uint32_t>().swap(queue);

  // The smallest power-of-two step that fits x, up * z and the whole into the bounds.
  int64_t s = 1, nx = 0, nup = 0, nz = 0;
  for (;; s *= 2) {
    nx = (e[0] + s - 1) / s, nup = (e[2] + s - 1) / s, nz = (e[1] + s - 1) / s;
    if (nx <= 16384 && nup * nz <= 16384 && nx * nup * nz <= 2000000) break;
  }
  const size_t cells = size_t(nx * nup * nz);

  // A cell's faces depend on its colour set alone: each set's six means are made once.
  static const auto FACES = face_points();
  std::vector<std::array<Vec3, 6>> set_faces(std::min<size_t>(grid.colors.size(), 0x10000));
  std::vector<uint8_t> set_done(set_faces.size(), 0);
  auto faces_of = [&](const Point& pt) -> const std::array<Vec3, 6>& {
    const uint8_t* set = pt.set;
    std::array<Vec3, 6>& out = set_faces[pt.set_index];
    if (set_done[pt.set_index]) return out;
    set_done[pt.set_index] = 1;
    for (size_t f = 0; f < 6; ++f) {
      Vec3 m{};
      if (!t5) {
        uint32_t sum[3] = {0, 0, 0};
        for (uint32_t k : FACES[f])
          for (int ch = 0; ch < 3; ++ch) sum[ch] += set[3 * k + ch];
        for (int ch = 0; ch < 3; ++ch) m[ch] = srgb_to_linear(std::max(float(sum[ch]) * 2.0f / 4080.0f, 0.0f));
      } else {
        for (uint32_t k : FACES[f]) m = m + lattice_colour(set, k, true, scale);
        for (int ch = 0; ch < 3; ++ch) m[ch] = std::max(m[ch] / 16.0f, 0.0f);
      }
      out[f] = m;
    }
    return out;
  };

  // The lists are written whole, in order, without a fill first: a cell without a point
  // is written as zero like any other.
  ir::GridCubeVolume v;
  for (auto& f : v.faces) f = tesk::unfilled_vector<Vec3>(cells);
  v.sun = tesk::unfilled_vector<float>(cells);
  bool filled = false;
  std::vector<const GridColumn*> slab_cols(static_cast<size_t>(nx));
  size_t i = 0;
  for (int64_t c = 0; c < nz; ++c) {
    for (int64_t a = 0; a < nx; ++a) {
      const int64_t g[3] = {grid.mins[0] + s * a, grid.mins[1] + s * (nz - 1 - c), 0};
      const uint32_t src = source[size_t((g[ra] - grid.mins[ra]) * cols + (g[ca] - grid.mins[ca]))];
      slab_cols[size_t(a)] = src == NONE ? nullptr : &found[src];
    }
    for (int64_t b = 0; b < nup; ++b) {
      const int64_t up = grid.mins[2] + s * b;
      for (int64_t a = 0; a < nx; ++a, ++i) {
        const GridColumn* col = slab_cols[size_t(a)];
        auto pt = col ? point_of(grid, *col, up) : std::nullopt;
        if (!pt) {
          for (size_t f = 0; f < 6; ++f) v.faces[f][i] = Vec3{};
          v.sun[i] = 0.0f;
          continue;
        }
        const auto& faces = faces_of(*pt);
        for (size_t f = 0; f < 6; ++f) v.faces[f][i] = faces[f];
        v.sun[i] = sunlit(pt->primary_light, sun_light) ? 1.0f : 0.0f;
        filled = true;
      }
    }
  }
  if (!filled) return std::nullopt;
  const double step = double(s);
  v.origin = {float((double(grid.mins[0]) - 4096.0) * 32.0), float((double(grid.mins[2]) - 2048.0) * 64.0),
              float(-((double(grid.mins[1]) - 4096.0) * 32.0 + double(nz - 1) * 32.0 * step))};
  v.cell = {float(32.0 * step), float(64.0 * step), float(32.0 * step)};
  v.dims = {uint32_t(nx), uint32_t(nup), uint32_t(nz)};
  v.encoding = tesk::LightmapEncoding::LinearHdr;
  return v;
}

}  // namespace tesk_bake::iw::lightgrid

namespace tesk_bake::iw::lighting {

using tesk::Vec3;

Vec3 GridSample::light(Vec3 n) const {
  float m = std::max({std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)});
  float pos[3] = {1.5f, 1.5f, 3.0f};
  if (m > 1e-6f) pos[0] = n.x / m * 1.5f + 1.5f, pos[1] = n.y / m * 1.5f + 1.5f, pos[2] = n.z / m * 1.5f + 1.5f;
  int32_t i0[3];
  float f[3];
  for (int a = 0; a < 3; ++a) {
    float p = pos[a] > 0.0f ? std::min(pos[a], 3.0f) : 0.0f;  // NaN as 0
    i0[a] = int32_t(std::floor(p));
    f[a] = p - float(i0[a]);
  }
  Vec3 acc{};
  float total = 0.0f;
  for (uint32_t corner = 0; corner < 8; ++corner) {
    float w = 1.0f;
    uint32_t at[3];
    for (int a = 0; a < 3; ++a) {
      bool bit = (corner >> a) & 1;
      w *= bit ? f[a] : 1.0f - f[a];
      at[a] = uint32_t(std::min(i0[a] + int32_t(bit), 3));
    }
    if (!(w > 0.0f)) continue;
    auto k = lightgrid::lattice_index(at[0], at[1], at[2]);
    if (!k) continue;
    acc = acc + colours[*k] * w;
    total += w;
  }
  if (total > 0.0f) return acc / total;
  Vec3 mean{};
  for (const Vec3& c : colours) mean = mean + c;
  return mean / 56.0f;
}

}  // namespace tesk_bake::iw::lighting
