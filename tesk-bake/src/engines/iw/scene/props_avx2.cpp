// The placement loops built for AVX2, in a file of their own compiled with -mavx2 and
// -ffp-contract=off, reached only through the run-time check in props.cpp. They use no
// library templates, so nothing built for AVX2 here can stand in for code the rest of
// the program shares. Each is the SSE2 loop of props.cpp over eight lanes in place of
// four: the same operations in the same order.
#include <immintrin.h>

#include <cstring>

#include "engines/iw/scene/props_kernels.h"

namespace tesk_bake::iw::scene::kernels {
namespace {

__m256i select(__m256i mask, __m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_and_si256(mask, a), _mm256_andnot_si256(mask, b));
}

// 16 bytes at `a` in the low half, 16 at `b` in the high; the bytes may lie anywhere.
__m256 pair(const uint8_t* a, const uint8_t* b) {
  __m128 lo, hi;
  std::memcpy(&lo, a, 16);
  std::memcpy(&hi, b, 16);
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// Rows 0-3 of `r` transposed within each half.
void transpose(__m256 (&r)[4]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  r[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  r[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  r[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  r[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// halves_to_floats of props.cpp.
__m256 halves_to_floats(__m256i h) {
  const __m256i sign = _mm256_slli_epi32(_mm256_and_si256(h, _mm256_set1_epi32(0x8000)), 16);
  const __m256i em = _mm256_and_si256(h, _mm256_set1_epi32(0x7FFF));
  const __m256i moved = _mm256_slli_epi32(em, 13);
  const __m256i normal = _mm256_add_epi32(moved, _mm256_set1_epi32(112 << 23));
  const __m256i special = _mm256_or_si256(moved, _mm256_set1_epi32(0x7F800000));
  const __m256i small = _mm256_castps_si256(_mm256_mul_ps(_mm256_cvtepi32_ps(em), _mm256_set1_ps(0x1p-24f)));
  __m256i bits = select(_mm256_cmpgt_epi32(em, _mm256_set1_epi32(0x7BFF)), special, normal);
  bits = select(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x400), em), small, bits);
  return _mm256_castsi256_ps(_mm256_or_si256(bits, sign));
}

}  // namespace

void decode_avx2(const uint8_t* p, size_t groups, const Place& k, Lanes& l) {
  const __m256 s = _mm256_set1_ps(k.scale);
  __m256 origin[3], axes[3][3];
  for (int c = 0; c < 3; ++c) {
    origin[c] = _mm256_set1_ps(k.origin[c]);
    for (int r = 0; r < 3; ++r) axes[r][c] = _mm256_set1_ps(k.axes[r][c]);
  }
  for (size_t q = 0; q < groups; ++q, p += 8 * 32) {
    const size_t g = 8 * q;
    // Vertices 0-3 in the low halves, 4-7 in the high.
    __m256 a[4], b[4];
    for (int v = 0; v < 4; ++v) {
      a[v] = pair(p + 32 * v, p + 32 * (v + 4));
      b[v] = pair(p + 32 * v + 16, p + 32 * (v + 4) + 16);
    }
    transpose(a);  // x y z, unused
    transpose(b);  // colour, texture coordinate, normal, unused

    const __m256 kx = _mm256_mul_ps(s, a[0]), ky = _mm256_mul_ps(s, a[1]), kz = _mm256_mul_ps(s, a[2]);
    for (int c = 0; c < 3; ++c) {
      __m256 r = _mm256_add_ps(origin[c], _mm256_mul_ps(axes[0][c], kx));
      r = _mm256_add_ps(r, _mm256_mul_ps(axes[1][c], ky));
      r = _mm256_add_ps(r, _mm256_mul_ps(axes[2][c], kz));
      _mm256_store_ps((c == 0 ? l.px : c == 1 ? l.py : l.pz) + g, r);
    }

    const __m256i n = _mm256_castps_si256(b[2]), byte = _mm256_set1_epi32(0xFF);
    const __m256 f =
        _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_srli_epi32(n, 24), _mm256_set1_epi32(192))),
                      _mm256_set1_ps(32385.0f));
    __m256 u[3];
    for (int c = 0; c < 3; ++c) {
      const __m256 w = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(n, 8 * c), byte));
      u[c] = _mm256_mul_ps(_mm256_sub_ps(w, _mm256_set1_ps(127.0f)), f);
    }
    __m256 d[3];
    for (int c = 0; c < 3; ++c) {
      const __m256 r = _mm256_add_ps(_mm256_mul_ps(axes[0][c], u[0]), _mm256_mul_ps(axes[1][c], u[1]));
      d[c] = _mm256_add_ps(r, _mm256_mul_ps(axes[2][c], u[2]));
    }
    const __m256 len = _mm256_sqrt_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(d[0], d[0]), _mm256_mul_ps(d[1], d[1])), _mm256_mul_ps(d[2], d[2])));
    const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), len);
    // None unless 0 < 1 / length < infinity (false for NaN), as the SSE2 comparisons.
    const __m256 ok = _mm256_and_ps(_mm256_cmp_ps(inv, _mm256_setzero_ps(), _CMP_GT_OS),
                                    _mm256_cmp_ps(inv, _mm256_castsi256_ps(_mm256_set1_epi32(0x7F800000)), _CMP_LT_OS));
    _mm256_store_ps(l.nx + g, _mm256_and_ps(ok, _mm256_mul_ps(d[0], inv)));
    _mm256_store_ps(l.ny + g, _mm256_and_ps(ok, _mm256_mul_ps(d[1], inv)));
    _mm256_store_ps(l.nz + g, _mm256_and_ps(ok, _mm256_mul_ps(d[2], inv)));

    const __m256i t = _mm256_castps_si256(b[1]);
    _mm256_store_ps(l.u + g, halves_to_floats(_mm256_srli_epi32(t, 16)));
    _mm256_store_ps(l.v + g, halves_to_floats(_mm256_and_si256(t, _mm256_set1_epi32(0xFFFF))));

    const __m256i bgra = _mm256_castps_si256(b[0]);
    const __m256i rgba =
        _mm256_or_si256(_mm256_and_si256(bgra, _mm256_set1_epi32(static_cast<int>(0xFF00FF00u))),
                        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(bgra, 16), byte),
                                        _mm256_slli_epi32(_mm256_and_si256(bgra, byte), 16)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(l.rgba + g), rgba);
  }
}

void light_avx2(const Light& k, size_t groups, Lanes& l) {
  __m256 sun[3], sun_color[3], fixed[3];
  for (int c = 0; c < 3; ++c) {
    sun[c] = _mm256_set1_ps(k.sun[c]);
    sun_color[c] = _mm256_set1_ps(k.sun_color[c]);
    fixed[c] = _mm256_set1_ps(k.fixed[c]);
  }
  const __m256 shadow = _mm256_set1_ps(k.shadow), zero = _mm256_setzero_ps(), full = _mm256_set1_ps(255.0f);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  for (size_t g = 0; g < 8 * groups; g += 8) {
    __m256 lx = sun[0], ly = sun[1], lz = sun[2];
    if (!k.tint) lx = _mm256_load_ps(l.nx + g), ly = _mm256_load_ps(l.ny + g), lz = _mm256_load_ps(l.nz + g);
    const __m256 dot =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(lx, sun[0]), _mm256_mul_ps(ly, sun[1])), _mm256_mul_ps(lz, sun[2]));
    const __m256 d = _mm256_mul_ps(_mm256_max_ps(dot, zero), shadow);
    const __m256i rgba = _mm256_load_si256(reinterpret_cast<const __m256i*>(l.rgba + g));
    __m256i lit = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    for (int c = 0; c < 3; ++c) {
      // channels of props.cpp.
      const __m256 light = _mm256_add_ps(_mm256_mul_ps(d, sun_color[c]), fixed[c]);
      const __m256i in = _mm256_and_si256(_mm256_srli_epi32(rgba, 8 * c), byte);
      const __m256 x = _mm256_div_ps(_mm256_mul_ps(light, _mm256_cvtepi32_ps(in)), full);
      const __m256 v = _mm256_min_ps(_mm256_mul_ps(full, _mm256_max_ps(x, zero)), full);
      const __m256i t = _mm256_cvttps_epi32(v);
      const __m256 up = _mm256_cmp_ps(_mm256_sub_ps(v, _mm256_cvtepi32_ps(t)), _mm256_set1_ps(0.5f), _CMP_GE_OS);
      lit = _mm256_or_si256(lit, _mm256_slli_epi32(_mm256_sub_epi32(t, _mm256_castps_si256(up)), 8 * c));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(l.rgba + g), lit);
  }
}

void stage_avx2(const Lanes& l, size_t groups, uint8_t* out) {
  const __m256 zero = _mm256_setzero_ps();
  for (size_t g = 0; g < 8 * groups; g += 8) {
    // The rows of vertex g + k in the low halves, of g + k + 4 in the high.
    __m256 a[4] = {zero, _mm256_load_ps(l.px + g), _mm256_load_ps(l.py + g), _mm256_load_ps(l.pz + g)};
    transpose(a);
    __m256 b[4] = {_mm256_load_ps(l.nx + g), _mm256_load_ps(l.ny + g), _mm256_load_ps(l.nz + g),
                   _mm256_load_ps(l.u + g)};
    transpose(b);
    const __m256 v = _mm256_load_ps(l.v + g), rgba = _mm256_load_ps(reinterpret_cast<const float*>(l.rgba + g));
    const __m256 v01 = _mm256_unpacklo_ps(v, zero), v23 = _mm256_unpackhi_ps(v, zero);
    const __m256 c01 = _mm256_unpacklo_ps(zero, rgba), c23 = _mm256_unpackhi_ps(zero, rgba);
    const __m256 c[4] = {_mm256_shuffle_ps(v01, c01, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(v01, c01, _MM_SHUFFLE(3, 2, 3, 2)),
                         _mm256_shuffle_ps(v23, c23, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(v23, c23, _MM_SHUFFLE(3, 2, 3, 2))};
    for (int k = 0; k < 4; ++k) {
      float* lo = reinterpret_cast<float*>(out + 68 * (g + size_t(k)) + 16);
      float* hi = reinterpret_cast<float*>(out + 68 * (g + size_t(k) + 4) + 16);
      _mm256_storeu2_m128(hi, lo, a[k]);
      _mm256_storeu2_m128(hi + 4, lo + 4, b[k]);
      _mm256_storeu2_m128(hi + 8, lo + 8, c[k]);
    }
  }
}

void wind_avx2(const uint8_t* p, size_t groups, const uint8_t* vertices, uint32_t* out) {
  constexpr size_t VERTEX = 68, P = 20, N = 32;
  // Each triangle's turn spread over its b and c lanes, and zero in its a lanes, which
  // never change: byte choices of the four turns for each register of indices.
  const __m128i spread0 = _mm_setr_epi8(-128, -128, -128, -128, 0, 1, 2, 3, 0, 1, 2, 3, -128, -128, -128, -128);
  const __m128i spread1 = _mm_setr_epi8(4, 5, 6, 7, 4, 5, 6, 7, -128, -128, -128, -128, 8, 9, 10, 11);
  const __m128i spread2 = _mm_setr_epi8(8, 9, 10, 11, -128, -128, -128, -128, 12, 13, 14, 15, 12, 13, 14, 15);
  const __m128i zero = _mm_setzero_si128();
  for (size_t q = 0; q < groups; ++q, p += 48, out += 24) {
    // Twenty-four indices, widened, triangles 0-3 in i[0..2], 4-7 in i[3..5].
    __m128i w[3], i[6];
    std::memcpy(w, p, 48);
    for (int k = 0; k < 3; ++k) {
      i[2 * k] = _mm_unpacklo_epi16(w[k], zero);
      i[2 * k + 1] = _mm_unpackhi_epi16(w[k], zero);
    }
    alignas(32) uint32_t at[24];
    for (int k = 0; k < 6; ++k)
      _mm_store_si128(reinterpret_cast<__m128i*>(at + 4 * k),
                      _mm_add_epi32(_mm_slli_epi32(i[k], 6), _mm_slli_epi32(i[k], 2)));  // 68 i
    static_assert(VERTEX == 68);
    const uint32_t* offsets = at;

    // Corner c of triangle t is index 3 t + c; triangles 0-3 in the low halves. The
    // corners are taken one after the other, each folded in at once, so that few
    // registers are live: the edges from a and the normals' sum (a + b, then + c).
    struct Corner {
      __m256 x, y, z, nx, ny, nz;
    };
    auto corner = [&](int c) {
      __m256 r[4], s[4];
      for (int t = 0; t < 4; ++t) {
        const uint8_t* lo = vertices + offsets[3 * t + c];
        const uint8_t* hi = vertices + offsets[3 * (t + 4) + c];
        r[t] = pair(lo + P, hi + P);          // x y z nx
        s[t] = pair(lo + N + 4, hi + N + 4);  // ny nz u v
      }
      transpose(r);
      const __m256 lo = _mm256_unpacklo_ps(s[0], s[1]), hi = _mm256_unpacklo_ps(s[2], s[3]);
      return Corner{r[0], r[1], r[2], r[3], _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(1, 0, 1, 0)),
                    _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 2, 3, 2))};
    };
    const Corner a = corner(0);
    __m256 ux, uy, uz, sx, sy, sz;
    {
      const Corner b = corner(1);
      ux = _mm256_sub_ps(b.x, a.x), uy = _mm256_sub_ps(b.y, a.y), uz = _mm256_sub_ps(b.z, a.z);
      sx = _mm256_add_ps(a.nx, b.nx), sy = _mm256_add_ps(a.ny, b.ny), sz = _mm256_add_ps(a.nz, b.nz);
    }
    const Corner c = corner(2);
    const __m256 vx = _mm256_sub_ps(c.x, a.x), vy = _mm256_sub_ps(c.y, a.y), vz = _mm256_sub_ps(c.z, a.z);
    sx = _mm256_add_ps(sx, c.nx), sy = _mm256_add_ps(sy, c.ny), sz = _mm256_add_ps(sz, c.nz);
    const __m256 cx = _mm256_sub_ps(_mm256_mul_ps(uy, vz), _mm256_mul_ps(uz, vy));
    const __m256 cy = _mm256_sub_ps(_mm256_mul_ps(uz, vx), _mm256_mul_ps(ux, vz));
    const __m256 cz = _mm256_sub_ps(_mm256_mul_ps(ux, vy), _mm256_mul_ps(uy, vx));
    const __m256 d =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cx, sx), _mm256_mul_ps(cy, sy)), _mm256_mul_ps(cz, sz));
    const __m256i turn = _mm256_castps_si256(_mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_GT_OS));

    // Each register of indices against the same with b and c traded, chosen by its
    // triangles' turns in the b and c lanes, as in props.cpp.
    for (int h = 0; h < 2; ++h) {
      const __m128i tr = h == 0 ? _mm256_castsi256_si128(turn) : _mm256_extracti128_si256(turn, 1);
      const __m128i i0 = i[3 * h], i1 = i[3 * h + 1], i2 = i[3 * h + 2];
      const __m128 f1 = _mm_castsi128_ps(i1), f2 = _mm_castsi128_ps(i2);
      const __m128i s0 = _mm_shuffle_epi32(i0, _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i s1 = _mm_castps_si128(_mm_shuffle_ps(f1, f2, _MM_SHUFFLE(0, 0, 0, 1)));
      const __m128i s2 = _mm_castps_si128(_mm_shuffle_ps(f1, f2, _MM_SHUFFLE(2, 3, 3, 3)));
      const __m128i o[3] = {_mm_blendv_epi8(i0, s0, _mm_shuffle_epi8(tr, spread0)),
                            _mm_blendv_epi8(i1, s1, _mm_shuffle_epi8(tr, spread1)),
                            _mm_blendv_epi8(i2, s2, _mm_shuffle_epi8(tr, spread2))};
      std::memcpy(out + 12 * h, o, 48);
    }
  }
}

}  // namespace tesk_bake::iw::scene::kernels
