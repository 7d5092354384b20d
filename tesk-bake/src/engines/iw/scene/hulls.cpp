// Collision tools the IW stages share: the corners of a plane-form collision triangle,
// the convex hulls of a triangle soup, and the connected pieces of a welded soup.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "engines/iw/scene/collision.h"
#include "engines/iw/stream/stream.h"

namespace tesk_bake::iw::scene {

using tesk::Vec3;

// Intersects the three planes by Cramer's rule, once per corner, raising the s or t distance by 1
// to reach the other two. With normal (0, 0, 1) at 5, s (1, 0, 0) and t (0, 1, 0) at 0, the
// corners are (0, 0, 5), (1, 0, 5) and (0, 1, 5).
std::optional<std::array<Vec3, 3>> coll_tri_corners(std::span<const uint8_t, 48> triangle) {
  auto f = [&](size_t k) { return stream::le<float>(triangle.data() + 4 * k); };
  const Vec3 n{f(0), f(1), f(2)}, sp{f(4), f(5), f(6)}, tp{f(8), f(9), f(10)};
  const float nw = f(3), sw = f(7), tw = f(11);
  const Vec3 st = tesk::cross(sp, tp), tn = tesk::cross(tp, n), ns = tesk::cross(n, sp);
  const float det = tesk::dot(n, st);
  // Written as a negated comparison so that a NaN determinant is refused as well.
  if (!(std::fabs(det) >= 1e-9f)) return std::nullopt;
  const float inv = 1.0f / det;
  auto solve = [&](float a, float b, float c) { return inv * (a * st + b * tn + c * ns); };
  const std::array<Vec3, 3> out{solve(nw, sw, tw), solve(nw, sw + 1, tw), solve(nw, sw, tw + 1)};
  for (const Vec3& p : out)
    if (!tesk::finite(p)) return std::nullopt;
  return out;
}

std::vector<ir::Hull> soup_hulls_of(std::vector<Vec3> points, std::vector<hull::Tri> triangles, uint32_t flags,
                                    uint8_t surface) {
  std::vector<ir::Hull> out;
  if (triangles.empty()) return out;
  hull::flatten_lips(points, triangles);
  const hull::MergeLimits limits{512, 4, 0.5f, 1024, 0.0001f};
  // A polygon that polygon_hull can't turn into a hull is left out, so there may be fewer hulls
  // than polygons.
  for (const hull::Polygon& p : hull::merge_polygons_with(points, triangles, limits))
    if (auto h = hull::polygon_hull(points, p, flags, surface)) out.push_back(std::move(*h));
  return out;
}

// Union-find over the vertices, then a second pass that deals the triangles out by root. Points no
// triangle uses end up in no piece.
std::vector<Piece> connected_pieces(std::span<const Vec3> points, std::span<const hull::Tri> triangles) {
  std::vector<size_t> parent(points.size());
  std::iota(parent.begin(), parent.end(), size_t{0});
  auto root = [&](size_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];  // path halving
    return v;
  };
  for (const hull::Tri& t : triangles) {
    const size_t a = root(t[0]);
    for (size_t k = 1; k < 3; ++k) {
      const size_t b = root(t[k]);
      // `a` stays a root after the join, so it needn't be looked up again for the third corner.
      if (a != b) parent[b] = a;
    }
  }
  constexpr size_t UNSET = SIZE_MAX;
  std::vector<size_t> piece_of(points.size(), UNSET), local(points.size(), UNSET);
  std::vector<Piece> pieces;
  for (const hull::Tri& t : triangles) {
    size_t& p = piece_of[root(t[0])];
    if (p == UNSET) {
      p = pieces.size();
      pieces.emplace_back();
    }
    Piece& piece = pieces[p];
    hull::Tri out;
    for (size_t k = 0; k < 3; ++k) {
      // One table serves all pieces, because a vertex belongs to exactly one. Triangles (7, 8, 9)
      // and (9, 8, 4) become (0, 1, 2) and (2, 1, 3).
      if (local[t[k]] == UNSET) {
        local[t[k]] = piece.points.size();
        piece.points.push_back(points[t[k]]);
      }
      out[k] = local[t[k]];
    }
    piece.triangles.push_back(out);
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.points.size() < b.points.size(); });
  return pieces;
}

}  // namespace tesk_bake::iw::scene
