#include "engines/apex/doorlight/doorlight.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/pool.h"
#include "core/text.h"

namespace tesk_bake::apex::doorlight {

namespace {

constexpr float REACH = 256;
constexpr uint64_t MAX_CELLS = 64;

float cross2(Xy a, Xy b) { return a[0] * b[1] - a[1] * b[0]; }
Xy sub(Xy a, Xy b) { return {a[0] - b[0], a[1] - b[1]}; }

int64_t cell_of(float v) { return tesk::text::saturate_i64(std::floor(double(v) / double(REACH))); }

struct Door {
  bool valid = false;
  Xy centre{};
  float middle = 0;
};

using Cells = std::map<std::pair<int64_t, int64_t>, std::vector<uint32_t>>;

// The doors of each occupied cell, looked up by open addressing over a power-of-two
// table at least twice the cell count: a triangle looks up about nine cells, mostly
// empty ones, so a lookup must cost a probe or two, not a walk down a tree.
class Grid {
 public:
  explicit Grid(const Cells& cells) {
    while ((size_t(1) << bits_) < 2 * cells.size()) ++bits_;
    slots_.assign(size_t(1) << bits_, Slot{});
    for (const auto& [key, doors] : cells) {
      size_t i = home(key.first, key.second);
      while (slots_[i].count != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = Slot{key.first, key.second, uint32_t(members_.size()), uint32_t(doors.size())};
      members_.insert(members_.end(), doors.begin(), doors.end());
    }
  }
  // The doors of cell (x, y) in the order they were added; empty when it has none.
  std::span<const uint32_t> find(int64_t x, int64_t y) const {
    for (size_t i = home(x, y);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.count == 0) return {};
      if (s.x == x && s.y == y) return std::span<const uint32_t>(members_).subspan(s.first, s.count);
    }
  }

 private:
  struct Slot {
    int64_t x = 0, y = 0;
    uint32_t first = 0, count = 0;  // count 0: empty
  };
  size_t home(int64_t x, int64_t y) const {
    uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return size_t((h * 0xD6E8FEB86659FD93ull) >> (64 - bits_));
  }
  unsigned bits_ = 4;
  std::vector<Slot> slots_;
  std::vector<uint32_t> members_;
};

// The choice's step: `a` replaces the held `b`.
bool better(const Floor& a, const Floor& b) {
  return a.distance < b.distance || (a.distance == b.distance && a.height > b.height);
}

bool ordered(const Floor& f) { return !std::isnan(f.distance) && !std::isnan(f.height); }

// One face's candidates. The choice walks every candidate in order, taking each one
// better than the one it holds; over a run of one door's candidates without NaN that
// ends holding the run's first best one, whatever it held before, so such a run is kept
// as that one entry and the face's list stays short.
struct Candidates {
  static constexpr uint32_t NONE = UINT32_MAX;
  size_t doors = 0;
  std::vector<Floor> list;
  std::vector<uint32_t> last;  // per door: its latest entry; sized at the first candidate

  void add(const Floor& f) {
    if (last.empty()) last.assign(doors, NONE);
    uint32_t& l = last[f.door];
    if (l != NONE && ordered(list[l]) && ordered(f)) {
      if (better(f, list[l])) list[l] = f;
      return;
    }
    l = uint32_t(list.size());
    list.push_back(f);
  }
};

// The doors of the last cell range looked up: neighbouring triangles of a face mostly
// fall in the same range, which then costs no lookups.
struct Near {
  std::array<int64_t, 4> range{};
  bool known = false;
  std::vector<uint32_t> doors;  // in the order of the cells' walk
};

void test_triangle(const std::array<tesk::Vec3, 3>& p, const std::array<Xy, 3>& uv, uint32_t tile,
                   const std::vector<Door>& doors, const std::vector<uint32_t>& valid, const Grid& grid, Near& near,
                   Candidates& out) {
  const float x0 = std::min({p[0].x, p[1].x, p[2].x}) - REACH, x1 = std::max({p[0].x, p[1].x, p[2].x}) + REACH;
  const float y0 = std::min({p[0].y, p[1].y, p[2].y}) - REACH, y1 = std::max({p[0].y, p[1].y, p[2].y}) + REACH;

  // The doors to test first, so that a triangle with none near costs no more.
  std::span<const uint32_t> near_doors = valid;
  const int64_t cx0 = cell_of(x0), cx1 = cell_of(x1), cy0 = cell_of(y0), cy1 = cell_of(y1);
  // Unsigned differences: a far corner never makes a huge loop or an overflow.
  const uint64_t wx = uint64_t(cx1) - uint64_t(cx0), wy = uint64_t(cy1) - uint64_t(cy0);
  if (!(cx1 < cx0 || cy1 < cy0 || wx >= MAX_CELLS || wy >= MAX_CELLS || (wx + 1) * (wy + 1) > MAX_CELLS)) {
    const std::array<int64_t, 4> range{cx0, cx1, cy0, cy1};
    if (!near.known || near.range != range) {
      near.doors.clear();
      for (uint64_t i = 0; i <= wx; ++i)
        for (uint64_t j = 0; j <= wy; ++j) {
          const auto found = grid.find(int64_t(uint64_t(cx0) + i), int64_t(uint64_t(cy0) + j));
          near.doors.insert(near.doors.end(), found.begin(), found.end());
        }
      near.range = range;
      near.known = true;
    }
    near_doors = near.doors;
  }
  if (near_doors.empty()) return;

  const tesk::Vec3 n = tesk::cross(p[1] - p[0], p[2] - p[0]);
  const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (n.z == 0 || std::fabs(n.z) < 0.5f * len) return;
  const std::array<Xy, 3> c{Xy{p[0].x, p[0].y}, Xy{p[1].x, p[1].y}, Xy{p[2].x, p[2].y}};
  const float lowest = std::min({p[0].z, p[1].z, p[2].z});
  for (uint32_t d : near_doors) {
    const Door& door = doors[d];
    const Xy q = door.centre;
    if (!(q[0] >= x0 && q[0] <= x1 && q[1] >= y0 && q[1] <= y1) || !(door.middle >= lowest)) continue;
    std::optional<std::array<float, 3>> w = weights(c, q);
    if (!w) continue;
    float distance = 0;
    if ((*w)[0] < -0.0001f || (*w)[1] < -0.0001f || (*w)[2] < -0.0001f) {
      const Xy on = nearest_on(c, q);
      w = weights(c, on);
      if (!w) continue;
      const Xy d2 = sub(q, on);
      distance = std::sqrt(d2[0] * d2[0] + d2[1] * d2[1]);
      if (distance > REACH) continue;
    }
    const float height = (*w)[0] * p[0].z + (*w)[1] * p[1].z + (*w)[2] * p[2].z;
    if (height > door.middle) continue;
    out.add(Floor{d, c, uv, distance, height, tile});
  }
}

}  // namespace

std::optional<std::array<float, 3>> weights(const std::array<Xy, 3>& c, Xy p) {
  const Xy e1 = sub(c[1], c[0]), e2 = sub(c[2], c[0]);
  const float area = cross2(e1, e2);
  if (!(std::fabs(area) >= 1e-9f)) return std::nullopt;
  const Xy q = sub(p, c[0]);
  const float w1 = cross2(q, e2) / area, w2 = cross2(e1, q) / area;
  return std::array<float, 3>{1 - w1 - w2, w1, w2};
}

Xy nearest_on(const std::array<Xy, 3>& c, Xy p) {
  Xy best{};
  float best_d2 = std::numeric_limits<float>::infinity();
  bool first = true;
  for (size_t e = 0; e < 3; ++e) {
    const Xy a = c[e], b = c[(e + 1) % 3], ab = sub(b, a), ap = sub(p, a);
    const float t = std::clamp((ap[0] * ab[0] + ap[1] * ab[1]) / std::max(ab[0] * ab[0] + ab[1] * ab[1], 1e-12f), 0.0f, 1.0f);
    const Xy on{a[0] + t * ab[0], a[1] + t * ab[1]};
    const Xy d = sub(p, on);
    const float d2 = d[0] * d[0] + d[1] * d[1];
    if (first || d2 < best_d2) {
      best = on;
      best_d2 = d2;
      first = false;
    }
  }
  return best;
}

size_t light_doors(const ir::SceneModel& world, std::span<ir::SceneModel> models) {
  std::vector<Door> doors(models.size());
  std::vector<uint32_t> valid;
  Cells cells;
  for (size_t d = 0; d < models.size(); ++d) {
    tesk::Vec3 lo{}, hi{};
    bool any = false;
    for (const ir::SceneFace& f : models[d].faces)
      for (const ir::SceneVertex& v : f.vertices) {
        lo = any ? tesk::vmin(lo, v.position) : v.position;
        hi = any ? tesk::vmax(hi, v.position) : v.position;
        any = true;
      }
    if (!any) continue;
    doors[d] = Door{true, {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2}, (lo.z + hi.z) / 2};
    valid.push_back(uint32_t(d));
    cells[{cell_of(doors[d].centre[0]), cell_of(doors[d].centre[1])}].push_back(uint32_t(d));
  }
  if (valid.empty()) return 0;
  const Grid grid(cells);

  const std::vector<std::vector<Floor>> found =
      tesk::pool::map_ordered<std::vector<Floor>>(world.faces.size(), [&](size_t fi) {
        Candidates out;
        out.doors = models.size();
        const ir::SceneFace& f = world.faces[fi];
        if (f.lighting != 1) return out.list;
        const size_t nv = f.vertices.size();
        Near near;
        for (size_t t = 0; t + 3 <= f.indices.size(); t += 3) {
          const uint32_t a = f.indices[t], b = f.indices[t + 1], c = f.indices[t + 2];
          if (a >= nv || b >= nv || c >= nv) continue;
          const auto& va = f.vertices[a];
          const auto& vb = f.vertices[b];
          const auto& vc = f.vertices[c];
          test_triangle({va.position, vb.position, vc.position},
                        {Xy{va.lightmap_uv[0], va.lightmap_uv[1]}, Xy{vb.lightmap_uv[0], vb.lightmap_uv[1]},
                         Xy{vc.lightmap_uv[0], vc.lightmap_uv[1]}},
                        f.lightmap, doors, valid, grid, near, out);
        }
        return std::move(out.list);
      });

  std::vector<std::optional<Floor>> chosen(models.size());
  for (const auto& list : found)
    for (const Floor& fl : list) {
      std::optional<Floor>& c = chosen[fl.door];
      if (!c || better(fl, *c)) c = fl;
    }

  size_t lit = 0;
  for (size_t d = 0; d < models.size(); ++d) {
    if (!chosen[d]) continue;
    ++lit;
    const Floor& fl = *chosen[d];
    const float area = cross2(sub(fl.corners[1], fl.corners[0]), sub(fl.corners[2], fl.corners[0]));
    for (ir::SceneFace& f : models[d].faces) {
      f.lighting = 1;
      f.lightmap = fl.tile;
      for (ir::SceneVertex& v : f.vertices) {
        std::array<float, 3> w{1, 1, 1};
        if (std::fabs(area) >= 1e-9f) {
          w = weights(fl.corners, {v.position.x, v.position.y}).value_or(w);
          for (float& x : w) x = std::max(x, 0.0f);
          if (!(w[0] + w[1] + w[2] > 0)) w = {1, 1, 1};
        }
        const float s = w[0] + w[1] + w[2];
        v.lightmap_uv = {(w[0] * fl.uv[0][0] + w[1] * fl.uv[1][0] + w[2] * fl.uv[2][0]) / s,
                         (w[0] * fl.uv[0][1] + w[1] * fl.uv[1][1] + w[2] * fl.uv[2][1]) / s};
      }
    }
  }
  return lit;
}

}  // namespace tesk_bake::apex::doorlight
