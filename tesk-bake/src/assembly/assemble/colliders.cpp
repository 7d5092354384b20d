/*
 * Turns scene brushes, hulls, prisms and plane-bounded volumes into level colliders, prop hulls
 * and hurt volumes. Input points and normals pass through to_level first, and a translation is
 * added afterwards, so callers give it in level space. Brushes become plane lists whose bounds
 * come from plane_bounds. Hulls keep points and 16-bit index loops when they fit, and otherwise go
 * with the prisms through convex_of and to_baked as planes. Shapes that fail the checks for a
 * usable solid give none instead of a partial collider.
 */
#include "assembly/assemble/colliders.h"

#include <cmath>
#include <limits>

#include "scene/ir/utility.h"
#include "trace/collider.h"
#include "trace/convex.h"

namespace tesk_bake::assemble {
namespace {

using tesk::Vec3;

void set_owner(tesk::BakedCollider& c, const ir::Owner& owner) {
  c.breakable = owner.breakable;
  c.door = owner.door;
  c.mover = owner.mover;
  c.gametypes = owner.gametypes;
}

// Unit length, or zero when the inverse length is no positive finite number.
Vec3 unit_or_zero(Vec3 v) {
  // A zero vector gives an infinite inverse, an infinite one gives 0 and NaN fails the comparison,
  // so all three end up as zero.
  const float inv = 1.0f / tesk::length(v);
  if (!(inv > 0.0f) || !std::isfinite(inv)) return {};
  return v * inv;
}

// Hull shape when the indices fit 16 bits; none otherwise.
std::optional<tesk::BakedHull> small_hull(const std::vector<Vec3>& points,
                                          const std::vector<std::span<const uint32_t>>& faces) {
  // The highest index is one less than the count, so 65535 points still fit.
  if (points.size() >= 65536) return std::nullopt;
  tesk::BakedHull h;
  for (const auto f : faces) {
    if (f.size() > 65535) return std::nullopt;
  }
  h.points = points;
  for (const auto f : faces) {
    // Loops lie end to end in one list and sizes tells where each ends: a cube has 24 entries and
    // six sizes of 4. The narrowing cast relies on callers having dropped faces with indices past
    // the points.
    for (size_t i : f) h.loops.push_back(static_cast<uint16_t>(i));
    h.sizes.push_back(static_cast<uint16_t>(f.size()));
  }
  return h;
}

}  // namespace

tesk::Box3 bounds_of(std::span<const Vec3> points) {
  tesk::Box3 b = tesk::empty_box();
  for (Vec3 p : points) b = tesk::grown(b, p);  // fmin/fmax skip NaN
  return b;
}

std::optional<tesk::Box3> hull_bounds(std::span<const ir::Plane> planes) {
  // The search is cubic in the plane count: 48 planes already make 17296 triples, each tested
  // against the planes again.
  if (planes.empty() || planes.size() > 48) return std::nullopt;
  auto n = [&](size_t i) { return Vec3{planes[i][0], planes[i][1], planes[i][2]}; };
  std::vector<Vec3> kept;
  for (size_t i = 0; i < planes.size(); ++i)
    for (size_t j = i + 1; j < planes.size(); ++j)
      for (size_t k = j + 1; k < planes.size(); ++k) {
        // Each triple of planes meets in one point, found from the cross products of their
        // normals. For x = 2, y = 3 and z = 4 the determinant is 1 and the point (2, 3, 4).
        const Vec3 jk = tesk::cross(n(j), n(k)), ki = tesk::cross(n(k), n(i)), ij = tesk::cross(n(i), n(j));
        const float det = tesk::dot(n(i), jk);
        // Near zero, two of the planes are almost parallel or all three share a direction, so
        // there is no usable single point.
        if (std::fabs(det) < 0.000001f) continue;
        const Vec3 p = (jk * planes[i][3] + ki * planes[j][3] + ij * planes[k][3]) / det;
        if (!tesk::finite(p)) continue;
        bool inside = true;
        // The solid lies where n . p <= d. A corner sits on its own three planes, so the 0.05
        // slack keeps rounding from rejecting it.
        for (const ir::Plane& q : planes)
          if (q[0] * p.x + q[1] * p.y + q[2] * p.z - q[3] > 0.05f) {
            inside = false;
            break;
          }
        if (inside) kept.push_back(p);
      }
  if (kept.empty()) return std::nullopt;
  return bounds_of(kept);
}

// Tries the cheap case first: planes with a single nonzero normal component bound one axis
// directly, and slanted planes are left out. If those close a box it is returned, even where
// slanted planes cut the solid smaller; otherwise the corners are searched.
std::optional<tesk::Box3> plane_bounds(std::span<const ir::Plane> planes) {
  std::array<std::optional<float>, 3> lo, hi;
  for (const ir::Plane& p : planes) {
    int axis = -1, nonzero = 0;
    for (int a = 0; a < 3; ++a)
      if (p[a] != 0.0f) {
        axis = a;
        ++nonzero;
      }
    if (nonzero != 1) continue;
    // Dividing by the component handles its sign and length: -2x <= 6 gives x >= -3, a lower
    // bound. Several bounds on one side keep the tightest.
    const float c = p[axis], v = p[3] / c;
    if (c > 0)
      hi[axis] = hi[axis] ? std::min(*hi[axis], v) : v;
    else
      lo[axis] = lo[axis] ? std::max(*lo[axis], v) : v;
  }
  bool closed = true;
  // The negated comparison also leaves the box open when a bound is NaN; the 0.001 slack admits a
  // solid that rounding made slightly inverted.
  for (int a = 0; a < 3; ++a)
    if (!lo[a] || !hi[a] || !(*lo[a] <= *hi[a] + 0.001f)) closed = false;
  if (closed) return tesk::Box3{{*lo[0], *lo[1], *lo[2]}, {*hi[0], *hi[1], *hi[2]}};
  return hull_bounds(planes);
}

std::optional<tesk::BakedCollider> brush_collider(const ir::SceneBrush& brush, const ir::Owner& owner,
                                                  Vec3 translation) {
  std::vector<ir::Plane> kept;
  for (const ir::Plane& p : brush.planes) {
    const Vec3 n = unit_or_zero(to_level({p[0], p[1], p[2]}));
    if (n == Vec3{}) continue;
    // Moving the solid shifts each distance by the normal's share of the move: x = 10 moved by (5,
    // 0, 0) becomes x = 15.
    const float d = p[3] + tesk::dot(n, translation);
    bool dup = false;
    for (const ir::Plane& k : kept)
      if (k[0] * n.x + k[1] * n.y + k[2] * n.z > 0.9999f && std::fabs(k[3] - d) < 0.001f) {
        dup = true;
        break;
      }
    if (!dup) kept.push_back({n.x, n.y, n.z, d});
  }
  // Fewer than four planes cannot enclose a volume. The count is taken after duplicates and zero
  // normals are gone.
  if (kept.size() < 4) return std::nullopt;
  const auto box = plane_bounds(kept);
  if (!box) return std::nullopt;
  tesk::BakedCollider c;
  tesk::ColliderPlanes shape;
  for (const ir::Plane& k : kept) shape.planes.push_back({{k[0], k[1], k[2]}, k[3]});
  c.shape = std::move(shape);
  set_owner(c, owner);
  c.material = brush.material;
  c.flags = brush.flags;
  c.kind = static_cast<tesk::ColliderKind>(brush.kind);
  c.lo = box->lo;
  c.hi = box->hi;
  return c;
}

tesk::BakedCollider to_baked(tesk_trace::Collider&& collider, uint32_t flags, uint8_t kind, const ir::Owner& owner) {
  tesk::BakedCollider c;
  tesk::ColliderPlanes shape;
  // Any other shape would leave the plane list empty; convex_of rules that out before calling.
  if (const auto* planes = std::get_if<tesk_trace::Planes>(&collider.shape))
    for (const tesk_trace::Plane& p : planes->planes) shape.planes.push_back({p.normal, p.distance});
  c.shape = std::move(shape);
  c.lo = collider.bounds.lo;
  c.hi = collider.bounds.hi;
  c.flags = flags;
  c.kind = static_cast<tesk::ColliderKind>(kind);
  set_owner(c, owner);
  // The rvalue reference still names the caller's object, so this is what empties it.
  collider = {};
  return c;
}

namespace {

// Faces of a convex point set oriented around their centroid, as a planes collider;
// none when the collision world refuses the solid, so no half-made collider is kept.
std::optional<tesk::BakedCollider> convex_of(const std::vector<Vec3>& points,
                                             const std::vector<std::vector<Vec3>>& loops, Vec3 inside,
                                             uint32_t flags, uint8_t kind, const ir::Owner& owner) {
  std::vector<tesk_trace::Face> faces;
  faces.reserve(loops.size());
  for (const auto& l : loops) faces.push_back(tesk_trace::oriented_face(l, inside));
  tesk_trace::Collider t = tesk_trace::convex_collider(points, faces);
  const auto* planes = std::get_if<tesk_trace::Planes>(&t.shape);
  if (!t.enabled || !planes || planes->planes.empty()) return std::nullopt;
  return to_baked(std::move(t), flags, kind, owner);
}

}  // namespace

std::optional<tesk::BakedCollider> hull_collider(const ir::Hull& hull, const ir::Owner& owner, Vec3 translation) {
  if (hull.points.size() < 4 || hull.face_count() < 4) return std::nullopt;
  std::vector<Vec3> points;
  points.reserve(hull.points.size());
  for (Vec3 p : hull.points) points.push_back(to_level(p) + translation);
  std::vector<std::span<const uint32_t>> faces;
  for (const auto f : hull.faces()) {
    if (f.size() < 3) continue;
    bool ok = true;
    // An index past the points would be read out of bounds later, so the whole face is dropped;
    // the minimum of four faces is then tested again.
    for (size_t i : f)
      if (i >= points.size()) ok = false;
    if (ok) faces.push_back(f);
  }
  if (faces.size() < 4) return std::nullopt;
  std::optional<tesk::BakedCollider> c;
  if (auto h = small_hull(points, faces)) {
    c.emplace();
    const tesk::Box3 b = bounds_of(points);
    c->lo = b.lo;
    c->hi = b.hi;
    c->shape = std::move(*h);
    c->flags = hull.flags;
    c->kind = static_cast<tesk::ColliderKind>(hull.kind);
    set_owner(*c, owner);
  } else {
    // The mean of the points serves as the inner point from which convex_of orients the faces.
    Vec3 sum{};
    for (Vec3 p : points) sum = sum + p;
    const Vec3 centroid = sum / static_cast<float>(points.size());
    std::vector<std::vector<Vec3>> loops;
    for (const auto f : faces) {
      auto& l = loops.emplace_back();
      for (size_t i : f) l.push_back(points[i]);
    }
    c = convex_of(points, loops, centroid, hull.flags, hull.kind, owner);
    if (!c) return std::nullopt;
  }
  // Set here for both branches, because to_baked fills neither field.
  c->source = hull.source;
  c->material = hull.material;
  return c;
}

std::optional<tesk::BakedCollider> prism_collider(const ir::Prism& prism, const ir::Owner& owner,
                                                  Vec3 translation) {
  std::array<Vec3, 4> top;
  for (int i = 0; i < 4; ++i) top[i] = to_level(prism.corners[i]) + translation;
  const Vec3 c1 = tesk::cross(top[1] - top[0], top[2] - top[0]);
  const Vec3 c2 = tesk::cross(top[2] - top[0], top[3] - top[0]);
  // The two cross products add up to twice the area of a flat convex quad, so anything under half
  // a square unit is refused. A 1 x 1 square gives 2 and passes. The negation also refuses NaN.
  if (!(tesk::length(c1) + tesk::length(c2) >= 1.0f)) return std::nullopt;
  Vec3 sum{};
  for (Vec3 n : prism.normals) sum = sum + to_level(n);
  Vec3 dir = unit_or_zero(sum);
  // Normals that cancel out or are missing leave no direction, so the first triangle's own normal
  // takes over.
  if (dir == Vec3{} || !tesk::finite(dir)) dir = unit_or_zero(c1);
  if (dir == Vec3{} || !tesk::finite(dir)) return std::nullopt;
  std::array<Vec3, 4> bottom;
  // The quad is the top face and the solid reaches 4 units behind it: a top at height 10 with its
  // direction straight up gets a bottom at 6.
  for (int i = 0; i < 4; ++i) bottom[i] = top[i] - dir * 4.0f;
  std::vector<Vec3> points(top.begin(), top.end());
  points.insert(points.end(), bottom.begin(), bottom.end());
  Vec3 centre{};
  for (Vec3 p : points) centre = centre + p;
  centre = centre * 0.125f;
  std::vector<std::vector<Vec3>> loops = {{top[0], top[1], top[2], top[3]},
                                          {bottom[3], bottom[2], bottom[1], bottom[0]}};
  // One side face for each edge; the modulo joins corner 3 back to corner 0.
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    loops.push_back({top[i], bottom[i], bottom[j], top[j]});
  }
  return convex_of(points, loops, centre, prism.flags, 2, owner);
}

// Stays in the prop's own space, with no translation or owner. There is no fallback to planes: too
// many points give none, and an oversized face is skipped so that small_hull does not refuse the
// whole hull.
std::optional<tesk::BakedHull> prop_hull(const ir::Hull& hull) {
  if (hull.points.size() < 4 || hull.points.size() > 65535) return std::nullopt;
  std::vector<Vec3> points;
  for (Vec3 p : hull.points) points.push_back(to_level(p));
  std::vector<std::span<const uint32_t>> faces;
  for (const auto f : hull.faces()) {
    if (f.size() < 3 || f.size() > 65535) continue;
    bool ok = true;
    for (size_t i : f)
      if (i >= points.size()) ok = false;
    if (ok) faces.push_back(f);
  }
  if (faces.size() <= 3) return std::nullopt;
  return small_hull(points, faces);
}

namespace {

tesk::BakedHurtVolume hurt_box(std::string name, tesk::HurtKind kind, Vec3 lo, Vec3 hi) {
  tesk::BakedHurtVolume v;
  v.name = std::move(name);
  v.kind = kind;
  v.lo = lo;
  v.hi = hi;
  return v;
}

}  // namespace

std::optional<tesk::BakedHurtVolume> hurt_volume_from_planes(std::string name, tesk::HurtKind kind,
                                                             std::span<const ir::Plane> planes, Vec3 origin,
                                                             std::optional<tesk::Box3> fallback) {
  // brush_collider adds its translation after conversion, so the origin must be converted first.
  const Vec3 t = to_level(origin);
  ir::SceneBrush brush;
  brush.planes.assign(planes.begin(), planes.end());
  brush.kind = static_cast<uint8_t>(tesk::ColliderKind::Volume);
  if (auto c = brush_collider(brush, {}, t)) {
    tesk::BakedHurtVolume v = hurt_box(std::move(name), kind, c->lo, c->hi);
    auto& ps = std::get<tesk::ColliderPlanes>(c->shape).planes;
    std::vector<ir::Plane> as_arrays;
    for (const auto& p : ps) as_arrays.push_back({p.normal.x, p.normal.y, p.normal.z, p.dist});
    // An axis-aligned box is fully described by lo and hi, so planes are stored only for other
    // shapes.
    if (!ir::axial_box(as_arrays)) v.planes = std::move(ps);
    return v;
  }
  if (fallback) {
    // Conversion may turn an axis round, so the corners are sorted again per axis before the
    // extent is taken. A box thinner than 0.001 on one axis gives none.
    const Vec3 a = to_level(fallback->lo + origin), b = to_level(fallback->hi + origin);
    const Vec3 lo = tesk::vmin(a, b), hi = tesk::vmax(a, b), e = hi - lo;
    if (std::min({e.x, e.y, e.z}) >= 0.001f) return hurt_box(std::move(name), kind, lo, hi);
  }
  return std::nullopt;
}

}  // namespace tesk_bake::assemble
