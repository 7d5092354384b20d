#include "trace/clip.h"

#include <cmath>
#include <limits>

namespace tesk_trace {

namespace {

// Triangles of one mesh that meet the sweep at the same fraction are ranked by
// triangle number, so the contact a mesh reports does not depend on the order in
// which its grid cells hand the triangles over.
struct SubTie {
  uint32_t sub = 0;   // triangle being tested
  bool have = false;  // a triangle of this call is recorded in the trace
  uint32_t best = 0;  // that triangle
};

// Whether a contact of (index, tie->sub) ranks before the contact the trace records.
inline bool ranks_before(const Trace& tr, uint32_t index, const SubTie* tie) {
  if (!tr.collider) return true;
  if (index != *tr.collider) return index < *tr.collider;
  return tie && tie->have && tie->sub < tie->best;
}

inline void record(SubTie* tie) {
  if (tie) {
    tie->have = true;
    tie->best = tie->sub;
  }
}

void clip_planes(const Plane* planes, size_t n, bool flag, uint32_t index, Vec3 he, Vec3 s, float eps, Vec3 e,
                 Trace& tr, SubTie* tie) {
  float enter = -1, leave = 1;
  const Plane* clip = nullptr;
  const Plane* deepest = nullptr;
  float deepest_d1 = 0;
  bool outside = false;
  for (size_t i = 0; i < n; ++i) {
    const Plane& p = planes[i];
    float offset = std::fabs(p.normal.x) * he.x + std::fabs(p.normal.y) * he.y + std::fabs(p.normal.z) * he.z;
    float d1 = dot(p.normal, s) - p.distance - offset;
    float d2 = dot(p.normal, e) - p.distance - offset;
    if (!deepest || d1 > deepest_d1) {
      deepest = &p;
      deepest_d1 = d1;
    }
    if (d1 > 0 && (d2 >= d1 || d2 >= eps)) return;
    if (d1 > 0) outside = true;
    if (d1 <= 0 && d2 <= 0) continue;
    if (d1 > d2) {
      float f = std::fmax((d1 - eps) / (d1 - d2), 0.0f);
      if (f > enter) {
        enter = f;
        clip = &p;
      }
    } else {
      float f = std::fmin((d1 + eps) / (d1 - d2), 1.0f);
      leave = std::fmin(leave, f);
    }
  }

  if (outside) {
    if (!(enter < leave && enter > -1) || !clip) return;
    bool take = enter < tr.fraction;
    // A contact at the fraction of a box that already starts inside something never
    // displaces that start-solid answer.
    if (!take && enter == tr.fraction && flag && tr.collider && !tr.start_solid) take = ranks_before(tr, index, tie);
    if (!take) return;
    tr.fraction = enter;
    tr.normal = clip->normal;
    if (flag) {
      tr.collider = index;
      record(tie);
    }
    return;
  }

  bool was = tr.start_solid;
  tr.start_solid = true;
  tr.fraction = 0;
  if (!deepest) {
    // A solid without planes fills its bounds: it displaces any earlier contact, as a
    // first start-solid collider does, but names no face.
    if (!was) {
      tr.normal.reset();
      tr.collider.reset();
    }
    return;
  }
  if (!was || (flag && ranks_before(tr, index, tie))) {
    tr.normal = deepest->normal;
    if (flag) {
      tr.collider = index;
      record(tie);
    }
  }
}

void sweep_triangle(const Vec3* tri, Vec3 he, Vec3 s, Vec3 e, bool flag, uint32_t index, float eps, Trace& tr,
                    SubTie* tie) {
  Vec3 a = tri[0], b = tri[1], c = tri[2];
  Vec3 n = cross(b - a, c - a);
  if (!(length_sq(n) >= 1e-12f)) return;

  if (he.x > 0 || he.y > 0 || he.z > 0) {
    Plane buf[26];
    size_t count = 0;
    auto add = [&](Vec3 d) {
      float dist = std::fmax(std::fmax(dot(d, a), dot(d, b)), dot(d, c));
      buf[count++] = {d, dist};
    };
    if (auto nn = normalized(n)) {
      add(*nn);
      add(-*nn);
    }
    const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (Vec3 ax : axes) {
      add(ax);
      add(-ax);
    }
    const Vec3 edges[3] = {b - a, c - b, a - c};
    for (Vec3 ed : edges)
      for (Vec3 ax : axes) {
        Vec3 x = cross(ed, ax);
        if (length_sq(x) < 1e-9f) continue;
        auto xn = normalized(x);
        if (!xn) continue;
        add(*xn);
        add(-*xn);
      }
    clip_planes(buf, count, flag, index, he, s, eps, e, tr, tie);
    return;
  }

  // Segment against the triangle (no epsilon on this path).
  Vec3 move = e - s;
  Vec3 e1 = b - a, e2 = c - a;
  Vec3 p = cross(move, e2);
  float det = dot(e1, p);
  if (!(std::fabs(det) >= 1e-12f)) return;
  float inv = 1.0f / det;
  Vec3 tv = s - a;
  float u = dot(tv, p) * inv;
  if (!(u >= -1e-6f && u <= 1.000001f)) return;
  Vec3 q = cross(tv, e1);
  float v = dot(move, q) * inv;
  if (!(v >= -1e-6f && u + v <= 1.000001f)) return;
  float t = dot(e2, q) * inv;
  if (!(t >= 0 && t <= 1)) return;
  bool take = t < tr.fraction;
  if (!take && t == tr.fraction && flag && tr.collider && !tr.start_solid) take = ranks_before(tr, index, tie);
  if (!take) return;
  Vec3 nn = normalized(n).value_or(Vec3{});
  if (dot(move, n) > 0) nn = -nn;
  tr.fraction = t;
  tr.normal = nn;
  tr.collider = index;
  record(tie);
}

inline Aabb tri_box(const Vec3* t) { return {vmin(vmin(t[0], t[1]), t[2]), vmax(vmax(t[0], t[1]), t[2])}; }

}  // namespace

void trace_through_planes(std::span<const Plane> planes, bool flag, uint32_t index, Vec3 half_extents, Vec3 start,
                          float epsilon, Vec3 end, Trace& trace) {
  clip_planes(planes.data(), planes.size(), flag, index, half_extents, start, epsilon, end, trace, nullptr);
}

void sweep_box_triangle(const std::array<Vec3, 3>& tri, Vec3 half_extents, Vec3 start, Vec3 end, bool flag,
                        uint32_t index, float epsilon, Trace& trace) {
  sweep_triangle(tri.data(), half_extents, start, end, flag, index, epsilon, trace, nullptr);
}

void trace_through_mesh(const MeshShape& mesh, uint32_t index, Vec3 he, Vec3 s, Vec3 e, Trace& tr, float eps) {
  Vec3 w = he + splat(std::fmax(eps, 0.0f) + 1.0f);
  Vec3 lo = mesh.bounds.lo - w, hi = mesh.bounds.hi + w;
  Vec3 d = e - s;
  float t0 = 0, t1 = std::fmin(tr.fraction, 1.0f);
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(d[a]) < 1e-9f) {
      if (s[a] < lo[a] || s[a] > hi[a]) return;
      continue;
    }
    float ta = (lo[a] - s[a]) / d[a], tb = (hi[a] - s[a]) / d[a];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::fmax(t0, ta);
    t1 = std::fmin(t1, tb);
    if (t0 > t1) return;
  }
  Vec3 p0 = s + d * t0, p1 = s + d * t1;
  Aabb swept{vmin(p0, p1) - w, vmax(p0, p1) + w};
  if (!overlaps(swept, mesh.bounds)) return;

  SubTie tie;
  Vec3 tri[3];
  auto test = [&](uint32_t t) {
    if (!mesh.triangle(t, tri[0], tri[1], tri[2])) return;
    if (!overlaps(tri_box(tri), swept)) return;
    tie.sub = t;
    sweep_triangle(tri, he, s, e, true, index, eps, tr, &tie);
  };
  if (!mesh.grid) {
    size_t n = mesh.triangle_count();
    for (size_t t = 0; t < n; ++t) test(uint32_t(t));
    return;
  }
  const MeshGrid& g = *mesh.grid;
  auto ca = MeshGrid::cell_of(g, mesh, swept.lo), cb = MeshGrid::cell_of(g, mesh, swept.hi);
  uint32_t m = g.dims[0];
  for (int32_t z = ca[2]; z <= cb[2]; ++z)
    for (int32_t y = ca[1]; y <= cb[1]; ++y)
      for (int32_t x = ca[0]; x <= cb[0]; ++x) {
        size_t c = (size_t(z) * g.dims[1] + size_t(y)) * m + size_t(x);
        for (uint32_t k = g.cells[c]; k < g.cells[c + 1]; ++k) test(g.items[k]);
      }
}

void trace_through_instance(const Instance& inst, uint32_t index, Vec3 he, Vec3 s, Vec3 e, Trace& tr, float eps) {
  if (!inst.model) return;
  Vec3 sc = inst.scale;
  float smin = std::fmin(std::fmin(sc.x, sc.y), sc.z);
  if (!finite(sc) || !(smin > 0) || !finite_rotation(inst.rotation)) return;
  Quat inv = conj(inst.rotation);
  Vec3 ms = div(rotate(inv, s - inst.position), sc);
  Vec3 me = div(rotate(inv, e - inst.position), sc);
  // The model-space box holding the rotated world box.
  auto cols = rotation_columns(inv);
  Vec3 mhe;
  for (int i = 0; i < 3; ++i)
    mhe[i] = std::fabs(cols[0][i]) * he.x + std::fabs(cols[1][i]) * he.y + std::fabs(cols[2][i]) * he.z;
  mhe = div(mhe, sc);
  float meps = eps / smin;

  // The copy carries the recorded collider so that an equal fraction is decided by
  // collider number as for every other shape.
  Trace cp;
  cp.fraction = tr.fraction;
  cp.collider = tr.collider;
  trace_through_mesh(*inst.model, index, mhe, ms, me, cp, meps);

  bool take = false;
  if (cp.start_solid) {
    take = !tr.start_solid || !tr.collider || index < *tr.collider;
    if (take) {
      tr.start_solid = true;
      tr.fraction = 0;
    }
  } else if (cp.collider == index && !tr.start_solid &&
             (cp.fraction < tr.fraction ||
              (cp.fraction == tr.fraction && tr.collider != index && (!tr.collider || index < *tr.collider)))) {
    take = true;
    tr.fraction = cp.fraction;
  }
  if (!take) return;
  if (cp.normal) tr.normal = normalized(rotate(inst.rotation, div(*cp.normal, sc))).value_or(Vec3{});
  tr.collider = index;
}

void trace_through(const Collider& collider, uint32_t index, Vec3 half_extents, Vec3 start, Vec3 end, Trace& trace,
                   float epsilon) {
  if (const auto* p = std::get_if<Planes>(&collider.shape)) {
    trace_through_planes(p->planes, true, index, half_extents, start, epsilon, end, trace);
  } else if (const auto* m = std::get_if<Mesh>(&collider.shape)) {
    if (m->shape) trace_through_mesh(*m->shape, index, half_extents, start, end, trace, epsilon);
  } else if (const auto* i = std::get_if<Instance>(&collider.shape)) {
    trace_through_instance(*i, index, half_extents, start, end, trace, epsilon);
  }
}

}  // namespace tesk_trace
