#include "overlay/overlay.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "gpu/vk.h"

namespace tesk_render::overlay {

namespace {

P3 add(P3 a, P3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
P3 sub(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 mul(P3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
P3 cross3(P3 a, P3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
float length(P3 a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
P3 normalise(P3 a) { return mul(a, 1 / std::max(length(a), 1e-6f)); }

// A unit vector across `d`: from the y axis unless `d` is nearly vertical.
inline P3 side_of(P3 d) { return normalise(cross3(d, std::fabs(d[1]) < 0.9f ? P3{0, 1, 0} : P3{1, 0, 0})); }

// The unit offsets of a circle's 32 segment ends, i = 32 closing it, the same for every
// circle: made once.
struct Ring {
  float cos[33], sin[33];
};
const Ring& ring() {
  static const Ring r = [] {
    Ring out;
    for (int i = 0; i <= 32; ++i) {
      const double t = double(i) / 32 * 2 * M_PI;
      out.cos[i] = float(std::cos(t));
      out.sin[i] = float(std::sin(t));
    }
    return out;
  }();
  return r;
}

}  // namespace

// The writers push whole vertices built in registers: filling a buffer on the stack and
// copying it in stalls on reading back the narrower stores, and growing the list first
// writes it twice.

void Overlay::tri(bool through, P3 a, P3 b, P3 c, C4 colour) {
  auto& out = through ? tris_through : tris;
  out.push_back({a, colour});
  out.push_back({b, colour});
  out.push_back({c, colour});
}

void Overlay::aabb(bool through, P3 min, P3 max, C4 colour) {
  auto& out = through ? lines_through : lines;
  for (const P3& p : box_edges(min, max)) out.push_back({p, colour});
}

void Overlay::arrow(bool through, P3 from, P3 to, C4 colour) {
  auto& out = through ? lines_through : lines;
  out.push_back({from, colour});
  out.push_back({to, colour});
  const float len = length(sub(to, from));
  if (len < 0.001f) return;
  const P3 d = mul(sub(to, from), 1 / len);
  const P3 s1 = side_of(d);
  const P3 s2 = cross3(d, s1);
  const float head = std::min(0.2f * len, 16.0f), half = 0.5f * head;
  const P3 base = sub(to, mul(d, head));
  const P3 a1 = mul(s1, half), a2 = mul(s2, half);
  out.push_back({to, colour});
  out.push_back({add(base, a1), colour});
  out.push_back({to, colour});
  out.push_back({sub(base, a1), colour});
  out.push_back({to, colour});
  out.push_back({add(base, a2), colour});
  out.push_back({to, colour});
  out.push_back({sub(base, a2), colour});
}

void Overlay::cross(bool through, P3 c, C4 colour, float half) {
  auto& out = through ? lines_through : lines;
  // c - h and c + h with h zero but on the stroke's axis: the zeros keep the sums' signs.
  const float h = half;
  out.push_back({{c[0] - h, c[1] - 0.0f, c[2] - 0.0f}, colour});
  out.push_back({{c[0] + h, c[1] + 0.0f, c[2] + 0.0f}, colour});
  out.push_back({{c[0] - 0.0f, c[1] - h, c[2] - 0.0f}, colour});
  out.push_back({{c[0] + 0.0f, c[1] + h, c[2] + 0.0f}, colour});
  out.push_back({{c[0] - 0.0f, c[1] - 0.0f, c[2] - h}, colour});
  out.push_back({{c[0] + 0.0f, c[1] + 0.0f, c[2] + h}, colour});
}

void Overlay::circle(bool through, P3 centre, P3 normal, C4 colour, float radius) {
  auto& out = through ? lines_through : lines;
  const P3 n = normalise(normal);
  const P3 u = side_of(n);
  const P3 w = cross3(n, u);
  const Ring& r = ring();
  P3 last = add(centre, mul(add(mul(u, r.cos[0]), mul(w, r.sin[0])), radius));
  for (int i = 1; i <= 32; ++i) {
    const P3 p = add(centre, mul(add(mul(u, r.cos[i]), mul(w, r.sin[i])), radius));
    out.push_back({last, colour});
    out.push_back({p, colour});
    last = p;
  }
}

std::array<P3, 24> box_edges(P3 lo, P3 hi) {
  std::array<P3, 24> e;
  size_t k = 0;
  // Along x at (y, z), along y at (x, z), along z at (x, y); the others' corners in order.
  for (int axis = 0; axis < 3; ++axis) {
    int a = axis == 0 ? 1 : 0, b = axis == 2 ? 1 : 2;
    for (int corner = 0; corner < 4; ++corner) {
      P3 p0, p1;
      p0[size_t(axis)] = lo[size_t(axis)];
      p1[size_t(axis)] = hi[size_t(axis)];
      float va = corner & 1 ? hi[size_t(a)] : lo[size_t(a)];
      float vb = corner & 2 ? hi[size_t(b)] : lo[size_t(b)];
      p0[size_t(a)] = p1[size_t(a)] = va;
      p0[size_t(b)] = p1[size_t(b)] = vb;
      e[k++] = p0;
      e[k++] = p1;
    }
  }
  return e;
}

std::vector<std::pair<uint32_t, uint32_t>> part_ranges(const std::vector<std::vector<LineVertex>>& parts) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  uint32_t at = 0;
  for (const auto& p : parts) {
    uint32_t end = uint32_t(at + p.size());
    out.push_back({at, end});
    at = end;
  }
  return out;
}

std::optional<LineMesh> LineMesh::create(const gpu::Gpu& g, const std::vector<std::vector<LineVertex>>& parts,
                                         bool triangles) {
  uint64_t total = 0;
  for (const auto& p : parts) total += p.size();
  if (total == 0 || total > UINT32_MAX) return std::nullopt;
  LineMesh m;
  m.triangles = triangles;
  m.parts = part_ranges(parts);
  m.buffer = gpu::create_buffer(g.device, total * sizeof(LineVertex), gpu::BUF_VERTEX | gpu::BUF_COPY_DST,
                                triangles ? "overlay tris" : "overlay lines");
  for (size_t i = 0; i < parts.size(); ++i)
    if (!parts[i].empty())
      gpu::write_buffer(m.buffer, uint64_t(m.parts[i].first) * sizeof(LineVertex),
                        {reinterpret_cast<const uint8_t*>(parts[i].data()), parts[i].size() * sizeof(LineVertex)});
  return m;
}

std::vector<Range> range_draws(std::span<const Range> ranges, uint32_t vertices) {
  std::vector<Range> out;
  for (auto [a, b] : ranges) {
    b = std::min(b, vertices);
    if (a >= b) continue;
    if (!out.empty() && out.back().second == a)
      out.back().second = b;
    else
      out.push_back({a, b});
  }
  return out;
}

uint32_t capacity_for(uint32_t current, uint64_t needed) {
  if (needed == 0 || needed <= current) return current;
  if (needed > (uint64_t(1) << 31)) return current;  // no frame draws that much
  return std::max<uint32_t>(std::bit_ceil(uint32_t(needed)), 1024);
}

}  // namespace tesk_render::overlay
