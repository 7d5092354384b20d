// The supporting planes of a point set's hull, a plane tried through every point triple
// in order. The fast path runs each triple's tests in a cheaper order: the side test
// stops at the first point on each side (starting from the points that refuted earlier
// planes), and a plane that would only repeat a kept one stops as soon as that is known.
// Points deep inside the hull start no triple. Every test is the reference's own
// expression, so the planes and faces are identical.
#include <algorithm>
#include <cmath>
#include <array>
#include <optional>
#include <vector>

#include "assembly/hull/tools.h"

namespace tesk_bake::hull {

using tesk::Vec3;

namespace {

constexpr float MIN_CROSS = 1e-6f;
constexpr float SIDE = 0.001f;  // how far a point may lie outside a kept plane
constexpr float SAME_DIRECTION = 0.999f, SAME_DISTANCE = 0.01f;
// Points tried for a quick refutation before the kept planes are compared.
constexpr size_t FIRST_LOOK = 32;
// Up to this many points the search for deep points costs more than the triples it
// could save (a box's or a primitive's corners are all on the hull anyway).
constexpr size_t SMALL_SET = 24;

struct Trial {
  Vec3 n;
  float d;
};

std::optional<Trial> plane_of(std::span<const Vec3> p, size_t i, size_t j, size_t k) {
  Vec3 nrm = tesk::cross(p[j] - p[i], p[k] - p[i]);
  const float len = tesk::length(nrm);
  if (!(len >= MIN_CROSS)) return std::nullopt;
  nrm = nrm / len;
  return Trial{nrm, tesk::dot(nrm, p[i])};
}

float side_of(const Trial& t, const Vec3& q) { return tesk::dot(t.n, q) - t.d; }

bool repeats(const HullFaces& out, const Trial& t) {
  for (const auto& q : out.planes)
    if (q[0] * t.n.x + q[1] * t.n.y + q[2] * t.n.z > SAME_DIRECTION && std::fabs(q[3] - t.d) < SAME_DISTANCE)
      return true;
  return false;
}

Trial flipped(const Trial& t) { return {-t.n, -t.d}; }

void keep(HullFaces& out, std::span<const Vec3> p, const Trial& t) {
  out.planes.push_back({t.n.x, t.n.y, t.n.z, t.d});
  std::vector<size_t> face;
  if (p.size() <= SMALL_SET) {
    // Gathered on the stack first, so the face is allocated once.
    size_t on[SMALL_SET], count = 0;
    for (size_t m = 0; m < p.size(); ++m)
      if (std::fabs(tesk::dot(t.n, p[m]) - t.d) < SIDE) on[count++] = m;
    face.assign(on, on + count);
  } else {
    for (size_t m = 0; m < p.size(); ++m)
      if (std::fabs(tesk::dot(t.n, p[m]) - t.d) < SIDE) face.push_back(m);
  }
  wind_face(p, face, t.n);
  out.faces.push_back(std::move(face));
}

// Points that can start no kept plane: each lies so deep inside a tetrahedron of input
// points that whatever unit normal a triple starting at it computes, a corner of the
// tetrahedron lies more than the side tolerance (plus the float error of the side test)
// on each side. Only finite sets of modest coordinates are judged; others keep all.
std::vector<bool> deep_points(std::span<const Vec3> p) {
  std::vector<bool> deep(p.size(), false);
  double reach = 0;  // the largest coordinate sum in magnitude
  for (const Vec3& q : p) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return deep;
    reach = std::max(reach, double(std::fabs(q.x)) + std::fabs(q.y) + std::fabs(q.z));
  }
  if (reach > 1e6) return deep;
  // Both dot products of a side test round by at most a few ulps of `reach`.
  const double margin = 2.0 * SIDE + 1e-6 * reach + 1e-9;
  static const double DIRS[14][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}, {0, 0, 1},   {0, 0, -1},  {1, 1, 1},
                                     {1, 1, -1}, {1, -1, 1}, {1, -1, -1}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};
  std::vector<size_t> ext;
  for (const auto& d : DIRS) {
    size_t best = 0;
    double top = -INFINITY;
    for (size_t m = 0; m < p.size(); ++m) {
      const double v = d[0] * p[m].x + d[1] * p[m].y + d[2] * p[m].z;
      if (v > top) top = v, best = m;
    }
    if (std::find(ext.begin(), ext.end(), best) == ext.end()) ext.push_back(best);
  }
  struct Face {
    double n[3], d;
  };
  std::vector<std::array<Face, 4>> tets;
  const size_t e4 = ext.size();
  tets.reserve(e4 < 4 ? 0 : e4 * (e4 - 1) * (e4 - 2) * (e4 - 3) / 24);
  auto at = [&](size_t e) { return std::array<double, 3>{p[ext[e]].x, p[ext[e]].y, p[ext[e]].z}; };
  for (size_t a = 0; a < ext.size(); ++a)
    for (size_t b = a + 1; b < ext.size(); ++b)
      for (size_t c = b + 1; c < ext.size(); ++c)
        for (size_t e = c + 1; e < ext.size(); ++e) {
          const std::array<std::array<double, 3>, 4> v = {at(a), at(b), at(c), at(e)};
          std::array<Face, 4> t{};
          bool ok = true;
          for (int f = 0; f < 4 && ok; ++f) {
            const auto& o = v[(f + 1) % 4];
            const auto& q = v[(f + 2) % 4];
            const auto& r = v[(f + 3) % 4];
            const double u[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]}, w[3] = {r[0] - o[0], r[1] - o[1], r[2] - o[2]};
            double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (!(len > 0)) {
              ok = false;
              break;
            }
            for (double& x : n) x /= len;
            double d = n[0] * o[0] + n[1] * o[1] + n[2] * o[2];
            // Outward: away from the fourth corner.
            const auto& off = v[f];
            const double height = n[0] * off[0] + n[1] * off[1] + n[2] * off[2] - d;
            if (!(std::fabs(height) > margin)) {  // too flat to hold a ball of the margin
              ok = false;
              break;
            }
            if (height > 0) {
              for (double& x : n) x = -x;
              d = -d;
            }
            t[f] = {{n[0], n[1], n[2]}, d};
          }
          if (ok) tets.push_back(t);
        }
  for (size_t m = 0; m < p.size(); ++m)
    for (const auto& t : tets) {
      bool inside = true;
      for (const Face& f : t)
        if (!(f.n[0] * p[m].x + f.n[1] * p[m].y + f.n[2] * p[m].z - f.d < -margin)) {
          inside = false;
          break;
        }
      if (inside) {
        deep[m] = true;
        break;
      }
    }
  return deep;
}

}  // namespace

HullFaces hull_faces_triples(std::span<const Vec3> p) {
  HullFaces out;
  const size_t n = p.size();
  if (n < 4) return out;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      for (size_t k = j + 1; k < n; ++k) {
        auto t = plane_of(p, i, j, k);
        if (!t) continue;
        bool below = true, above = true;
        for (size_t m = 0; m < n && (below || above); ++m) {
          const float s = side_of(*t, p[m]);
          if (!(s <= SIDE)) below = false;
          if (!(s >= -SIDE)) above = false;
        }
        if (!below && !above) continue;
        const Trial oriented = below ? *t : flipped(*t);
        if (repeats(out, oriented)) continue;
        keep(out, p, oriented);
      }
  return out;
}

namespace {

// The plane through p[i], p[j] and p[k], kept as the reference keeps it: as it is when
// every point is below it, else flipped when every point is above; either way only when
// no kept plane repeats it. The points that last refuted either side (`over`, `under`),
// then `looks` points `first(0)`, `first(1)`, ... are tried before all of them, since
// they refute most planes at once; a side already known to repeat need not be settled.
template <class First>
void try_plane(HullFaces& out, std::span<const Vec3> p, size_t i, size_t j, size_t k, size_t& over, size_t& under,
               First first, size_t looks) {
  auto t = plane_of(p, i, j, k);
  if (!t) return;
  bool below = true, above = true;
  auto test = [&](size_t m) {
    const float s = side_of(*t, p[m]);
    if (!(s <= SIDE)) below = false, over = m;
    if (!(s >= -SIDE)) above = false, under = m;
  };
  test(over);
  test(under);
  for (size_t r = 0; r < looks && (below || above); ++r) test(first(r));
  if (!below && !above) return;
  const bool same = repeats(out, *t), opposite = repeats(out, flipped(*t));
  if (same && opposite) return;
  for (size_t m = 0; m < p.size(); ++m) {
    if (same ? !above : opposite ? !below : !below && !above) break;
    test(m);
  }
  if (!same && below) keep(out, p, *t);
  else if (!opposite && !below && above) keep(out, p, flipped(*t));
}

HullFaces hull_faces_cubic(std::span<const Vec3> p) {
  HullFaces out;
  const size_t n = p.size();
  if (n < 4) return out;
  size_t over = 0, under = 0;  // points that last refuted a plane's either side
  if (n <= SMALL_SET) {
    // A box's or a primitive's few planes, without regrowing.
    out.planes.reserve(n);
    out.faces.reserve(n);
  }
  const std::vector<bool> deep = n > SMALL_SET ? deep_points(p) : std::vector<bool>();
  for (size_t i = 0; i < n; ++i) {
    if (!deep.empty() && deep[i]) continue;
    for (size_t j = i + 1; j < n; ++j)
      for (size_t k = j + 1; k < n; ++k) {
        try_plane(out, p, i, j, k, over, under, [](size_t r) { return r; }, std::min(n, FIRST_LOOK));
      }
  }
  return out;
}

}  // namespace

namespace {

// Lower bounds of each point's distance to the hull's boundary, from a fan of
// tetrahedra of input points about a central one. The fan's faces come from a hull
// built in double precision; rounding there can only make the fan miss part of the
// hull, never reach outside it, as each tetrahedron has input points as corners.
// Empty when the set is flat or no fan could be built.
std::vector<double> depth_bounds(std::span<const Vec3> p, double reach) {
  const size_t n = p.size();
  using D3 = std::array<double, 3>;
  std::vector<D3> q(n);
  for (size_t m = 0; m < n; ++m) q[m] = {p[m].x, p[m].y, p[m].z};
  auto sub = [](const D3& a, const D3& b) { return D3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto dot = [](const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto cross = [](const D3& a, const D3& b) {
    return D3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const double tiny = 1e-9 * reach + 1e-30;
  // A starting tetrahedron of far-apart points.
  size_t a = 0, b = 0;
  for (size_t m = 1; m < n; ++m) {
    if (q[m][0] < q[a][0]) a = m;
    if (q[m][0] > q[b][0]) b = m;
  }
  const D3 ab = sub(q[b], q[a]);
  if (!(std::sqrt(dot(ab, ab)) > tiny)) return {};
  size_t c = a;
  double best = 0;
  for (size_t m = 0; m < n; ++m) {
    const D3 x = cross(ab, sub(q[m], q[a]));
    if (dot(x, x) > best) best = dot(x, x), c = m;
  }
  if (!(std::sqrt(best) > tiny * std::sqrt(dot(ab, ab)))) return {};
  D3 up = cross(ab, sub(q[c], q[a]));
  const double up_len = std::sqrt(dot(up, up));
  for (double& x : up) x /= up_len;
  size_t e = a;
  best = 0;
  for (size_t m = 0; m < n; ++m) {
    const double h = std::fabs(dot(up, sub(q[m], q[a])));
    if (h > best) best = h, e = m;
  }
  if (!(best > 1e3 * tiny)) return {};
  D3 inner{};
  for (size_t v : {a, b, c, e})
    for (int k = 0; k < 3; ++k) inner[k] += q[v][k] / 4;

  struct Face {
    size_t v[3];
    D3 nrm;
    double d;
  };
  std::vector<Face> faces;
  auto add = [&](size_t x, size_t y, size_t z) {
    D3 nr = cross(sub(q[y], q[x]), sub(q[z], q[x]));
    const double len = std::sqrt(dot(nr, nr));
    if (!(len > 0)) return false;
    for (double& v : nr) v /= len;
    double d = dot(nr, q[x]);
    if (dot(nr, inner) - d > 0) {
      std::swap(y, z);
      for (double& v : nr) v = -v;
      d = -d;
    }
    faces.push_back({{x, y, z}, nr, d});
    return true;
  };
  if (!add(a, b, c) || !add(a, b, e) || !add(a, c, e) || !add(b, c, e)) return {};
  std::vector<std::pair<size_t, size_t>> edges, horizon;
  std::vector<Face> kept;
  for (size_t m = 0; m < n; ++m) {
    if (m == a || m == b || m == c || m == e) continue;
    edges.clear();
    kept.clear();
    for (const Face& f : faces)
      if (dot(f.nrm, q[m]) - f.d > tiny) {
        for (int k = 0; k < 3; ++k) edges.emplace_back(f.v[k], f.v[(k + 1) % 3]);
      } else {
        kept.push_back(f);
      }
    if (edges.empty()) continue;
    horizon.clear();
    for (const auto& [x, y] : edges)
      if (std::find(edges.begin(), edges.end(), std::pair{y, x}) == edges.end()) horizon.emplace_back(x, y);
    faces.swap(kept);
    for (const auto& [x, y] : horizon) add(x, y, m);
    if (faces.size() > 8 * n + 16) return {};
  }
  // The fan's apex: the input point nearest the middle.
  size_t apex = 0;
  best = INFINITY;
  for (size_t m = 0; m < n; ++m) {
    const D3 x = sub(q[m], inner);
    if (dot(x, x) < best) best = dot(x, x), apex = m;
  }
  struct Plane {
    D3 nrm;
    double d;
  };
  std::vector<std::array<Plane, 4>> tets;
  for (const Face& f : faces) {
    const std::array<D3, 4> v = {q[apex], q[f.v[0]], q[f.v[1]], q[f.v[2]]};
    std::array<Plane, 4> t{};
    bool ok = true;
    for (int k = 0; k < 4 && ok; ++k) {
      const D3 &o = v[(k + 1) % 4], &y = v[(k + 2) % 4], &z = v[(k + 3) % 4];
      D3 nr = cross(sub(y, o), sub(z, o));
      const double len = std::sqrt(dot(nr, nr));
      if (!(len > 0)) {
        ok = false;
        break;
      }
      for (double& x : nr) x /= len;
      double d = dot(nr, o);
      const double height = dot(nr, v[k]) - d;  // outward: away from the fourth corner
      if (!(std::fabs(height) > tiny)) {
        ok = false;
        break;
      }
      if (height > 0) {
        for (double& x : nr) x = -x;
        d = -d;
      }
      t[k] = {nr, d};
    }
    if (ok) tets.push_back(t);
  }
  std::vector<double> depth(n, 0.0);
  size_t last = 0;  // the tetrahedron that held the point before, tried first
  for (size_t m = 0; m < n; ++m) {
    double top = 0;
    // The faces through the apex first: they reject a point outside the tetrahedron's cone.
    auto inside = [&](const std::array<Plane, 4>& t) {
      double low = INFINITY;
      for (int f : {1, 2, 3, 0}) {
        low = std::min(low, t[f].d - dot(t[f].nrm, q[m]));
        if (!(low > top)) return false;
      }
      top = low;
      return true;
    };
    if (last < tets.size()) inside(tets[last]);
    for (size_t t = 0; t < tets.size(); ++t)
      if (inside(tets[t])) last = t;
    // The planes' own rounding in double.
    depth[m] = std::max(0.0, top - tiny);
  }
  return depth;
}

}  // namespace

// Most triples need not be tried. A kept plane passes within the side tolerance (plus
// the float error of the side test) of its first point, so that point lies about that
// close to the hull's boundary; its other two points do too, unless the three are so
// nearly in line that the rounding of the cross product tilts the normal by as much as
// the point lies deep. The triples left are those of points near the boundary, and
// those with a deep point and a third point within that tilt of its line.
HullFaces hull_faces(std::span<const Vec3> p) {
  const size_t n = p.size();
  if (n <= SMALL_SET) return hull_faces_cubic(p);
  double reach = 0;
  for (const Vec3& q : p) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return hull_faces_cubic(p);
    reach = std::max(reach, double(std::fabs(q.x)) + std::fabs(q.y) + std::fabs(q.z));
  }
  if (reach > 1e6) return hull_faces_cubic(p);
  const std::vector<double> depth = depth_bounds(p, reach);
  if (depth.empty()) return hull_faces_cubic(p);
  // The side test's float error and that of the normal's length, over all points.
  const double near = SIDE + 4e-6 * reach + 1e-9;
  // The float cross product's error relative to the product of its edge lengths.
  constexpr double KAPPA = 2e-6;
  std::vector<size_t> shallow, deep;
  for (size_t m = 0; m < n; ++m) (depth[m] > 2 * near ? deep : shallow).push_back(m);

  // Copies of one point: a triple of i and two copies has no normal, so the copies of
  // a deep point are looked for once and paired only with other points.
  std::vector<uint32_t> order(n), next_copy(n, uint32_t(n));
  for (size_t m = 0; m < n; ++m) order[m] = uint32_t(m);
  auto less = [&](uint32_t x, uint32_t y) {
    if (p[x].x != p[y].x) return p[x].x < p[y].x;
    if (p[x].y != p[y].y) return p[x].y < p[y].y;
    if (p[x].z != p[y].z) return p[x].z < p[y].z;
    return x < y;
  };
  std::sort(order.begin(), order.end(), less);
  for (size_t r = 1; r < n; ++r)
    if (p[order[r]] == p[order[r - 1]]) next_copy[order[r - 1]] = order[r];

  HullFaces out;
  size_t over = 0, under = 0;  // points that last refuted a plane's either side
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  std::vector<bool> looked(n);
  struct Dir {
    double key;
    uint32_t m;
  };
  std::vector<Dir> dirs;
  std::vector<std::array<double, 3>> unit(n);
  std::vector<double> dist(n);
  std::vector<uint32_t> slot(n);
  for (size_t i : shallow) {
    if (depth[i] > near) continue;
    pairs.clear();
    const auto b0 = std::upper_bound(shallow.begin(), shallow.end(), i);
    for (auto j = b0; j != shallow.end(); ++j)
      for (auto k = j + 1; k != shallow.end(); ++k) pairs.emplace_back(uint32_t(*j), uint32_t(*k));
    const auto d0 = std::upper_bound(deep.begin(), deep.end(), i);
    if (d0 != deep.end()) {
      // Directions from point i; the key (a squared component) is the same for a
      // direction and its opposite and moves at most 2 sqrt 2 times the sine between them.
      double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
      for (size_t m = i + 1; m < n; ++m) {
        const double u[3] = {double(p[m].x) - p[i].x, double(p[m].y) - p[i].y, double(p[m].z) - p[i].z};
        dist[m] = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        if (!(dist[m] > 0)) continue;
        for (int a = 0; a < 3; ++a) {
          unit[m][a] = u[a] / dist[m];
          lo[a] = std::min(lo[a], unit[m][a] * unit[m][a]);
          hi[a] = std::max(hi[a], unit[m][a] * unit[m][a]);
        }
      }
      int axis = 0;
      for (int a = 1; a < 3; ++a)
        if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
      dirs.clear();
      for (size_t m = i + 1; m < n; ++m)
        if (dist[m] > 0) dirs.push_back({unit[m][axis] * unit[m][axis], uint32_t(m)});
      std::sort(dirs.begin(), dirs.end(), [](const Dir& x, const Dir& y) { return x.key < y.key; });
      for (size_t r = 0; r < dirs.size(); ++r) slot[dirs[r].m] = uint32_t(r);
      const size_t plain = pairs.size();
      std::fill(looked.begin(), looked.end(), false);
      for (auto xi = d0; xi != deep.end(); ++xi) {
        const size_t x = *xi;
        if (!(dist[x] > 0) || looked[x]) continue;
        for (size_t c = x; c < n; c = next_copy[c]) looked[c] = true;
        const double sine = KAPPA * (1 + 1.01 * dist[x] / (depth[x] * (1 - 1e-6) - near)) + 1e-12;
        const double key = unit[x][axis] * unit[x][axis], reach_key = 2.83 * sine + 1e-12;
        auto y = dirs.begin() + slot[x];
        while (y != dirs.begin() && (y - 1)->key >= key - reach_key) --y;
        for (; y != dirs.end() && y->key <= key + reach_key; ++y) {
          if (p[y->m] == p[x]) continue;
          const auto& u = unit[x];
          const auto& w = unit[y->m];
          const double c[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
          if (std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) <= sine)
            for (size_t cx = x; cx < n; cx = next_copy[cx])
              pairs.emplace_back(uint32_t(std::min<size_t>(cx, y->m)), uint32_t(std::max<size_t>(cx, y->m)));
        }
      }
      if (pairs.size() > plain) {
        std::sort(pairs.begin() + ptrdiff_t(plain), pairs.end());
        std::inplace_merge(pairs.begin(), pairs.begin() + ptrdiff_t(plain), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
      }
    }
    for (const auto& [j, k] : pairs) {
      try_plane(out, p, i, j, k, over, under, [&](size_t r) { return shallow[r]; },
                std::min(shallow.size(), FIRST_LOOK));
    }
  }
  return out;
}

}  // namespace tesk_bake::hull
