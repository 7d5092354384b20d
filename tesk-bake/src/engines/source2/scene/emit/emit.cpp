#include "engines/source2/scene/emit/emit.h"

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "core/cpu.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "engines/source2/scene/emit/emit_kernels.h"

namespace tesk_bake::source2::scene {

bool emit_without_avx2 = false;

namespace {

// The most faces of one task of emit_all whose lists are taken together.
constexpr size_t EMIT_BATCH = 64;

constexpr float GAMMA = 0.45454544f;  // 1 / 2.2

// `t` is the placement's 12 values row by row, or null for none.
inline tesk::Vec3 direction(const float* t, tesk::Vec3 n) {
  if (!t) return n;
  const tesk::Vec3 r{t[0] * n.x + t[1] * n.y + t[2] * n.z, t[4] * n.x + t[5] * n.y + t[6] * n.z,
                     t[8] * n.x + t[9] * n.y + t[10] * n.z};
  const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  if (!(len > 1e-6f)) return n;
  return {r.x / len, r.y / len, r.z / len};
}

// `direction` of the first three floats of `n` elements, four at a time, into x, y
// and z. SSE square roots and divisions round as the scalar ones do and the sums keep
// their order, so every result is bit for bit `direction`'s.
template <size_t N>
void directions(const float* t, const std::array<float, N>* in, size_t n, float* ox, float* oy, float* oz) {
  const __m128 m0 = _mm_set1_ps(t[0]), m1 = _mm_set1_ps(t[1]), m2 = _mm_set1_ps(t[2]);
  const __m128 m4 = _mm_set1_ps(t[4]), m5 = _mm_set1_ps(t[5]), m6 = _mm_set1_ps(t[6]);
  const __m128 m8 = _mm_set1_ps(t[8]), m9 = _mm_set1_ps(t[9]), m10 = _mm_set1_ps(t[10]);
  const __m128 eps = _mm_set1_ps(1e-6f);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_setr_ps(in[i][0], in[i + 1][0], in[i + 2][0], in[i + 3][0]);
    const __m128 y = _mm_setr_ps(in[i][1], in[i + 1][1], in[i + 2][1], in[i + 3][1]);
    const __m128 z = _mm_setr_ps(in[i][2], in[i + 1][2], in[i + 2][2], in[i + 3][2]);
    const __m128 rx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, x), _mm_mul_ps(m1, y)), _mm_mul_ps(m2, z));
    const __m128 ry = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m4, x), _mm_mul_ps(m5, y)), _mm_mul_ps(m6, z));
    const __m128 rz = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m8, x), _mm_mul_ps(m9, y)), _mm_mul_ps(m10, z));
    const __m128 len =
        _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(rx, rx), _mm_mul_ps(ry, ry)), _mm_mul_ps(rz, rz)));
    const __m128 ok = _mm_cmpgt_ps(len, eps);  // false for NaN, as `!(len > 1e-6f)`
    _mm_storeu_ps(ox + i, _mm_or_ps(_mm_and_ps(ok, _mm_div_ps(rx, len)), _mm_andnot_ps(ok, x)));
    _mm_storeu_ps(oy + i, _mm_or_ps(_mm_and_ps(ok, _mm_div_ps(ry, len)), _mm_andnot_ps(ok, y)));
    _mm_storeu_ps(oz + i, _mm_or_ps(_mm_and_ps(ok, _mm_div_ps(rz, len)), _mm_andnot_ps(ok, z)));
  }
  for (; i < n; ++i) {
    const tesk::Vec3 d = direction(t, {in[i][0], in[i][1], in[i][2]});
    ox[i] = d.x, oy[i] = d.y, oz[i] = d.z;
  }
}

// The points of `n` positions moved by the rows, t[0] * x + t[1] * y + t[2] * z + t[3]
// and so on, four at a time into x, y and z; each lane sums in the scalar order.
void points(const float* t, const std::array<float, 3>* in, size_t n, float* ox, float* oy, float* oz) {
  const __m128 m0 = _mm_set1_ps(t[0]), m1 = _mm_set1_ps(t[1]), m2 = _mm_set1_ps(t[2]), m3 = _mm_set1_ps(t[3]);
  const __m128 m4 = _mm_set1_ps(t[4]), m5 = _mm_set1_ps(t[5]), m6 = _mm_set1_ps(t[6]), m7 = _mm_set1_ps(t[7]);
  const __m128 m8 = _mm_set1_ps(t[8]), m9 = _mm_set1_ps(t[9]), m10 = _mm_set1_ps(t[10]), m11 = _mm_set1_ps(t[11]);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_setr_ps(in[i][0], in[i + 1][0], in[i + 2][0], in[i + 3][0]);
    const __m128 y = _mm_setr_ps(in[i][1], in[i + 1][1], in[i + 2][1], in[i + 3][1]);
    const __m128 z = _mm_setr_ps(in[i][2], in[i + 1][2], in[i + 2][2], in[i + 3][2]);
    _mm_storeu_ps(ox + i, _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, x), _mm_mul_ps(m1, y)), _mm_mul_ps(m2, z)), m3));
    _mm_storeu_ps(oy + i, _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m4, x), _mm_mul_ps(m5, y)), _mm_mul_ps(m6, z)), m7));
    _mm_storeu_ps(oz + i,
                  _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m8, x), _mm_mul_ps(m9, y)), _mm_mul_ps(m10, z)), m11));
  }
  for (; i < n; ++i) {
    const auto& p = in[i];
    ox[i] = t[0] * p[0] + t[1] * p[1] + t[2] * p[2] + t[3];
    oy[i] = t[4] * p[0] + t[5] * p[1] + t[6] * p[2] + t[7];
    oz[i] = t[8] * p[0] + t[9] * p[1] + t[10] * p[2] + t[11];
  }
}

// A Vec3 of a vertex and the next four bytes, which the callers' fourth lanes carry
// and never read: one load in place of two.
inline __m128 lanes(const tesk::Vec3& v) {
  static_assert(offsetof(ir::SceneVertex, position) + 16 <= sizeof(ir::SceneVertex) &&
                offsetof(ir::SceneVertex, normal) + 16 <= sizeof(ir::SceneVertex));
  float four[4];
  std::memcpy(four, &v.x, sizeof four);
  return _mm_loadu_ps(four);
}

// (e1 x e2) . (na + nb + nc) for the triangle's corners, summed in the scalar order.
inline float facing(const ir::SceneVertex& a, const ir::SceneVertex& b, const ir::SceneVertex& c) {
  const __m128 pa = lanes(a.position);
  const __m128 e1 = _mm_sub_ps(lanes(b.position), pa), e2 = _mm_sub_ps(lanes(c.position), pa);
  const __m128 e1_yzx = _mm_shuffle_ps(e1, e1, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 e1_zxy = _mm_shuffle_ps(e1, e1, _MM_SHUFFLE(3, 1, 0, 2));
  const __m128 e2_yzx = _mm_shuffle_ps(e2, e2, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 e2_zxy = _mm_shuffle_ps(e2, e2, _MM_SHUFFLE(3, 1, 0, 2));
  const __m128 cr = _mm_sub_ps(_mm_mul_ps(e1_yzx, e2_zxy), _mm_mul_ps(e1_zxy, e2_yzx));
  const __m128 ns = _mm_add_ps(_mm_add_ps(lanes(a.normal), lanes(b.normal)), lanes(c.normal));
  const __m128 pr = _mm_mul_ps(cr, ns);
  const __m128 sum =
      _mm_add_ss(_mm_add_ss(pr, _mm_shuffle_ps(pr, pr, _MM_SHUFFLE(1, 1, 1, 1))), _mm_movehl_ps(pr, pr));
  return _mm_cvtss_f32(sum);
}

// Bit j set when facing(...) > 0 for the triangle at tri + 3 j, four triangles at once:
// the edges and normal sums of each in its own vector, then transposed so that the
// cross and dot products run across the four, each lane in the scalar order.
inline uint32_t facing4(const ir::SceneVertex* v, const uint32_t* tri) {
  __m128 e1[4], e2[4], ns[4];
  for (int j = 0; j < 4; ++j) {
    const ir::SceneVertex &a = v[tri[3 * j]], &b = v[tri[3 * j + 1]], &c = v[tri[3 * j + 2]];
    const __m128 pa = lanes(a.position);
    e1[j] = _mm_sub_ps(lanes(b.position), pa);
    e2[j] = _mm_sub_ps(lanes(c.position), pa);
    ns[j] = _mm_add_ps(_mm_add_ps(lanes(a.normal), lanes(b.normal)), lanes(c.normal));
  }
  // x, y and z of the four.
  auto columns = [](const __m128* r, __m128& x, __m128& y, __m128& z) {
    const __m128 t0 = _mm_unpacklo_ps(r[0], r[1]), t1 = _mm_unpacklo_ps(r[2], r[3]);
    const __m128 t2 = _mm_unpackhi_ps(r[0], r[1]), t3 = _mm_unpackhi_ps(r[2], r[3]);
    x = _mm_movelh_ps(t0, t1), y = _mm_movehl_ps(t1, t0), z = _mm_movelh_ps(t2, t3);
  };
  __m128 ax, ay, az, bx, by, bz, sx, sy, sz;
  columns(e1, ax, ay, az);
  columns(e2, bx, by, bz);
  columns(ns, sx, sy, sz);
  const __m128 cx = _mm_sub_ps(_mm_mul_ps(ay, bz), _mm_mul_ps(az, by));
  const __m128 cy = _mm_sub_ps(_mm_mul_ps(az, bx), _mm_mul_ps(ax, bz));
  const __m128 cz = _mm_sub_ps(_mm_mul_ps(ax, by), _mm_mul_ps(ay, bx));
  const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, sx), _mm_mul_ps(cy, sy)), _mm_mul_ps(cz, sz));
  return uint32_t(_mm_movemask_ps(_mm_cmpgt_ps(dot, _mm_setzero_ps())));
}

// The running box of a face's positions, four lanes an axis folded in any order: the
// smallest and largest values do not depend on the order, and which zero (+0 or -0) the
// in-order fold keeps is settled afterwards from the vertices (`box_of`).
struct BoxLanes {
  __m128 lo[3] = {_mm_set1_ps(INFINITY), _mm_set1_ps(INFINITY), _mm_set1_ps(INFINITY)};
  __m128 hi[3] = {_mm_set1_ps(-INFINITY), _mm_set1_ps(-INFINITY), _mm_set1_ps(-INFINITY)};
  // A value that is NaN or not strictly beyond the lane's leaves it, as std::min and
  // std::max do.
  void add(int a, __m128 v) {
    lo[a] = _mm_min_ps(v, lo[a]);
    hi[a] = _mm_max_ps(v, hi[a]);
  }
  void add(const float* x, const float* y, const float* z, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) add(0, _mm_loadu_ps(x + i)), add(1, _mm_loadu_ps(y + i)), add(2, _mm_loadu_ps(z + i));
    for (; i < n; ++i) add(0, _mm_set1_ps(x[i])), add(1, _mm_set1_ps(y[i])), add(2, _mm_set1_ps(z[i]));
  }
};

// The box std::min and std::max folded over the positions in order would give: the
// lanes' extremes, a zero among them replaced by the first zero of that axis in vertex
// order (the fold keeps the first of equal values, and only +0 and -0 are equal with
// different bits).
std::array<float, 6> box_of(const BoxLanes& l, const ir::SceneVertex* v, size_t n) {
  std::array<float, 6> box{};
  for (int a = 0; a < 3; ++a) {
    float lo[4], hi[4];
    _mm_storeu_ps(lo, l.lo[a]);
    _mm_storeu_ps(hi, l.hi[a]);
    box[a] = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
    box[3 + a] = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
  }
  for (int e = 0; e < 6; ++e) {
    if (box[e] != 0.0f) continue;
    const int a = e % 3;
    for (size_t i = 0; i < n; ++i) {
      const float p = a == 0 ? v[i].position.x : a == 1 ? v[i].position.y : v[i].position.z;
      if (p == 0.0f) {
        box[e] = p;
        break;
      }
    }
  }
  return box;
}

uint8_t byte_of(float v) { return uint8_t(std::min(std::max(v, 0.0f), 255.0f)); }

// k / 255 for every byte k, the quotient the division gives.
const std::array<float, 256>& unit_bytes() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> u{};
    for (size_t k = 0; k < 256; ++k) u[k] = float(k) / 255.0f;
    return u;
  }();
  return table;
}

// Every index below `n`, without an early exit so that the loop vectorises.
bool indices_below(const uint32_t* idx, size_t count, size_t n) {
  if (n > UINT32_MAX) return true;
  const uint32_t limit = uint32_t(n);
  uint32_t bad = 0;
  for (size_t i = 0; i < count; ++i) bad |= uint32_t(idx[i] >= limit);
  return bad == 0;
}

}  // namespace

std::optional<Built> Emit::build_face(const mesh::DrawCall& dc, const std::optional<Transform>& transform,
                                      std::array<float, 3> tint, uint32_t material, bool lightmappable) const {
  Built out;
  FaceCounts c;
  if (!build_into(dc, transform, tint, material, lightmappable, out.face, c)) return std::nullopt;
  out.probe_lit = c.probe_lit;
  out.probe_missed = c.probe_missed;
  out.bad_winding = c.bad_winding;
  return out;
}

bool Emit::build_into(const mesh::DrawCall& dc, const std::optional<Transform>& transform, std::array<float, 3> tint,
                      uint32_t material, bool lightmappable, ir::SceneFace& f, FaceCounts& out) const {
  const size_t n = dc.positions.size();
  if (dc.indices.size() < 3 || n == 0) return false;
  // The mesh reader guarantees these; a broken draw call is dropped, never read past.
  if (dc.normals.size() < n || dc.uvs.size() < n || dc.colors.size() < n) return false;
  if (!indices_below(dc.indices.data(), dc.indices.size(), n)) return false;
  float t[4] = {tint[0] * dc.tint[0], tint[1] * dc.tint[1], tint[2] * dc.tint[2], dc.tint[3]};
  for (float& c : t) c = std::max(c, 0.0f);
  float g[3];
  // pow(1, y) is exactly 1, and 1 the tint of most placements and draw calls.
  for (int c = 0; c < 3; ++c) g[c] = t[c] == 1.0f ? 1.0f : std::pow(std::min(t[c], 4.0f), GAMMA);
  const uint8_t a = uint8_t(std::clamp(t[3] * 255.0f, 0.0f, 255.0f));
  const bool lightmapped = lightmappable && dc.lightmap_uvs.has_value();
  if (lightmapped && dc.lightmap_uvs->size() < n) return false;
  const bool probe_light = !lightmapped && probes != nullptr;

  float rows[12] = {};
  const float* m = nullptr;
  if (transform) {
    for (int k = 0; k < 12; ++k) rows[k] = (*transform)[k / 4][k % 4];
    m = rows;
  }
  // Unlit and unpainted, every vertex has the face's colour; painted, the channel is
  // byte_of((1 * g) * (c / 255) * 255), the multiplication by 1 exact.
  const std::array<uint8_t, 4> plain_color{byte_of(g[0] * 255.0f), byte_of(g[1] * 255.0f), byte_of(g[2] * 255.0f), 0};
  const float* unit = unit_bytes().data();
  const size_t tangents = std::min(dc.tangents.size(), n);
  // Each vertex is made below, once, in place: no zero fill first, and no count to keep
  // per vertex. The lists are read through local pointers: a colour byte stored may
  // alias anything, and the compiler would fetch the vectors' own pointers again after
  // each one.
  std::vector<ir::SceneVertex>& vs = f.vertices;
  vs = tesk::unfilled_vector<ir::SceneVertex>(n);
  ir::SceneVertex* const made = vs.data();
  const std::array<float, 3>* const positions = dc.positions.data();
  const std::array<float, 3>* const normals = dc.normals.data();
  const std::array<float, 4>* const tangent_in = dc.tangents.data();
  const std::array<float, 2>* const uvs = dc.uvs.data();
  const std::array<uint8_t, 4>* const colors = dc.colors.data();
  const std::array<float, 2>* const lightmap_uvs = lightmapped ? dc.lightmap_uvs->data() : nullptr;
  const bool painted = dc.has_colors;
  const std::array<float, 2> uv_scale = lightmap_uv_scale;
  // Blocks of vertices: their transformed points and directions first, several at a
  // time, then each vertex written once, whole, into the face.
  constexpr size_t BLOCK = 32;
  // Plain arrays: these are filled before they are read, and zeroing them costs.
  float px[BLOCK], py[BLOCK], pz[BLOCK], nx[BLOCK], ny[BLOCK], nz[BLOCK], tx[BLOCK], ty[BLOCK], tz[BLOCK];
  const bool wide = tesk::cpu::has_avx2() && !emit_without_avx2;
  BoxLanes lanes_box;
  for (size_t i0 = 0; i0 < n; i0 += BLOCK) {
    const size_t k = std::min(BLOCK, n - i0);
    const size_t kt = tangents > i0 ? std::min(k, tangents - i0) : 0;
    // The block's storage is fresh and mostly not in cache: ask for it now, so that
    // its lines arrive while the directions are worked out.
    const char* dst = reinterpret_cast<const char*>(made + i0);
    for (size_t b = 0; b < k * sizeof(ir::SceneVertex); b += 64) __builtin_prefetch(dst + b, 1);
    if (m) {
      // Eight at a time where the processor has AVX2, the rest four at a time and one by
      // one: the same bits either way.
      const auto* pos = positions + i0;
      const auto* nrm = normals + i0;
      size_t dp = 0, dn = 0;
      if (wide) {
        dp = kernels::points_avx2(m, pos->data(), k, px, py, pz);
        dn = kernels::directions_avx2(m, nrm->data(), 3, k, nx, ny, nz);
      }
      points(m, pos + dp, k - dp, px + dp, py + dp, pz + dp);
      directions(m, nrm + dn, k - dn, nx + dn, ny + dn, nz + dn);
      lanes_box.add(px, py, pz, k);
      if (kt > 0) {
        const auto* tan = tangent_in + i0;
        const size_t dt = wide ? kernels::directions_avx2(m, tan->data(), 4, kt, tx, ty, tz) : 0;
        directions(m, tan + dt, kt - dt, tx + dt, ty + dt, tz + dt);
      }
    }
    for (size_t j = 0; j < k; ++j) {
      const size_t i = i0 + j;
      // Built in place: a vertex assembled on the stack and copied in stalls on its
      // partial stores.
      ir::SceneVertex& v = *new (made + i) ir::SceneVertex;
      if (m) {
        v.position = {px[j], py[j], pz[j]};
        v.normal = {nx[j], ny[j], nz[j]};
        if (j < kt) v.tangent = std::array<float, 4>{tx[j], ty[j], tz[j], tangent_in[i][3]};
      } else {
        const auto& p = positions[i];
        const auto& nn = normals[i];
        v.position = {p[0], p[1], p[2]};
        v.normal = {nn[0], nn[1], nn[2]};
        lanes_box.add(0, _mm_set1_ps(p[0])), lanes_box.add(1, _mm_set1_ps(p[1])), lanes_box.add(2, _mm_set1_ps(p[2]));
        if (j < kt) v.tangent = tangent_in[i];
      }
      const auto& col = colors[i];
      if (probe_light) {
        float light[3];
        const probes::Sample s = probes->cube(v.position);
        ++(s.inside ? out.probe_lit : out.probe_missed);
        const tesk::Vec3 irr = probes::cube_irradiance(s.faces, v.normal);
        const float ch[3] = {irr.x, irr.y, irr.z};
        for (int c = 0; c < 3; ++c) {
          const float q = std::round(std::pow(std::max(ch[c] * probe_scale, 0.0f), GAMMA) * 255.0f);
          const uint8_t b = uint8_t(std::clamp(q, 0.0f, 255.0f));
          light[c] = std::pow(float(b) / 255.0f, GAMMA);
        }
        for (int c = 0; c < 3; ++c) {
          const float vc = painted ? unit[col[c]] : 1.0f;
          v.color[c] = byte_of(light[c] * g[c] * vc * 255.0f);
        }
      } else if (painted) {
        for (int c = 0; c < 3; ++c) v.color[c] = byte_of(g[c] * unit[col[c]] * 255.0f);
      } else {
        v.color = plain_color;
      }
      v.color[3] = std::min(col[3], a);
      if (lightmap_uvs) {
        const auto& l = lightmap_uvs[i];
        v.lightmap_uv = {l[0] * uv_scale[0], l[1] * uv_scale[1]};
      }
      v.uv = uvs[i];
    }
  }

  out.box = box_of(lanes_box, made, n);

  // The indices written once, each triangle as it is or turned; any past the last
  // whole triangle as they are.
  const size_t count = dc.indices.size(), tris = count / 3;
  if (f.indices.size() != count) f.indices = tesk::unfilled_vector<uint32_t>(count);
  const uint32_t* const from = dc.indices.data();
  uint32_t* const to = f.indices.data();
  size_t flipped = 0;
  const ir::SceneVertex* vv = vs.data();
  // Without a branch (the compiler makes one of a select): which triangles turn
  // follows the mesh, not a pattern.
  auto turn = [&](size_t k, uint32_t flip) {
    const uint32_t ib = from[3 * k + 1], ic = from[3 * k + 2], swap = (ib ^ ic) & (0u - flip);
    to[3 * k] = from[3 * k];
    to[3 * k + 1] = ib ^ swap;
    to[3 * k + 2] = ic ^ swap;
    flipped += flip;
  };
  size_t k = 0;
  for (; k + 4 <= tris; k += 4) {
    const uint32_t turns = facing4(vv, from + 3 * k);
    for (uint32_t j = 0; j < 4; ++j) turn(k + j, turns >> j & 1);
  }
  for (; k < tris; ++k) {
    const uint32_t* tri = from + 3 * k;
    turn(k, facing(vv[tri[0]], vv[tri[1]], vv[tri[2]]) > 0);
  }
  for (size_t r = 3 * tris; r < count; ++r) to[r] = from[r];
  out.bad_winding = count >= 36 && 4 * std::min(flipped, tris - flipped) >= tris;
  // Lightmapped faces take the context's mode; the rest are vertex-lit.
  f.lighting = lightmapped ? int32_t(lightmap_mode) : 0;
  f.lightmap = lightmap_tile;
  f.material = material;
  f.vertex_colors = true;
  return true;
}

void Emit::emit_all(const std::vector<Placed>& placed, const std::vector<std::shared_ptr<const mesh::Mesh>>& meshes) {
  // Each face is built in its place in the model, its storage taken by the thread that
  // fills it, and the few placements that give none are closed up after: the calling
  // thread allocates, moves and touches no face. (With the bake's heap set-up the pool's
  // malloc arenas keep their pages from call to call; taking 40,000 buffers here instead
  // was a tenth of the work at one thread, each a cold miss on the heap's top.) One
  // growth step for the face lists, geometric across calls.
  std::vector<ir::SceneFace>& faces = model.faces;
  const size_t base = faces.size(), n = placed.size(), want = base + n;
  if (faces.capacity() < want) {
    const size_t cap = std::max(want, 2 * faces.capacity());
    faces.reserve(cap);
    model.face_rows.reserve(cap);
    model.face_fog.reserve(cap);
  }
  faces.resize(want);
  // Entries past the faces there were describe faces no longer there; the new ones are
  // written beside their faces.
  emitted.resize(base);
  emitted.reserve(faces.capacity());
  emitted.resize(want);
  std::vector<uint8_t> ok(n, 0);
  std::atomic<uint64_t> kept_faces{0}, tris{0}, lit{0}, missed{0}, bad{0};
  // The fault of the lowest placement that fails, whatever the thread count; placements
  // past a known fault are skipped.
  std::atomic<size_t> first_bad{n};
  std::exception_ptr fault;
  std::mutex fault_mu;
  tesk::pool::for_ranges(n, 1, [&](size_t begin, size_t end) {
    uint64_t k = 0, t = 0, pl = 0, pm = 0, bw = 0;
    for (size_t b0 = begin; b0 < end; b0 += EMIT_BATCH) {
      const size_t b1 = std::min(end, b0 + EMIT_BATCH);
      if (b0 > first_bad.load(std::memory_order_relaxed)) break;
      try {
        // A batch's index lists are taken before its vertex lists, so that each kind
        // lies in a run of its own: freeing the faces in order then walks the index
        // lists' headers a few lines apart (which the processor fetches ahead) instead
        // of two far-apart blocks a face.
        for (size_t i = b0; i < b1; ++i) {
          const mesh::DrawCall& dc = meshes[placed[i].mesh]->draw_calls[placed[i].draw_call];
          if (dc.indices.size() >= 3 && !dc.positions.empty())
            faces[base + i].indices = tesk::unfilled_vector<uint32_t>(dc.indices.size());
        }
      } catch (...) {
        std::lock_guard<std::mutex> g(fault_mu);
        if (b0 < first_bad.load()) first_bad.store(b0), fault = std::current_exception();
        break;
      }
      for (size_t i = b0; i < b1; ++i) {
        const Placed& p = placed[i];
        ir::SceneFace& f = faces[base + i];
        FaceCounts c;
        try {
          if (!build_into(meshes[p.mesh]->draw_calls[p.draw_call], p.transform, p.tint, p.material, true, f, c))
            continue;
        } catch (...) {
          std::lock_guard<std::mutex> g(fault_mu);
          if (i < first_bad.load()) first_bad.store(i), fault = std::current_exception();
          break;
        }
        ok[i] = 1;
        emitted[base + i] = {f.vertices.data(), f.vertices.size(), c.box};
        ++k;
        t += f.indices.size() / 3;
        pl += c.probe_lit, pm += c.probe_missed, bw += c.bad_winding ? 1 : 0;
      }
    }
    kept_faces += k, tris += t, lit += pl, missed += pm, bad += bw;
  });
  if (fault) {
    faces.resize(base);  // the model as it was
    emitted.resize(base);
    std::rethrow_exception(fault);
  }
  triangles += tris, probe_lit += lit, probe_missed += missed, bad_winding += bad;
  const size_t kept = base + kept_faces;
  if (kept > base) {
    // push_face_fog's padding of the side lists, which only the first face can need.
    if (model.face_rows.size() < base) model.face_rows.resize(base, ir::NONE);
    if (model.face_fog.size() < base) model.face_fog.resize(base, ir::NONE);
  }
  if (kept < want) {
    // Placements that gave no face are closed up, in order.
    size_t to = base;
    for (size_t i = 0; i < n; ++i) {
      if (!ok[i]) continue;
      if (to != base + i) {
        faces[to] = std::move(faces[base + i]);
        emitted[to] = emitted[base + i];
      }
      ++to;
    }
    faces.resize(kept);
    emitted.resize(kept);
  }
  for (size_t i = 0; i < n; ++i)
    if (ok[i]) model.face_rows.push_back(placed[i].row);
  model.face_fog.resize(model.face_fog.size() + (kept - base), ir::NONE);
}

}  // namespace tesk_bake::source2::scene
