#include "engines/halo2/grid/grid.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "assembly/assemble/colliders.h"
#include "core/error.h"
#include "core/pool.h"
#include "core/sat.h"
#include "images/lightgrid/lightgrid.h"
#include "trace/world.h"

namespace tesk_bake::halo2::grid {
namespace {

using tesk::Vec3;

int32_t cell_of(float x) {
  const float f = std::floor(x / FLOOR_CELL);
  if (std::isnan(f)) return 0;
  if (f >= 2147483647.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return int32_t(f);
}

uint64_t key(int32_t i, int32_t j) { return (uint64_t(uint32_t(i)) << 32) | uint32_t(j); }

float cross2(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

uint8_t byte_of(float c) {
  if (!(c > 0)) return 0;
  return uint8_t(std::round(std::min(c, 1.0f) * 255.0f));
}

uint64_t count_for(double extent, double cell) {
  const double n = std::ceil(extent / cell) + 1;
  return n >= 1.8e19 ? UINT64_MAX : uint64_t(n);
}

}  // namespace

Floor Floor::build(std::span<const ir::SceneFace> faces) {
  Floor f;
  struct Box {
    int32_t i0, i1, j0, j1;
  };
  std::vector<Box> boxes;
  uint64_t entries = 0;
  int32_t lo_i = INT32_MAX, hi_i = INT32_MIN, lo_j = INT32_MAX, hi_j = INT32_MIN;
  for (const ir::SceneFace& face : faces) {
    if (face.lighting != 1) continue;
    for (size_t t = 0; t + 3 <= face.indices.size(); t += 3) {
      Tri tri;
      bool ok = true;
      for (int c = 0; c < 3; ++c) {
        const uint32_t vi = face.indices[t + c];
        if (vi >= face.vertices.size()) {
          ok = false;
          break;
        }
        tri.p[c] = face.vertices[vi].position;
        tri.uv[c] = face.vertices[vi].lightmap_uv;
      }
      if (!ok) continue;
      tri.tile = face.lightmap;
      const float x0 = std::min({tri.p[0].x, tri.p[1].x, tri.p[2].x}), x1 = std::max({tri.p[0].x, tri.p[1].x, tri.p[2].x});
      const float y0 = std::min({tri.p[0].y, tri.p[1].y, tri.p[2].y}), y1 = std::max({tri.p[0].y, tri.p[1].y, tri.p[2].y});
      if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) continue;
      const Box box{cell_of(x0), cell_of(x1), cell_of(y0), cell_of(y1)};
      const uint64_t wide = uint64_t(int64_t(box.i1) - box.i0 + 1), tall = uint64_t(int64_t(box.j1) - box.j0 + 1);
      const uint64_t n = tesk::sat_mul(wide, tall);
      if (n > MAX_FLOOR_CELLS) continue;
      f.tris.push_back(tri);
      boxes.push_back(box);
      entries += n;
      lo_i = std::min(lo_i, box.i0), hi_i = std::max(hi_i, box.i1);
      lo_j = std::min(lo_j, box.j0), hi_j = std::max(hi_j, box.j1);
    }
  }
  if (f.tris.empty()) return f;
  f.i0 = lo_i, f.i1 = hi_i, f.j0 = lo_j, f.j1 = hi_j;
  // Cells by position in their box when the box holds at most about twice as many
  // cells as there are entries, else by key.
  const uint64_t span = uint64_t(f.j1 - f.j0 + 1), cells = tesk::sat_mul(uint64_t(f.i1 - f.i0 + 1), span);
  const bool dense = cells <= tesk::sat_add(tesk::sat_mul(entries, 2), 4096);
  auto each_cell = [&](auto&& visit) {
    for (uint32_t t = 0; t < boxes.size(); ++t)
      for (int64_t i = boxes[t].i0; i <= boxes[t].i1; ++i)
        for (int64_t j = boxes[t].j0; j <= boxes[t].j1; ++j) visit(t, i, j);
  };
  if (dense) {
    f.span = span;
    f.offsets.assign(size_t(cells) + 1, 0);
    each_cell([&](uint32_t, int64_t i, int64_t j) { ++f.offsets[size_t(uint64_t(i - f.i0) * span + uint64_t(j - f.j0)) + 1]; });
  } else {
    f.offsets.push_back(0);
    each_cell([&](uint32_t, int64_t i, int64_t j) {
      const auto [it, added] = f.slots.try_emplace(key(int32_t(i), int32_t(j)), f.offsets.size() - 1);
      if (added) f.offsets.push_back(0);
      ++f.offsets[it->second + 1];
    });
  }
  for (size_t s = 1; s < f.offsets.size(); ++s) f.offsets[s] += f.offsets[s - 1];
  f.list.resize(f.offsets.back());
  // Filled in triangle order: a cell lists its triangles as they come.
  std::vector<size_t> at(f.offsets.begin(), f.offsets.end() - 1);
  each_cell([&](uint32_t t, int64_t i, int64_t j) {
    const size_t s = dense ? size_t(uint64_t(i - f.i0) * span + uint64_t(j - f.j0)) : f.slots.at(key(int32_t(i), int32_t(j)));
    f.list[at[s]++] = t;
  });
  return f;
}

std::optional<Vec3> Floor::under(Vec3 p, std::span<const ir::LightmapTile> tiles) const {
  if (tris.empty()) return std::nullopt;
  const int64_t ci = cell_of(p.x), cj = cell_of(p.y);
  size_t s;
  if (span != 0) {
    if (ci < i0 || ci > i1 || cj < j0 || cj > j1) return std::nullopt;
    s = size_t(uint64_t(ci - i0) * span + uint64_t(cj - j0));
  } else {
    const auto it = slots.find(key(int32_t(ci), int32_t(cj)));
    if (it == slots.end()) return std::nullopt;
    s = it->second;
  }
  std::optional<Vec3> best;
  float best_h = 0;
  for (size_t e = offsets[s]; e < offsets[s + 1]; ++e) {
    const Tri& t = tris[list[e]];
    const Vec3 a = t.p[0], b = t.p[1], c = t.p[2];
    const float d = cross2(b.x - a.x, b.y - a.y, c.x - a.x, c.y - a.y);
    if (!(std::fabs(d) >= 1e-6f)) continue;
    const float w0 = cross2(b.x - p.x, b.y - p.y, c.x - p.x, c.y - p.y) / d;
    const float w1 = cross2(c.x - p.x, c.y - p.y, a.x - p.x, a.y - p.y) / d;
    const float w2 = cross2(a.x - p.x, a.y - p.y, b.x - p.x, b.y - p.y) / d;
    if (!(w0 >= -1e-4f && w1 >= -1e-4f && w2 >= -1e-4f)) continue;
    const float h = w0 * a.z + w1 * b.z + w2 * c.z;
    if (!(h <= p.z + 24)) continue;
    if (best && !(h > best_h)) continue;
    if (t.tile >= tiles.size()) continue;
    const float u = w0 * t.uv[0][0] + w1 * t.uv[1][0] + w2 * t.uv[2][0];
    const float v = w0 * t.uv[0][1] + w1 * t.uv[1][1] + w2 * t.uv[2][1];
    best = sample_flat(tiles[t.tile], u, v);
    best_h = h;
  }
  return best;
}

Vec3 sample_flat(const ir::LightmapTile& tile, float u, float v) {
  if (tile.width == 0 || tile.height == 0) return {};
  u = std::clamp(u, 0.0f, 1.0f);
  v = std::clamp(v, 0.0f, 1.0f);
  if (std::isnan(u)) u = 0;
  if (std::isnan(v)) v = 0;
  const float x = float(tile.width) * u - 0.5f, y = float(tile.height) * v - 0.5f;
  const float fx = std::floor(x), fy = std::floor(y);
  const int64_t x0 = int64_t(fx), y0 = int64_t(fy);
  auto fetch = [&](int64_t cx, int64_t cy) {
    cx = std::clamp<int64_t>(cx, 0, int64_t(tile.width) - 1);
    cy = std::clamp<int64_t>(cy, 0, int64_t(tile.height) - 1);
    const size_t at = size_t(cx) + size_t(cy) * tile.width;
    if (at >= tile.texels.size()) return Vec3{};
    Vec3 c = tile.texels[at];
    if (tile.l1) {
      Vec3 d{};
      if (at < tile.l1->size()) {
        const auto& e = (*tile.l1)[at];
        d = {(float(e[0]) - 128) / 127, (float(e[1]) - 128) / 127, (float(e[2]) - 128) / 127};
      }
      c = c * (std::max(d.z, 0.0f) + 1 - tesk::length(d));
    }
    return c;
  };
  const float ax = x - fx, ay = y - fy;
  const Vec3 top = fetch(x0, y0) * (1 - ax) + fetch(x0 + 1, y0) * ax;
  const Vec3 bottom = fetch(x0, y0 + 1) * (1 - ax) + fetch(x0 + 1, y0 + 1) * ax;
  return top * (1 - ay) + bottom * ay;
}

Dims dims_for(Vec3 e) {
  Dims d;
  double g = FLOOR_CELL;
  for (;;) {
    const uint64_t nx = count_for(e.x, g), ny = count_for(e.y, g), nz = count_for(e.z, g);
    d.cell = float(g);
    d.counts = {nx, ny, nz};
    const uint64_t yz = tesk::sat_mul(ny, nz);
    if (nx <= MAX_SIDE && tesk::sat_mul(nx, yz) <= MAX_CELLS && yz <= MAX_SIDE) return d;
    g *= 1.5;
  }
}

namespace {

// The grid, with its images encoded slice by slice beside the cell loop when `overlap`,
// else after it from the finished grid.
std::optional<tesk::BakedLightGrid> build_with(const ir::SceneModel& model, std::span<const ir::LightmapTile> tiles,
                                               const std::optional<tesk::Sun>& sun, bake::report::Report& report,
                                               bool overlap) {
  const Floor floor = Floor::build(model.faces);
  if (floor.tris.empty()) {
    report.note("no lightmapped floor: no light grid for models");
    return std::nullopt;
  }
  const Vec3 lo = model.bounds[0], hi = model.bounds[1];
  const Vec3 origin{lo.x, lo.z, -hi.y};
  const Vec3 top{hi.x, hi.z, -lo.y};
  const Vec3 extent = top - origin;
  if (!tesk::finite(extent) || !(std::min({extent.x, extent.y, extent.z}) > 0)) return std::nullopt;
  const Dims dims = dims_for(extent);
  const float g = dims.cell;
  const uint32_t nx = uint32_t(dims.counts[0]), ny = uint32_t(dims.counts[1]), nz = uint32_t(dims.counts[2]);

  std::vector<tesk::BakedCollider> colliders;
  for (const ir::Hull& h : model.hulls)
    if (auto c = assemble::hull_collider(h, ir::Owner{}, Vec3{})) colliders.push_back(std::move(*c));
  const tesk_trace::World world = tesk_trace::World::from_baked_with_models(colliders, {}, {}, {});
  std::optional<Vec3> sun_dir;
  if (sun) sun_dir = tesk::normalized(sun->direction).value_or(Vec3{0, 1, 0});

  // One record per cell, left uninitialised: the cell loop writes every field of every
  // record, so its pages are first touched by the threads that fill them. The light is
  // kept as the bytes it ends as: the fill copies it unchanged, so rounding it first
  // gives the same bytes from 6 bytes a cell where floats took 16.
  struct Cell {
    uint8_t c[3];
    uint8_t covered, open, lit;
  };
  static_assert(sizeof(Cell) == 6);
  const size_t total = size_t(nx) * ny * nz;
  const std::unique_ptr<Cell[]> cells(new Cell[total]);

  Vec3 sun_colour{};
  if (sun) {
    float s = sun->intensity / 100;
    if (!(s >= 0)) s = 0;
    sun_colour = sun->color * s;
  }
  const Vec3 direction = sun_dir.value_or(Vec3{0, 1, 0});
  // A cell's sun is one of two colours: each is rounded once.
  auto bytes_of = [](Vec3 d) { return std::array<uint8_t, 3>{byte_of(d.x), byte_of(d.y), byte_of(d.z)}; };
  const std::array<uint8_t, 3> lit = bytes_of(sun_colour * 1.0f), dark = bytes_of(sun_colour * 0.0f);
  auto directional_of = [&](const Cell& cell) { return sun ? (cell.lit ? lit : dark) : std::array<uint8_t, 3>{}; };

  // Rows [j0, j1) of slice i.
  auto rows = [&](size_t i, uint32_t j0, uint32_t j1) {
    for (uint32_t j = j0; j < j1; ++j)
      for (uint32_t k = 0; k < nx; ++k) {
        const size_t at = k + size_t(nx) * (j + size_t(ny) * i);
        const Vec3 q = origin + Vec3{float(k), float(j), float(i)} * g;
        Cell& cell = cells[at];
        const std::optional<Vec3> c = floor.under({q.x, -q.z, q.y}, tiles);
        const Vec3 v = c.value_or(Vec3{});
        cell.c[0] = byte_of(v.x), cell.c[1] = byte_of(v.y), cell.c[2] = byte_of(v.z);
        cell.covered = c.has_value();
        cell.open = 0;
        cell.lit = 1;
        if (!sun_dir) continue;
        float len = INFINITY;
        for (int a = 0; a < 3; ++a) {
          const float d = (*sun_dir)[a];
          if (!(std::fabs(d) >= 1e-6f)) continue;
          len = std::min(len, std::max((origin[a] - q[a]) / d, (top[a] - q[a]) / d));
        }
        if (!(len > 0)) len = 0;
        if (!std::isfinite(len)) len = 0;
        cell.lit = !tesk_trace::ray(world, q, *sun_dir, len);
      }
  };
  const size_t plane = size_t(nx) * ny;
  auto neighbours = [&](size_t at, auto&& visit) {
    const uint32_t k = uint32_t(at % nx), j = uint32_t(at / nx % ny), i = uint32_t(at / plane);
    if (k > 0) visit(at - 1);
    if (k + 1 < nx) visit(at + 1);
    if (j > 0) visit(at - nx);
    if (j + 1 < ny) visit(at + nx);
    if (i > 0) visit(at - plane);
    if (i + 1 < nz) visit(at + plane);
  };
  // The fill below gives each uncovered cell the light of its nearest covered cell,
  // counting steps through uncovered cells, and of the lowest index among equally near
  // ones: its queue starts with the seeds in index order and each step keeps the order
  // of the cells it steps from. So a slice whose uncovered cells are all within REACH
  // steps of a covered one is settled by the slices within REACH of it, and its ambient
  // image can go into its stream in the loop rather than after the fill.
  constexpr uint8_t REACH = 2;
  std::unique_ptr<ir::GridSlices> images = overlap ? ir::GridSlices::make({nx, ny, nz}) : nullptr;
  std::vector<uint8_t> slice_final(images ? nz : 0);
  std::vector<std::vector<uint32_t>> uncovered(images ? nz : 0), seeds(images ? nz : 0);
  std::vector<size_t> slice_covered(images ? nz : 0);
  // Writes slice z's ambient light as the fill will leave it when the slices around it
  // settle it; false when they do not.
  auto settle = [&](size_t z) {
    const size_t a = z >= REACH ? z - REACH : 0, b = std::min<size_t>(nz - 1, z + REACH);
    const size_t base = a * plane, end = (b + 1) * plane;
    struct Near {
      uint32_t seed;
      uint8_t steps;
    };
    // Only the uncovered cells' entries are written or read.
    const std::unique_ptr<Near[]> near(new Near[end - base]);
    std::vector<uint32_t> layer, next;
    for (size_t s = a; s <= b; ++s)
      for (uint32_t u : uncovered[s]) {
        Near e{UINT32_MAX, UINT8_MAX};
        neighbours(u, [&](size_t m) {
          if (m >= base && m < end && cells[m].covered) e.seed = std::min(e.seed, uint32_t(m));
        });
        if (e.seed != UINT32_MAX) {
          e.steps = 1;
          layer.push_back(u);
        }
        near[u - base] = e;
      }
    for (uint8_t steps = 2; steps <= REACH && !layer.empty(); ++steps) {
      next.clear();
      for (uint32_t f : layer) {
        const uint32_t seed = near[f - base].seed;
        neighbours(f, [&](size_t m) {
          if (m < base || m >= end || cells[m].covered) return;
          Near& e = near[m - base];
          if (e.steps == UINT8_MAX) {
            e = {seed, steps};
            next.push_back(uint32_t(m));
          } else if (e.steps == steps) {
            e.seed = std::min(e.seed, seed);
          }
        });
      }
      std::swap(layer, next);
    }
    for (uint32_t u : uncovered[z])
      if (near[u - base].steps > REACH) return false;
    for (uint32_t u : uncovered[z]) {
      const Cell& from = cells[near[u - base].seed];
      images->set(ir::GridSlices::AMBIENT, u, {from.c[0], from.c[1], from.c[2]});
    }
    return true;
  };
  if (images) {
    const std::array<uint8_t, 3> toward = ir::GridSlices::direction_bytes(direction);
    const std::unique_ptr<std::atomic<bool>[]> made(new std::atomic<bool>[nz]), taken(new std::atomic<bool>[nz]);
    for (size_t i = 0; i < nz; ++i) made[i] = taken[i] = false;
    // The fill's seeds in slice z (covered cells beside uncovered ones, in index order)
    // and its covered count, once the slices beside it are made.
    auto seed = [&](size_t z) {
      slice_covered[z] = plane - uncovered[z].size();
      const bool alone = uncovered[z].empty() && (z == 0 || uncovered[z - 1].empty()) &&
                         (z + 1 == nz || uncovered[z + 1].empty());
      if (alone) return;
      const size_t at0 = z * plane;
      for (uint32_t j = 0; j < ny; ++j)
        for (uint32_t k = 0; k < nx; ++k) {
          const size_t at = at0 + size_t(j) * nx + k;
          if (!cells[at].covered) continue;
          const bool open = (k > 0 && !cells[at - 1].covered) || (k + 1 < nx && !cells[at + 1].covered) ||
                            (j > 0 && !cells[at - nx].covered) || (j + 1 < ny && !cells[at + nx].covered) ||
                            (z > 0 && !cells[at - plane].covered) || (z + 1 < nz && !cells[at + plane].covered);
          if (open) seeds[z].push_back(uint32_t(at));
        }
    };
    // Slice z's seeds and ambient are settled by whoever makes the last slice within
    // REACH of it. Flags are sequentially consistent, so of two threads making the last
    // two, at least one sees both made.
    auto try_settle = [&](size_t z) {
      for (size_t s = z >= REACH ? z - REACH : 0, e = std::min<size_t>(nz - 1, z + REACH); s <= e; ++s)
        if (!made[s].load()) return;
      if (taken[z].exchange(true)) return;
      seed(z);
      if (uncovered[z].empty()) return;  // final already
      slice_final[z] = settle(z);
      if (slice_final[z]) images->done(ir::GridSlices::AMBIENT, uint32_t(z));
    };
    // Slices are taken in index order, so that the images' streams, which take them in
    // order, can run while later ones are still being made; a slice is taken a band of
    // rows at a time, so that threads run out of work together at the end.
    const uint32_t band = std::max<uint32_t>(1, (ny + 3) / 4), bands = (ny + band - 1) / band;
    const std::unique_ptr<std::atomic<uint32_t>[]> left(new std::atomic<uint32_t>[nz]);
    for (size_t i = 0; i < nz; ++i) left[i] = bands;
    std::atomic<size_t> next{0};
    tesk::pool::for_each(tesk::pool::threads(), [&](size_t) {
      for (size_t u; (u = next.fetch_add(1, std::memory_order_relaxed)) < nz * bands;) {
        const size_t i = u / bands;
        const uint32_t j0 = uint32_t(u % bands) * band, j1 = std::min(ny, j0 + band);
        rows(i, j0, j1);
        for (size_t at = i * plane + size_t(j0) * nx, e = i * plane + size_t(j1) * nx; at < e; ++at) {
          const Cell& cell = cells[at];
          images->set(ir::GridSlices::AMBIENT, at, {cell.c[0], cell.c[1], cell.c[2]});
          images->set(ir::GridSlices::DIRECTIONAL, at, directional_of(cell));
          images->set(ir::GridSlices::DIRECTION, at, toward);
        }
        // The last band of a slice hands the slice on.
        if (left[i].fetch_sub(1) != 1) continue;
        for (size_t at = i * plane, e = at + plane; at < e; ++at)
          if (!cells[at].covered) uncovered[i].push_back(uint32_t(at));
        images->done(ir::GridSlices::DIRECTIONAL, uint32_t(i));
        images->done(ir::GridSlices::DIRECTION, uint32_t(i));
        // A slice all over the floor is final as it is.
        if (uncovered[i].empty()) {
          slice_final[i] = true;
          images->done(ir::GridSlices::AMBIENT, uint32_t(i));
        }
        made[i].store(true);
        for (size_t z = i >= REACH ? i - REACH : 0, e = std::min<size_t>(nz - 1, i + REACH); z <= e; ++z) try_settle(z);
        // A few slices at a time, so that no stream waits long on one slow thread.
        images->pump(4);
      }
      images->pump();
    });
    // The fill's seeds come from there.
    for (size_t z = 0; z < nz; ++z) TESK_ASSERT(taken[z].load());
  } else {
    tesk::pool::for_ranges(nz, 1, [&](size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i) rows(i, 0, ny);
    });
  }

  // The fill spreads in queue order from the covered cells in index order. A covered
  // cell with every neighbour covered adds nothing when it comes up, so only the
  // others are queued: the same fill from fewer steps. With the images made beside the
  // loop, the loop has found them slice by slice; else they are counted per fixed chunk
  // so that the queue is laid out in index order on any number of threads.
  // Every cell enters the queue at most once; the grid's cap keeps indices in 32 bits.
  static_assert(MAX_CELLS <= UINT32_MAX);
  std::vector<uint32_t> queue;
  size_t covered = 0;
  if (images) {
    for (size_t z = 0; z < nz; ++z) covered += slice_covered[z];
    // With every slice settled in the loop, the fill has nothing left to give.
    const bool settled = std::all_of(slice_final.begin(), slice_final.end(), [](uint8_t f) { return f != 0; });
    if (covered != 0 && !settled) {
      queue.reserve(total);
      for (const std::vector<uint32_t>& s : seeds) queue.insert(queue.end(), s.begin(), s.end());
    }
  } else {
    constexpr size_t CHUNK = size_t(1) << 14;
    const size_t chunks = (total + CHUNK - 1) / CHUNK;
    std::vector<size_t> chunk_covered(chunks), chunk_seeds(chunks + 1);
    tesk::pool::for_each(chunks, [&](size_t c) {
      size_t here = 0, seeds = 0;
      for (size_t at = c * CHUNK, e = std::min(total, at + CHUNK); at < e; ++at) {
        if (!cells[at].covered) continue;
        ++here;
        bool open = false;
        neighbours(at, [&](size_t n) { open = open || !cells[n].covered; });
        cells[at].open = open;
        seeds += open;
      }
      chunk_covered[c] = here;
      chunk_seeds[c + 1] = seeds;
    });
    for (size_t c = 0; c < chunks; ++c) {
      covered += chunk_covered[c];
      chunk_seeds[c + 1] += chunk_seeds[c];
    }
    if (covered != 0) {
      queue.reserve(total);
      queue.resize(chunk_seeds[chunks]);
      tesk::pool::for_each(chunks, [&](size_t c) {
        size_t out = chunk_seeds[c];
        for (size_t at = c * CHUNK, e = std::min(total, at + CHUNK); at < e; ++at)
          if (cells[at].open) queue[out++] = uint32_t(at);
      });
    }
  }
  if (covered == 0) {
    report.note("no grid cell stands over a lightmapped floor: no light grid");
    return std::nullopt;
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    const size_t at = queue[head];
    neighbours(at, [&](size_t n) {
      if (cells[n].covered) return;
      std::copy_n(cells[at].c, 3, cells[n].c);
      cells[n].covered = 1;
      queue.push_back(uint32_t(n));
    });
  }

  std::optional<tesk::BakedLightGrid> grid;
  if (images) {
    tesk::pool::for_each(nz, [&](size_t i) {
      if (slice_final[i]) return;
      for (size_t at = i * plane, e = at + plane; at < e; ++at)
        images->set(ir::GridSlices::AMBIENT, at, {cells[at].c[0], cells[at].c[1], cells[at].c[2]});
      images->done(ir::GridSlices::AMBIENT, uint32_t(i));
      images->pump();
    });
    grid = images->finish(origin, {g, g, g});
  } else {
    grid = ir::light_grid_images_made(origin, {g, g, g}, {nx, ny, nz}, [&](size_t at) {
      ir::GridSample s;
      s.direction = direction;
      const Cell& cell = cells[at];
      s.ambient = {cell.c[0], cell.c[1], cell.c[2]};
      s.directional = directional_of(cell);
      return s;
    });
  }
  if (!grid) return std::nullopt;
  grid->gain = 1.0f;
  grid->encoding = tesk::LightmapEncoding::Gamma8;
  grid->kind = tesk::GridKind::AmbientDirectional;
  report.note(fmt::format("light grid {}x{}x{} at {:.0f} units: {:.0f}% of cells stand over a lightmapped floor{}", nx, ny,
                          nz, g, 100.0 * double(covered) / double(total), sun ? ", sun visibility traced" : ""));
  return grid;
}

}  // namespace

std::optional<tesk::BakedLightGrid> build(const ir::SceneModel& model, std::span<const ir::LightmapTile> tiles,
                                          const std::optional<tesk::Sun>& sun, bake::report::Report& report) {
  return build_with(model, tiles, sun, report, true);
}

std::optional<tesk::BakedLightGrid> detail::build_serial(const ir::SceneModel& model,
                                                         std::span<const ir::LightmapTile> tiles,
                                                         const std::optional<tesk::Sun>& sun,
                                                         bake::report::Report& report) {
  return build_with(model, tiles, sun, report, false);
}

}  // namespace tesk_bake::halo2::grid
