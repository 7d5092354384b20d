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
  for (size_t m = 0; m < p.size(); ++m)
    if (std::fabs(tesk::dot(t.n, p[m]) - t.d) < SIDE) face.push_back(m);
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

HullFaces hull_faces(std::span<const Vec3> p) {
  HullFaces out;
  const size_t n = p.size();
  if (n < 4) return out;
  size_t over = 0, under = 0;  // points that last refuted a plane's either side
  const std::vector<bool> deep = n > SMALL_SET ? deep_points(p) : std::vector<bool>(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (deep[i]) continue;
    for (size_t j = i + 1; j < n; ++j)
      for (size_t k = j + 1; k < n; ++k) {
        auto t = plane_of(p, i, j, k);
        if (!t) continue;
        bool below = true, above = true;
        auto test = [&](size_t m) {
          const float s = side_of(*t, p[m]);
          if (!(s <= SIDE)) below = false, over = m;
          if (!(s >= -SIDE)) above = false, under = m;
        };
        test(over);
        test(under);
        for (size_t m = 0; m < std::min(n, FIRST_LOOK) && (below || above); ++m) test(m);
        if (!below && !above) continue;
        // The reference keeps the plane as it is when every point is below it, else
        // flipped when every point is above; either way only when no kept plane repeats
        // it. A side already known to repeat need not be settled.
        const bool same = repeats(out, *t), opposite = repeats(out, flipped(*t));
        if (same && opposite) continue;
        for (size_t m = 0; m < n; ++m) {
          if (same ? !above : opposite ? !below : !below && !above) break;
          test(m);
        }
        if (!same && below) keep(out, p, *t);
        else if (!opposite && !below && above) keep(out, p, flipped(*t));
      }
  }
  return out;
}

}  // namespace tesk_bake::hull
