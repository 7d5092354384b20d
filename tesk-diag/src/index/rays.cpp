/*
 * Casts a ray against a mesh's batches and tests a point against a convex collider. The surface
 * pick rejects batches by their bounds, hands the remaining triangles to the ray-triangle test and
 * keeps the nearest accepted distance, which in turn tightens the box rejection for later batches.
 * Distances are multiples of `dir`, so they are level units only when `dir` has unit length.
 */
#include <cmath>
#include <variant>

#include "index/index.h"

namespace tesk_diag::index {

// Solves origin + t * dir = p0 + u * e1 + v * e2 by the Moller-Trumbore method. Both windings hit,
// because only the size of `det` is tested, and t may come back negative, so callers filter it.
std::optional<float> ray_triangle(Vec3 origin, Vec3 dir, Vec3 p0, Vec3 p1, Vec3 p2) {
  const Vec3 e1 = p1 - p0, e2 = p2 - p0;
  const Vec3 h = tesk::cross(dir, e2);
  const float det = tesk::dot(e1, h);
  // Written as a negated comparison so that a NaN determinant is rejected too; the u and v tests
  // below do the same.
  if (!(std::fabs(det) >= 1e-8f)) return std::nullopt;
  const Vec3 s = origin - p0;
  const float u = tesk::dot(s, h) / det;
  if (!(u >= 0 && u <= 1)) return std::nullopt;
  const Vec3 q = tesk::cross(s, e1);
  const float v = tesk::dot(dir, q) / det;
  if (!(v >= 0 && u + v <= 1)) return std::nullopt;
  return tesk::dot(e2, q) / det;
}

std::optional<SurfaceHit> pick_surface(const view::MeshView& mesh, std::span<const tesk::Batch> batches, Vec3 origin,
                                       Vec3 dir, float max_distance) {
  std::optional<SurfaceHit> best;
  const uint64_t n_idx = mesh.indices.size();
  const size_t n_vtx = mesh.positions.size();
  // A pick runs on the UI thread: batches claiming the whole index list each would make
  // it quadratic, so the triangles it tests are bounded as the index build's walks are.
  const uint64_t budget = view::walk_budget(n_idx);
  uint64_t walked = 0;
  for (size_t b = 0; b < batches.size(); ++b) {
    const tesk::Batch& batch = batches[b];
    const auto entry = ray_aabb(origin, dir, batch.bounds.lo, batch.bounds.hi);
    const float limit = best ? best->distance : max_distance;
    if (!entry || *entry > limit) continue;
    if (batch.index_count < 3) continue;
    const uint64_t t0 = batch.first_index / 3;
    // Whole triangles only, clamped to the index list: first_index 6 with index_count 8 gives
    // triangles 2 and 3.
    const uint64_t t1 = std::min<uint64_t>(t0 + batch.index_count / 3, n_idx / 3);
    if (t1 <= t0) continue;
    walked += 3 * (t1 - t0);
    if (walked > budget) break;
    for (uint64_t t = t0; t < t1; ++t) {
      const uint32_t i0 = mesh.indices[3 * t], i1 = mesh.indices[3 * t + 1], i2 = mesh.indices[3 * t + 2];
      if (i0 >= n_vtx || i1 >= n_vtx || i2 >= n_vtx) continue;
      const Vec3 p0 = mesh.positions[i0], p1 = mesh.positions[i1], p2 = mesh.positions[i2];
      const auto d = ray_triangle(origin, dir, p0, p1, p2);
      // The lower bound drops a surface the ray starts on, and the strict comparison lets the
      // earliest triangle keep a tie.
      if (!d || !(*d > 1e-4f) || !(*d <= max_distance) || (best && !(*d < best->distance))) continue;
      const Vec3 n = tesk::cross(p1 - p0, p2 - p0);
      best = SurfaceHit{*d, uint32_t(b), uint32_t(t), origin + dir * *d, tesk::normalized(n).value_or(Vec3{})};
    }
  }
  return best;
}

bool point_in_collider(const tesk::BakedCollider& collider, Vec3 point) {
  if (!std::holds_alternative<tesk::ColliderPlanes>(collider.shape) &&
      !std::holds_alternative<tesk::BakedHull>(collider.shape))
    return false;
  if (!contains({collider.lo[0], collider.lo[1], collider.lo[2]}, {collider.hi[0], collider.hi[1], collider.hi[2]},
                point))
    return false;
  const tesk_trace::Collider form = tesk_trace::collider_of_with(collider, {});
  const auto* planes = std::get_if<tesk_trace::Planes>(&form.shape);
  if (!planes) return false;
  // Inside means behind every plane, with a little slack: normal (0, 1, 0) at distance 10 accepts
  // y up to 10.001.
  for (const tesk_trace::Plane& p : planes->planes)
    if (!(tesk::dot(p.normal, point) <= p.distance + 0.001f)) return false;
  return true;
}

}  // namespace tesk_diag::index
