// BC7 kernel. Opaque blocks try mode 6 (one subset), modes 5 and 4 (colour plus one
// channel with its own indices, over the rotations an estimate ranks best), modes 1 and
// 3 (two subsets) and mode 0 (three subsets) over the partitions that a line-fit
// estimate ranks best, unless the error so far is already near what that estimate says
// the partitions leave; blocks whose alpha matters try modes 6, 5 and 4 (every rotation)
// and 7. Each candidate fits a principal axis, quantises, picks indices by projection and
// refines its endpoints by least squares, the best few from where their quick try left
// off; the winner's endpoint codes are then nudged one step at a time while that lowers
// the error. Everything works on the stack: nothing is allocated per block.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "images/bcenc/bcenc.h"
#include "images/bcenc/tables.h"

namespace tesk_bake::bcenc {

namespace {

using Mode = tesk::bc::Bc7Mode;
constexpr const auto& MODES = tesk::bc::BC7_MODES;
inline uint8_t expand(uint32_t v, uint32_t bits) { return tesk::bc::expand_bits(v, bits); }

inline int interp(int a, int b, int w) { return ((64 - w) * a + w * b + 32) >> 6; }

// Nearest code per byte value for `bits` stored bits and a p-bit (2 = none).
struct Quant {
  uint8_t code[256];
  uint8_t value[256];
};

// For each index width, the lower of the two weights around a projected position
// 0..64 (never the last weight), so that the nearest is one of it and the next.
struct Tables {
  Quant q[9][3];  // [stored bits][pbit or 2]
  uint8_t lower[5][65];
  Tables() {
    for (uint32_t b = 1; b <= 8; ++b)
      for (uint32_t p = 0; p < 3; ++p) {
        if (p < 2 && b == 8) continue;
        uint32_t total = p < 2 ? b + 1 : b;
        for (uint32_t v = 0; v < 256; ++v) {
          int best = 1 << 30;
          for (uint32_t c = 0; c < (1u << b); ++c) {
            uint32_t full = p < 2 ? (c << 1) | p : c;
            int d = int(expand(full, total)) - int(v);
            if (d * d < best) {
              best = d * d;
              q[b][p].code[v] = uint8_t(c);
              q[b][p].value[v] = expand(full, total);
            }
          }
        }
      }
    for (uint32_t ib = 2; ib <= 4; ++ib) {
      const uint8_t* w = weights_for(ib);
      const uint32_t n = 1u << ib;
      for (uint32_t s = 0; s <= 64; ++s) {
        uint32_t lo = 0;
        while (lo + 2 < n && w[lo + 1] <= s) ++lo;
        lower[ib][s] = uint8_t(lo);
      }
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// The texels of one fit, channel-major: v[c][k] is channel c of the k-th texel.
// Lanes past the last texel, up to a multiple of four, hold zeros.
struct Pts {
  alignas(16) float v[4][16];
  uint8_t texel[16];
  uint32_t n = 0;
};

// One fitted endpoint pair with its indices (in the order of the fit's texels).
struct Fit {
  uint8_t code[2][4];   // stored endpoint codes
  uint8_t value[2][4];  // decoded endpoint bytes
  uint8_t pbit[2];
  uint8_t idx[16];
  uint32_t err = UINT32_MAX;
};

// How one fit is stored: endpoint bits, p-bit layout (0 none, 1 per endpoint, 2 shared)
// and index bits; `fixed_alpha` pins channel 3 at 255 (opaque blocks in modes 6, 7).
struct Store {
  uint32_t bits, pmode, index_bits;
  bool fixed_alpha = false;
};

// Quantises float endpoints over channels [C0, C0 + C).
template <int C0, int C>
void quantise(const float e[2][4], const Store& st, Fit& f) {
  const Tables& t = tables();
  uint8_t target[2][4];
  for (int k = 0; k < 2; ++k)
    for (int c = C0; c < C0 + C; ++c) target[k][c] = uint8_t(int(std::clamp(e[k][c], 0.0f, 255.0f) + 0.5f));
  if (st.fixed_alpha)
    for (int k = 0; k < 2; ++k) target[k][3] = 255;
  auto cost = [&](int k, uint32_t p) {
    const Quant& q = t.q[st.bits][p];
    int s = 0;
    for (int c = C0; c < C0 + C; ++c) {
      int d = int(q.value[target[k][c]]) - int(target[k][c]);
      s += d * d;
    }
    return s;
  };
  auto set = [&](int k, uint32_t p) {
    const Quant& q = t.q[st.bits][p];
    for (int c = C0; c < C0 + C; ++c) {
      f.code[k][c] = q.code[target[k][c]];
      f.value[k][c] = q.value[target[k][c]];
    }
    f.pbit[k] = uint8_t(p & 1);
  };
  if (st.pmode == 0) {
    set(0, 2);
    set(1, 2);
  } else if (st.pmode == 1) {
    for (int k = 0; k < 2; ++k) set(k, cost(k, 0) <= cost(k, 1) ? 0 : 1);
  } else {
    uint32_t p = cost(0, 0) + cost(1, 0) <= cost(0, 1) + cost(1, 1) ? 0 : 1;
    set(0, p);
    set(1, p);
  }
}

// Decoded endpoint bytes from codes and p-bits.
template <int C0, int C>
void decode_codes(const Store& st, Fit& f) {
  for (int k = 0; k < 2; ++k)
    for (int c = C0; c < C0 + C; ++c)
      f.value[k][c] = st.pmode ? expand((uint32_t(f.code[k][c]) << 1) | f.pbit[k], st.bits + 1)
                               : expand(f.code[k][c], st.bits);
}

inline __m128 floor_pos(__m128 x) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(x)); }  // x >= 0

// Lanes [k, k + 4) that hold one of the n texels.
inline __m128 live(uint32_t k, uint32_t n) {
  return _mm_castsi128_ps(_mm_cmplt_epi32(_mm_add_epi32(_mm_set1_epi32(int(k)), _mm_setr_epi32(0, 1, 2, 3)),
                                          _mm_set1_epi32(int(n))));
}

inline float hsum(__m128 v) {
  __m128 s = _mm_add_ps(v, _mm_movehl_ps(v, v));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
  return _mm_cvtss_f32(s);
}

// Indices by projection onto the endpoints' line: the weight nearest the projection
// and its neighbour on the projection's side, whichever decodes closer. Weights are
// round(64 i / (n - 1)), so both come without a table; four texels at a time, exact in
// floats (every value is a small integer). Returns the squared error over channels
// [C0, C0 + E).
template <int C0, int E>
uint32_t assign(const Pts& p, const Fit& f, uint32_t index_bits, uint8_t* idx) {
  const int top = (1 << index_bits) - 1;
  __m128 base[E], d[E], a64[E];
  float dd = 0;
  for (int c = 0; c < E; ++c) {
    float a = float(f.value[0][C0 + c]), b = float(f.value[1][C0 + c]);
    base[c] = _mm_set1_ps(a);
    d[c] = _mm_set1_ps(b - a);
    a64[c] = _mm_set1_ps(64.0f * a + 32.0f);
    dd += (b - a) * (b - a);
  }
  const __m128 scale = _mm_set1_ps(dd > 0 ? 64.0f / dd : 0.0f);
  const __m128 per = _mm_set1_ps(float(top) / 64.0f), step = _mm_set1_ps(64.0f / float(top));
  const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(), v64 = _mm_set1_ps(64.0f);
  const __m128 one = _mm_set1_ps(1.0f), vtop = _mm_set1_ps(float(top)), inv64 = _mm_set1_ps(1.0f / 64.0f);
  __m128 total = zero;
  for (uint32_t k = 0; k < p.n; k += 4) {
    __m128 x[E];
    __m128 dot = zero;
    for (int c = 0; c < E; ++c) {
      x[c] = _mm_load_ps(p.v[C0 + c] + k);
      dot = _mm_add_ps(dot, _mm_mul_ps(_mm_sub_ps(x[c], base[c]), d[c]));
    }
    __m128 s = _mm_min_ps(_mm_max_ps(_mm_mul_ps(dot, scale), zero), v64);
    __m128 i = floor_pos(_mm_add_ps(_mm_mul_ps(s, per), half));
    __m128 wi = floor_pos(_mm_add_ps(_mm_mul_ps(i, step), half));
    __m128 up_side = _mm_cmpgt_ps(s, wi);
    __m128 j = _mm_add_ps(i, _mm_or_ps(_mm_and_ps(up_side, one), _mm_andnot_ps(up_side, _mm_set1_ps(-1.0f))));
    j = _mm_min_ps(_mm_max_ps(j, zero), vtop);
    __m128 wj = floor_pos(_mm_add_ps(_mm_mul_ps(j, step), half));
    __m128 ei = zero, ej = zero;
    for (int c = 0; c < E; ++c) {
      __m128 pi = floor_pos(_mm_mul_ps(_mm_add_ps(a64[c], _mm_mul_ps(wi, d[c])), inv64));
      __m128 pj = floor_pos(_mm_mul_ps(_mm_add_ps(a64[c], _mm_mul_ps(wj, d[c])), inv64));
      __m128 di = _mm_sub_ps(pi, x[c]), dj = _mm_sub_ps(pj, x[c]);
      ei = _mm_add_ps(ei, _mm_mul_ps(di, di));
      ej = _mm_add_ps(ej, _mm_mul_ps(dj, dj));
    }
    __m128 up = _mm_cmplt_ps(ej, ei);
    __m128 fidx = _mm_or_ps(_mm_and_ps(up, j), _mm_andnot_ps(up, i));
    __m128 err = _mm_min_ps(ei, ej);
    total = _mm_add_ps(total, _mm_and_ps(err, live(k, p.n)));
    __m128i q = _mm_cvttps_epi32(fidx);
    q = _mm_packs_epi32(q, q);
    q = _mm_packus_epi16(q, q);
    int packed = _mm_cvtsi128_si32(q);
    std::memcpy(idx + k, &packed, 4);
  }
  return uint32_t(hsum(total));
}

// Mean and scatter (sums of products about the mean) of a set of points.
template <int C>
struct Spread {
  float mean[C];
  float cov[C][C];
};

// The spread of the points over [C0, C0 + C). Lanes past the last texel hold zeros, so
// the raw sums need no mask.
template <int C0, int C>
Spread<C> spread_of(const Pts& p) {
  Spread<C> sp;
  const float inv_n = 1.0f / float(p.n);
  __m128 s1[C], s2[C][C];
  for (int a = 0; a < C; ++a) {
    s1[a] = _mm_setzero_ps();
    for (int b = a; b < C; ++b) s2[a][b] = _mm_setzero_ps();
  }
  for (uint32_t k = 0; k < p.n; k += 4) {
    __m128 x[C];
    for (int a = 0; a < C; ++a) {
      x[a] = _mm_load_ps(p.v[C0 + a] + k);
      s1[a] = _mm_add_ps(s1[a], x[a]);
    }
    for (int a = 0; a < C; ++a)
      for (int b = a; b < C; ++b) s2[a][b] = _mm_add_ps(s2[a][b], _mm_mul_ps(x[a], x[b]));
  }
  float sum[C];
  for (int a = 0; a < C; ++a) {
    sum[a] = hsum(s1[a]);
    sp.mean[a] = sum[a] * inv_n;
  }
  for (int a = 0; a < C; ++a)
    for (int b = a; b < C; ++b) sp.cov[a][b] = sp.cov[b][a] = hsum(s2[a][b]) - sum[a] * sp.mean[b];
  return sp;
}

// The principal axis of a spread, unit length; false when the points coincide.
template <int C>
bool principal_axis(const Spread<C>& sp, float axis[C]) {
  if constexpr (C == 1) {
    axis[0] = 1;
    return true;
  } else {
    const auto& cov = sp.cov;
    int big = 0;
    for (int c = 1; c < C; ++c)
      if (cov[c][c] > cov[big][big]) big = c;
    // Power steps over the covariance scaled by its trace (eigenvalues at most 1, the
    // largest at least 1/C of it), so no step needs its own normalisation.
    float tr = 0;
    for (int c = 0; c < C; ++c) tr += cov[c][c];
    const float inv_tr = tr > 0 ? 1.0f / tr : 0.0f;
    for (int c = 0; c < C; ++c) axis[c] = cov[big][c] * inv_tr;
    for (int it = 0; it < 3; ++it) {
      float nx[C] = {};
      for (int a = 0; a < C; ++a)
        for (int b = 0; b < C; ++b) nx[a] += cov[a][b] * inv_tr * axis[b];
      for (int c = 0; c < C; ++c) axis[c] = nx[c];
    }
    float l2 = 0;
    for (int c = 0; c < C; ++c) l2 += axis[c] * axis[c];
    if (l2 > 1e-30f) {
      float inv = 1.0f / std::sqrt(l2);
      for (int c = 0; c < C; ++c) axis[c] *= inv;
    }
    float len = 0;
    for (int c = 0; c < C; ++c) len += axis[c] * axis[c];
    return len >= 1e-12f;
  }
}

// Endpoints over [C0, C0 + C) at the ends of the points' projection onto the spread's
// principal axis (both at the mean when the points coincide).
template <int C0, int C>
void line_endpoints(const Pts& p, const Spread<C>& sp, float e[2][4]) {
  float axis[C];
  const float* mean = sp.mean;
  if (!principal_axis(sp, axis)) {
    for (int c = 0; c < C; ++c) e[0][C0 + c] = e[1][C0 + c] = mean[c];
    return;
  }
  __m128 lo = _mm_set1_ps(1e30f), hi = _mm_set1_ps(-1e30f);
  for (uint32_t k = 0; k < p.n; k += 4) {
    __m128 d = _mm_setzero_ps();
    for (int c = 0; c < C; ++c)
      d = _mm_add_ps(d, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(p.v[C0 + c] + k), _mm_set1_ps(mean[c])), _mm_set1_ps(axis[c])));
    __m128 m = live(k, p.n);
    lo = _mm_min_ps(lo, _mm_or_ps(_mm_and_ps(m, d), _mm_andnot_ps(m, _mm_set1_ps(1e30f))));
    hi = _mm_max_ps(hi, _mm_or_ps(_mm_and_ps(m, d), _mm_andnot_ps(m, _mm_set1_ps(-1e30f))));
  }
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
  const float l = _mm_cvtss_f32(lo), h = _mm_cvtss_f32(hi);
  for (int c = 0; c < C; ++c) {
    e[0][C0 + c] = mean[c] + l * axis[c];
    e[1][C0 + c] = mean[c] + h * axis[c];
  }
}

// Least-squares endpoints for the given indices; false when they all pick one weight.
template <int C0, int C>
bool refit(const Pts& p, const uint8_t* idx, uint32_t index_bits, float e[2][4]) {
  const uint8_t* w = weights_for(index_bits);
  float A = 0, B = 0, D = 0, X[C] = {}, Y[C] = {};
  for (uint32_t k = 0; k < p.n; ++k) {
    float b = float(w[idx[k]]) * (1.0f / 64.0f), a = 1.0f - b;
    A += a * a;
    B += a * b;
    D += b * b;
    for (int c = 0; c < C; ++c) {
      X[c] += a * p.v[C0 + c][k];
      Y[c] += b * p.v[C0 + c][k];
    }
  }
  float det = A * D - B * B;
  if (std::fabs(det) < 1e-6f) return false;
  float inv = 1.0f / det;
  for (int c = 0; c < C; ++c) {
    e[0][C0 + c] = (D * X[c] - B * Y[c]) * inv;
    e[1][C0 + c] = (A * Y[c] - B * X[c]) * inv;
  }
  return true;
}

// The fit's opening round over channels [C0, C0 + C): endpoints `e` quantised, indices
// assigned, the error counted over [C0, C0 + E).
template <int C0, int C, int E>
Fit first_fit(const Pts& p, const float e[2][4], const Store& st) {
  Fit f;
  quantise<C0, C>(e, st, f);
  f.err = assign<C0, E>(p, f, st.index_bits, f.idx);
  return f;
}

template <int C0, int C>
bool same_codes(const Fit& a, const Fit& b) {
  for (int k = 0; k < 2; ++k) {
    if (a.pbit[k] != b.pbit[k]) return false;
    for (int c = C0; c < C0 + C; ++c)
      if (a.code[k][c] != b.code[k][c]) return false;
  }
  return true;
}

// Continues a fit from its opening round with `refine` least-squares rounds, keeping
// the best. A round that quantises to the codes it started from ends the search: the
// same endpoints give the same indices again. Gives up once past `limit`.
template <int C0, int C, int E>
Fit fit_on(const Pts& p, const Fit& first, const Store& st, uint32_t refine, uint32_t limit) {
  if (first.err > limit) return first;  // refinement rarely wins that much back
  Fit best = first, f = first;
  for (uint32_t it = 0; it < refine && best.err > 0; ++it) {
    float e[2][4];
    if (!refit<C0, C>(p, f.idx, st.index_bits, e)) break;
    const Fit prev = f;
    quantise<C0, C>(e, st, f);
    if (same_codes<C0, C>(prev, f)) break;
    f.err = assign<C0, E>(p, f, st.index_bits, f.idx);
    if (f.err < best.err) best = f;
  }
  return best;
}

// Fits channels [C0, C0 + C) from endpoints `e`, error counted over [C0, C0 + E).
template <int C0, int C, int E>
Fit fit_from(const Pts& p, const float e[2][4], const Store& st, uint32_t refine, uint32_t limit) {
  return fit_on<C0, C, E>(p, first_fit<C0, C, E>(p, e, st), st, refine, limit);
}

// Nudges endpoint codes (and p-bits) one step at a time while the error drops.
template <int C0, int C, int E>
void polish(const Pts& p, const Store& st, Fit& f, uint32_t passes) {
  const int top = (1 << st.bits) - 1;
  const int chans = st.fixed_alpha ? std::min(C, 3 - C0) : C;
  Fit t = f;
  for (uint32_t pass = 0; pass < passes && f.err > 0; ++pass) {
    bool better = false;
    auto trial = [&]() {
      decode_codes<C0, C>(st, t);
      t.err = assign<C0, E>(p, t, st.index_bits, t.idx);
      if (t.err < f.err) {
        f = t;
        better = true;
      } else {
        t = f;
      }
    };
    for (int k = 0; k < 2; ++k) {
      for (int c = C0; c < C0 + chans; ++c)
        for (int step : {-1, 1}) {
          int v = int(f.code[k][c]) + step;
          if (v < 0 || v > top) continue;
          t.code[k][c] = uint8_t(v);
          trial();
        }
      if (st.pmode == 1) {
        t.pbit[k] ^= 1;
        trial();
      }
    }
    if (st.pmode == 2) {
      t.pbit[0] ^= 1;
      t.pbit[1] ^= 1;
      trial();
    }
    if (!better) break;
  }
}

// The block's texels, channel-major, as floats.
struct Texels {
  alignas(16) float v[4][16];
  uint8_t px[16][4];
};

// A candidate encoding: mode, partition or rotation and selector, endpoints per subset
// (modes 4 and 5: colour, then the separate channel) and indices per texel.
struct Candidate {
  uint32_t err = UINT32_MAX;
  uint8_t mode = 0, partition = 0, rotation = 0, select = 0;
  Fit fit[3];
  uint8_t idx[16], idx2[16];
};

// Texel masks of the partitions' subsets 1 and 2 (subset 0 is the rest).
struct Masks {
  uint16_t of[2][64][2];  // [subsets - 2][partition][subset - 1]
  float count[2][64][2];   // texels in those subsets
  Masks() {
    for (uint32_t p = 0; p < 64; ++p) {
      of[0][p][0] = PARTITION2[p];
      of[0][p][1] = 0;
      of[1][p][0] = of[1][p][1] = 0;
      for (uint32_t t = 0; t < 16; ++t)
        if (uint32_t k = PARTITION3[p][t]) of[1][p][k - 1] |= uint16_t(1u << t);
      for (uint32_t s = 0; s < 2; ++s)
        for (uint32_t k = 0; k < 2; ++k) count[s][p][k] = float(std::popcount(of[s][p][k]));
    }
  }
};

const Masks& masks() {
  static const Masks m;
  return m;
}

// The texels of subset `s` of a partition, as a mask.
inline uint32_t subset_mask(uint32_t subsets, uint32_t partition, uint32_t s) {
  if (subsets == 1) return 0xFFFF;
  const uint16_t* m = masks().of[subsets - 2][partition];
  return s ? m[s - 1] : 0xFFFFu & ~uint32_t(m[0] | m[1]);
}

Pts gather(const Texels& b, uint32_t subsets, uint32_t partition, uint32_t s) {
  Pts p;
  for (uint32_t mask = subset_mask(subsets, partition, s); mask; mask &= mask - 1) {
    const uint32_t t = uint32_t(std::countr_zero(mask));
    for (int c = 0; c < 4; ++c) p.v[c][p.n] = b.v[c][t];
    p.texel[p.n++] = uint8_t(t);
  }
  for (uint32_t k = p.n; k % 4; ++k)
    for (int c = 0; c < 4; ++c) p.v[c][k] = 0;
  return p;
}

Store store_of(const Mode& m, bool fixed_alpha) {
  return {m.colour_bits, m.pbits, m.index_bits, fixed_alpha};
}

// A partition tried without refinement: its error and the opening fits of its first
// `fitted` subsets (the rest were not reached once the error passed the best).
struct Quick {
  uint32_t err;
  uint8_t partition;
  uint8_t fitted;
  Fit fit[3];
};

// Modes 0, 1, 2, 3, 6 and 7: one index per texel over every stored channel. `rgba`
// says alpha is stored and counted (modes 6, 7 on blocks whose alpha matters).
// `spreads`, when given, are the subsets' spreads as the partition ranking found them;
// `quick`, when given, holds opening fits to refine instead of fitting afresh.
template <int C, int E>
void try_subsets(const Texels& b, uint32_t mode, uint32_t partition, uint32_t refine, Candidate& best,
                 const Spread<C>* spreads = nullptr, const Quick* quick = nullptr) {
  const Mode& m = MODES[mode];
  const Store st = store_of(m, C == 4 && E == 3);
  Candidate c;
  uint32_t total = 0;
  for (uint32_t s = 0; s < m.subsets; ++s) {
    Pts p = gather(b, m.subsets, partition, s);
    const uint32_t limit = best.err - std::min(best.err, total);
    if (quick && s < quick->fitted) {
      c.fit[s] = fit_on<0, C, E>(p, quick->fit[s], st, refine, limit);
    } else {
      float e[2][4];
      line_endpoints<0, C>(p, spreads ? spreads[s] : spread_of<0, C>(p), e);
      c.fit[s] = fit_from<0, C, E>(p, e, st, refine, limit);
    }
    total += c.fit[s].err;
    if (total >= best.err) return;
    for (uint32_t k = 0; k < p.n; ++k) c.idx[p.texel[k]] = c.fit[s].idx[k];
  }
  c.err = total;
  c.mode = uint8_t(mode);
  c.partition = uint8_t(partition);
  best = c;
}

// Refines again the `again` best of the quick tries of a mode.
template <int C, int E>
void refine_best(const Texels& b, uint32_t mode, const Quick* quick, uint32_t q, uint32_t again, uint32_t refine,
                 Candidate& best) {
  if (refine == 0 || best.err == 0) return;
  again = std::min(q, again);
  uint8_t rank[64];
  for (uint32_t i = 0; i < q; ++i) rank[i] = uint8_t(i);
  std::partial_sort(rank, rank + again, rank + q, [&](uint8_t a, uint8_t c) {
    return quick[a].err < quick[c].err || (quick[a].err == quick[c].err && quick[a].partition < quick[c].partition);
  });
  for (uint32_t i = 0; i < again && best.err > 0; ++i)
    try_subsets<C, E>(b, mode, quick[rank[i]].partition, refine, best, nullptr, &quick[rank[i]]);
}

// Tries ranked partitions of a mode: each first without refinement, then the few that
// came out best again with the mode's full refinement.
template <int C, int E>
void try_partitions(const Texels& b, uint32_t mode, const uint8_t* order, const Spread<C> (*spreads)[3], uint32_t n,
                    const Bc7Settings& s, Candidate& best) {
  Quick quick[64];
  uint32_t q = 0;
  for (uint32_t i = 0; i < n && best.err > 0; ++i) {
    Candidate c;
    try_subsets<C, E>(b, mode, order[i], 0, c, spreads[i]);
    Quick& tried = quick[q++];
    tried.err = c.err;
    tried.partition = order[i];
    tried.fitted = MODES[mode].subsets;
    std::memcpy(tried.fit, c.fit, sizeof(tried.fit));
    if (c.err < best.err) best = c;
  }
  refine_best<C, E>(b, mode, quick, q, s.refined_partitions, s.refine[mode], best);
}

// Modes 1 and 3 over the same ranked partitions: each partition's subsets and axes are
// found once and quantised both ways; then the best few of each mode are refined.
void try_two_subsets(const Texels& b, const uint8_t* order, const Spread<3> (*spreads)[3], uint32_t n1, uint32_t n3,
                     const Bc7Settings& s, Candidate& best) {
  Quick q1[64], q3[64];
  uint32_t c1 = 0, c3 = 0;
  const uint32_t modes[2] = {1, 3};
  const uint32_t counts[2] = {n1, n3};
  Quick* quick[2] = {q1, q3};
  uint32_t* used[2] = {&c1, &c3};
  for (uint32_t i = 0; i < std::max(n1, n3) && best.err > 0; ++i) {
    Pts p[2];
    float e[2][2][4];
    for (uint32_t k = 0; k < 2; ++k) {
      p[k] = gather(b, 2, order[i], k);
      line_endpoints<0, 3>(p[k], spreads[i][k], e[k]);
    }
    for (uint32_t m = 0; m < 2; ++m) {
      if (i >= counts[m]) continue;
      const Store st = store_of(MODES[modes[m]], false);
      Candidate c;
      Quick& q = quick[m][(*used[m])++];
      uint32_t total = 0, fitted = 0;
      for (; fitted < 2 && total < best.err; ++fitted) {
        c.fit[fitted] = first_fit<0, 3, 3>(p[fitted], e[fitted], st);
        q.fit[fitted] = c.fit[fitted];
        total += c.fit[fitted].err;
      }
      q.err = total;
      q.partition = order[i];
      q.fitted = uint8_t(fitted);
      if (total >= best.err) continue;
      for (uint32_t k = 0; k < 2; ++k)
        for (uint32_t t = 0; t < p[k].n; ++t) c.idx[p[k].texel[t]] = c.fit[k].idx[t];
      c.err = total;
      c.mode = uint8_t(modes[m]);
      c.partition = order[i];
      best = c;
    }
  }
  refine_best<3, 3>(b, 1, q1, c1, s.refined_partitions, s.refine[1], best);
  refine_best<3, 3>(b, 3, q3, c3, s.refined_partitions, s.refine[3], best);
}

// Swaps texel channel `rotation - 1` with alpha, as modes 4 and 5 store it.
Texels rotated(const Texels& b, uint32_t rotation) {
  Texels r = b;
  if (rotation) {
    std::memcpy(r.v[rotation - 1], b.v[3], sizeof(r.v[3]));
    std::memcpy(r.v[3], b.v[rotation - 1], sizeof(r.v[3]));
  }
  return r;
}

// One rotation of modes 4 and 5: the rotated texels, the colour's line and the separate
// channel's range, found once for every way the rotation is tried.
struct Rotation {
  Pts p;
  float e[2][4];  // colour endpoints in channels 0 to 2, the separate channel's in 3
};

// Modes 4 and 5: colour and the separate channel with their own indices; `select`
// (mode 4) gives the colour the 3-bit indices. Every channel counts: after a rotation
// they all map back one to one, and without one an opaque block's alpha is 255 exactly.
// `first`, when given, holds the opening fits of colour and channel to refine.
void try_rotated(const Rotation& r, uint32_t mode, uint32_t rotation, uint32_t select, uint32_t refine,
                 uint32_t channel_refine, Candidate& best, const Fit* first = nullptr) {
  const Mode& m = MODES[mode];
  const uint32_t cbits = select ? m.index2_bits : m.index_bits;
  const uint32_t abits = select ? m.index_bits : m.index2_bits;
  const Store cs{m.colour_bits, 0, cbits};
  const Store as{m.alpha_bits, 0, abits};
  Candidate c;
  c.fit[0] = first ? fit_on<0, 3, 3>(r.p, first[0], cs, refine, best.err)
                   : fit_from<0, 3, 3>(r.p, r.e, cs, refine, best.err);
  if (c.fit[0].err >= best.err) return;
  const uint32_t limit = best.err - c.fit[0].err;
  c.fit[1] = first ? fit_on<3, 1, 1>(r.p, first[1], as, channel_refine, limit)
                   : fit_from<3, 1, 1>(r.p, r.e, as, channel_refine, limit);
  c.err = c.fit[0].err + c.fit[1].err;
  if (c.err >= best.err) return;
  c.mode = uint8_t(mode);
  c.rotation = uint8_t(rotation);
  c.select = uint8_t(select);
  std::memcpy(c.idx, c.fit[0].idx, 16);
  std::memcpy(c.idx2, c.fit[1].idx, 16);
  best = c;
}

// Modes 4 and 5 over their channel rotations (and mode 4's selector): each first
// without refinement, then the few that came out best again with full refinement.
// Every rotation's colour spread is a relabelling of the block's own. On opaque blocks
// mode 4 without a rotation is left out (mode 5 stores the same with finer endpoints),
// and of the rotations that move a colour channel out only the `ranked_rotations` that
// an estimate ranks best are tried: the residual of a line through the two colour
// channels left, plus a ninth (the share 2-bit indices leave) of the spread along that
// line and of the moved channel.
void try_separate(const Texels& b, bool opaque, const Bc7Settings& s, Candidate& best) {
  struct Way {
    uint8_t mode, rotation, select;
    uint32_t err;
    Fit fit[2];
  } ways[12];
  const Pts all = gather(b, 1, 0, 0);
  const Spread<4> whole = spread_of<0, 4>(all);
  uint32_t tried[4] = {0, 1, 2, 3};
  uint32_t rotations = 3;
  if (opaque) {
    rotations = std::min<uint32_t>(s.rotations, 3);
    if (s.ranked_rotations < rotations) {
      float score[4];
      for (uint32_t rot = 1; rot <= rotations; ++rot) {
        const uint32_t i = rot == 1 ? 1 : 0, j = rot == 3 ? 1 : 2, out = rot - 1;
        const float a = whole.cov[i][i], d = whole.cov[j][j], c = whole.cov[i][j];
        const float h = 0.5f * (a - d);
        const float lambda = 0.5f * (a + d) + std::sqrt(h * h + c * c);
        score[rot] = std::max(a + d - lambda, 0.0f) + (lambda + whole.cov[out][out]) * (1.0f / 9.0f);
      }
      std::stable_sort(tried + 1, tried + 1 + rotations, [&](uint32_t x, uint32_t y) { return score[x] < score[y]; });
      rotations = s.ranked_rotations;
    }
  }
  uint32_t n = 0;
  for (uint32_t r = 0; r <= rotations; ++r) {
    const uint8_t rot = uint8_t(tried[r]);
    ways[n++] = {5, rot, 0, 0, {}};
    if (!opaque || rot == 0) ways[n++] = {4, rot, 1, 0, {}};
    if (!opaque || rot != 0) ways[n++] = {4, rot, 0, 0, {}};
  }
  Rotation rs[4];
  for (uint32_t i = 0; i <= rotations; ++i) {
    const uint32_t rot = tried[i];
    Rotation& r = rs[rot];
    r.p = all;
    int from[4] = {0, 1, 2, 3};
    if (rot) {
      std::swap(from[rot - 1], from[3]);
      std::memcpy(r.p.v[rot - 1], all.v[3], sizeof(r.p.v[3]));
      std::memcpy(r.p.v[3], all.v[rot - 1], sizeof(r.p.v[3]));
    }
    Spread<3> colour;
    for (int a = 0; a < 3; ++a) {
      colour.mean[a] = whole.mean[from[a]];
      for (int c = 0; c < 3; ++c) colour.cov[a][c] = whole.cov[from[a]][from[c]];
    }
    line_endpoints<0, 3>(r.p, colour, r.e);
    float lo = r.p.v[3][0], hi = lo;
    for (uint32_t k = 1; k < 16; ++k) {
      lo = std::min(lo, r.p.v[3][k]);
      hi = std::max(hi, r.p.v[3][k]);
    }
    r.e[0][3] = lo;
    r.e[1][3] = hi;
  }
  for (uint32_t i = 0; i < n && best.err > 0; ++i) {
    Candidate c;
    try_rotated(rs[ways[i].rotation], ways[i].mode, ways[i].rotation, ways[i].select, 0, 0, c);
    ways[i].err = c.err;
    ways[i].fit[0] = c.fit[0];
    ways[i].fit[1] = c.fit[1];
    if (c.err < best.err) best = c;
  }
  if (best.err == 0) return;
  const uint32_t again = std::min(n, s.refined_partitions);
  uint8_t rank[12];
  for (uint32_t i = 0; i < n; ++i) rank[i] = uint8_t(i);
  std::partial_sort(rank, rank + again, rank + n, [&](uint8_t a, uint8_t c) { return ways[a].err < ways[c].err; });
  for (uint32_t i = 0; i < again && best.err > 0; ++i) {
    const Way& w = ways[rank[i]];
    try_rotated(rs[w.rotation], w.mode, w.rotation, w.select, s.refine[w.mode], s.channel_refine, best, w.fit);
  }
}

// Polishes the winner's endpoints, subset by subset.
void polish_candidate(const Texels& b, bool alpha_counts, uint32_t passes, Candidate& c) {
  const Mode& m = MODES[c.mode];
  if (c.mode == 4 || c.mode == 5) {
    Texels rb = rotated(b, c.rotation);
    Pts p = gather(rb, 1, 0, 0);
    const Store cs{m.colour_bits, 0, c.select ? m.index2_bits : m.index_bits};
    const Store as{m.alpha_bits, 0, c.select ? m.index_bits : m.index2_bits};
    polish<0, 3, 3>(p, cs, c.fit[0], passes);
    polish<3, 1, 1>(p, as, c.fit[1], passes);
    c.err = c.fit[0].err + c.fit[1].err;
    std::memcpy(c.idx, c.fit[0].idx, 16);
    std::memcpy(c.idx2, c.fit[1].idx, 16);
    return;
  }
  const bool stores_alpha = m.alpha_bits != 0;
  const Store st = store_of(m, stores_alpha && !alpha_counts);
  c.err = 0;
  for (uint32_t s = 0; s < m.subsets; ++s) {
    Pts p = gather(b, m.subsets, c.partition, s);
    if (!stores_alpha)
      polish<0, 3, 3>(p, st, c.fit[s], passes);
    else if (alpha_counts)
      polish<0, 4, 4>(p, st, c.fit[s], passes);
    else
      polish<0, 4, 3>(p, st, c.fit[s], passes);
    c.err += c.fit[s].err;
    for (uint32_t k = 0; k < p.n; ++k) c.idx[p.texel[k]] = c.fit[s].idx[k];
  }
}

// Swaps a fit's endpoints (and p-bits) over channels [c0, c1) and mirrors indices.
void flip(Fit& f, int c0, int c1, uint8_t* idx, const uint8_t* texels, uint32_t n, uint32_t index_bits) {
  for (int c = c0; c < c1; ++c) {
    std::swap(f.code[0][c], f.code[1][c]);
    std::swap(f.value[0][c], f.value[1][c]);
  }
  std::swap(f.pbit[0], f.pbit[1]);
  const uint8_t top = uint8_t((1u << index_bits) - 1);
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t& i = idx[texels ? texels[k] : k];
    i = uint8_t(top - i);
  }
}

// The block's 128 bits, filled from the low end and stored once, little-endian.
struct Bits {
  uint64_t w[2] = {0, 0};
  uint32_t pos = 0;
  void put(uint32_t v, uint32_t n) {
    const uint64_t x = uint64_t(v) & ((uint64_t(1) << n) - 1);
    if (pos < 64) {
      w[0] |= x << pos;
      if (pos + n > 64) w[1] |= x >> (64 - pos);
    } else {
      w[1] |= x << (pos - 64);
    }
    pos += n;
  }
  void store(uint8_t out[16]) const {
    for (int i = 0; i < 16; ++i) out[i] = uint8_t(w[i >> 3] >> (8 * (i & 7)));
  }
};

void emit(Candidate& c, uint8_t out[16]) {
  const Mode& m = MODES[c.mode];
  Bits bo;
  bo.put(1u << c.mode, c.mode + 1u);
  if (c.mode == 4 || c.mode == 5) {
    const uint32_t cbits = c.select ? m.index2_bits : m.index_bits;
    const uint32_t abits = c.select ? m.index_bits : m.index2_bits;
    if (c.idx[0] >> (cbits - 1)) flip(c.fit[0], 0, 3, c.idx, nullptr, 16, cbits);
    if (c.idx2[0] >> (abits - 1)) flip(c.fit[1], 3, 4, c.idx2, nullptr, 16, abits);
    bo.put(c.rotation, 2);
    if (m.index_select_bits) bo.put(c.select, 1);
    for (uint32_t ch = 0; ch < 3; ++ch)
      for (int k = 0; k < 2; ++k) bo.put(c.fit[0].code[k][ch], m.colour_bits);
    for (int k = 0; k < 2; ++k) bo.put(c.fit[1].code[k][3], m.alpha_bits);
    const uint8_t* first = c.select ? c.idx2 : c.idx;   // the index_bits set
    const uint8_t* second = c.select ? c.idx : c.idx2;  // the index2_bits set
    for (uint32_t t = 0; t < 16; ++t) bo.put(first[t], m.index_bits - (t == 0 ? 1u : 0u));
    for (uint32_t t = 0; t < 16; ++t) bo.put(second[t], m.index2_bits - (t == 0 ? 1u : 0u));
    bo.store(out);
    return;
  }
  // Each subset's anchor texel must have its index's top bit clear.
  for (uint32_t s = 0; s < m.subsets; ++s) {
    uint32_t anchor = anchor_of(m.subsets, c.partition, s);
    if (c.idx[anchor] >> (m.index_bits - 1)) {
      uint8_t texels[16];
      uint32_t n = 0;
      for (uint32_t t = 0; t < 16; ++t)
        if (m.subsets == 1 || subset_of(m.subsets, c.partition, t) == s) texels[n++] = uint8_t(t);
      flip(c.fit[s], 0, 4, c.idx, texels, n, m.index_bits);
    }
  }
  bo.put(c.partition, m.partition_bits);
  for (uint32_t ch = 0; ch < 3; ++ch)
    for (uint32_t s = 0; s < m.subsets; ++s)
      for (int k = 0; k < 2; ++k) bo.put(c.fit[s].code[k][ch], m.colour_bits);
  if (m.alpha_bits)
    for (uint32_t s = 0; s < m.subsets; ++s)
      for (int k = 0; k < 2; ++k) bo.put(c.fit[s].code[k][3], m.alpha_bits);
  if (m.pbits == 1) {
    for (uint32_t s = 0; s < m.subsets; ++s)
      for (int k = 0; k < 2; ++k) bo.put(c.fit[s].pbit[k], 1);
  } else if (m.pbits == 2) {
    for (uint32_t s = 0; s < m.subsets; ++s) bo.put(c.fit[s].pbit[0], 1);
  }
  for (uint32_t t = 0; t < 16; ++t) {
    uint32_t s = m.subsets == 1 ? 0 : subset_of(m.subsets, c.partition, t);
    bool anchor = t == anchor_of(m.subsets, c.partition, s);
    bo.put(c.idx[t], m.index_bits - (anchor ? 1u : 0u));
  }
  bo.store(out);
}

// Ranks the partitions of a subset count by the residual of a line fit per subset:
// the spread left once each subset's principal axis is taken out, estimated from two
// power steps. Gives the best `keep` in rank order with their subsets' spreads, so that
// the fits that follow need not gather them again.
template <int N>
uint32_t rank_partitions(const Texels& b, uint32_t subsets, uint32_t count, uint32_t keep, uint8_t* order,
                         Spread<N> (*spreads)[3], float* best_score = nullptr) {
  // Per texel: N channel values and the N(N+1)/2 products.
  constexpr int P = N * (N + 1) / 2;
  constexpr int Q = N + P;
  constexpr int R = (Q + 3) / 4;  // vectors per texel
  union Row {
    __m128 q[R];
    float f[4 * R];
  };
  // Sums over every subset of each row's four texels, by the row's nibble of a mask:
  // a subset's sums are then four additions whatever its shape.
  Row rows[4][16];
  for (uint32_t r = 0; r < 4; ++r) {
    for (int i = 0; i < R; ++i) rows[r][0].q[i] = _mm_setzero_ps();
    for (uint32_t bit = 0; bit < 4; ++bit) {
      const uint32_t t = 4 * r + bit;
      Row x;
      for (int i = 0; i < 4 * R; ++i) x.f[i] = 0;
      int k = N;
      for (int a = 0; a < N; ++a) {
        x.f[a] = b.v[a][t];
        for (int c = a; c < N; ++c) x.f[k++] = b.v[a][t] * b.v[c][t];
      }
      const uint32_t m0 = 1u << bit;
      for (uint32_t m = m0; m < 2 * m0; ++m)
        for (int i = 0; i < R; ++i) rows[r][m].q[i] = _mm_add_ps(rows[r][m - m0].q[i], x.q[i]);
    }
  }
  auto sums = [&](uint32_t mask, Row& s) {
    for (int i = 0; i < R; ++i)
      s.q[i] = _mm_add_ps(_mm_add_ps(rows[0][mask & 15].q[i], rows[1][(mask >> 4) & 15].q[i]),
                          _mm_add_ps(rows[2][(mask >> 8) & 15].q[i], rows[3][mask >> 12].q[i]));
  };
  Row all;
  sums(0xFFFF, all);
  const auto& of = masks().of[subsets - 2];
  const auto& count_of = masks().count[subsets - 2];
  // Four partitions at a time, one per lane. A subset's residual is its trace less the
  // Rayleigh quotient of the second power step started at the all-ones vector.
  const __m128 zero = _mm_setzero_ps(), tiny = _mm_set1_ps(1e-12f);
  auto residual = [&](const __m128* q, __m128 n) {
    const __m128 inv_n = _mm_div_ps(_mm_set1_ps(1.0f), _mm_max_ps(n, _mm_set1_ps(1.0f)));
    __m128 cov[N][N];
    __m128 trace = zero;
    int k = N;
    for (int a = 0; a < N; ++a)
      for (int c = a; c < N; ++c) {
        cov[a][c] = cov[c][a] = _mm_sub_ps(q[k++], _mm_mul_ps(_mm_mul_ps(q[a], q[c]), inv_n));
        if (a == c) trace = _mm_add_ps(trace, cov[a][a]);
      }
    __m128 v1[N], v2[N];
    for (int a = 0; a < N; ++a) {
      v1[a] = cov[a][0];
      for (int c = 1; c < N; ++c) v1[a] = _mm_add_ps(v1[a], cov[a][c]);
    }
    __m128 num = zero, den = zero;
    for (int a = 0; a < N; ++a) {
      v2[a] = _mm_mul_ps(cov[a][0], v1[0]);
      for (int c = 1; c < N; ++c) v2[a] = _mm_add_ps(v2[a], _mm_mul_ps(cov[a][c], v1[c]));
      num = _mm_add_ps(num, _mm_mul_ps(v1[a], v2[a]));
      den = _mm_add_ps(den, _mm_mul_ps(v1[a], v1[a]));
    }
    const __m128 some = _mm_cmpge_ps(den, tiny);
    const __m128 lambda = _mm_and_ps(some, _mm_div_ps(num, _mm_max_ps(den, tiny)));
    return _mm_max_ps(_mm_sub_ps(trace, lambda), zero);
  };
  alignas(16) float score[64];
  for (uint32_t p0 = 0; p0 < count; p0 += 4) {
    __m128 q[3][4 * R];
    __m128 n[3];
    for (uint32_t k = 1; k < subsets; ++k) {
      Row s[4];
      alignas(16) float cnt[4];
      for (uint32_t l = 0; l < 4; ++l) {
        sums(of[p0 + l][k - 1], s[l]);
        cnt[l] = count_of[p0 + l][k - 1];
      }
      for (int i = 0; i < R; ++i) {
        __m128 r0 = s[0].q[i], r1 = s[1].q[i], r2 = s[2].q[i], r3 = s[3].q[i];
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        q[k][4 * i] = r0;
        q[k][4 * i + 1] = r1;
        q[k][4 * i + 2] = r2;
        q[k][4 * i + 3] = r3;
      }
      n[k] = _mm_load_ps(cnt);
    }
    n[0] = _mm_sub_ps(_mm_set1_ps(16.0f), n[1]);
    for (int j = 0; j < Q; ++j) q[0][j] = _mm_sub_ps(_mm_set1_ps(all.f[j]), q[1][j]);
    if (subsets == 3) {
      n[0] = _mm_sub_ps(n[0], n[2]);
      for (int j = 0; j < Q; ++j) q[0][j] = _mm_sub_ps(q[0][j], q[2][j]);
    }
    __m128 total = residual(q[0], n[0]);
    for (uint32_t k = 1; k < subsets; ++k) total = _mm_add_ps(total, residual(q[k], n[k]));
    _mm_store_ps(score + p0, total);
  }
  // The best `keep` in score order, ties to the lower partition number.
  keep = std::min(keep, count);
  if (keep == 0) return 0;
  uint32_t kept = 0;
  for (uint32_t p = 0; p < count; ++p) {
    if (kept == keep && !(score[p] < score[order[kept - 1]])) continue;
    uint32_t i = kept < keep ? kept++ : kept - 1;
    while (i > 0 && score[p] < score[order[i - 1]]) {
      order[i] = order[i - 1];
      --i;
    }
    order[i] = uint8_t(p);
  }
  if (best_score) *best_score = score[order[0]];
  for (uint32_t i = 0; i < kept; ++i) {
    Row s[3];
    float n[3];
    s[0] = all;
    n[0] = 16;
    for (uint32_t k = 1; k < subsets; ++k) {
      const uint16_t mask = of[order[i]][k - 1];
      sums(mask, s[k]);
      n[k] = count_of[order[i]][k - 1];
      n[0] -= n[k];
      for (int r = 0; r < R; ++r) s[0].q[r] = _mm_sub_ps(s[0].q[r], s[k].q[r]);
    }
    for (uint32_t k = 0; k < subsets; ++k) {
      Spread<N>& sp = spreads[i][k];
      const float inv_n = 1.0f / n[k];
      for (int a = 0; a < N; ++a) sp.mean[a] = s[k].f[a] * inv_n;
      int j = N;
      for (int a = 0; a < N; ++a)
        for (int c = a; c < N; ++c) sp.cov[a][c] = sp.cov[c][a] = s[k].f[j++] - s[k].f[a] * sp.mean[c];
    }
  }
  return kept;
}

// For each byte, the 7-bit endpoint pair whose 21/64 blend gives it most closely:
// a single colour in mode 5 then decodes exactly.
struct SingleColour {
  uint8_t q[256][2];
  SingleColour() {
    int err[256];
    std::fill(err, err + 256, 1 << 30);
    for (uint32_t a = 0; a < 128; ++a)
      for (uint32_t b = 0; b < 128; ++b) {
        int v = interp(expand(a, 7), expand(b, 7), WEIGHTS2[1]);
        for (int t = std::max(v - 2, 0); t <= std::min(v + 2, 255); ++t) {
          int e = std::abs(t - v) * 256 + int(std::abs(int(a) - int(b)));
          if (e < err[t]) {
            err[t] = e;
            q[t][0] = uint8_t(a);
            q[t][1] = uint8_t(b);
          }
        }
      }
  }
};

void single_colour(const uint8_t rgba[4], uint8_t out[16]) {
  static const SingleColour table;
  Bits bo;
  bo.put(1u << 5, 6);
  bo.put(0, 2);  // no rotation
  for (int c = 0; c < 3; ++c) {
    bo.put(table.q[rgba[c]][0], 7);
    bo.put(table.q[rgba[c]][1], 7);
  }
  bo.put(rgba[3], 8);
  bo.put(rgba[3], 8);
  for (int t = 0; t < 16; ++t) bo.put(1, t == 0 ? 1 : 2);  // colour index 1 everywhere
  for (int t = 0; t < 16; ++t) bo.put(0, t == 0 ? 1 : 2);
  bo.store(out);
}

}  // namespace

void bc7_block(const uint8_t rgba[64], const Bc7Settings& s, uint8_t out[16]) {
  Texels b;
  bool opaque = true;
  bool flat = true;
  for (int t = 0; t < 16; ++t) {
    for (int c = 0; c < 4; ++c) {
      uint8_t v = c == 3 && !s.alpha ? 255 : rgba[4 * t + c];
      b.px[t][c] = v;
      b.v[c][t] = float(v);
      if (v != b.px[0][c]) flat = false;
    }
    if (b.px[t][3] != 255) opaque = false;
  }
  if (flat) {
    single_colour(b.px[0], out);
    return;
  }
  Candidate best;
  if (opaque) {
    // Opaque: alpha is 255 in every mode without it; mode 6 pins it there and counts
    // it only when the image's alpha matters.
    if (s.alpha)
      try_subsets<4, 4>(b, 6, 0, s.refine[6], best);
    else
      try_subsets<4, 3>(b, 6, 0, s.refine[6], best);
    try_separate(b, true, s, best);
    // The ranking's least residual is about what a line per subset leaves before any
    // quantisation; a best error not far above it leaves a partitioned mode little to win.
    const uint32_t enough = s.good_enough;
    if (best.err > enough && (s.tries_mode1 || s.tries_mode3)) {
      uint8_t order[64];
      Spread<3> spreads[64][3];
      float least = 0;
      uint32_t n = rank_partitions<3>(b, 2, 64, std::max(s.tries_mode1, s.tries_mode3), order, spreads, &least);
      if (float(best.err) > least * s.skip_two)
        try_two_subsets(b, order, spreads, std::min(n, s.tries_mode1), std::min(n, s.tries_mode3), s, best);
    }
    if (best.err > enough && s.tries_mode0) {
      uint8_t order[16];
      Spread<3> spreads[16][3];
      float least = 0;
      uint32_t n = rank_partitions<3>(b, 3, 16, s.tries_mode0, order, spreads, &least);
      if (float(best.err) > least * s.skip_three)
        try_partitions<3, 3>(b, 0, order, spreads, n, s, best);
    }
    if (best.err > 0 && !s.skip_mode2) {
      uint8_t order[64];
      Spread<3> spreads[64][3];
      uint32_t n = rank_partitions<3>(b, 3, 64, s.tries_mode2, order, spreads);
      try_partitions<3, 3>(b, 2, order, spreads, n, s, best);
    }
  } else {
    try_subsets<4, 4>(b, 6, 0, s.refine[6], best);
    try_separate(b, false, s, best);
    if (best.err > 0 && s.tries_mode7) {
      uint8_t order[64];
      Spread<4> spreads[64][3];
      uint32_t n = rank_partitions<4>(b, 2, 64, s.tries_mode7, order, spreads);
      try_partitions<4, 4>(b, 7, order, spreads, n, s, best);
    }
  }
  if (best.err > 0 && s.polish) polish_candidate(b, s.alpha, s.polish, best);
  emit(best, out);
}

}  // namespace tesk_bake::bcenc
