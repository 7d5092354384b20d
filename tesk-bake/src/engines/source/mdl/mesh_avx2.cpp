// The mesh loops built for AVX2, in a file of their own compiled with -mavx2 and
// -ffp-contract=off, reached only through the run-time check in mdl.cpp. They use no
// library templates, so nothing built for AVX2 here can stand in for code the rest of
// the program shares. Each skinned value is formed by the operations of the SSE2 loop, in
// the same order: w0·m0 + w1·m1 + w2·m2 per matrix entry, then x·c0 + y·c1 + z·c2 + c3.
#include <immintrin.h>

#include <cstring>

#include "engines/source/mdl/mesh_kernels.h"

namespace tesk_bake::source::mdl::kernels {
namespace {

// The blended columns of the vertex record `v`, from the entries its bone ids name moved
// on by `shift` floats: bone count 0 takes its first bone's matrix unweighted; more than
// three count as three.
inline void blend(const float* const* entries, size_t shift, const uint8_t* v, __m256& lo, __m256& hi) {
  auto entry = [&](int k) { return entries[v[12 + k]] + shift; };
  const float* s = entry(0);
  const uint8_t count = v[15];
  if (count == 0) {
    lo = _mm256_load_ps(s), hi = _mm256_load_ps(s + 8);
    return;
  }
  // The record may sit at any byte of the file, so its weights are copied out.
  auto weight = [v](int k) {
    float f;
    std::memcpy(&f, v + 4 * k, 4);
    return _mm256_set1_ps(f);
  };
  __m256 wv = weight(0);
  lo = _mm256_mul_ps(wv, _mm256_load_ps(s)), hi = _mm256_mul_ps(wv, _mm256_load_ps(s + 8));
  for (int k = 1; k < 3; ++k) {
    if (count <= k) return;
    s = entry(k);
    wv = weight(k);
    lo = _mm256_add_ps(lo, _mm256_mul_ps(wv, _mm256_load_ps(s)));
    hi = _mm256_add_ps(hi, _mm256_mul_ps(wv, _mm256_load_ps(s + 8)));
  }
}

// Two 16-byte pieces, of records `a` and `b` at byte `at`, as the low and high halves.
inline __m256 halves(const uint8_t* a, const uint8_t* b, size_t at) {
  return _mm256_blend_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(a + at)),
                         _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b + at)), 0xF0);
}

// Vertices `a` and `b`, one in each half of every register: the position stored 16
// bytes a vertex at `positions` (the second store also writes the float after it); the
// blended normal and the record bytes 32-47 (normal y z, u v) returned. `b` reads the
// entries with their halves swapped, (c1 | c0) and (c3 | c2), so that one blend and one
// swap of halves make each pair of columns.
inline void pair(const SkinTable& t, const uint8_t* a, const uint8_t* b, float* positions, __m256& normal,
                 __m256& at32) {
  __m256 a01, a23, b10, b32;
  blend(t.entries, 0, a, a01, a23);
  blend(t.entries, t.swapped, b, b10, b32);
  const __m256 c0 = _mm256_blend_ps(a01, b10, 0xF0), c1 = _mm256_permute2f128_ps(a01, b10, 0x21);
  const __m256 c2 = _mm256_blend_ps(a23, b32, 0xF0), c3 = _mm256_permute2f128_ps(a23, b32, 0x21);
  const __m256 at16 = halves(a, b, 16);  // x y z, normal x
  at32 = halves(a, b, 32);
  const __m256 position =
      _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0, _mm256_shuffle_ps(at16, at16, 0x00)),
                                                _mm256_mul_ps(c1, _mm256_shuffle_ps(at16, at16, 0x55))),
                                  _mm256_mul_ps(c2, _mm256_shuffle_ps(at16, at16, 0xAA))),
                    c3);
  _mm_storeu_ps(positions, _mm256_castps256_ps128(position));
  _mm_storeu_ps(positions + 3, _mm256_extractf128_ps(position, 1));
  normal = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0, _mm256_shuffle_ps(at16, at16, 0xFF)),
                                       _mm256_mul_ps(c1, _mm256_shuffle_ps(at32, at32, 0x00))),
                         _mm256_mul_ps(c2, _mm256_shuffle_ps(at32, at32, 0x55)));
}

// Four vertices, `record(k)` to `record(k + 3)`: two pairs, and their texture
// coordinates in one store.
template <class Record>
inline void quad(const SkinTable& t, Record record, size_t k, float* positions, __m256* normals, float* uvs) {
  __m256 r0, r1;
  pair(t, record(k), record(k + 1), positions, normals[0], r0);
  pair(t, record(k + 2), record(k + 3), positions + 6, normals[1], r1);
  // u v of the vertices 0 2 | 1 3, then in order.
  const __m256 uv = _mm256_shuffle_ps(r0, r1, 0xEE);
  _mm256_storeu_ps(uvs, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(uv), 0xD8)));
}

// Eight blended normals, vertices (0 | 1), (2 | 3), (4 | 5), (6 | 7), renormalised
// together and stored 16 bytes a vertex (the last store writes the float after them);
// those whose length is unusable keep the stored normal of `record(k)`. The same
// operations per lane as one vertex at a time.
template <class Record>
inline void renormalise(const __m256* blended, Record record, float* normals) {
  const __m256 t0 = _mm256_unpacklo_ps(blended[0], blended[1]);  // x0 x2 y0 y2 | x1 x3 y1 y3
  const __m256 t1 = _mm256_unpackhi_ps(blended[0], blended[1]);  // z0 z2 . . | z1 z3 . .
  const __m256 t2 = _mm256_unpacklo_ps(blended[2], blended[3]);
  const __m256 t3 = _mm256_unpackhi_ps(blended[2], blended[3]);
  const __m256 x = _mm256_shuffle_ps(t0, t2, 0x44), y = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 z = _mm256_shuffle_ps(t1, t3, 0x44);  // vertices 0 2 4 6 | 1 3 5 7
  const __m256 len2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z));
  const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_sqrt_ps(len2));
  const __m256 usable = _mm256_and_ps(_mm256_cmp_ps(inv, _mm256_setzero_ps(), _CMP_GT_OQ),
                                      _mm256_cmp_ps(inv, _mm256_set1_ps(__builtin_inff()), _CMP_LT_OQ));
  const __m256 nx = _mm256_mul_ps(x, inv), ny = _mm256_mul_ps(y, inv), nz = _mm256_mul_ps(z, inv);
  const __m256 xy = _mm256_unpacklo_ps(nx, ny);   // x0 y0 x2 y2 | x1 y1 x3 y3
  const __m256 xy4 = _mm256_unpackhi_ps(nx, ny);  // x4 y4 x6 y6 | x5 y5 x7 y7
  const __m256 out[4] = {_mm256_shuffle_ps(xy, nz, _MM_SHUFFLE(0, 0, 1, 0)), _mm256_shuffle_ps(xy, nz, _MM_SHUFFLE(1, 1, 3, 2)),
                         _mm256_shuffle_ps(xy4, nz, _MM_SHUFFLE(2, 2, 1, 0)),
                         _mm256_shuffle_ps(xy4, nz, _MM_SHUFFLE(3, 3, 3, 2))};
  for (int p = 0; p < 4; ++p) {
    _mm_storeu_ps(normals + 6 * p, _mm256_castps256_ps128(out[p]));
    _mm_storeu_ps(normals + 6 * p + 3, _mm256_extractf128_ps(out[p], 1));
  }
  const int ok = _mm256_movemask_ps(usable);
  if (ok != 0xFF)
    for (int l = 0; l < 8; ++l)
      if (!(ok >> l & 1)) {
        const int k = l < 4 ? 2 * l : 2 * (l - 4) + 1;
        std::memcpy(normals + 3 * k, record(size_t(k)), 12);
      }
}

// Up to 64 vertices, `record(k)` for k < 8 * blocks: the positions and blended normals
// first, then the normals, so that no block waits on the square root and divide of the
// one before. Writes one float past the last position and normal.
template <class Record>
inline void run(const SkinTable& table, Record record, size_t blocks, float* positions, float* normals, float* uvs) {
  // Held in registers: the stores below may alias anything, so fields read through a
  // reference would be read again after each one.
  const SkinTable t = table;
  __m256 blended[32];
  for (size_t k = 0; k < 8 * blocks; k += 4) quad(t, record, k, positions + 3 * k, blended + k / 2, uvs + 2 * k);
  for (size_t b = 0; b < blocks; ++b)
    renormalise(blended + 4 * b, [&](size_t k) { return record(8 * b + k) + 28; }, normals + 24 * b);
}

// All `n` vertices, vertex q at `record(q)`.
template <class Record>
void skin(const SkinTable& t, Record record, size_t n, float* positions, float* normals, float* uvs) {
  size_t q = 0;
  // Whole blocks of eight while a vertex follows them to take the float written past.
  while (n - q > 8) {
    const size_t blocks = (n - q - 1) / 8 < 8 ? (n - q - 1) / 8 : 8;
    run(t, [record, q](size_t k) { return record(q + k); }, blocks, positions + 3 * q, normals + 3 * q, uvs + 2 * q);
    q += 8 * blocks;
  }
  if (q == n) return;
  // The last 1 to 8 as a block of their own, the last record standing in for the
  // missing ones, into buffers copied out as far as they hold vertices.
  const size_t left = n - q;
  float p[25], nm[25], uv[16];
  run(t, [record, q, left](size_t k) { return record(q + (k < left ? k : left - 1)); }, 1, p, nm, uv);
  std::memcpy(positions + 3 * q, p, 12 * left);
  std::memcpy(normals + 3 * q, nm, 12 * left);
  std::memcpy(uvs + 2 * q, uv, 8 * left);
}

}  // namespace

// Sixteen ids a step as id + 1 (0 then stands for none yet), with their running largest,
// as the SSE2 scan takes eight.
FirstUse first_use_avx2(const uint16_t* ids, size_t total, uint32_t* out) {
  const __m256i one = _mm256_set1_epi16(1), all = _mm256_set1_epi16(-1);
  __m256i seen = _mm256_setzero_si256();  // largest id + 1 so far, in every lane
  __m256i late = _mm256_setzero_si256();  // nonzero where an id came more than one past
  __m256i wrap = _mm256_setzero_si256();  // nonzero where an id is 0xFFFF
  // Each half's last lane in all of that half.
  auto lasts = [](__m256i v) { return _mm256_shuffle_epi32(_mm256_shufflehi_epi16(v, 0xFF), 0xFF); };
  size_t i = 0;
  for (; i + 16 <= total; i += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(x)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), _mm256_cvtepu16_epi32(_mm256_extracti128_si256(x, 1)));
    const __m256i y = _mm256_add_epi16(x, one);
    wrap = _mm256_or_si256(wrap, _mm256_cmpeq_epi16(x, all));
    // The largest of the lanes up to each: within each half, then the low half's last
    // carried into the high half.
    __m256i up = y;
    up = _mm256_max_epu16(up, _mm256_slli_si256(up, 2));
    up = _mm256_max_epu16(up, _mm256_slli_si256(up, 4));
    up = _mm256_max_epu16(up, _mm256_slli_si256(up, 8));
    up = _mm256_max_epu16(up, _mm256_permute2x128_si256(lasts(up), lasts(up), 0x08));
    // The largest before each lane: one lane up, the low half's last entering the high.
    const __m256i shifted = _mm256_alignr_epi8(up, _mm256_permute2x128_si256(up, up, 0x08), 14);
    const __m256i before = _mm256_max_epu16(shifted, seen);
    late = _mm256_or_si256(late, _mm256_subs_epu16(y, _mm256_adds_epu16(before, one)));
    seen = _mm256_max_epu16(seen, _mm256_permute2x128_si256(lasts(up), lasts(up), 0x11));
  }
  const __m256i zero = _mm256_setzero_si256();
  const bool wrapped = _mm256_movemask_epi8(_mm256_cmpeq_epi16(wrap, zero)) != -1;
  FirstUse r{wrapped ? 0xFFFF : int32_t(_mm256_cvtsi256_si32(seen) & 0xFFFF) - 1,
             !wrapped && _mm256_movemask_epi8(_mm256_cmpeq_epi16(late, zero)) == -1};
  for (; i < total; ++i) {
    const int32_t id = ids[i];
    out[i] = uint32_t(id);
    r.in_order &= id <= r.top + 1;
    r.top = id > r.top ? id : r.top;
  }
  return r;
}

void skin_avx2(const SkinTable& t, const uint8_t* records, const uint16_t* order, size_t n,
               float* positions, float* normals, float* uvs) {
  if (order)
    skin(t, [records, order](size_t q) { return records + 48 * size_t(order[q]); }, n, positions, normals, uvs);
  else
    skin(t, [records](size_t q) { return records + 48 * q; }, n, positions, normals, uvs);
}

}  // namespace tesk_bake::source::mdl::kernels
