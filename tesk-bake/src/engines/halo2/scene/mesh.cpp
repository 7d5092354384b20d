#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cpu.h"
#include "core/error.h"
#include "core/sat.h"
#include "core/unfilled.h"
#include "engines/halo2/scene/scene.h"
#include "engines/halo2/scene/wind_kernels.h"

namespace tesk_bake::halo2::scene {
namespace {

float component(const section::Stream* s, uint64_t vertex, uint64_t off) {
  if (!s) return 0;
  const uint64_t at = tesk::sat_add(tesk::sat_mul(vertex, s->stride), off);
  if (at > s->data.size() || s->data.size() - at < 4) return 0;
  float f;
  std::memcpy(&f, s->data.data() + at, 4);
  return f;
}

// Reads a stream's components. The first `whole` vertices hold all `need` bytes a
// read of theirs can ask for, so those reads skip the per-component checks; the rest
// (and a missing stream) go through `component`.
struct Reader {
  const section::Stream* s = nullptr;
  uint64_t whole = 0;

  Reader(const section::Stream* stream, uint64_t need, uint32_t n) : s(stream) {
    if (!s || s->data.size() < need) return;
    const uint64_t room = s->data.size() - need;
    whole = s->stride == 0 ? n : std::min<uint64_t>(n, room / s->stride + 1);
  }
  float at(uint32_t vertex, uint64_t off) const {
    if (vertex >= whole) return component(s, vertex, off);
    float f;
    std::memcpy(&f, s->data.data() + vertex * s->stride + off, 4);
    return f;
  }
  Vec3 vec(uint32_t vertex, uint64_t off) const { return {at(vertex, off), at(vertex, off + 4), at(vertex, off + 8)}; }
};

Vec3 point(const Matrix& m, Vec3 p) {
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

Vec3 direction(const std::optional<Matrix>& m, Vec3 d) {
  if (!m) return d;
  const Matrix& r = *m;
  return {r[0] * d.x + r[1] * d.y + r[2] * d.z, r[4] * d.x + r[5] * d.y + r[6] * d.z, r[8] * d.x + r[9] * d.y + r[10] * d.z};
}

float expand(float v, float lo, float hi) { return (v + 1) * (hi - lo) * 0.5f + lo; }

// One float at a time: a 12-byte copy through the stack stalls the loads after it.
float load1(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// A vertex is built as its bytes, lane by lane (the layout is pinned there).
using Record = ir::SceneVertexBytes;
// A point's position and normal are read 16 bytes at a time, from its start and 8
// bytes in.
static_assert(sizeof(Mesh::Point) == 24 && offsetof(Mesh::Point, normal) == 12);

const section::Stream* stream_of(const std::optional<section::Stream>& s) { return s ? &*s : nullptr; }

// The rest of vertex `i` of `m` past its point, every read through its own bound.
struct Rest {
  const Mesh& m;
  Reader tex, frame, light;
  Rest(const Mesh& mesh)
      : m(mesh),
        tex(stream_of(mesh.tex), 8, uint32_t(mesh.points.size())),
        frame(stream_of(mesh.frame), 36, uint32_t(mesh.points.size())),
        light(stream_of(mesh.light), 8, uint32_t(mesh.points.size())) {}
  ir::SceneVertex operator()(uint32_t i) const {
    ir::SceneVertex v;
    v.position = m.points[i].position;
    v.normal = m.points[i].normal;
    if (m.frame) {
      const Vec3 t = direction(m.matrix, frame.vec(i, 24)), b = direction(m.matrix, frame.vec(i, 12));
      const Vec3 tn = tesk::normalized(t).value_or(Vec3{});
      // A normal that is not zero is the unit one the frame gave.
      const bool unit = v.normal.x != 0 || v.normal.y != 0 || v.normal.z != 0;
      const float w = tesk::dot(tesk::cross(unit ? v.normal : Vec3{0, 0, 1}, t), b) < 0 ? -1.0f : 1.0f;
      v.tangent = std::array<float, 4>{tn.x, tn.y, tn.z, w};
    }
    v.uv = {tex.at(i, 0), tex.at(i, 4)};
    if (m.texcoords)
      for (int a = 0; a < 2; ++a) v.uv[a] = expand(v.uv[a], m.texcoords->texcoord_min[a], m.texcoords->texcoord_max[a]);
    v.lightmap_uv = {light.at(i, 0), light.at(i, 4)};
    v.color = i < m.colours.size() ? m.colours[i] : std::array<uint8_t, 4>{255, 255, 255, 255};
    return v;
  }
};

Vec3 incident_at(const Mesh& m, const Reader& inc, uint32_t i) {
  const Vec3 d = inc.vec(i, 0);
  const Vec3 r = direction(m.matrix, d);
  const float len = tesk::length(r);
  return len <= 0.000001f || !std::isfinite(len) ? Vec3{} : r / len * std::min(tesk::length(d), 1.0f);
}

#if defined(__SSE2__)
struct V4 {
  __m128 x, y, z;
};
[[gnu::always_inline]] inline __m128 gather(const uint8_t* e, uint64_t stride, const uint32_t* id) {
  return _mm_set_ps(load1(e + id[3] * stride), load1(e + id[2] * stride), load1(e + id[1] * stride),
                    load1(e + id[0] * stride));
}
[[gnu::always_inline]] inline V4 gather3(const uint8_t* e, uint64_t stride, const uint32_t* id) {
  return {gather(e, stride, id), gather(e + 4, stride, id), gather(e + 8, stride, id)};
}
// The two floats at the start of four elements `stride` apart, as the first floats and
// the second: each element read as 8 bytes.
[[gnu::always_inline]] inline void pairs(const uint8_t* e, uint64_t stride, const uint32_t* id, __m128& a, __m128& b) {
  __m128 r[4];
  for (int j = 0; j < 4; ++j) {
    double d;
    std::memcpy(&d, e + id[j] * stride, 8);
    r[j] = _mm_castpd_ps(_mm_set_sd(d));
  }
  const __m128 lo = _mm_movelh_ps(r[0], r[1]), hi = _mm_movelh_ps(r[2], r[3]);
  a = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  b = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}
inline __m128 dot4(const V4& a, const V4& b) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}
// Lanes whose value is finite and positive (never a NaN).
inline __m128 positive(__m128 q) {
  return _mm_and_ps(_mm_cmpgt_ps(q, _mm_setzero_ps()), _mm_cmplt_ps(q, _mm_set1_ps(INFINITY)));
}
// (v + 1) · (hi - lo) · 0.5 + lo, as `expand` rounds it.
inline __m128 expand4(__m128 v, float lo, float hi) {
  return _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(v, _mm_set1_ps(1)), _mm_set1_ps(hi - lo)), _mm_set1_ps(0.5f)),
                    _mm_set1_ps(lo));
}
// The matrix's rotation rows applied to four directions, as `direction` rounds them.
template <bool M>
inline V4 dir4(const Matrix& m, const V4& d) {
  if constexpr (M) {
    auto row = [&](int k) {
      return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[k]), d.x), _mm_mul_ps(_mm_set1_ps(m[k + 1]), d.y)),
                        _mm_mul_ps(_mm_set1_ps(m[k + 2]), d.z));
    };
    return {row(0), row(4), row(8)};
  } else {
    return d;
  }
}
inline void transpose(__m128 (&r)[4]) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
#endif

// Appends vertices `id[0..count)` of `m` to `out`, which has room for them. Where every
// stream holds every vertex whole, four vertices go a lane each through the checked
// reads' arithmetic in its order, put together in registers and stored once.
template <bool M, bool F>
void append_rest(const Mesh& m, const uint32_t* id, size_t count, std::vector<ir::SceneVertex>& out) {
  size_t k = 0;
#if defined(__SSE2__)
  if (m.whole) {
    static constexpr uint8_t ZEROS[8] = {};
    const uint8_t* tp = m.tex ? m.tex->data.data() : ZEROS;
    const uint64_t ts = m.tex ? m.tex->stride : 0;
    const uint8_t* lp = m.light ? m.light->data.data() : ZEROS;
    const uint64_t ls = m.light ? m.light->stride : 0;
    const uint8_t* fp = F ? m.frame->data.data() : nullptr;
    const uint64_t fs = F ? m.frame->stride : 0;
    const Matrix mat = M ? *m.matrix : Matrix{};
    const uint8_t* points = reinterpret_cast<const uint8_t*>(m.points.data());
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1);
    // The tangent's engaged flag, the word before the position.
    const __m128i flag = _mm_cvtsi32_si128(F ? 1 : 0);
    const size_t coloured = m.colours.size();
    for (; k + 4 <= count; k += 4) {
      const uint32_t* q = id + k;
      __m128 placed[4], normal_u[4], rest[4], tangent[4] = {zero, zero, zero, zero};
      for (int j = 0; j < 4; ++j) {
        __m128i a, b;
        std::memcpy(&a, points + 24 * size_t(q[j]), 16);
        std::memcpy(&b, points + 24 * size_t(q[j]) + 8, 16);
        placed[j] = _mm_castsi128_ps(_mm_or_si128(_mm_slli_si128(a, 4), flag));
        normal_u[j] = _mm_castsi128_ps(_mm_srli_si128(b, 4));
      }
      transpose(normal_u);  // now x, y, z and zeros over the four
      __m128 u0, u1;
      pairs(tp, ts, q, u0, u1);
      if (m.texcoords) {
        u0 = expand4(u0, m.texcoords->texcoord_min[0], m.texcoords->texcoord_max[0]);
        u1 = expand4(u1, m.texcoords->texcoord_min[1], m.texcoords->texcoord_max[1]);
      }
      uint32_t w[4];
      for (int j = 0; j < 4; ++j)
        if (q[j] < coloured) std::memcpy(&w[j], m.colours[q[j]].data(), 4);
        else w[j] = 0xFFFFFFFFu;
      if constexpr (F) {
        // The bitangent and tangent x from 12 bytes in, the tangent's y and z from 20: the
        // second read ends where the frame does.
        __m128 bt[4], tt[4];
        for (int j = 0; j < 4; ++j) {
          std::memcpy(&bt[j], fp + q[j] * fs + 12, 16);
          std::memcpy(&tt[j], fp + q[j] * fs + 20, 16);
        }
        transpose(bt);
        const __m128 lo = _mm_unpackhi_ps(tt[0], tt[1]), hi = _mm_unpackhi_ps(tt[2], tt[3]);
        const V4 t = dir4<M>(mat, V4{bt[3], _mm_movelh_ps(lo, hi), _mm_movehl_ps(hi, lo)}),
                 b = dir4<M>(mat, V4{bt[0], bt[1], bt[2]});
        const __m128 qt = _mm_div_ps(one, _mm_sqrt_ps(dot4(t, t)));
        const __m128 ut = positive(qt);
        const __m128 unit = _mm_or_ps(_mm_or_ps(_mm_cmpneq_ps(normal_u[0], zero), _mm_cmpneq_ps(normal_u[1], zero)),
                                      _mm_cmpneq_ps(normal_u[2], zero));
        // The normal, or +z where it has none, across the tangent, along the bitangent.
        const V4 s{normal_u[0], normal_u[1], _mm_or_ps(normal_u[2], _mm_andnot_ps(unit, one))};
        const V4 cr{_mm_sub_ps(_mm_mul_ps(s.y, t.z), _mm_mul_ps(s.z, t.y)),
                    _mm_sub_ps(_mm_mul_ps(s.z, t.x), _mm_mul_ps(s.x, t.z)),
                    _mm_sub_ps(_mm_mul_ps(s.x, t.y), _mm_mul_ps(s.y, t.x))};
        const __m128 flip = _mm_cmplt_ps(dot4(cr, b), zero);
        tangent[0] = _mm_and_ps(ut, _mm_mul_ps(t.x, qt));
        tangent[1] = _mm_and_ps(ut, _mm_mul_ps(t.y, qt));
        tangent[2] = _mm_and_ps(ut, _mm_mul_ps(t.z, qt));
        tangent[3] = _mm_or_ps(_mm_and_ps(flip, _mm_set1_ps(-1)), _mm_andnot_ps(flip, one));
        transpose(tangent);
      }
      normal_u[3] = u0;
      rest[0] = u1;
      pairs(lp, ls, q, rest[1], rest[2]);
      rest[3] = _mm_castsi128_ps(_mm_setr_epi32(int32_t(w[0]), int32_t(w[1]), int32_t(w[2]), int32_t(w[3])));
      transpose(normal_u);
      transpose(rest);
      for (int j = 0; j < 4; ++j) {
        Record r;
        std::memcpy(r.lanes, &tangent[j], 16);
        std::memcpy(r.lanes + 4, &placed[j], 16);
        std::memcpy(r.lanes + 8, &normal_u[j], 16);
        std::memcpy(r.lanes + 12, &rest[j], 16);
        r.lanes[16] = 0;
        // Room was made before: told so, the compiler stores the lanes straight into
        // the vector, with no copy kept for a growth that cannot happen.
        if (out.size() == out.capacity()) __builtin_unreachable();
        out.push_back(std::bit_cast<ir::SceneVertex>(r));
      }
    }
  }
#endif
  const Rest rest(m);
  for (; k < count; ++k) out.push_back(rest(id[k]));
}

void append_vertices(const Mesh& m, const uint32_t* id, size_t count, std::vector<ir::SceneVertex>& out) {
  out.reserve(out.size() + count);
  if (m.matrix) {
    if (m.frame) append_rest<true, true>(m, id, count, out);
    else append_rest<true, false>(m, id, count, out);
  } else {
    if (m.frame) append_rest<false, true>(m, id, count, out);
    else append_rest<false, false>(m, id, count, out);
  }
}

// Appends the incident directions of vertices `id[0..count)` of `m`, which has an
// incident stream, to `out`.
template <bool M>
void append_incident_of(const Mesh& m, const uint32_t* id, size_t count, std::vector<Vec3>& out) {
  out.reserve(out.size() + count);
  size_t k = 0;
#if defined(__SSE2__)
  if (m.whole) {
    const uint8_t* ip = m.inc->data.data();
    const uint64_t is = m.inc->stride;
    const Matrix mat = M ? *m.matrix : Matrix{};
    const __m128 one = _mm_set1_ps(1);
    for (; k + 4 <= count; k += 4) {
      const V4 d = gather3(ip, is, id + k), r = dir4<M>(mat, d);
      const __m128 lr = _mm_sqrt_ps(dot4(r, r)), ld = _mm_sqrt_ps(dot4(d, d));
      const __m128 keep = _mm_and_ps(_mm_cmpgt_ps(lr, _mm_set1_ps(0.000001f)), _mm_cmplt_ps(lr, _mm_set1_ps(INFINITY)));
      const __m128 cap = _mm_min_ps(one, ld);  // std::min(ld, 1): 1 < ld ? 1 : ld
      __m128 q[4] = {_mm_and_ps(keep, _mm_mul_ps(_mm_div_ps(r.x, lr), cap)),
                     _mm_and_ps(keep, _mm_mul_ps(_mm_div_ps(r.y, lr), cap)),
                     _mm_and_ps(keep, _mm_mul_ps(_mm_div_ps(r.z, lr), cap)), _mm_setzero_ps()};
      transpose(q);
      for (int j = 0; j < 4; ++j) {
        alignas(16) float w[4];
        _mm_store_ps(w, q[j]);
        if (out.size() == out.capacity()) __builtin_unreachable();
        out.push_back({w[0], w[1], w[2]});
      }
    }
  }
#endif
  const Reader inc(stream_of(m.inc), 12, uint32_t(m.points.size()));
  for (; k < count; ++k) out.push_back(incident_at(m, inc, id[k]));
}

void append_incident(const Mesh& m, const uint32_t* id, size_t count, std::vector<Vec3>& out) {
  if (!m.inc) return;
  if (m.matrix) append_incident_of<true>(m, id, count, out);
  else append_incident_of<false>(m, id, count, out);
}

std::vector<uint32_t> every(size_t n) {
  std::vector<uint32_t> id(n);
  for (size_t i = 0; i < n; ++i) id[i] = uint32_t(i);
  return id;
}

// The points of `mesh_with` when every stream holds every vertex whole, the matrix and
// frame cases compiled apart: four vertices a lane each, through the checked reads'
// arithmetic in its order.
template <bool M, bool F>
uint32_t fast_points(const section::Stream& pos, const tags::Compression* cpos, float scale, uint32_t n,
                     Mesh& out) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const uint8_t* pp = pos.data.data();
  const uint64_t ps = pos.stride;
  const uint8_t* fp = F ? out.frame->data.data() : nullptr;
  const uint64_t fs = F ? out.frame->stride : 0;
  const Matrix m = M ? *out.matrix : Matrix{};
  const Vec3 up = tesk::normalized(direction(out.matrix, Vec3{0, 0, 1})).value_or(Vec3{});
  const __m128 one = _mm_set1_ps(1);
  alignas(16) uint32_t id[4];
  for (; i + 4 <= n; i += 4) {
    for (uint32_t j = 0; j < 4; ++j) id[j] = i + j;
    V4 p = gather3(pp, ps, id);
    if (cpos) {
      p.x = expand4(p.x, cpos->position_min[0], cpos->position_max[0]);
      p.y = expand4(p.y, cpos->position_min[1], cpos->position_max[1]);
      p.z = expand4(p.z, cpos->position_min[2], cpos->position_max[2]);
    }
    if constexpr (M) {
      const V4 r = dir4<M>(m, p);
      p = {_mm_add_ps(r.x, _mm_set1_ps(m[3])), _mm_add_ps(r.y, _mm_set1_ps(m[7])), _mm_add_ps(r.z, _mm_set1_ps(m[11]))};
    } else {
      const __m128 s = _mm_set1_ps(scale);
      p = {_mm_mul_ps(p.x, s), _mm_mul_ps(p.y, s), _mm_mul_ps(p.z, s)};
    }
    V4 nn{_mm_set1_ps(up.x), _mm_set1_ps(up.y), _mm_set1_ps(up.z)};
    if constexpr (F) {
      const V4 nr = dir4<M>(m, gather3(fp, fs, id));
      const __m128 qn = _mm_div_ps(one, _mm_sqrt_ps(dot4(nr, nr)));
      const __m128 un = positive(qn);
      nn = {_mm_and_ps(un, _mm_mul_ps(nr.x, qn)), _mm_and_ps(un, _mm_mul_ps(nr.y, qn)),
            _mm_and_ps(un, _mm_mul_ps(nr.z, qn))};
    }
    // Back to points in registers: each is its position and normal x, then normal y, z.
    __m128 head[4] = {p.x, p.y, p.z, nn.x};
    transpose(head);
    const __m128 tail[2] = {_mm_unpacklo_ps(nn.y, nn.z), _mm_unpackhi_ps(nn.y, nn.z)};
    for (uint32_t j = 0; j < 4; ++j) {
      Mesh::Point pt;
      std::memcpy(&pt, &head[j], 16);
      std::memcpy(reinterpret_cast<uint8_t*>(&pt) + 16, reinterpret_cast<const uint8_t*>(&tail[j / 2]) + 8 * (j % 2), 8);
      if (out.points.size() == out.points.capacity()) __builtin_unreachable();
      out.points.push_back(pt);
    }
  }
#else
  (void)pos, (void)cpos, (void)scale, (void)n, (void)out;
#endif
  return i;
}

const char* undrawn_name(uint16_t type) {
  switch (type) {
    case 0: return "not drawn";
    case 1: return "shadow only";
    case 5: return "lightmap only";
    default: return nullptr;
  }
}

// One more than the highest index part `part` of index bytes `raw` holds; 0 for none.
// `fast` takes eight indices at a time.
uint32_t named_by(std::span<const uint8_t> raw, const section::Part& part, bool fast) {
  const uint64_t end = std::min<uint64_t>(tesk::sat_add(part.strip_start, part.strip_length), raw.size() / 2);
  if (part.strip_start >= end) return 0;
  uint32_t top = 0;
  uint64_t j = part.strip_start;
#if defined(__SSE2__)
  if (fast && end - j >= 8) {
    // Lanes are the little-endian indices; flipping the top bit orders them as signed.
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    __m128i m = flip;  // 0 flipped
    for (; j + 8 <= end; j += 8) {
      __m128i v;
      std::memcpy(&v, raw.data() + 2 * j, 16);
      m = _mm_max_epi16(m, _mm_xor_si128(v, flip));
    }
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(m, flip));
    for (uint16_t l : lanes) top = std::max<uint32_t>(top, l);
  }
#else
  (void)fast;
#endif
  for (; j < end; ++j) top = std::max<uint32_t>(top, raw[2 * j] | raw[2 * j + 1] << 8);
  return top + 1;
}

#if defined(__SSE2__)
using Tri = std::array<uint32_t, 3>;

// Strip windows [j, j + w) of the indices at `run` (j even, w a multiple of 4 and at most
// STRIP_BLOCK), which all name points of `v`, written from `o` as `keep` appends them;
// the end of what was written. The block's points are first laid out a component to a
// row, so that window k's corners are the rows read at k, k + 1 and k + 2. An odd window
// swaps its last two corners, which makes its cross product exactly the negation of the
// unswapped one (the same products, each difference negated): only its normal sum is
// taken in its own order, and the sign test turns.
using kernels::STRIP_BLOCK;
Tri* strip_block(const uint8_t* run, size_t j, size_t w, const Mesh::Point* v, Tri* o) {
  alignas(16) float col[6][STRIP_BLOCK + 4];
  alignas(16) uint32_t ids[STRIP_BLOCK + 4];
  const uint8_t* base = reinterpret_cast<const uint8_t*>(v);
  const size_t n = w + 2;
  size_t k = 0;
  for (; k < n; ++k) {
    uint16_t x;
    std::memcpy(&x, run + 2 * (j + k), 2);  // little-endian, as x86 is
    ids[k] = x;
  }
  for (k = 0; k + 4 <= n; k += 4) {
    // A point's first 16 bytes (position, normal x) and the 16 from 8 bytes in (position
    // z, normal); the second ends where the point does.
    __m128 r[4], q[4];
    for (int l = 0; l < 4; ++l) {
      std::memcpy(&r[l], base + 24 * size_t(ids[k + l]), 16);
      std::memcpy(&q[l], base + 24 * size_t(ids[k + l]) + 8, 16);
    }
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    const __m128 lo = _mm_unpackhi_ps(q[0], q[1]), hi = _mm_unpackhi_ps(q[2], q[3]);
    _mm_store_ps(col[0] + k, r[0]);
    _mm_store_ps(col[1] + k, r[1]);
    _mm_store_ps(col[2] + k, r[2]);
    _mm_store_ps(col[3] + k, r[3]);
    _mm_store_ps(col[4] + k, _mm_movelh_ps(lo, hi));
    _mm_store_ps(col[5] + k, _mm_movehl_ps(hi, lo));
  }
  for (; k < n; ++k) {
    const Mesh::Point& p = v[ids[k]];
    const float c[6] = {p.position.x, p.position.y, p.position.z, p.normal.x, p.normal.y, p.normal.z};
    for (int l = 0; l < 6; ++l) col[l][k] = c[l];
  }
  const __m128 odd = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1)), zero = _mm_setzero_ps();
  auto pick = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
  for (k = 0; k < w; k += 4) {
    __m128 a[6], b[6], c[6];
    for (int l = 0; l < 6; ++l) {
      a[l] = _mm_load_ps(col[l] + k);
      b[l] = _mm_loadu_ps(col[l] + k + 1);
      c[l] = _mm_loadu_ps(col[l] + k + 2);
    }
    const __m128 e1x = _mm_sub_ps(b[0], a[0]), e1y = _mm_sub_ps(b[1], a[1]), e1z = _mm_sub_ps(b[2], a[2]);
    const __m128 e2x = _mm_sub_ps(c[0], a[0]), e2y = _mm_sub_ps(c[1], a[1]), e2z = _mm_sub_ps(c[2], a[2]);
    const __m128 gx = _mm_sub_ps(_mm_mul_ps(e1y, e2z), _mm_mul_ps(e1z, e2y));
    const __m128 gy = _mm_sub_ps(_mm_mul_ps(e1z, e2x), _mm_mul_ps(e1x, e2z));
    const __m128 gz = _mm_sub_ps(_mm_mul_ps(e1x, e2y), _mm_mul_ps(e1y, e2x));
    __m128 sum[3];
    for (int l = 0; l < 3; ++l)
      sum[l] = pick(odd, _mm_add_ps(_mm_add_ps(a[3 + l], c[3 + l]), b[3 + l]),
                    _mm_add_ps(_mm_add_ps(a[3 + l], b[3 + l]), c[3 + l]));
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(gx, sum[0]), _mm_mul_ps(gy, sum[1])), _mm_mul_ps(gz, sum[2]));
    // Whether the second corner written is the window's third index: an even window
    // turned, or an odd one not turned (its true sign test is -d > 0).
    const __m128 late = pick(odd, _mm_cmpnlt_ps(d, zero), _mm_cmpgt_ps(d, zero));
    __m128i i0, i1, i2;
    std::memcpy(&i0, ids + k, 16);
    std::memcpy(&i1, ids + k + 1, 16);
    std::memcpy(&i2, ids + k + 2, 16);
    const __m128i same = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(i0, i1), _mm_cmpeq_epi32(i1, i2)),
                                      _mm_cmpeq_epi32(i0, i2));
    const unsigned kept = ~unsigned(_mm_movemask_ps(_mm_castsi128_ps(same))) & 15;
    const __m128i swap = _mm_and_si128(_mm_castps_si128(late), _mm_xor_si128(i1, i2));
    const __m128 t0 = _mm_castsi128_ps(i0), t1 = _mm_castsi128_ps(_mm_xor_si128(i1, swap)),
                 t2 = _mm_castsi128_ps(_mm_xor_si128(i2, swap));
    if (kept == 15) {
      // Four whole triangles, corner after corner, as three stores.
      const __m128 lo = _mm_unpacklo_ps(t0, t1), hi = _mm_unpackhi_ps(t0, t1);
      const __m128 v0 = _mm_shuffle_ps(lo, _mm_shuffle_ps(t2, lo, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 0, 1, 0));
      const __m128 v1 = _mm_shuffle_ps(_mm_shuffle_ps(lo, t2, _MM_SHUFFLE(1, 1, 3, 3)), hi, _MM_SHUFFLE(1, 0, 2, 0));
      const __m128 v2 = _mm_shuffle_ps(_mm_shuffle_ps(t2, hi, _MM_SHUFFLE(2, 2, 2, 2)),
                                       _mm_shuffle_ps(hi, t2, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
      std::memcpy(o, &v0, 16);
      std::memcpy(reinterpret_cast<uint8_t*>(o) + 16, &v1, 16);
      std::memcpy(reinterpret_cast<uint8_t*>(o) + 32, &v2, 16);
      o += 4;
    } else {
      alignas(16) uint32_t x[3][4];
      _mm_store_ps(reinterpret_cast<float*>(x[0]), t0);
      _mm_store_ps(reinterpret_cast<float*>(x[1]), t1);
      _mm_store_ps(reinterpret_cast<float*>(x[2]), t2);
      for (int l = 0; l < 4; ++l)
        if (kept >> l & 1) *o++ = {x[0][l], x[1][l], x[2][l]};
    }
  }
  return o;
}
#endif

// `section::triangles` of the index bytes `raw` with the triangles naming a vertex past
// `points` dropped and the rest turned to face away from their summed normals.
// `Bounded` checks each corner against `points`; without it every index is known to
// name one, and strips go four windows at a time.
template <bool Bounded>
std::vector<std::array<uint32_t, 3>> wound(std::span<const uint8_t> raw, const section::Part& part, bool list,
                                           const std::vector<Mesh::Point>& points) {
  const uint64_t end = std::min<uint64_t>(tesk::sat_add(part.strip_start, part.strip_length), raw.size() / 2);
  if (part.strip_start >= end) return {};
  const uint8_t* run = raw.data() + 2 * part.strip_start;
  const size_t count = end - part.strip_start;
  // Room for every triangle the run can give, written in place and cut to what was kept.
  std::vector<std::array<uint32_t, 3>> tris =
      tesk::unfilled_vector<std::array<uint32_t, 3>>(list ? count / 3 : count - std::min<size_t>(count, 2));
  std::array<uint32_t, 3>* o = tris.data();
  const uint32_t n = uint32_t(points.size());
  const Mesh::Point* v = points.data();
  auto at = [run](size_t j) { return uint32_t(run[2 * j] | run[2 * j + 1] << 8); };
  auto keep = [&](uint32_t a, uint32_t b, uint32_t c) __attribute__((always_inline)) {
    if (a == b || b == c || a == c || (Bounded && (a >= n || b >= n || c >= n))) return;
    const Vec3 g = tesk::cross(v[b].position - v[a].position, v[c].position - v[a].position);
    if (tesk::dot(g, v[a].normal + v[b].normal + v[c].normal) > 0) std::swap(b, c);
    *o++ = {a, b, c};
  };
  if (list) {
    for (size_t j = 0; j + 3 <= count; j += 3) keep(at(j), at(j + 1), at(j + 2));
  } else if (count >= 3) {
    size_t j = 0;
#if defined(__SSE2__)
    if constexpr (!Bounded) {
      if (tesk::cpu::has_avx2() && !wind_without_avx2)
        while (count - j >= 10) {
          const size_t w = std::min(STRIP_BLOCK, (count - j - 2) & ~size_t(7));
          o = kernels::strip_block_avx2(run, j, w, reinterpret_cast<const uint8_t*>(v), o);
          j += w;
        }
      while (count - j >= 6) {
        const size_t w = std::min(STRIP_BLOCK, (count - j - 2) & ~size_t(3));
        o = strip_block(run, j, w, v, o);
        j += w;
      }
    }
#endif
    // Each index is decoded once and slid along; an even and an odd position a step.
    uint32_t a = at(j), b = at(j + 1);
    for (; j + 4 <= count; j += 2) {
      const uint32_t c = at(j + 2), d = at(j + 3);
      keep(a, b, c);
      keep(b, d, c);
      a = c, b = d;
    }
    if (j + 3 <= count) keep(a, b, at(j + 2));
  }
  tris.resize(size_t(o - tris.data()));
  // Many parts of dropped triangles must not each keep a whole run's room.
  if (tris.size() < tris.capacity() / 2) tris.shrink_to_fit();
  return tris;
}

Mesh mesh_with(const section::Section& section, const std::optional<Matrix>& matrix,
               const std::optional<std::vector<std::array<uint8_t, 4>>>& colours,
               const std::optional<Decompress>& compression, float scale, bool fast) {
  const std::vector<section::Stream> streams = section.streams();
  const section::Stream *pos = nullptr, *tex = nullptr, *frame = nullptr, *light = nullptr, *inc = nullptr;
  for (const section::Stream& s : streams) {
    const section::Stream** slot = nullptr;
    switch (s.format) {
      case 0x01: slot = &pos; break;
      case 0x17: slot = &tex; break;
      case 0x19: slot = &frame; break;
      case 0x1D: slot = &light; break;
      case 0x2F: slot = &inc; break;
      default: break;
    }
    if (slot && !*slot) *slot = &s;
  }
  if (!pos) tesk::fail("a section has no position stream");
  const std::span<const uint8_t> raw = section.index_bytes();
  const std::vector<section::Part> parts = section.parts();
  // Vertices past the highest index a part holds are never named: they are not moved.
  uint32_t named = 0;
  for (const section::Part& part : parts) named = std::max(named, named_by(raw, part, fast));
  const uint32_t n = std::min(section.vertex_count, named);
  Mesh out;
  auto keep = [](const section::Stream* s) { return s ? std::optional<section::Stream>(*s) : std::nullopt; };
  out.tex = keep(tex), out.frame = keep(frame), out.light = keep(light), out.inc = keep(inc);
  out.matrix = matrix;
  const bool cpos = compression && (compression->flags & 1), ctex = compression && (compression->flags & 2);
  if (ctex) out.texcoords = compression->bounds;
  if (colours) out.colours.assign(colours->begin(), colours->begin() + std::min<size_t>(colours->size(), n));
  out.points.reserve(n);
  const Reader rpos(pos, 12, n), rtex(tex, 8, n), rframe(frame, 36, n), rlight(light, 8, n), rinc(inc, 12, n);
  auto whole = [n](const section::Stream* s, const Reader& r) { return !s || r.whole == n; };
  out.whole = fast && whole(pos, rpos) && whole(tex, rtex) && whole(frame, rframe) && whole(light, rlight) &&
              whole(inc, rinc);
  uint32_t i = 0;
  if (out.whole) {
    const tags::Compression* c = cpos ? &compression->bounds : nullptr;
    const int shape = (matrix ? 2 : 0) | (frame ? 1 : 0);
    switch (shape) {
      case 0: i = fast_points<false, false>(*pos, c, scale, n, out); break;
      case 1: i = fast_points<false, true>(*pos, c, scale, n, out); break;
      case 2: i = fast_points<true, false>(*pos, c, scale, n, out); break;
      default: i = fast_points<true, true>(*pos, c, scale, n, out); break;
    }
  }
  for (; i < n; ++i) {
    Vec3 p = rpos.vec(i, 0);
    if (cpos)
      for (int a = 0; a < 3; ++a) p[a] = expand(p[a], compression->bounds.position_min[a], compression->bounds.position_max[a]);
    const std::optional<Vec3> normal = tesk::normalized(direction(matrix, frame ? rframe.vec(i, 0) : Vec3{0, 0, 1}));
    out.points.push_back({matrix ? point(*matrix, p) : p * scale, normal.value_or(Vec3{})});
  }
  if (fast) {
    // The triangles straight from the index bytes, cut, kept and wound in one pass.
    const bool list = raw.size() / 2 == 3 * uint64_t(section.triangle_count);
    // Every index a part holds is below `named`: when all of those are vertices, no
    // corner needs its bound checked.
    const bool bounded = n < named;
    for (const section::Part& part : parts)
      out.parts.emplace_back(part, bounded ? wound<true>(raw, part, list, out.points)
                                           : wound<false>(raw, part, list, out.points));
    return out;
  }
  const std::vector<uint16_t> indices = section.indices();
  const bool list = indices.size() == 3 * uint64_t(section.triangle_count);
  for (const section::Part& part : parts) {
    // Kept and rewound in place.
    std::vector<std::array<uint32_t, 3>> tris = section::triangles(indices, part.strip_start, part.strip_length, list);
    size_t kept = 0;
    for (auto t : tris) {
      if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
      const Mesh::Point &a = out.points[t[0]], &b = out.points[t[1]], &c = out.points[t[2]];
      const Vec3 g = tesk::cross(b.position - a.position, c.position - a.position);
      if (tesk::dot(g, a.normal + b.normal + c.normal) > 0) std::swap(t[1], t[2]);
      tris[kept++] = t;
    }
    tris.resize(kept);
    out.parts.emplace_back(part, std::move(tris));
  }
  return out;
}

}  // namespace

bool wind_without_avx2 = false;

Mesh mesh(const section::Section& section, const std::optional<Matrix>& matrix,
          const std::optional<std::vector<std::array<uint8_t, 4>>>& colours, const std::optional<Decompress>& compression,
          float scale) {
  return mesh_with(section, matrix, colours, compression, scale, true);
}

Mesh mesh_checked(const section::Section& section, const std::optional<Matrix>& matrix,
                  const std::optional<std::vector<std::array<uint8_t, 4>>>& colours,
                  const std::optional<Decompress>& compression, float scale) {
  return mesh_with(section, matrix, colours, compression, scale, false);
}

std::vector<ir::SceneVertex> vertices(const Mesh& mesh) {
  const std::vector<uint32_t> id = every(mesh.points.size());
  std::vector<ir::SceneVertex> out;
  append_vertices(mesh, id.data(), id.size(), out);
  return out;
}

std::vector<Vec3> incident(const Mesh& mesh) {
  const std::vector<uint32_t> id = every(mesh.points.size());
  std::vector<Vec3> out;
  append_incident(mesh, id.data(), id.size(), out);
  return out;
}

namespace {

// Numbers the `n` corners (little-endian words at `corners`, each below `nv`) by the
// order they first name their vertices: a vertex's entry in `table` below `base` is not
// yet numbered and gets `next`, which then goes up. Each corner's number less `base`
// goes to `out`, each vertex at its first naming to `first`; the end of those.
[[gnu::noinline]] uint32_t* number_corners(const uint8_t* corners, size_t n, uint64_t* table, size_t nv, uint64_t base,
                                           uint64_t& next, uint32_t* out, uint32_t* first) {
  uint64_t at = next;
  auto one = [&](uint32_t v) __attribute__((always_inline)) {
    TESK_ASSERT(v < nv);
    uint64_t to = table[v];
    // Most corners name a vertex met before.
    if (__builtin_expect(to < base, 0)) {
      to = at++;
      table[v] = to;
      *first++ = v;
    }
    return uint32_t(to - base);
  };
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    uint32_t v[4];
    std::memcpy(v, corners + 4 * k, 16);
    for (int l = 0; l < 4; ++l) out[k + l] = one(v[l]);
  }
  for (; k < n; ++k) {
    uint32_t v;
    std::memcpy(&v, corners + 4 * k, 4);
    out[k] = one(v);
  }
  next = at;
  return first;
}

}  // namespace

void push_parts(ir::SceneModel& world, const Mesh& mesh, const Slots& slots, std::optional<uint32_t> tile,
                const Lighting& lighting, uint8_t kind, uint32_t owner, ir::Provenance& provenance,
                bake::report::Report& report) {
  // Vertices are renumbered in the order the triangles first name them. `mesh` keeps
  // only triangles of its own vertices, so a table over them does what a map would. An
  // entry at or above `base` holds this part's number plus `base`, and each part's base
  // lies above every number given before, so the table is never cleared (64 bits do not
  // wrap).
  std::vector<uint64_t> renumber;
  uint64_t base = 1;
  const size_t nv = mesh.points.size();
  const Mesh::Point* from = mesh.points.data();
  std::vector<uint32_t> order;  // the vertices a face takes, as first named; room only
  for (const auto& [part, tris] : mesh.parts) {
    if (const char* name = undrawn_name(part.part_type)) {
      if (!tris.empty()) bake::report::Report::tally(report.skipped_faces, name, tris.size());
      continue;
    }
    if (tris.empty()) continue;
    const uint32_t slot = uint32_t(std::max<int16_t>(int16_t(part.shader), 0));
    if (slot >= slots.size() || !slots[slot]) {
      bake::report::Report::tally(report.skipped_faces, "no material", tris.size());
      continue;
    }
    const material::Classified& c = *slots[slot];
    const bool lit = tile && !c.sky;
    ir::SceneFace face;
    if (renumber.empty()) renumber.assign(nv, 0);
    // Every corner and every vertex it can name written in place, the sum's lanes kept
    // apart in their order.
    face.indices = tesk::unfilled_vector<uint32_t>(3 * tris.size());
    uint32_t* corner = face.indices.data();
    if (order.size() < std::min(nv, 3 * tris.size())) order = tesk::unfilled_vector<uint32_t>(std::min(nv, 3 * tris.size()));
    uint32_t* first = order.data();
    float sx = 0, sy = 0, sz = 0;
    uint64_t next = base;
    first = number_corners(reinterpret_cast<const uint8_t*>(tris.data()), 3 * tris.size(), renumber.data(), nv, base,
                           next, corner, first);
    for (const uint32_t* v = order.data(); v != first; ++v) {
      const Vec3 n = from[*v].normal;
      sx += n.x, sy += n.y, sz += n.z;
    }
    const Vec3 sum{sx, sy, sz};
    const size_t named = size_t(first - order.data());
    base = next;
    append_vertices(mesh, order.data(), named, face.vertices);
    if (lighting.incident && lit) {
      // The face's own vertices, incident directions and triangles: what each corner
      // names is the same vertex, met in the same order.
      std::vector<Vec3> inc;
      append_incident(mesh, order.data(), named, inc);
      std::vector<std::array<uint32_t, 3>> local(tris.size());
      for (size_t k = 0; k < local.size(); ++k)
        local[k] = {face.indices[3 * k], face.indices[3 * k + 1], face.indices[3 * k + 2]};
      lighting.incident->splat(*tile, lighting.tiles, face.vertices, inc, local);
    }
    tesk::symbols::Source row;
    row.kind = kind;
    row.model = 0;
    row.index = owner;
    row.sub = slot;
    row.material = c.material;
    const uint32_t r = provenance.push(row);
    face.lighting = lit ? 1 : 2;
    face.lightmap = lit ? *tile : 0;
    face.material = c.material;
    face.normal = tesk::normalized(sum).value_or(Vec3{});
    face.vertex_colors = false;
    world.push_face_fog(std::move(face), r, std::nullopt);
  }
}

uint64_t place_model(const vfs::Maps& maps, uint32_t model, const Matrix& matrix, ir::SceneModel& world,
                     material::Materials& materials, material::Textures& textures, ir::Provenance& provenance,
                     uint32_t owner, bake::report::Report& report) {
  const cache::Ref r = maps.meta(model);
  const cache::Block sections = r.block(cache::RENDER_MODEL.sections);
  const cache::Block mats = r.block(cache::RENDER_MODEL.materials);
  const cache::Block regions = r.block(cache::RENDER_MODEL.regions);
  const std::optional<tags::Compression> bounds = tags::compression(r);
  Slots slots;
  slots.reserve(mats.count);
  for (cache::Ref m : mats) {
    const std::optional<uint32_t> shader = m.tag(cache::MATERIAL.shader);
    slots.push_back(shader ? materials.classify(maps, textures, *shader, report) : std::nullopt);
  }
  std::vector<uint32_t> list;
  for (cache::Ref region : regions)
    for (cache::Ref perm : region.block(cache::REGION.permutations)) {
      const int16_t u = perm.i16(cache::PERMUTATION.section);
      if (u >= 0 && std::find(list.begin(), list.end(), uint32_t(u)) == list.end()) list.push_back(uint32_t(u));
    }
  if (list.empty())
    for (uint32_t u = 0; u < sections.count; ++u) list.push_back(u);
  uint64_t placed = 0;
  for (uint32_t u : list) {
    if (u >= sections.count) continue;
    const cache::Ref element = sections.at(u);
    const section::Section s = section::read_model(element);
    if (s.data.empty() || s.vertex_count == 0) continue;
    std::optional<Decompress> record;
    if (bounds) record = Decompress{*bounds, tags::section_compression(element)};
    const Mesh m = mesh(s, matrix, std::nullopt, record, 1.0f);
    push_parts(world, m, slots, std::nullopt, Lighting{}, uint8_t(tesk::symbols::SourceKind::Prop), owner, provenance,
               report);
    ++placed;
  }
  return placed;
}

std::array<Vec3, 3> euler(float yaw, float pitch, float roll) {
  const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch), cr = std::cos(roll),
              sr = std::sin(roll);
  return {Vec3{cy * cp, cy * sp * sr - sy * cr, sy * sr + cy * sp * cr},
          Vec3{sy * cp, cy * cr + sy * sp * sr, sy * sp * cr - cy * sr}, Vec3{-sp, cp * sr, cp * cr}};
}

}  // namespace tesk_bake::halo2::scene
