// The supporting planes of a point set's hull, a plane tried through every point triple
// in order. The fast path runs each triple's tests in a cheaper order: the side test
// stops at the first point on each side (starting from the points that refuted earlier
// planes), and a plane that would only repeat a kept one stops as soon as that is known.
// Every test is the reference's own expression, so the planes and faces are identical.
#include <algorithm>
#include <cmath>
#include <optional>

#include "assembly/hull/tools.h"

namespace tesk_bake::hull {

using tesk::Vec3;

namespace {

constexpr float MIN_CROSS = 1e-6f;
constexpr float SIDE = 0.001f;  // how far a point may lie outside a kept plane
constexpr float SAME_DIRECTION = 0.999f, SAME_DISTANCE = 0.01f;
// Points tried for a quick refutation before the kept planes are compared.
constexpr size_t FIRST_LOOK = 32;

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
  for (size_t i = 0; i < n; ++i)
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
  return out;
}

}  // namespace tesk_bake::hull
