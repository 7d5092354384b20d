#include "trace/clip.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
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

// What the lane pass below found of a plane set.
enum class Lanes : uint8_t {
  Missed,   // some plane ends the test early: the trace is left as it is
  Outside,  // the start is outside: `enter`, `leave` and `clip` are the loop's
  Plain,    // the loop decides (a start inside, or a NaN on the way)
};

// The plane loop of `clip_planes` four planes at a time, for a start outside: each lane
// computes what the loop computes for its plane, in the same operations and order.
// The loop changes nothing before its end, so a plane that would end it early ends the
// whole test, wherever it stands. Without NaNs the entry is the largest entry fraction,
// taken from the first plane giving it (the loop's strict comparison), and the exit
// the smallest exit fraction, which is only compared; both fractions are the
// `fmax`/`fmin` of the loop: against 0 and 1 `maxps` and `minps` pick what they pick,
// also for a NaN fraction (0 and 1). A NaN distance sends the set to the loop.
Lanes clip_lanes(const Plane* planes, size_t n, Vec3 he, Vec3 s, float eps, Vec3 e, float& enter, float& leave,
                 const Plane*& clip) {
  static_assert(sizeof(Plane) == 16);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1), epsv = _mm_set1_ps(eps);
  const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 missed = zero, outside = zero, nan = zero, leaving = one;
  // Per lane the largest entry fraction and the first group giving it.
  __m128 entry = _mm_set1_ps(-1);
  __m128i first = _mm_setzero_si128();
  const size_t groups = (n + 3) / 4;
  for (size_t g = 0; g < groups; ++g) {
    // A plane that lies behind both ends adds nothing: it pads the last group.
    alignas(16) Plane four[4];
    const Plane* p = planes + 4 * g;
    if (4 * g + 4 > n) {
      for (size_t k = 0; k < 4; ++k) four[k] = 4 * g + k < n ? p[k] : Plane{{0, 0, 0}, 1};
      p = four;
    }
    __m128 x = _mm_loadu_ps(&p[0].normal.x), y = _mm_loadu_ps(&p[1].normal.x);
    __m128 z = _mm_loadu_ps(&p[2].normal.x), w = _mm_loadu_ps(&p[3].normal.x);
    _MM_TRANSPOSE4_PS(x, y, z, w);  // normal x, y, z and distance of the four planes
    const __m128 offset =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_and_ps(x, sign), _mm_set1_ps(he.x)),
                              _mm_mul_ps(_mm_and_ps(y, sign), _mm_set1_ps(he.y))),
                   _mm_mul_ps(_mm_and_ps(z, sign), _mm_set1_ps(he.z)));
    auto side = [&](Vec3 v) {
      const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(v.x)), _mm_mul_ps(y, _mm_set1_ps(v.y))),
                                    _mm_mul_ps(z, _mm_set1_ps(v.z)));
      return _mm_sub_ps(_mm_sub_ps(dot, w), offset);
    };
    const __m128 d1 = side(s), d2 = side(e);
    const __m128 out = _mm_cmpgt_ps(d1, zero);
    missed = _mm_or_ps(missed, _mm_and_ps(out, _mm_or_ps(_mm_cmpge_ps(d2, d1), _mm_cmpge_ps(d2, epsv))));
    outside = _mm_or_ps(outside, out);
    nan = _mm_or_ps(nan, _mm_cmpunord_ps(d1, d2));
    const __m128 behind = _mm_and_ps(_mm_cmple_ps(d1, zero), _mm_cmple_ps(d2, zero));
    const __m128 falls = _mm_cmpgt_ps(d1, d2);
    const __m128 enters = _mm_andnot_ps(behind, falls);
    const __m128 leaves = _mm_andnot_ps(_mm_or_ps(behind, falls), _mm_cmpeq_ps(zero, zero));
    const __m128 across = _mm_sub_ps(d1, d2);
    const __m128 f = _mm_max_ps(_mm_div_ps(_mm_sub_ps(d1, epsv), across), zero);
    const __m128 l = _mm_min_ps(_mm_div_ps(_mm_add_ps(d1, epsv), across), one);
    const __m128 raised = _mm_and_ps(enters, _mm_cmpgt_ps(f, entry));
    entry = _mm_or_ps(_mm_and_ps(raised, f), _mm_andnot_ps(raised, entry));
    const __m128i r = _mm_castps_si128(raised);
    first = _mm_or_si128(_mm_and_si128(r, _mm_set1_epi32(int32_t(g))), _mm_andnot_si128(r, first));
    leaving = _mm_min_ps(leaving, _mm_or_ps(_mm_and_ps(leaves, l), _mm_andnot_ps(leaves, one)));
  }
  if (_mm_movemask_ps(missed)) return Lanes::Missed;
  if (_mm_movemask_ps(nan) || !_mm_movemask_ps(outside)) return Lanes::Plain;
  __m128 top = _mm_max_ps(entry, _mm_shuffle_ps(entry, entry, _MM_SHUFFLE(2, 3, 0, 1)));
  top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)));
  leaving = _mm_min_ps(leaving, _mm_shuffle_ps(leaving, leaving, _MM_SHUFFLE(2, 3, 0, 1)));
  leaving = _mm_min_ps(leaving, _mm_shuffle_ps(leaving, leaving, _MM_SHUFFLE(1, 0, 3, 2)));
  enter = _mm_cvtss_f32(top);
  leave = _mm_cvtss_f32(leaving);
  clip = nullptr;
  if (enter > -1) {
    // The first plane giving the largest: the least of the lanes' first ones.
    alignas(16) uint32_t group[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(group), first);
    const int at = _mm_movemask_ps(_mm_cmpeq_ps(entry, top));
    size_t best = n;
    for (size_t k = 0; k < 4; ++k)
      if (at & (1 << k)) best = std::min(best, 4 * size_t(group[k]) + k);
    clip = planes + best;
  }
  return Lanes::Outside;
}

void clip_planes(const Plane* planes, size_t n, bool flag, uint32_t index, Vec3 he, Vec3 s, float eps, Vec3 e,
                 Trace& tr, SubTie* tie, bool lanes_first = true) {
  float enter = -1, leave = 1;
  const Plane* clip = nullptr;
  const Plane* deepest = nullptr;
  float deepest_d1 = 0;
  bool outside = false;
  if (lanes_first && n > 0) {
    const Lanes lanes = clip_lanes(planes, n, he, s, eps, e, enter, leave, clip);
    if (lanes == Lanes::Missed) return;
    if (lanes == Lanes::Outside) n = 0, outside = true;
    else enter = -1, leave = 1, clip = nullptr;
  }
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

void trace_through_planes_plain(std::span<const Plane> planes, bool flag, uint32_t index, Vec3 half_extents,
                                Vec3 start, float epsilon, Vec3 end, Trace& trace) {
  clip_planes(planes.data(), planes.size(), flag, index, half_extents, start, epsilon, end, trace, nullptr, false);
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
