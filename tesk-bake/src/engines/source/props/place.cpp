// Placement of a resolved model, the light at a point, and the baked vertex colour.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <immintrin.h>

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

Mat3 turn(Vec3 angles) {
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
  h.add_faces(f.faces);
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
  if (sun && sun_clear(map, {point[0], point[1], point[2] + lift}, sun->first)) l.sun = sun;
  return l;
}

bool sun_clear(const bsp::Bsp& map, Vec3 start, Vec3 d) {
  for (int t = 16; t <= 8176; t += 16) {
    const Descent r = descend(map, {start[0] + float(t) * d[0], start[1] + float(t) * d[1], start[2] + float(t) * d[2]});
    if (r == Descent::Blocked) return false;
    if (r == Descent::Broken) break;
  }
  return true;
}

std::array<Vec3, 3> rotation(Vec3 angles) { return turn(angles); }

uint64_t vertex_count(const mdl::Model& model) {
  uint64_t n = 0;
  for (const mdl::Mesh& m : model.meshes) n += m.positions.size();
  return n;
}

void append(ir::SceneModel& model, std::vector<PlacedMesh> meshes, std::vector<ir::Hull> hulls, uint32_t row) {
  for (PlacedMesh& m : meshes) {
    ir::SceneFace f;
    f.vertices = std::move(m.vertices);
    f.indices = std::move(m.indices);
    f.material = m.material;
    model.push_face_fog(std::move(f), row, std::nullopt);
  }
  for (ir::Hull& h : hulls) model.push_hull(std::move(h), row);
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
  static constexpr uint32_t ONE = 0x3F800000u;
  static constexpr uint32_t SLOW = 0xFFFFFFFFu;
  static constexpr size_t SIZE = (ONE >> 12) - (LOW >> 12) + 1;
  std::array<uint32_t, SIZE> entries{};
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
  // `v` in [0, 1] with `bits` those of max(v, 2^-13).
  uint8_t byte(uint32_t bits, float v) const {
    const uint32_t e = entries[(bits - LOW) >> 12];
    if (e == SLOW) [[unlikely]]
      return SRGB.byte(v);
    return uint8_t((e & 0xFF) + uint32_t((bits & 0xFFFu) >= (e >> 8)));
  }
};
const SrgbBuckets SRGB_BUCKETS;

// The light taken apart once for a run of vertices: faces and sun as plain values, so
// the per-vertex colour is inlined with nothing left to look through.
struct Lighter {
  bool has_cube = false, has_sun = false;
  std::array<__m128, 6> faces{};
  Vec3 dir{};
  __m128 colour{};
  // For four lanes: per axis and channel, the face of the pair for n < 0 and its bits
  // xor those of the face for n >= 0 (so a select is an and and an xor); the sun's
  // direction and colour per component.
  __m128 second[3][3]{}, flip[3][3]{};
  __m128 towards[3]{}, shine[3]{};
  explicit Lighter(const PropLight& light) {
    auto lanes = [](const Vec3& v) { return _mm_setr_ps(v[0], v[1], v[2], 0); };
    if (light.cube) {
      has_cube = true;
      const std::array<Vec3, 6>& cube = *light.cube;
      for (size_t f = 0; f < 6; ++f) faces[f] = lanes(cube[f]);
      for (size_t a = 0; a < 3; ++a)
        for (size_t k = 0; k < 3; ++k) {
          second[a][k] = _mm_set1_ps(cube[2 * a + 1][k]);
          flip[a][k] = _mm_xor_ps(_mm_set1_ps(cube[2 * a][k]), second[a][k]);
        }
    }
    if (light.sun) {
      has_sun = true, dir = light.sun->first, colour = lanes(light.sun->second);
      for (size_t k = 0; k < 3; ++k) towards[k] = _mm_set1_ps(dir[k]), shine[k] = _mm_set1_ps(light.sun->second[k]);
    }
  }
  // Four normals, one per lane (as rows x, y, z), to their colours: the rule below per
  // lane, in its order.
  [[gnu::always_inline]] __m128i four(__m128 nx, __m128 ny, __m128 nz) const {
    const __m128 zero = _mm_setzero_ps();
    __m128 c[3] = {zero, zero, zero};
    if (has_cube) {
      // n >= 0 picks the first face of a pair (NaN the second), as below.
      const __m128 first[3] = {_mm_cmpge_ps(nx, zero), _mm_cmpge_ps(ny, zero), _mm_cmpge_ps(nz, zero)};
      auto pick = [&](size_t a, size_t k) { return _mm_xor_ps(second[a][k], _mm_and_ps(first[a], flip[a][k])); };
      const __m128 wx = _mm_mul_ps(nx, nx), wy = _mm_mul_ps(ny, ny), wz = _mm_mul_ps(nz, nz);
      for (size_t k = 0; k < 3; ++k)
        c[k] = _mm_add_ps(
            c[k], _mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, pick(0, k)), _mm_mul_ps(wy, pick(1, k))), _mm_mul_ps(wz, pick(2, k))));
    }
    if (has_sun) {
      const __m128 d =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, towards[0]), _mm_mul_ps(ny, towards[1])), _mm_mul_ps(nz, towards[2]));
      const __m128 cosine = _mm_max_ps(d, zero);  // NaN and -0 to 0, as std::max(0, d)
      for (size_t k = 0; k < 3; ++k) c[k] = _mm_add_ps(c[k], _mm_mul_ps(cosine, shine[k]));
    }
    // Each channel's bytes by `SrgbBuckets::byte` per lane: the entries loaded one by
    // one, the rest in the lanes; any lane that meets an all-ones entry sends the four
    // through the one-lane rule.
    __m128 vs[3];
    __m128i bits[3], entry[3];
    __m128i slow = _mm_setzero_si128();
    for (size_t k = 0; k < 3; ++k) {
      vs[k] = _mm_min_ps(_mm_max_ps(c[k], zero), _mm_set1_ps(1.0f));
      bits[k] = _mm_castps_si128(_mm_max_ps(vs[k], _mm_castsi128_ps(_mm_set1_epi32(int(SrgbBuckets::LOW)))));
      // Bucket numbers stay below 2^16: each is the low half of its lane.
      static_assert(SrgbBuckets::SIZE <= 0x10000);
      const __m128i at = _mm_srli_epi32(_mm_sub_epi32(bits[k], _mm_set1_epi32(int(SrgbBuckets::LOW))), 12);
      const auto& e = SRGB_BUCKETS.entries;
      entry[k] = _mm_setr_epi32(int(e[size_t(_mm_extract_epi16(at, 0))]), int(e[size_t(_mm_extract_epi16(at, 2))]),
                                int(e[size_t(_mm_extract_epi16(at, 4))]), int(e[size_t(_mm_extract_epi16(at, 6))]));
      slow = _mm_or_si128(slow, _mm_cmpeq_epi32(entry[k], _mm_set1_epi32(-1)));
    }
    if (_mm_movemask_epi8(slow) != 0) [[unlikely]] {
      alignas(16) float v[3][4];
      alignas(16) uint32_t b[3][4];
      for (size_t k = 0; k < 3; ++k) {
        _mm_store_ps(v[k], vs[k]);
        _mm_store_si128(reinterpret_cast<__m128i*>(b[k]), bits[k]);
      }
      alignas(16) uint32_t out[4];
      for (size_t l = 0; l < 4; ++l)
        out[l] = 0xFF000000u | uint32_t(SRGB_BUCKETS.byte(b[0][l], v[0][l])) |
                 uint32_t(SRGB_BUCKETS.byte(b[1][l], v[1][l])) << 8 | uint32_t(SRGB_BUCKETS.byte(b[2][l], v[2][l])) << 16;
      return _mm_load_si128(reinterpret_cast<const __m128i*>(out));
    }
    __m128i colour = _mm_set1_epi32(int(0xFF000000u));
    for (size_t k = 0; k < 3; ++k) {
      // (e & 0xFF) + (low bits >= e >> 8): one more, less one where the step lies above.
      const __m128i above = _mm_cmpgt_epi32(_mm_srli_epi32(entry[k], 8), _mm_and_si128(bits[k], _mm_set1_epi32(0xFFF)));
      const __m128i byte = _mm_add_epi32(_mm_and_si128(entry[k], _mm_set1_epi32(0xFF)),
                                         _mm_add_epi32(_mm_set1_epi32(1), above));
      colour = _mm_or_si128(colour, _mm_slli_epi32(byte, int(8 * k)));
    }
    return colour;
  }
  // The three channels in three lanes, each summed in the order of the scalar rule:
  // c = 0 + (wx·x + wy·y + wz·z), then c + max(0, n·d)·sun.
  [[gnu::always_inline]] uint32_t operator()(Vec3 n) const {
    __m128 c = _mm_setzero_ps();
    if (has_cube) {
      const __m128 x = faces[n[0] >= 0 ? 0 : 1], y = faces[n[1] >= 0 ? 2 : 3], z = faces[n[2] >= 0 ? 4 : 5];
      const __m128 wx = _mm_set1_ps(n[0] * n[0]), wy = _mm_set1_ps(n[1] * n[1]), wz = _mm_set1_ps(n[2] * n[2]);
      c = _mm_add_ps(c, _mm_add_ps(_mm_add_ps(_mm_mul_ps(wx, x), _mm_mul_ps(wy, y)), _mm_mul_ps(wz, z)));
    }
    if (has_sun) {
      const float cosine = std::max(0.0f, n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2]);
      c = _mm_add_ps(c, _mm_mul_ps(_mm_set1_ps(cosine), colour));
    }
    // Negative and NaN to 0 (max takes its second operand on NaN), then at most 1.
    const __m128 v = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128i bits = _mm_castps_si128(_mm_max_ps(v, _mm_castsi128_ps(_mm_set1_epi32(int(SrgbBuckets::LOW)))));
    alignas(16) float vs[4];
    alignas(16) uint32_t bs[4];
    _mm_store_ps(vs, v);
    _mm_store_si128(reinterpret_cast<__m128i*>(bs), bits);
    return 0xFF000000u | uint32_t(SRGB_BUCKETS.byte(bs[0], vs[0])) | uint32_t(SRGB_BUCKETS.byte(bs[1], vs[1])) << 8 |
           uint32_t(SRGB_BUCKETS.byte(bs[2], vs[2])) << 16;
  }
};

}  // namespace

uint32_t lit_color(const PropLight& light, Vec3 n) { return Lighter(light)(n); }

std::vector<uint32_t> lit_colors(const PropLight& light, std::span<const Vec3> normals) {
  const Lighter lit(light);
  std::vector<uint32_t> out(normals.size());
  size_t i = 0;
  for (; i + 4 <= normals.size(); i += 4) {
    const Vec3* v = normals.data() + i;
    auto lane = [&](size_t k) { return _mm_setr_ps(v[0][k], v[1][k], v[2][k], v[3][k]); };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i), lit.four(lane(0), lane(1), lane(2)));
  }
  for (; i < normals.size(); ++i) out[i] = lit(normals[i]);
  return out;
}

std::pair<std::vector<PlacedMesh>, std::vector<ir::Hull>> place(const ResolvedModel& resolved, Vec3 origin,
                                                                 Vec3 angles, bool solid, uint32_t skin,
                                                                 const PropLight& light, float scale) {
  const mdl::Model& m = resolved.model;
  const Mat3 r = turn(angles);
  // Scale 1 multiplies exactly, so unscaled props come out as they always did.
  auto point = [&](Vec3 p) {
    const Vec3 q = apply(r, p);
    return tesk::Vec3{q[0] * scale + origin[0], q[1] * scale + origin[1], q[2] * scale + origin[2]};
  };
  const bool unlit = !light.cube && !light.sun;
  const Lighter lit(light);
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
    auto write = [&](size_t i, tesk::Vec3 position, Vec3 normal, uint32_t colour) {
      // Straight into place: a copy of a record built field by field on the stack reads
      // it back in wider pieces than it was written, which stalls every vertex.
      ir::SceneVertex& v = pm.vertices[i];
      std::memset(static_cast<void*>(&v), 0, sizeof v);  // padding too, as a filled vector had it
      v.position = position;
      v.normal = tv(normal);
      v.uv = mesh.uvs[i];
      v.color = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), uint8_t(colour >> 24)};
    };
    size_t i = 0;
    // Four vertices at a time, one per lane, through the same operations in the same
    // order as the one-at-a-time rule below (IEEE square root and divide are exact in
    // both), so the results are equal to the bit.
    const Vec3* p = mesh.positions.data();
    const Vec3* q = mesh.normals.data();
    // Four records of three floats as their x, y and z lanes, from three loads.
    auto lanes = [](const Vec3* v, __m128& x, __m128& y, __m128& z) {
      const float* f = v[0].data();
      const __m128 a = _mm_loadu_ps(f), b = _mm_loadu_ps(f + 4), c = _mm_loadu_ps(f + 8);
      const __m128 bc = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 0, 3, 2));   // x2 y2 z2 x3
      const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1));   // y0 z0 y1 z1
      const __m128 yz = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 0, 3, 1));   // z1 y2 z2 y3
      x = _mm_shuffle_ps(a, bc, _MM_SHUFFLE(3, 0, 3, 0));
      y = _mm_shuffle_ps(ab, yz, _MM_SHUFFLE(3, 1, 2, 0));
      z = _mm_shuffle_ps(ab, c, _MM_SHUFFLE(3, 0, 3, 1));
    };
    auto row = [&](size_t k, __m128 x, __m128 y, __m128 z) {
      return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(r[k][0]), x), _mm_mul_ps(_mm_set1_ps(r[k][1]), y)),
                        _mm_mul_ps(_mm_set1_ps(r[k][2]), z));
    };
    const __m128 zero = _mm_setzero_ps();
    const __m128i unlit_colours = _mm_set1_epi32(int(UNLIT));
    // Batches of up to 64 vertices: first the records, with the placed normals kept,
    // then the colours. Two short loops whose steps do not wait on one another, where
    // one long step would stall on its own square root and divide and table loads.
    constexpr size_t BATCH = 16;  // groups of four
    alignas(16) __m128 kept[BATCH][3];
    while (i + 4 <= n) {
      const size_t groups = std::min(BATCH, (n - i) / 4);
      for (size_t g = 0; g < groups; ++g) {
        __m128 x, y, z, a, b, c;
        lanes(p, x, y, z);
        lanes(q, a, b, c);
        __m128 pos[3];
        for (size_t k = 0; k < 3; ++k)
          pos[k] = _mm_add_ps(_mm_mul_ps(row(k, x, y, z), _mm_set1_ps(scale)), _mm_set1_ps(origin[k]));
        __m128 nr[3] = {row(0, a, b, c), row(1, a, b, c), row(2, a, b, c)};
        const __m128 len2 =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(nr[0], nr[0]), _mm_mul_ps(nr[1], nr[1])), _mm_mul_ps(nr[2], nr[2]));
        const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(len2));
        // Finite and above 0 (NaN fails both).
        const __m128 usable = _mm_and_ps(_mm_cmpgt_ps(inv, zero), _mm_cmplt_ps(inv, _mm_set1_ps(INFINITY)));
        for (size_t k = 0; k < 3; ++k) kept[g][k] = nr[k] = _mm_and_ps(_mm_mul_ps(nr[k], inv), usable);
        // The four records, 68 bytes each: zeros to byte 20, the position, the normal,
        // the uv, zeros to byte 60, the colour, zeros. Rows of 16 bytes from byte 16
        // (0, x, y, z), 32 (nx, ny, nz, u) and 48 (v, 0, 0, colour), one per lane.
        const float* uv = mesh.uvs[i + 4 * g].data();
        const __m128 uv01 = _mm_loadu_ps(uv), uv23 = _mm_loadu_ps(uv + 4);
        __m128 b0 = zero, b1 = pos[0], b2 = pos[1], b3 = pos[2];
        __m128 c0 = nr[0], c1 = nr[1], c2 = nr[2], c3 = _mm_shuffle_ps(uv01, uv23, _MM_SHUFFLE(2, 0, 2, 0));
        __m128 d0 = _mm_shuffle_ps(uv01, uv23, _MM_SHUFFLE(3, 1, 3, 1)), d1 = zero, d2 = zero,
               d3 = _mm_castsi128_ps(unlit_colours);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        _MM_TRANSPOSE4_PS(d0, d1, d2, d3);
        auto* out = reinterpret_cast<uint8_t*>(pm.vertices.data() + i + 4 * g);
        auto put = [&](size_t l, __m128 b, __m128 c, __m128 d) {
          uint8_t* v = out + sizeof(ir::SceneVertex) * l;
          _mm_storeu_ps(reinterpret_cast<float*>(v), zero);
          _mm_storeu_ps(reinterpret_cast<float*>(v + 16), b);
          _mm_storeu_ps(reinterpret_cast<float*>(v + 32), c);
          _mm_storeu_ps(reinterpret_cast<float*>(v + 48), d);
          std::memset(v + 64, 0, 4);
        };
        put(0, b0, c0, d0), put(1, b1, c1, d1), put(2, b2, c2, d2), put(3, b3, c3, d3);
        p += 4, q += 4;
      }
      if (!unlit)
        for (size_t g = 0; g < groups; ++g) {
          alignas(16) uint32_t colours[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(colours), lit.four(kept[g][0], kept[g][1], kept[g][2]));
          for (size_t l = 0; l < 4; ++l) {
            ir::SceneVertex& v = pm.vertices[i + 4 * g + l];
            std::memcpy(v.color.data(), &colours[l], 4);
          }
        }
      i += 4 * groups;
    }
    for (; i < n; ++i) {
      Vec3 nr = apply(r, mesh.normals[i]);
      const float inv = 1.0f / std::sqrt(nr[0] * nr[0] + nr[1] * nr[1] + nr[2] * nr[2]);
      if (std::isfinite(inv) && inv > 0) {
        for (float& c : nr) c *= inv;
      } else {
        nr = {0, 0, 0};
      }
      write(i, point(mesh.positions[i]), nr, unlit ? UNLIT : lit(nr));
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
    h.add_faces({{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
    hulls.push_back(std::move(h));
  }
  for (ir::Hull& h : hulls) {
    h.flags = surface;
    h.kind = 3;
  }
  return out;
}

}  // namespace tesk_bake::source::props
