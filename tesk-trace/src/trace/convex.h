// Corner lists to the plane sets the traces clip against, and plane sets back to
// drawable outlines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "trace/collider.h"

namespace tesk {
struct BakedHull;
}

namespace tesk_trace {

struct Face {
  std::vector<Vec3> corners;  // loop order
  Vec3 normal;                // unit length, or zero when the corners span no plane
};

struct PolyFace {
  std::vector<Vec3> corners;  // counter-clockwise seen from outside
  Plane plane;
};

// A face over `corners` whose normal points away from `inside`.
Face oriented_face(std::vector<Vec3> corners, Vec3 inside);

// Most planes one convex collider keeps, and most point-times-direction products (and
// duplicate comparisons) spent finding them.
constexpr size_t CONVEX_MAX_PLANES = 4096;
constexpr uint64_t CONVEX_MAX_WORK = uint64_t(1) << 27;

// Convex planes collider around `points`: face planes, axis planes and edge bevels;
// bounds = box of the points, enabled, everything else empty. Past either bound above
// the collider has no planes and is switched off.
Collider convex_collider(std::span<const Vec3> points, std::span<const Face> faces);

// The usable faces of a level hull, oriented away from the hull's centroid.
std::vector<Face> hull_faces(const tesk::BakedHull& hull);

// The face polygons of the convex solid bounded by `planes`.
std::vector<PolyFace> polytope_faces(std::span<const Plane> planes);

// The edges of the faces, each shared edge once.
std::vector<std::pair<Vec3, Vec3>> polytope_edges(std::span<const PolyFace> faces);

}  // namespace tesk_trace
