/*
 * Turns a block-structured collision BSP into convex hulls. A Bsp only holds the four blocks that
 * read looks up; its methods decode elements on demand and answer a bad index or failed read with
 * an empty optional, except points, which lets the error through. The hulls function drives the
 * rest: it walks each surface's edges into a vertex loop, winds that loop to agree with its plane,
 * and gathers fan triangles by key for the hull tools to merge.
 */
#include "engines/halo2/collision/collision.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "assembly/hull/tools.h"
#include "core/error.h"

namespace tesk_bake::halo2::collision {

Bsp read(cache::Ref ref, uint64_t planes, uint64_t surfaces, uint64_t edges, uint64_t vertices) {
  return read(ref, cache::CollisionBspLayout::at(planes, surfaces, edges, vertices));
}

Bsp read(cache::Ref ref, const cache::CollisionBspLayout& layout) {
  Bsp b;
  b.planes = ref.block(layout.planes);
  b.surfaces = ref.block(layout.surfaces);
  b.edges = ref.block(layout.edges);
  b.vertices = ref.block(layout.vertices);
  return b;
}

std::optional<CollisionSurface> Bsp::surface(uint32_t i) const {
  if (i >= surfaces.count) return std::nullopt;
  try {
    const cache::Ref r = surfaces.at(i);
    constexpr auto L = cache::COLLISION_SURFACE;
    return CollisionSurface{r.u16(L.plane), r.u16(L.first_edge), r.i16(L.material), r.u8(L.flags), r.u8(L.breakable)};
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

std::optional<tesk::Vec3> Bsp::normal(uint16_t plane) const {
  // Plane 0x8003 reads element 3 and returns its normal negated.
  const uint32_t index = plane & 0x7FFF;
  if (index >= planes.count) return std::nullopt;
  tesk::Vec3 n;
  try {
    n = planes.at(index).vec3(cache::COLLISION_PLANE.normal);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
  const float l = std::sqrt(tesk::dot(n, n));
  // Written as a negated comparison so that a NaN length is refused along with a near-zero one,
  // before the division.
  if (!(l >= 0.000001f)) return std::nullopt;
  return n * ((plane & 0x8000 ? -1.0f : 1.0f) / l);
}

std::vector<tesk::Vec3> Bsp::points() const {
  std::vector<tesk::Vec3> out;
  out.reserve(vertices.count);
  // Every vertex must keep its place, since the loops index this list; a skipped one would shift
  // all that follow.
  for (cache::Ref v : vertices) out.push_back(v.vec3(cache::COLLISION_VERTEX.point));
  return out;
}

std::optional<std::vector<int32_t>> Bsp::loop_of(uint32_t i) const {
  uint64_t unbounded = UINT64_MAX;
  return loop_of(i, unbounded);
}

std::optional<std::vector<int32_t>> Bsp::loop_of(uint32_t i, uint64_t& budget) const {
  const auto s = surface(i);
  if (!s) return std::nullopt;
  // The field is stored unsigned but tested as signed, so 0xFFFF becomes -1 and means no walk.
  const int32_t e0 = int16_t(s->first_edge);
  if (e0 < 0) return std::nullopt;
  std::vector<int32_t> loop;
  int32_t e = e0;
  try {
    for (;;) {
      if (budget == 0) return std::nullopt;
      --budget;
      if (uint32_t(e) >= edges.count) return std::nullopt;
      const cache::Ref r = edges.at(uint32_t(e));
      int32_t next;
      constexpr auto L = cache::COLLISION_EDGE;
      // The edge's left surface takes its start vertex and goes on by forward; otherwise the edge
      // is walked the other way, from its end by reverse.
      if (r.i16(L.left) == int32_t(i)) {
        loop.push_back(r.i16(L.start));
        next = r.i16(L.forward);
      } else {
        loop.push_back(r.i16(L.end));
        next = r.i16(L.reverse);
      }
      if (next < 0) return std::nullopt;
      if (next == e0) {
        if (loop.size() < 3) return std::nullopt;
        return loop;
      }
      // Stops a walk caught in a cycle that misses e0. With 3 edges linked 0, 1, 2, 1 it gives up
      // at the fourth vertex.
      if (loop.size() >= uint64_t(edges.count) + 1) return std::nullopt;
      e = next;
    }
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

std::vector<tesk_bake::ir::Hull> hulls(const Bsp& bsp, const std::function<uint32_t(int16_t)>& key_of,
                                       uint64_t& unclosed, float scale) {
  std::vector<tesk::Vec3> points = bsp.points();
  for (tesk::Vec3& p : points) p = p * scale;
  std::map<uint32_t, std::vector<hull::Tri>> groups;
  // A closed cube has 6 surfaces and 12 edges: its walks take 24 steps out of 48 + 96 = 144. Once
  // the budget is spent, every later surface that is not skipped counts as unclosed.
  uint64_t budget = 4 * uint64_t(bsp.edges.count) + 16 * uint64_t(bsp.surfaces.count);
  for (uint32_t i = 0; i < bsp.surfaces.count; ++i) {
    const auto s = bsp.surface(i);
    if (!s || (s->flags & 16)) continue;
    auto loop = bsp.loop_of(i, budget);
    // Vertex numbers are checked here because the winding test and the triangles below index
    // points without a check.
    if (!loop || std::any_of(loop->begin(), loop->end(),
                             [&](int32_t v) { return v < 0 || size_t(v) >= points.size(); })) {
      ++unclosed;
      continue;
    }
    const uint32_t key = key_of(s->material) | ((s->flags & 4) ? 1u : 0u);
    if (const auto n = bsp.normal(s->plane)) {
      const auto& l = *loop;
      const tesk::Vec3 c = tesk::cross(points[l[1]] - points[l[0]], points[l[2]] - points[l[0]]);
      // Reversed before the fan is cut, so that all its triangles share the corrected winding.
      // Without a usable normal the walking order stands.
      if (tesk::dot(c, *n) < 0) std::reverse(loop->begin(), loop->end());
    }
    auto& tris = groups[key];
    // A fan around the first vertex: a loop of five gives corners (0, 1, 2), (0, 2, 3) and (0, 3,
    // 4).
    for (size_t k = 2; k < loop->size(); ++k)
      tris.push_back({size_t((*loop)[0]), size_t((*loop)[k - 1]), size_t((*loop)[k])});
  }
  std::vector<tesk_bake::ir::Hull> out;
  const hull::MergeLimits limits{512, 4, 0.5f, 1024, 0.0001f};
  for (const auto& [key, tris] : groups) {
    if (tris.empty()) continue;
    hull::flatten_lips(points, tris);
    for (const hull::Polygon& poly : hull::merge_polygons_with(points, tris, limits))
      if (auto h = hull::polygon_hull(points, poly, key, 4)) out.push_back(std::move(*h));
  }
  return out;
}

// The matrix is row by row with the translation in m[3], m[7] and m[11]. Points keep their order,
// so the copied face list still fits them.
tesk_bake::ir::Hull transform(const tesk_bake::ir::Hull& hull, const std::array<float, 12>& m) {
  tesk_bake::ir::Hull out;
  out.points.reserve(hull.points.size());
  for (const tesk::Vec3& p : hull.points)
    out.points.push_back({m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]});
  out.face_list = hull.face_list;
  out.source = hull.source;
  out.material.reset();
  out.flags = hull.flags;
  out.kind = hull.kind;
  return out;
}

}  // namespace tesk_bake::halo2::collision
