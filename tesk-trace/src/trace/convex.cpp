#include "trace/convex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "hull/hull.h"
#include "trace/num.h"

namespace tesk_trace {

namespace {

Vec3 newell(std::span<const Vec3> c) {
  Vec3 n;
  for (size_t i = 0; i < c.size(); ++i) {
    Vec3 a = c[i], b = c[(i + 1) % c.size()];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

Vec3 centroid(std::span<const Vec3> c) {
  Vec3 m;
  if (c.empty()) return m;
  for (Vec3 p : c) m = m + p;
  return m / float(c.size());
}

// Total order over floats, as sorting needs (NaNs after everything of their sign).
int32_t total_key(float f) {
  int32_t i;
  std::memcpy(&i, &f, 4);
  return i ^ int32_t(uint32_t(i >> 31) >> 1);
}

// Sorts the corners by angle around their centroid in a fixed basis of the plane
// with normal `n` (unit length).
void sort_by_angle(std::vector<Vec3>& corners, Vec3 n) {
  Vec3 helper = std::fabs(n.x) <= std::fabs(n.y) && std::fabs(n.x) <= std::fabs(n.z)
                    ? Vec3{1, 0, 0}
                    : (std::fabs(n.y) <= std::fabs(n.z) ? Vec3{0, 1, 0} : Vec3{0, 0, 1});
  Vec3 u = normalized(cross(n, helper)).value_or(Vec3{1, 0, 0});
  Vec3 v = cross(n, u);
  Vec3 m = centroid(corners);
  std::vector<std::pair<int32_t, Vec3>> keyed;
  keyed.reserve(corners.size());
  for (Vec3 p : corners) {
    Vec3 o = p - m;
    keyed.push_back({total_key(std::atan2(dot(o, v), dot(o, u))), p});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < corners.size(); ++i) corners[i] = keyed[i].second;
}

// The planes kept so far, found by quantised direction and distance: the duplicate
// rule (normals agreeing to 0.9999, distances within 0.001) is decided against the
// planes of the neighbouring cells only, so each offer costs a few look-ups instead of
// a pass over every kept plane. Two normals with a dot product above 0.9999 differ by
// less than 0.0142 in each component, under half a direction cell (1/32); two
// distances within 0.001 lie in the same or the nearer neighbouring distance cell (1/256).
struct PlaneSet {
  struct Key {
    std::array<int64_t, 4> k;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      uint64_t h = 1469598103934665603ull;
      for (int64_t v : key.k) {
        h ^= uint64_t(v);
        h *= 1099511628211ull;
      }
      return size_t(h ^ (h >> 29));
    }
  };
  struct Bits {
    std::array<uint32_t, 3> b;
    bool operator==(const Bits&) const = default;
  };
  struct BitsHash {
    size_t operator()(const Bits& x) const {
      uint64_t h = (uint64_t(x.b[0]) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(x.b[1]) * 0xC2B2AE3D27D4EB4Full) ^
                   (uint64_t(x.b[2]) * 0x165667B19E3779F9ull);
      return size_t(h ^ (h >> 31));
    }
  };

  std::span<const Vec3> points;
  std::vector<Plane> planes;
  std::vector<uint32_t> next;  // the next plane of the same cell, or NONE
  std::unordered_map<Key, uint32_t, KeyHash> heads;
  std::unordered_set<Bits, BitsHash> seen;  // directions already offered
  uint64_t work = 0;
  bool over = false;  // a bound was passed: the set is unusable

  static constexpr uint32_t NONE = 0xFFFFFFFF;

  // Cell of v at `per` cells a unit, and the neighbouring cell nearer to v.
  static std::array<int64_t, 2> cells(double v, double per) {
    double x = v * per;
    if (!(x > -1e15)) x = -1e15;  // NaN and -inf too
    if (x > 1e15) x = 1e15;
    double f = std::floor(x);
    int64_t k = int64_t(f);
    return {k, x - f < 0.5 ? k - 1 : k + 1};
  }

  void offer(Vec3 dir) {
    if (over) return;
    auto n = normalized(dir);
    if (!n || (n->x == 0 && n->y == 0 && n->z == 0)) return;
    Bits bits;
    std::memcpy(bits.b.data(), &*n, 12);
    // The same direction again has the same distance, so the same fate.
    if (seen.count(bits)) return;
    work += points.size();
    float d = -F32_MAX;
    for (Vec3 p : points) d = std::fmax(d, dot(*n, p));
    if (std::isfinite(d)) seen.insert(bits);

    auto cx = cells(n->x, 32), cy = cells(n->y, 32), cz = cells(n->z, 32), cd = cells(d, 256);
    for (int i = 0; i < 16; ++i) {
      Key key{{cx[i & 1], cy[(i >> 1) & 1], cz[(i >> 2) & 1], cd[(i >> 3) & 1]}};
      auto it = heads.find(key);
      if (it == heads.end()) continue;
      for (uint32_t q = it->second; q != NONE; q = next[q]) {
        ++work;
        if (dot(planes[q].normal, *n) > 0.9999f && std::fabs(planes[q].distance - d) < 0.001f) return;
      }
    }
    if (planes.size() >= CONVEX_MAX_PLANES || work > CONVEX_MAX_WORK) {
      over = true;
      return;
    }
    Key own{{cx[0], cy[0], cz[0], cd[0]}};
    auto [it, fresh] = heads.try_emplace(own, NONE);
    next.push_back(it->second);
    it->second = uint32_t(planes.size());
    planes.push_back({*n, d});
  }
};

}  // namespace

Face oriented_face(std::vector<Vec3> corners, Vec3 inside) {
  Face f;
  if (corners.empty()) return f;
  Vec3 n = newell(corners);
  Vec3 lo = corners[0], hi = corners[0];
  for (Vec3 p : corners) {
    lo = vmin(lo, p);
    hi = vmax(hi, p);
  }
  Vec3 ext = hi - lo;
  float e = std::fmax(std::fmax(std::fmax(ext.x, ext.y), ext.z), 0.0f);
  float len = length(n);
  float inv = 1.0f / len;
  if (!(std::isfinite(inv) && inv > 0) || len < 0.001f * e * e) {
    // The corner order is not trusted: find the plane from the widest triangle and
    // re-sort the corners around it.
    Vec3 p0 = corners[0];
    Vec3 far = p0;
    float best = -1;
    for (Vec3 p : corners) {
      float d = length_sq(p - p0);
      if (d >= best) {
        best = d;
        far = p;
      }
    }
    Vec3 c;
    float cbest = -1;
    for (Vec3 p : corners) {
      Vec3 x = cross(far - p0, p - p0);
      float d = length_sq(x);
      if (d >= cbest) {
        cbest = d;
        c = x;
      }
    }
    // All corners on a line, or a cross product that overflows: no normal, so the face
    // gives no plane.
    auto cnn = normalized(c);
    if (!(length_sq(c) > 1e-12f) || !cnn) {
      f.corners = std::move(corners);
      return f;
    }
    Vec3 cn = *cnn;
    sort_by_angle(corners, cn);
    n = normalized(newell(corners)).value_or(cn);
  } else {
    n = n * inv;
  }
  if (dot(n, centroid(corners) - inside) < 0) n = -n;
  f.corners = std::move(corners);
  f.normal = n;
  return f;
}

Collider convex_collider(std::span<const Vec3> points, std::span<const Face> faces) {
  PlaneSet set;
  set.points = points;
  for (const Face& f : faces) set.offer(f.normal);
  const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (Vec3 a : axes) {
    set.offer(a);
    set.offer(-a);
  }
  for (const Face& f : faces) {
    size_t n = f.corners.size();
    for (size_t i = 0; i < n; ++i) {
      Vec3 edge = f.corners[(i + 1) % n] - f.corners[i];
      for (Vec3 a : axes) {
        Vec3 x = cross(edge, a);
        if (length_sq(x) < 1e-6f) continue;
        set.offer(x);
        set.offer(-x);
      }
    }
  }
  Collider c;
  if (set.over) {
    // Too many planes, or too much work to find them: unusable, like an instance of a
    // missing model.
    c.shape = Planes{};
    c.enabled = 0;
  } else {
    c.shape = Planes{std::move(set.planes)};
    c.enabled = 1;
  }
  Vec3 lo = splat(F32_MAX), hi = splat(-F32_MAX);
  for (Vec3 p : points) {
    lo = vmin(lo, p);
    hi = vmax(hi, p);
  }
  c.bounds = {lo, hi};
  return c;
}

std::vector<Face> hull_faces(const tesk::BakedHull& hull) {
  std::vector<Vec3> points;
  points.reserve(hull.points.size());
  for (const auto& p : hull.points) points.push_back(p);
  Vec3 inside = centroid(points);
  std::vector<Face> out;
  size_t pos = 0;
  for (uint16_t count : hull.sizes) {
    if (pos + count > hull.loops.size()) break;
    size_t begin = pos;
    pos += count;
    if (count < 3) continue;
    std::vector<Vec3> corners;
    corners.reserve(count);
    bool ok = true;
    for (size_t i = begin; i < pos; ++i) {
      uint16_t k = hull.loops[i];
      if (k >= points.size()) {
        ok = false;
        break;
      }
      corners.push_back(points[k]);
    }
    if (ok) out.push_back(oriented_face(std::move(corners), inside));
  }
  return out;
}

std::vector<PolyFace> polytope_faces(std::span<const Plane> planes) {
  std::vector<Vec3> corners;
  size_t n = planes.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      for (size_t k = j + 1; k < n; ++k) {
        const Plane &a = planes[i], &b = planes[j], &c = planes[k];
        Vec3 bc = cross(b.normal, c.normal);
        float det = dot(a.normal, bc);
        if (!(std::fabs(det) >= 1e-6f)) continue;
        Vec3 x = (bc * a.distance + cross(c.normal, a.normal) * b.distance + cross(a.normal, b.normal) * c.distance) /
                 det;
        if (!finite(x)) continue;
        bool inside = true;
        for (const Plane& p : planes)
          if (!(dot(p.normal, x) - p.distance <= 0.001f)) {
            inside = false;
            break;
          }
        if (!inside) continue;
        bool dup = false;
        for (Vec3 q : corners)
          if (length_sq(q - x) < 1e-4f) {
            dup = true;
            break;
          }
        if (!dup) corners.push_back(x);
      }

  std::vector<PolyFace> out;
  for (const Plane& p : planes) {
    std::vector<Vec3> loop;
    for (Vec3 x : corners)
      if (std::fabs(dot(p.normal, x) - p.distance) < 0.02f) loop.push_back(x);
    if (loop.size() < 3) continue;
    Vec3 pn = normalized(p.normal).value_or(Vec3{0, 0, 1});
    sort_by_angle(loop, pn);
    Vec3 nn = newell(loop);
    if (!(length(nn) >= 0.001f)) continue;
    if (dot(nn, p.normal) < 0) std::reverse(loop.begin(), loop.end());
    out.push_back({std::move(loop), p});
  }
  return out;
}

namespace {

struct EdgeKey {
  std::array<int32_t, 6> q;
  bool operator==(const EdgeKey&) const = default;
};
struct EdgeHash {
  size_t operator()(const EdgeKey& k) const {
    uint64_t h = 1469598103934665603ull;
    for (int32_t v : k.q) {
      h ^= uint32_t(v);
      h *= 1099511628211ull;
    }
    return size_t(h);
  }
};

std::array<int32_t, 3> quantise(Vec3 p) {
  return {sat_i32(std::round(p.x * 64.0f)), sat_i32(std::round(p.y * 64.0f)), sat_i32(std::round(p.z * 64.0f))};
}

}  // namespace

std::vector<std::pair<Vec3, Vec3>> polytope_edges(std::span<const PolyFace> faces) {
  std::vector<std::pair<Vec3, Vec3>> out;
  std::unordered_set<EdgeKey, EdgeHash> seen;
  for (const PolyFace& f : faces) {
    size_t n = f.corners.size();
    for (size_t i = 0; i < n; ++i) {
      Vec3 a = f.corners[i], b = f.corners[(i + 1) % n];
      auto qa = quantise(a), qb = quantise(b);
      if (qb < qa) std::swap(qa, qb);
      EdgeKey key{{qa[0], qa[1], qa[2], qb[0], qb[1], qb[2]}};
      if (seen.insert(key).second) out.push_back({a, b});
    }
  }
  return out;
}

}  // namespace tesk_trace
