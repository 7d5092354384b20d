#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.h"
#include "core/sat.h"
#include "engines/halo2/scene/scene.h"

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

// The lengths (|n|, |t|, |r|, |d|) of a vertex's normal, tangent, moved and stored
// incident direction from their squares, with 1 / |n|, 1 / |t| and r / |r|: the bits of
// std::sqrt and `/`, four lanes an instruction.
struct Roots {
  float len[4];
  float q[4];  // 1 / |n|, 1 / |t|, r.x / |r|, r.y / |r|
  float qz;    // r.z / |r|
};
inline Roots roots(float nn, float tt, float rr, float dd, Vec3 r) {
  Roots o;
#if defined(__SSE2__)
  const __m128 l = _mm_sqrt_ps(_mm_set_ps(dd, rr, tt, nn));
  _mm_storeu_ps(o.len, l);
  _mm_storeu_ps(o.q, _mm_div_ps(_mm_set_ps(r.y, r.x, 1, 1), _mm_shuffle_ps(l, l, _MM_SHUFFLE(2, 2, 1, 0))));
#else
  const float sq[4] = {nn, tt, rr, dd};
  for (int k = 0; k < 4; ++k) o.len[k] = std::sqrt(sq[k]);
  o.q[0] = 1 / o.len[0];
  o.q[1] = 1 / o.len[1];
  o.q[2] = r.x / o.len[2];
  o.q[3] = r.y / o.len[2];
#endif
  o.qz = r.z / o.len[2];
  return o;
}

// One float at a time: a 12-byte copy through the stack stalls the loads after it.
float load1(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
Vec3 load3(const uint8_t* p) { return {load1(p), load1(p + 4), load1(p + 8)}; }

// A vertex as its record's 68 bytes, four 16-byte lanes and a last word: the tangent;
// its engaged flag with padding, and the position; the normal and u; v, the lightmap
// coordinates and the colour; the alpha cut with padding. A value-initialised vertex
// has zeros in every byte the lanes leave at zero.
static_assert(std::is_trivially_copyable_v<ir::SceneVertex> && std::is_standard_layout_v<ir::SceneVertex>);
static_assert(sizeof(ir::SceneVertex) == 68 && offsetof(ir::SceneVertex, position) == 20 &&
              offsetof(ir::SceneVertex, normal) == 32 && offsetof(ir::SceneVertex, uv) == 44 &&
              offsetof(ir::SceneVertex, lightmap_uv) == 52 && offsetof(ir::SceneVertex, color) == 60 &&
              offsetof(ir::SceneVertex, alpha_cut) == 64);
struct Record {
  float lanes[17];
};

// A section's streams when every vertex lies whole inside each of them, so no read
// needs a bound of its own, with what the vertices are moved and decoded by.
struct Fast {
  const section::Stream *pos, *tex, *frame, *light, *inc;
  const Matrix* matrix;
  const std::vector<std::array<uint8_t, 4>>* colours;
  const tags::Compression* bounds;  // with `cpos` or `ctex`
  bool cpos, ctex;
  float scale;
};

// The vertex loop of `mesh` for streams that `Fast` holds, the matrix, frame and
// incident cases compiled apart. It does the checked loop's arithmetic in its order,
// four vertices a lane each; the last few share one vector operation per vertex for
// their square roots and divisions.
template <bool M, bool F, bool I>
void fast_vertices(const Fast& f, uint32_t n, Mesh& out) {
  static constexpr uint8_t ZEROS[8] = {};
  const uint8_t* pp = f.pos->data.data();
  const uint64_t ps = f.pos->stride;
  const uint8_t* tp = f.tex ? f.tex->data.data() : ZEROS;
  const uint64_t ts = f.tex ? f.tex->stride : 0;
  const uint8_t* lp = f.light ? f.light->data.data() : ZEROS;
  const uint64_t ls = f.light ? f.light->stride : 0;
  const uint8_t* fp = F ? f.frame->data.data() : nullptr;
  const uint64_t fs = F ? f.frame->stride : 0;
  const uint8_t* ip = I ? f.inc->data.data() : nullptr;
  const uint64_t is = I ? f.inc->stride : 0;
  const Matrix m = M ? *f.matrix : Matrix{};
  auto dir = [&](Vec3 d) -> Vec3 {
    if constexpr (M)
      return {m[0] * d.x + m[1] * d.y + m[2] * d.z, m[4] * d.x + m[5] * d.y + m[6] * d.z,
              m[8] * d.x + m[9] * d.y + m[10] * d.z};
    else
      return d;
  };
  // Without a frame every vertex has the same normal.
  const Vec3 up = tesk::normalized(dir(Vec3{0, 0, 1})).value_or(Vec3{});
  const size_t coloured = f.colours ? std::min<size_t>(f.colours->size(), n) : 0;
  const tags::Compression* c = f.bounds;
  // Vertex i without its frame; built in place, as a vertex built on the stack and
  // copied stalls on its own stores.
  auto start = [&](uint32_t i) -> ir::SceneVertex& {
    ir::SceneVertex& v = out.vertices.emplace_back();
    Vec3 p = load3(pp + i * ps);
    if (f.cpos) {
      p.x = expand(p.x, c->position_min[0], c->position_max[0]);
      p.y = expand(p.y, c->position_min[1], c->position_max[1]);
      p.z = expand(p.z, c->position_min[2], c->position_max[2]);
    }
    v.uv = {load1(tp + i * ts), load1(tp + i * ts + 4)};
    if (f.ctex) {
      v.uv[0] = expand(v.uv[0], c->texcoord_min[0], c->texcoord_max[0]);
      v.uv[1] = expand(v.uv[1], c->texcoord_min[1], c->texcoord_max[1]);
    }
    v.position = M ? point(m, p) : p * f.scale;
    v.normal = up;
    v.lightmap_uv = {load1(lp + i * ls), load1(lp + i * ls + 4)};
    v.color = i < coloured ? (*f.colours)[i] : std::array<uint8_t, 4>{255, 255, 255, 255};
    return v;
  };
  uint32_t i = 0;
#if defined(__SSE2__)
  // Four vertices a lane each: one vertex's square roots and divisions wait on each
  // other, four vertices' do not. Each vertex is put together as its record's bytes in
  // registers and stored once.
  {
    struct V4 {
      __m128 x, y, z;
    };
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1), inf = _mm_set1_ps(INFINITY);
    auto gather = [](const uint8_t* e, uint64_t stride) {
      return _mm_set_ps(load1(e + 3 * stride), load1(e + 2 * stride), load1(e + stride), load1(e));
    };
    auto gather3 = [&](const uint8_t* e, uint64_t stride) -> V4 {
      return {gather(e, stride), gather(e + 4, stride), gather(e + 8, stride)};
    };
    auto row = [&](int k, const V4& d) {
      return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[k]), d.x), _mm_mul_ps(_mm_set1_ps(m[k + 1]), d.y)),
                        _mm_mul_ps(_mm_set1_ps(m[k + 2]), d.z));
    };
    auto dir4 = [&](const V4& d) -> V4 {
      if constexpr (M)
        return {row(0, d), row(4, d), row(8, d)};
      else
        return d;
    };
    auto dot4 = [](const V4& a, const V4& b) {
      return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
    };
    // (v + 1) · (hi - lo) · 0.5 + lo, as `expand` rounds it.
    auto expand4 = [&](__m128 v, float lo, float hi) {
      return _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(v, one), _mm_set1_ps(hi - lo)), _mm_set1_ps(0.5f)),
                        _mm_set1_ps(lo));
    };
    // Lanes whose value is finite and positive (never a NaN).
    auto positive = [&](__m128 q) { return _mm_and_ps(_mm_cmpgt_ps(q, zero), _mm_cmplt_ps(q, inf)); };
    auto transpose = [](__m128 (&r)[4]) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); };
    // The tangent's engaged flag, the word before the position.
    const __m128 flag = _mm_castsi128_ps(_mm_set1_epi32(F ? 1 : 0));
    const __m128i white = _mm_set1_epi32(-1);
    for (; i + 4 <= n; i += 4) {
      V4 p = gather3(pp + i * ps, ps);
      if (f.cpos) {
        p.x = expand4(p.x, c->position_min[0], c->position_max[0]);
        p.y = expand4(p.y, c->position_min[1], c->position_max[1]);
        p.z = expand4(p.z, c->position_min[2], c->position_max[2]);
      }
      if constexpr (M) {
        const V4 r = dir4(p);
        p = {_mm_add_ps(r.x, _mm_set1_ps(m[3])), _mm_add_ps(r.y, _mm_set1_ps(m[7])), _mm_add_ps(r.z, _mm_set1_ps(m[11]))};
      } else {
        const __m128 s = _mm_set1_ps(f.scale);
        p = {_mm_mul_ps(p.x, s), _mm_mul_ps(p.y, s), _mm_mul_ps(p.z, s)};
      }
      __m128 u0 = gather(tp + i * ts, ts), u1 = gather(tp + i * ts + 4, ts);
      if (f.ctex) {
        u0 = expand4(u0, c->texcoord_min[0], c->texcoord_max[0]);
        u1 = expand4(u1, c->texcoord_min[1], c->texcoord_max[1]);
      }
      const __m128 l0 = gather(lp + i * ls, ls), l1 = gather(lp + i * ls + 4, ls);
      __m128i colour = white;
      if (i < coloured) {
        uint32_t w[4];
        for (uint32_t k = 0; k < 4; ++k)
          if (i + k < coloured) std::memcpy(&w[k], (*f.colours)[i + k].data(), 4);
          else w[k] = 0xFFFFFFFFu;
        colour = _mm_setr_epi32(int32_t(w[0]), int32_t(w[1]), int32_t(w[2]), int32_t(w[3]));
      }
      __m128 tangent[4] = {zero, zero, zero, zero};
      V4 normal{_mm_set1_ps(up.x), _mm_set1_ps(up.y), _mm_set1_ps(up.z)};
      if constexpr (F) {
        const uint8_t* e = fp + i * fs;
        const V4 nr = dir4(gather3(e, fs)), t = dir4(gather3(e + 24, fs)), b = dir4(gather3(e + 12, fs));
        const __m128 qn = _mm_div_ps(one, _mm_sqrt_ps(dot4(nr, nr))), qt = _mm_div_ps(one, _mm_sqrt_ps(dot4(t, t)));
        const __m128 un = positive(qn), ut = positive(qt);
        normal = {_mm_and_ps(un, _mm_mul_ps(nr.x, qn)), _mm_and_ps(un, _mm_mul_ps(nr.y, qn)),
                  _mm_and_ps(un, _mm_mul_ps(nr.z, qn))};
        // The normal, or +z where it has none, across the tangent, along the bitangent.
        const V4 s{normal.x, normal.y, _mm_or_ps(normal.z, _mm_andnot_ps(un, one))};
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
      if constexpr (I) {
        const V4 d = gather3(ip + i * is, is), r = dir4(d);
        const __m128 lr = _mm_sqrt_ps(dot4(r, r)), ld = _mm_sqrt_ps(dot4(d, d));
        const __m128 keep = _mm_and_ps(_mm_cmpgt_ps(lr, _mm_set1_ps(0.000001f)), _mm_cmplt_ps(lr, inf));
        const __m128 cap = _mm_min_ps(one, ld);  // std::min(ld, 1): 1 < ld ? 1 : ld
        __m128 q[4] = {_mm_and_ps(keep, _mm_mul_ps(_mm_div_ps(r.x, lr), cap)),
                       _mm_and_ps(keep, _mm_mul_ps(_mm_div_ps(r.y, lr), cap)),
                       _mm_and_ps(keep, _mm_mul_ps(_mm_div_ps(r.z, lr), cap)), zero};
        transpose(q);
        for (uint32_t k = 0; k < 4; ++k) {
          alignas(16) float w[4];
          _mm_store_ps(w, q[k]);
          if (out.incident.size() == out.incident.capacity()) __builtin_unreachable();
          out.incident.push_back({w[0], w[1], w[2]});
        }
      }
      __m128 placed[4] = {flag, p.x, p.y, p.z};
      __m128 normal_u[4] = {normal.x, normal.y, normal.z, u0};
      __m128 rest[4] = {u1, l0, l1, _mm_castsi128_ps(colour)};
      transpose(placed);
      transpose(normal_u);
      transpose(rest);
      for (uint32_t k = 0; k < 4; ++k) {
        Record r;
        std::memcpy(r.lanes, &tangent[k], 16);
        std::memcpy(r.lanes + 4, &placed[k], 16);
        std::memcpy(r.lanes + 8, &normal_u[k], 16);
        std::memcpy(r.lanes + 12, &rest[k], 16);
        r.lanes[16] = 0;
        // Room was made before: told so, the compiler stores the lanes straight into
        // the vector, with no copy kept for a growth that cannot happen.
        if (out.vertices.size() == out.vertices.capacity()) __builtin_unreachable();
        out.vertices.push_back(std::bit_cast<ir::SceneVertex>(r));
      }
    }
  }
#endif
  for (; i < n; ++i) {
    ir::SceneVertex& v = start(i);
    if constexpr (F || I) {
      Vec3 nr, t, b, d, r;
      if constexpr (F) {
        const uint8_t* e = fp + i * fs;
        nr = dir(load3(e));
        t = dir(load3(e + 24));
        b = dir(load3(e + 12));
      }
      if constexpr (I) {
        d = load3(ip + i * is);
        r = dir(d);
      }
      const Roots q = roots(tesk::dot(nr, nr), tesk::dot(t, t), tesk::dot(r, r), tesk::dot(d, d), r);
      if constexpr (F) {
        const bool unit = std::isfinite(q.q[0]) && q.q[0] > 0;
        v.normal = unit ? nr * q.q[0] : Vec3{};
        const Vec3 tn = std::isfinite(q.q[1]) && q.q[1] > 0 ? t * q.q[1] : Vec3{};
        const float w = tesk::dot(tesk::cross(unit ? v.normal : Vec3{0, 0, 1}, t), b) < 0 ? -1.0f : 1.0f;
        v.tangent = std::array<float, 4>{tn.x, tn.y, tn.z, w};
      }
      if constexpr (I) {
        const float lr = q.len[2];
        out.incident.push_back(lr <= 0.000001f || !std::isfinite(lr)
                                   ? Vec3{}
                                   : Vec3{q.q[2], q.q[3], q.qz} * std::min(q.len[3], 1.0f));
      }
    }
  }
}

const char* undrawn_name(uint16_t type) {
  switch (type) {
    case 0: return "not drawn";
    case 1: return "shadow only";
    case 5: return "lightmap only";
    default: return nullptr;
  }
}

// `section::triangles` of the index bytes `raw` with the triangles naming a vertex past
// `vertices` dropped and the rest turned to face away from their summed normals.
std::vector<std::array<uint32_t, 3>> wound(std::span<const uint8_t> raw, const section::Part& part, bool list,
                                           const std::vector<ir::SceneVertex>& vertices) {
  std::vector<std::array<uint32_t, 3>> tris;
  const uint64_t end = std::min<uint64_t>(tesk::sat_add(part.strip_start, part.strip_length), raw.size() / 2);
  if (part.strip_start >= end) return tris;
  const uint8_t* run = raw.data() + 2 * part.strip_start;
  const size_t count = end - part.strip_start;
  tris.reserve(list ? count / 3 : count - std::min<size_t>(count, 2));
  const uint32_t n = uint32_t(vertices.size());
  const ir::SceneVertex* v = vertices.data();
  auto at = [run](size_t j) { return uint32_t(run[2 * j] | run[2 * j + 1] << 8); };
  auto keep = [&](uint32_t a, uint32_t b, uint32_t c) {
    if (a == b || b == c || a == c || a >= n || b >= n || c >= n) return;
    const Vec3 g = tesk::cross(v[b].position - v[a].position, v[c].position - v[a].position);
    if (tesk::dot(g, v[a].normal + v[b].normal + v[c].normal) > 0) std::swap(b, c);
    // Room for every triangle was made: told so, the compiler keeps no growth path.
    if (tris.size() == tris.capacity()) __builtin_unreachable();
    tris.push_back({a, b, c});
  };
  if (list) {
    for (size_t j = 0; j + 3 <= count; j += 3) keep(at(j), at(j + 1), at(j + 2));
  } else if (count >= 3) {
    // Each index is decoded once and slid along; an even and an odd position a step.
    uint32_t a = at(0), b = at(1);
    size_t j = 0;
    for (; j + 4 <= count; j += 2) {
      const uint32_t c = at(j + 2), d = at(j + 3);
      keep(a, b, c);
      keep(b, d, c);
      a = c, b = d;
    }
    if (j + 3 <= count) keep(a, b, at(j + 2));
  }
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
  const uint32_t n = section.vertex_count;
  Mesh out;
  out.vertices.reserve(n);
  if (inc) out.incident.reserve(n);
  const bool cpos = compression && (compression->flags & 1), ctex = compression && (compression->flags & 2);
  const Reader rpos(pos, 12, n), rtex(tex, 8, n), rframe(frame, 36, n), rlight(light, 8, n), rinc(inc, 12, n);
  auto whole = [n](const section::Stream* s, const Reader& r) { return !s || r.whole == n; };
  if (fast && whole(pos, rpos) && whole(tex, rtex) && whole(frame, rframe) && whole(light, rlight) &&
      whole(inc, rinc)) {
    const Fast f{pos, tex, frame, light, inc, matrix ? &*matrix : nullptr, colours ? &*colours : nullptr,
                 cpos || ctex ? &compression->bounds : nullptr, cpos, ctex, scale};
    const int shape = (matrix ? 4 : 0) | (frame ? 2 : 0) | (inc ? 1 : 0);
    switch (shape) {
      case 0: fast_vertices<false, false, false>(f, n, out); break;
      case 1: fast_vertices<false, false, true>(f, n, out); break;
      case 2: fast_vertices<false, true, false>(f, n, out); break;
      case 3: fast_vertices<false, true, true>(f, n, out); break;
      case 4: fast_vertices<true, false, false>(f, n, out); break;
      case 5: fast_vertices<true, false, true>(f, n, out); break;
      case 6: fast_vertices<true, true, false>(f, n, out); break;
      default: fast_vertices<true, true, true>(f, n, out); break;
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      Vec3 p = rpos.vec(i, 0);
      if (cpos)
        for (int a = 0; a < 3; ++a) p[a] = expand(p[a], compression->bounds.position_min[a], compression->bounds.position_max[a]);
      std::array<float, 2> uv{rtex.at(i, 0), rtex.at(i, 4)};
      if (ctex)
        for (int a = 0; a < 2; ++a) uv[a] = expand(uv[a], compression->bounds.texcoord_min[a], compression->bounds.texcoord_max[a]);
      if (inc) {
        const Vec3 d = rinc.vec(i, 0);
        const Vec3 r = direction(matrix, d);
        const float len = tesk::length(r);
        out.incident.push_back(len <= 0.000001f || !std::isfinite(len) ? Vec3{} : r / len * std::min(tesk::length(d), 1.0f));
      }
      ir::SceneVertex& v = out.vertices.emplace_back();
      v.position = matrix ? point(*matrix, p) : p * scale;
      const std::optional<Vec3> normal = tesk::normalized(direction(matrix, frame ? rframe.vec(i, 0) : Vec3{0, 0, 1}));
      v.normal = normal.value_or(Vec3{});
      if (frame) {
        const Vec3 t = direction(matrix, rframe.vec(i, 24)), b = direction(matrix, rframe.vec(i, 12));
        const Vec3 tn = tesk::normalized(t).value_or(Vec3{});
        const float w = tesk::dot(tesk::cross(normal.value_or(Vec3{0, 0, 1}), t), b) < 0 ? -1.0f : 1.0f;
        v.tangent = std::array<float, 4>{tn.x, tn.y, tn.z, w};
      }
      v.uv = uv;
      v.lightmap_uv = {rlight.at(i, 0), rlight.at(i, 4)};
      v.color = colours && i < colours->size() ? (*colours)[i] : std::array<uint8_t, 4>{255, 255, 255, 255};
    }
  }
  if (fast) {
    // The triangles straight from the index bytes, cut, kept and wound in one pass.
    const std::span<const uint8_t> raw = section.index_bytes();
    const std::vector<section::Part> parts = section.parts();
    const bool list = raw.size() / 2 == 3 * uint64_t(section.triangle_count);
    for (const section::Part& part : parts) out.parts.emplace_back(part, wound(raw, part, list, out.vertices));
    return out;
  }
  const std::vector<uint16_t> indices = section.indices();
  const std::vector<section::Part> parts = section.parts();
  const bool list = indices.size() == 3 * uint64_t(section.triangle_count);
  for (const section::Part& part : parts) {
    // Kept and rewound in place.
    std::vector<std::array<uint32_t, 3>> tris = section::triangles(indices, part.strip_start, part.strip_length, list);
    size_t kept = 0;
    for (auto t : tris) {
      if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
      const ir::SceneVertex &a = out.vertices[t[0]], &b = out.vertices[t[1]], &c = out.vertices[t[2]];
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
  const size_t nv = mesh.vertices.size();
  const ir::SceneVertex* from = mesh.vertices.data();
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
    if (lighting.incident && lit) lighting.incident->splat(*tile, lighting.tiles, mesh.vertices, mesh.incident, tris);
    ir::SceneFace face;
    if (renumber.empty()) renumber.assign(nv, 0);
    face.indices.resize(3 * tris.size());
    face.vertices.reserve(std::min(nv, face.indices.size()));
    Vec3 sum{};
    uint32_t* out = face.indices.data();
    uint64_t next = base;
    for (const auto& t : tris)
      for (uint32_t v : t) {
        TESK_ASSERT(v < nv);
        uint64_t& to = renumber[v];
        if (to < base) {
          to = next++;
          // Room for every vertex the part can name was made.
          if (face.vertices.size() == face.vertices.capacity()) __builtin_unreachable();
          face.vertices.push_back(from[v]);
          sum = sum + from[v].normal;
        }
        *out++ = uint32_t(to - base);
      }
    base = next;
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
  const cache::Block sections = r.block(36, 92);
  const cache::Block mats = r.block(96, 32);
  const cache::Block regions = r.block(28, 16);
  const std::optional<tags::Compression> bounds = tags::compression(r);
  Slots slots;
  slots.reserve(mats.count);
  for (cache::Ref m : mats) {
    const std::optional<uint32_t> shader = m.tag(8);
    slots.push_back(shader ? materials.classify(maps, textures, *shader, report) : std::nullopt);
  }
  std::vector<uint32_t> list;
  for (cache::Ref region : regions)
    for (cache::Ref perm : region.block(8, 16)) {
      const int16_t u = perm.i16(14);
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
