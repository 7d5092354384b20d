// Placement of a resolved model, the light at a point, and the baked vertex colour.
#include <algorithm>
#include <bit>
#include <cmath>

#include "assembly/hull/tools.h"
#include "core/unfilled.h"
#include "engines/source/bsp/bsp.h"
#include "engines/source/props/props.h"
#include "engines/source/materials/textures.h"

namespace tesk_bake::source::props {
namespace {

constexpr float DEGREE = 0.017453292f;

using Mat3 = std::array<std::array<float, 3>, 3>;  // rows

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r][c] += a[r][k] * b[k][c];
  return m;
}

Mat3 rotation(Vec3 angles) {
  const float p = angles[0] * DEGREE, y = angles[1] * DEGREE, r = angles[2] * DEGREE;
  const Mat3 rz{{{std::cos(y), -std::sin(y), 0}, {std::sin(y), std::cos(y), 0}, {0, 0, 1}}};
  const Mat3 ry{{{std::cos(p), 0, std::sin(p)}, {0, 1, 0}, {-std::sin(p), 0, std::cos(p)}}};
  const Mat3 rx{{{1, 0, 0}, {0, std::cos(r), -std::sin(r)}, {0, std::sin(r), std::cos(r)}}};
  return mul(mul(rz, ry), rx);
}

Vec3 apply(const Mat3& m, Vec3 v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

tesk::Vec3 tv(Vec3 v) { return {v[0], v[1], v[2]}; }

// A hull of `points` when it has at least 4 faces.
std::optional<ir::Hull> hull_of(std::vector<tesk::Vec3> points) {
  hull::HullFaces f = hull::hull_faces(points);
  if (f.faces.size() < 4) return std::nullopt;
  ir::Hull h;
  h.points = std::move(points);
  h.faces = std::move(f.faces);
  return h;
}

enum class Descent { Open, Blocked, Broken };

Descent descend(const bsp::Bsp& map, Vec3 s) {
  int64_t child = 0;
  for (uint64_t steps = 0;; ++steps) {
    if (steps > map.nodes.size() || uint64_t(child) >= map.nodes.size()) return Descent::Broken;
    const bsp::Node& n = map.nodes[size_t(child)];
    const size_t plane = n.plane < 0 ? 0 : size_t(n.plane);
    if (plane >= map.planes.size()) return Descent::Broken;
    const bsp::Plane& p = map.planes[plane];
    const float d = p.normal[0] * s[0] + p.normal[1] * s[1] + p.normal[2] * s[2] - p.dist;
    child = d < 0 ? n.children[1] : n.children[0];
    if (child < 0) {
      const uint64_t leaf = uint64_t(-1 - child);
      if (leaf >= map.leaves.size()) return Descent::Broken;
      return (map.leaves[size_t(leaf)].contents & 1) ? Descent::Blocked : Descent::Open;
    }
  }
}

}  // namespace

PropLight PropLight::at(const bsp::Bsp& map, Vec3 point, const std::optional<Sun>& sun, float lift) {
  PropLight l;
  auto cube = map.ambient_cube_l(point);
  if (!cube) cube = map.ambient_cube_l({point[0], point[1], point[2] + 16});
  if (cube) {
    std::array<Vec3, 6> faces;
    for (size_t f = 0; f < 6; ++f) faces[f] = {(*cube)[3 * f], (*cube)[3 * f + 1], (*cube)[3 * f + 2]};
    l.cube = faces;
  }
  if (sun) {
    const Vec3 start{point[0], point[1], point[2] + lift};
    const Vec3& d = sun->first;
    for (int t = 16; t <= 8176; t += 16) {
      const Descent r = descend(map, {start[0] + float(t) * d[0], start[1] + float(t) * d[1], start[2] + float(t) * d[2]});
      if (r == Descent::Blocked) return l;
      if (r == Descent::Broken) break;
    }
    l.sun = sun;
  }
  return l;
}

namespace {

// The sRGB byte of a linear value in [0, 1] without a power per channel: a first guess
// per 1/4096 of the range, the byte at the bucket's start (never above the answer, as
// `srgb_byte` is monotonic), moved up to the exact step, where step k is the smallest
// value `srgb_byte` takes to k. The curve rises at most about one byte per bucket, so two
// steps without branches almost always finish. Results are `srgb_byte`'s.
struct SrgbTable {
  std::array<float, 256> steps{};  // steps[255] never reached
  std::array<uint8_t, 4097> guess{};
  SrgbTable() {
    for (int k = 1; k <= 255; ++k) {
      uint32_t lo = 0, hi = std::bit_cast<uint32_t>(1.0f);  // bit patterns of floats in [0, 1]
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (scene::srgb_byte(std::bit_cast<float>(mid)) >= k)
          hi = mid;
        else
          lo = mid + 1;
      }
      steps[size_t(k - 1)] = std::bit_cast<float>(lo);
    }
    steps[255] = INFINITY;
    for (int i = 0; i <= 4096; ++i) guess[size_t(i)] = scene::srgb_byte(float(i) / 4096.0f);
  }
  uint8_t byte(float v) const {
    uint32_t b = guess[size_t(v * 4096.0f)];
    b += uint32_t(v >= steps[b]);
    b += uint32_t(v >= steps[b]);
    while (v >= steps[b]) ++b;
    return uint8_t(b);
  }
};
const SrgbTable SRGB;

// The same bytes in one load: floats in [0, 1] (as bits, which order like the values)
// bucketed by their top 20 bits from 2^-13 up, below which every byte is 0. No bucket
// holds more than one step, so an entry is the byte at the bucket's start and the low
// bits (12) of the step inside it, if any; an entry of all ones (never seen) sends the
// value to `SrgbTable::byte`.
struct SrgbBuckets {
  static constexpr uint32_t LOW = 0x39000000u;  // 2^-13
  static constexpr uint32_t SLOW = 0xFFFFFFFFu;
  std::array<uint32_t, (0x3F800000u >> 12) - (LOW >> 12) + 1> entries{};
  SrgbBuckets() {
    const bool low_ok = std::bit_cast<uint32_t>(SRGB.steps[0]) > LOW;
    size_t k = 0;  // steps at or below the bucket's start
    for (size_t i = 0; i < entries.size(); ++i) {
      const uint32_t start = LOW + (uint32_t(i) << 12), end = start + 0xFFFu;
      while (k < 255 && std::bit_cast<uint32_t>(SRGB.steps[k]) <= start) ++k;
      uint32_t inside = 0x1000;  // no step in the bucket
      if (k < 255 && std::bit_cast<uint32_t>(SRGB.steps[k]) <= end) inside = std::bit_cast<uint32_t>(SRGB.steps[k]) - start;
      const bool two = k + 1 < 255 && std::bit_cast<uint32_t>(SRGB.steps[k + 1]) <= end;
      entries[i] = (!low_ok || two) ? SLOW : (inside << 8 | uint32_t(k));
    }
  }
  // `v` in [0, 1].
  uint8_t byte(float v) const {
    const uint32_t bits = std::max(std::bit_cast<uint32_t>(v), LOW);
    const uint32_t e = entries[(bits - LOW) >> 12];
    if (e == SLOW) [[unlikely]]
      return SRGB.byte(v);
    return uint8_t((e & 0xFF) + uint32_t((bits & 0xFFFu) >= (e >> 8)));
  }
};
const SrgbBuckets SRGB_BUCKETS;

inline uint32_t lit(const PropLight& light, Vec3 n) {
  Vec3 c{};
  if (light.cube) {
    const auto& f = *light.cube;
    const Vec3& x = f[n[0] >= 0 ? 0 : 1];
    const Vec3& y = f[n[1] >= 0 ? 2 : 3];
    const Vec3& z = f[n[2] >= 0 ? 4 : 5];
    const float wx = n[0] * n[0], wy = n[1] * n[1], wz = n[2] * n[2];
    for (int k = 0; k < 3; ++k) c[k] += wx * x[k] + wy * y[k] + wz * z[k];
  }
  if (light.sun) {
    const auto& [dir, colour] = *light.sun;
    const float cosine = std::max(0.0f, n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2]);
    for (int k = 0; k < 3; ++k) c[k] += cosine * colour[k];
  }
  uint32_t out = 0xFF000000u;
  for (int k = 0; k < 3; ++k) {
    const float v = c[k] >= 0.0f ? std::min(c[k], 1.0f) : 0.0f;  // NaN to 0
    out |= uint32_t(SRGB_BUCKETS.byte(v)) << (8 * k);
  }
  return out;
}

}  // namespace

uint32_t lit_color(const PropLight& light, Vec3 n) { return lit(light, n); }

std::pair<std::vector<PlacedMesh>, std::vector<ir::Hull>> place(const ResolvedModel& resolved, Vec3 origin,
                                                                 Vec3 angles, bool solid, uint32_t skin,
                                                                 const PropLight& light) {
  const mdl::Model& m = resolved.model;
  const Mat3 r = rotation(angles);
  auto point = [&](Vec3 p) {
    const Vec3 q = apply(r, p);
    return tesk::Vec3{q[0] + origin[0], q[1] + origin[1], q[2] + origin[2]};
  };
  const bool unlit = !light.cube && !light.sun;
  const std::vector<uint16_t>* family = nullptr;
  if (!m.skins.empty()) family = &m.skins[skin < m.skins.size() ? skin : 0];

  std::pair<std::vector<PlacedMesh>, std::vector<ir::Hull>> out;
  auto& [meshes, hulls] = out;
  for (const mdl::Mesh& mesh : m.meshes) {
    uint32_t material = mesh.material;
    if (family && material < family->size()) material = (*family)[material];
    if (material >= resolved.slots.size() || !resolved.slots[material]) continue;
    PlacedMesh pm;
    pm.material = resolved.slots[material]->first;
    pm.surface = resolved.slots[material]->second;
    const size_t n = std::min({mesh.positions.size(), mesh.normals.size(), mesh.uvs.size()});
    // Every vertex is written whole below: no fill first.
    pm.vertices = tesk::unfilled_vector<ir::SceneVertex>(n);
    for (size_t i = 0; i < n; ++i) {
      ir::SceneVertex v{};
      v.position = point(mesh.positions[i]);
      Vec3 nr = apply(r, mesh.normals[i]);
      const float inv = 1.0f / std::sqrt(nr[0] * nr[0] + nr[1] * nr[1] + nr[2] * nr[2]);
      if (std::isfinite(inv) && inv > 0) {
        for (float& c : nr) c *= inv;
      } else {
        nr = {0, 0, 0};
      }
      v.normal = tv(nr);
      v.uv = mesh.uvs[i];
      const uint32_t colour = unlit ? UNLIT : lit(light, nr);
      v.color = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), uint8_t(colour >> 24)};
      pm.vertices[i] = v;
    }
    pm.indices = mesh.indices;
    meshes.push_back(std::move(pm));
  }
  if (!solid) return out;
  const uint32_t surface = meshes.empty() ? 0 : meshes.front().surface;

  for (const auto& piece : resolved.solids) {
    std::vector<tesk::Vec3> pts;
    pts.reserve(piece.size());
    for (const Vec3& p : piece) pts.push_back(point(p));
    if (auto h = hull_of(std::move(pts))) hulls.push_back(std::move(*h));
  }
  if (hulls.empty()) {
    size_t total = 0;
    for (const mdl::Mesh& mesh : m.meshes) total += mesh.positions.size();
    if (total >= 4) {
      const size_t k = (total + 127) / 128;
      std::vector<tesk::Vec3> pts;
      size_t i = 0;
      for (const mdl::Mesh& mesh : m.meshes)
        for (const Vec3& p : mesh.positions)
          if (i++ % k == 0) pts.push_back(point(p));
      if (pts.size() >= 3)
        if (auto h = hull_of(std::move(pts))) hulls.push_back(std::move(*h));
    }
  }
  if (hulls.empty()) {
    const Vec3 lo = m.hull_min, hi = m.hull_max;
    ir::Hull h;
    for (float z : {lo[2], hi[2]}) {
      h.points.push_back(point({lo[0], lo[1], z}));
      h.points.push_back(point({hi[0], lo[1], z}));
      h.points.push_back(point({hi[0], hi[1], z}));
      h.points.push_back(point({lo[0], hi[1], z}));
    }
    h.faces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    hulls.push_back(std::move(h));
  }
  for (ir::Hull& h : hulls) {
    h.flags = surface;
    h.kind = 3;
  }
  return out;
}

}  // namespace tesk_bake::source::props
