// Geometry tools with which the frontends turn source collision (point clouds of
// physics hulls, triangle soups) into the scene's convex pieces and mesh colliders.
// They work in the source's coordinates; the soup tools take z as up.
//
// Point indices come from the calling frontend: an index past the point list is a
// defect of the caller and raises `tesk::Fault` before anything is read.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/vec.h"
#include "scene/ir/model.h"

namespace tesk_bake::hull {

using Tri = std::array<size_t, 3>;

// Supporting planes (unit outward normal, distance) of the convex hull of a point
// set, each with the input points on it as a loop.
struct HullFaces {
  std::vector<std::array<float, 4>> planes;
  std::vector<std::vector<size_t>> faces;
};

// A plane is tried through every point triple in order (kept when no point lies more
// than 0.001 on its outer side, and not within 0.999 in direction and 0.01 in distance
// of a plane kept before). Triples starting at a point deep inside the set are skipped
// (sets of 24 points or fewer are not searched for such points),
// and the tests of a triple run cheapest first, with points that refuted earlier planes
// tried first, so the cost is mostly a few dot products per triple tried: at most about
// the cube of the point count.
HullFaces hull_faces(std::span<const tesk::Vec3> points);

// The same planes and faces in the same order, each triple's tests run in full order:
// the reference the fast path is checked against (cost about the fourth power).
HullFaces hull_faces_triples(std::span<const tesk::Vec3> points);

// Orders a face's points counter-clockwise seen from the side `normal` points to
// (only faces of four or more points are reordered).
void wind_face(std::span<const tesk::Vec3> points, std::vector<size_t>& face, tesk::Vec3 normal);
// The ordering itself: by the angle about `centre` in the (u, v) frame, stable.
void wind_order(std::span<const tesk::Vec3> points, std::vector<size_t>& face, tesk::Vec3 centre, tesk::Vec3 u,
                tesk::Vec3 v);

// A convex planar polygon over a point list.
struct Polygon {
  std::vector<size_t> indices;  // loop order
  tesk::Vec3 normal;
  float distance = 0;
  bool operator==(const Polygon&) const = default;
};

// A slab behind the polygon, its own spread plus 4 units deep: none for fewer than 3
// corners or (almost) no area.
std::optional<ir::Hull> polygon_hull(std::span<const tesk::Vec3> points, const Polygon& polygon, uint32_t flags,
                                     uint32_t kind);

// True when a -> b -> c turns convexly, or runs straight on, at b about `normal`.
bool corner(std::span<const tesk::Vec3> points, size_t a, size_t b, size_t c, tesk::Vec3 normal);
// The same test on the points themselves, for callers whose indices are checked already.
inline bool corner_at(tesk::Vec3 a, tesk::Vec3 b, tesk::Vec3 c, tesk::Vec3 normal) {
  const tesk::Vec3 e1 = b - a, e2 = c - b;
  const float s = tesk::dot(normal, tesk::cross(e1, e2)) / std::fmax(tesk::length(e1) * tesk::length(e2), 1e-6f);
  if (s < -1e-4f) return false;
  if (s > 1e-4f) return true;
  return tesk::dot(e1, e2) >= 0;
}

// Triangle positions grouped by shared vertex indices; groups in order of their first
// triangle.
std::vector<std::vector<size_t>> connected(std::span<const Tri> triangles);

// Welds vertices on the same point of a 1/16-unit lattice, drops triangles that
// collapse; returns the number of vertices removed.
size_t weld_vertices(std::vector<tesk::Vec3>& vertices, std::vector<Tri>& triangles);

// Lowers the top of steps of at most 3 units between floors onto the lower floor;
// returns the number of vertices lowered.
size_t flatten_lips(std::vector<tesk::Vec3>& points, std::span<const Tri> triangles);

// Point sets of collision pieces already emitted, compared on a 1/16-unit lattice in
// any order.
class Coincident {
 public:
  // True (and remembered) when this point set has not been seen before.
  bool fresh(std::span<const tesk::Vec3> points);

 private:
  struct Hash {
    size_t operator()(const std::vector<std::array<int32_t, 3>>& k) const;
  };
  std::unordered_set<std::vector<std::array<int32_t, 3>>, Hash> seen_;
};

// Limits of the soup merge.
struct MergeLimits {
  float normal_steps = 512;
  float distance_step = 4;
  float flat_tolerance = 0.5f;
  float max_span = 1024;
  float area_tolerance = 0.0001f;
};

using GroupKey = std::array<int32_t, 4>;

struct Group {
  std::vector<size_t> tris;          // three indices per triangle, input order
  std::array<float, 4> weighted{};   // sum of (nx, ny, nz, d) * area
  float area = 0;
};

// Sorts a soup's triangles into plane groups and merges each group into convex
// polygons, on the pool; the result is in group key order whatever the threads.
std::vector<Polygon> merge_polygons_with(std::span<const tesk::Vec3> points, std::span<const Tri> triangles,
                                         const MergeLimits& limits);

// The merge of one group (the triangles of one plane class).
std::vector<Polygon> merge_group(std::span<const tesk::Vec3> points, const Group& group, const MergeLimits& limits);

namespace mesh_cells_detail {
struct Tri {
  size_t index;
  tesk::Vec3 centroid;
  float extent;
};
}  // namespace mesh_cells_detail

// Cuts a soup into cells sized to its triangles, one mesh collider per cell.
std::vector<ir::MeshCollider> mesh_cells(std::span<const tesk::Vec3> points, std::span<const Tri> triangles,
                                         uint32_t flags, std::optional<uint32_t> number);

}  // namespace tesk_bake::hull
