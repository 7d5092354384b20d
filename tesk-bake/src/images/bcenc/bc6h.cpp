// BC6H (unsigned) kernel. Texels are unsigned half bit patterns, which grow about
// logarithmically with the value; fitting and error are measured on them. One-region
// modes (10-bit ends, or an 11, 12 or 16-bit base with deltas) and, over the partitions
// a line-fit estimate ranks best, the two-region modes are tried; the lowest error wins.
// The search is cut where it rarely pays: ends that cannot be stored are ruled out
// before fitting, the finest storable precision stands for the coarser ones, and only
// the lowest few unrefined two-region fits are refined.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "images/bcenc/bcenc.h"
#include "images/bcenc/tables.h"

namespace tesk_bake::bcenc {

namespace {

using tesk::bc::Bc6Field;
using Mode = tesk::bc::Bc6Mode;
constexpr const auto& MODES = tesk::bc::BC6_MODES;
using tesk::bc::Run;
using tesk::bc::unquantize;
using enum tesk::bc::Bc6Field;

// The mode codes: 2 bits for the first two modes, 5 for the rest.
constexpr uint8_t CODES[14] = {0x00, 0x01, 0x02, 0x06, 0x0A, 0x0E, 0x12, 0x16, 0x1A, 0x1E, 0x03, 0x07, 0x0B, 0x0F};

// The half a decoded endpoint pair gives at weight w.
inline int32_t texel_of(int32_t ua, int32_t ub, uint32_t w) {
  int32_t c = ((64 - int32_t(w)) * ua + int32_t(w) * ub + 32) >> 6;
  return (c * 31) >> 6;
}

// Nearest code (of `bits`) whose unquantised value gives half `h` at an endpoint.
inline int32_t quantise(float h, uint32_t bits) {
  const int32_t top = int32_t((1u << bits) - 1);
  float u = std::clamp(h, 0.0f, 31743.0f) * (64.0f / 31.0f);
  // Nearest with ties away from zero: the value is at least -0.5, so once the half is
  // added (exactly, in double) truncation is the floor.
  int32_t q = std::clamp(int32_t(double(u * float(1u << bits) / 65536.0f - 0.5f) + 0.5), 0, top);
  int32_t best = q;
  float be = 1e30f;
  for (int32_t c = std::max(q - 1, 0); c <= std::min(q + 1, top); ++c) {
    float d = float((unquantize(c, bits) * 31) >> 6) - h;
    if (d * d < be) {
      be = d * d;
      best = c;
    }
  }
  return best;
}

struct Pts {
  float px[16][3];
  uint8_t texel[16];
  uint32_t n = 0;
};

// A region's principal axis through its mean, and the points' squared distance off that
// line (the variance the axis leaves: the two-region estimate).
struct Axis {
  float mean[3] = {};
  float ax[3] = {};
  bool line = false;
  float residual = 0;
};

// The axis of a covariance (sums of centred products) by power iteration.
Axis axis_from(const float mean[3], const float cov[3][3]) {
  Axis a;
  std::memcpy(a.mean, mean, sizeof(a.mean));
  const float trace = cov[0][0] + cov[1][1] + cov[2][2];
  a.residual = trace;
  int big = 0;
  for (int c = 1; c < 3; ++c)
    if (cov[c][c] > cov[big][big]) big = c;
  float ax[3] = {cov[big][0], cov[big][1], cov[big][2]};
  for (int it = 0; it < 6; ++it) {
    float nx[3] = {};
    float len = 0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) nx[i] += cov[i][j] * ax[j];
      len += nx[i] * nx[i];
    }
    if (len < 1e-12f) break;
    len = 1.0f / std::sqrt(len);
    for (int i = 0; i < 3; ++i) ax[i] = nx[i] * len;
  }
  float len = ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2];
  if (len < 1e-12f) return a;
  len = 1.0f / std::sqrt(len);
  for (int i = 0; i < 3; ++i) a.ax[i] = ax[i] * len;
  a.line = true;
  float along = 0;
  for (int i = 0; i < 3; ++i)
    along += a.ax[i] * (cov[i][0] * a.ax[0] + cov[i][1] * a.ax[1] + cov[i][2] * a.ax[2]);
  a.residual = std::max(trace - along, 0.0f);
  return a;
}

Axis principal_axis(const Pts& p) {
  float mean[3] = {};
  for (uint32_t t = 0; t < p.n; ++t)
    for (int c = 0; c < 3; ++c) mean[c] += p.px[t][c];
  for (float& m : mean) m /= float(p.n);
  float cov[3][3] = {};
  for (uint32_t t = 0; t < p.n; ++t) {
    const float d[3] = {p.px[t][0] - mean[0], p.px[t][1] - mean[1], p.px[t][2] - mean[2]};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) cov[i][j] += d[i] * d[j];
  }
  return axis_from(mean, cov);
}

// Sums of the texels' values and products: the texels are whole numbers, so the sums
// are exact in double, and any subset's covariance follows from them without a pass
// over its points.
struct Moments {
  double s[9] = {};  // r, g, b, rr, rg, rb, gg, gb, bb
  uint32_t n = 0;
  void add(const float px[3]) {
    const double r = px[0], g = px[1], b = px[2];
    const double v[9] = {r, g, b, r * r, r * g, r * b, g * g, g * b, b * b};
    for (int i = 0; i < 9; ++i) s[i] += v[i];
    ++n;
  }
  // The variance off the principal axis, for ranking only: three power steps from
  // `start` (the whole block's axis, near most subsets' own) and the Rayleigh quotient,
  // whose error is second order in the axis's.
  float residual(const float start[3]) const {
    const double inv = 1.0 / double(n);
    const double rr = s[3] - s[0] * s[0] * inv, rg = s[4] - s[0] * s[1] * inv, rb = s[5] - s[0] * s[2] * inv;
    const double gg = s[6] - s[1] * s[1] * inv, gb = s[7] - s[1] * s[2] * inv, bb = s[8] - s[2] * s[2] * inv;
    const double trace = rr + gg + bb;
    double v[3] = {start[0], start[1], start[2]};
    for (int it = 0; it < 3; ++it) {
      const double x = rr * v[0] + rg * v[1] + rb * v[2], y = rg * v[0] + gg * v[1] + gb * v[2],
                   z = rb * v[0] + gb * v[1] + bb * v[2];
      const double len = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
      if (!(len > 1e-30)) return float(std::max(trace, 0.0));
      v[0] = x / len, v[1] = y / len, v[2] = z / len;
    }
    const double cv[3] = {rr * v[0] + rg * v[1] + rb * v[2], rg * v[0] + gg * v[1] + gb * v[2],
                          rb * v[0] + gb * v[1] + bb * v[2]};
    const double along = (v[0] * cv[0] + v[1] * cv[1] + v[2] * cv[2]) / (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return float(std::max(trace - along, 0.0));
  }
  Axis axis() const {
    const double inv = 1.0 / double(n);
    const float mean[3] = {float(s[0] * inv), float(s[1] * inv), float(s[2] * inv)};
    const double rr = s[3] - s[0] * s[0] * inv, rg = s[4] - s[0] * s[1] * inv, rb = s[5] - s[0] * s[2] * inv;
    const double gg = s[6] - s[1] * s[1] * inv, gb = s[7] - s[1] * s[2] * inv, bb = s[8] - s[2] * s[2] * inv;
    const float cov[3][3] = {{float(rr), float(rg), float(rb)}, {float(rg), float(gg), float(gb)},
                             {float(rb), float(gb), float(bb)}};
    return axis_from(mean, cov);
  }
};

// The points' extremes along the axis: the starting ends of a fit.
void ends_along(const Pts& p, const Axis& a, float e[2][3]) {
  if (!a.line) {
    for (int c = 0; c < 3; ++c) e[0][c] = e[1][c] = a.mean[c];
    return;
  }
  float lo = 1e30f, hi = -1e30f;
  for (uint32_t t = 0; t < p.n; ++t) {
    float d = 0;
    for (int c = 0; c < 3; ++c) d += (p.px[t][c] - a.mean[c]) * a.ax[c];
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  for (int c = 0; c < 3; ++c) {
    e[0][c] = a.mean[c] + lo * a.ax[c];
    e[1][c] = a.mean[c] + hi * a.ax[c];
  }
}

bool refit(const Pts& p, const uint8_t* idx, uint32_t index_bits, float e[2][3]) {
  const uint8_t* w = weights_for(index_bits);
  float A = 0, B = 0, C = 0, X[3] = {}, Y[3] = {};
  for (uint32_t t = 0; t < p.n; ++t) {
    float b = float(w[idx[t]]) / 64.0f, a = 1.0f - b;
    A += a * a;
    B += a * b;
    C += b * b;
    for (int c = 0; c < 3; ++c) {
      X[c] += a * p.px[t][c];
      Y[c] += b * p.px[t][c];
    }
  }
  float det = A * C - B * B;
  if (std::fabs(det) < 1e-6f) return false;
  for (int c = 0; c < 3; ++c) {
    e[0][c] = (C * X[c] - B * Y[c]) / det;
    e[1][c] = (A * Y[c] - B * X[c]) / det;
  }
  return true;
}

// Nearest palette entry for each point (the first of equals); returns the squared error.
// Four palette entries at a time in SSE2, with the scalar code's order of operations, so
// the sums are the same bit for bit.
template <uint32_t N>
double assign_n(const Pts& p, const int32_t ua[3], const int32_t ub[3], const uint8_t* w, uint8_t* idx) {
  alignas(16) float pr[N], pg[N], pb[N];
  for (uint32_t i = 0; i < N; ++i) {
    pr[i] = float(texel_of(ua[0], ub[0], w[i]));
    pg[i] = float(texel_of(ua[1], ub[1], w[i]));
    pb[i] = float(texel_of(ua[2], ub[2], w[i]));
  }
  double total = 0;
  for (uint32_t t = 0; t < p.n; ++t) {
    const __m128 x = _mm_set1_ps(p.px[t][0]), y = _mm_set1_ps(p.px[t][1]), z = _mm_set1_ps(p.px[t][2]);
    __m128 e[N / 4];
    __m128 lowest = _mm_set1_ps(3.4e38f);
    for (uint32_t k = 0; k < N / 4; ++k) {
      const __m128 dr = _mm_sub_ps(_mm_load_ps(pr + 4 * k), x);
      const __m128 dg = _mm_sub_ps(_mm_load_ps(pg + 4 * k), y);
      const __m128 db = _mm_sub_ps(_mm_load_ps(pb + 4 * k), z);
      e[k] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
      lowest = _mm_min_ps(lowest, e[k]);
    }
    lowest = _mm_min_ps(lowest, _mm_shuffle_ps(lowest, lowest, _MM_SHUFFLE(2, 3, 0, 1)));
    lowest = _mm_min_ps(lowest, _mm_shuffle_ps(lowest, lowest, _MM_SHUFFLE(1, 0, 3, 2)));
    uint32_t bi = 0;
    for (uint32_t k = 0; k < N / 4; ++k) {
      const int hits = _mm_movemask_ps(_mm_cmpeq_ps(e[k], lowest));
      if (hits) {
        bi = 4 * k + uint32_t(std::countr_zero(unsigned(hits)));
        break;
      }
    }
    idx[t] = uint8_t(bi);
    total += _mm_cvtss_f32(lowest);
  }
  return total;
}

double assign(const Pts& p, const int32_t ua[3], const int32_t ub[3], uint32_t index_bits, uint8_t* idx) {
  const uint8_t* w = weights_for(index_bits);
  return index_bits == 3 ? assign_n<8>(p, ua, ub, w, idx) : assign_n<16>(p, ua, ub, w, idx);
}

struct Region {
  int32_t q[2][3];  // endpoint codes
  uint8_t idx[16];
  double err = 1e300;
};

// One region's palette pick for the endpoint codes `q` (at `bits`): a fit's first pass.
Region pick_for(const Pts& p, uint32_t bits, uint32_t index_bits, const int32_t q[2][3]) {
  Region r;
  int32_t u[2][3];
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 3; ++c) {
      r.q[k][c] = q[k][c];
      u[k][c] = unquantize(q[k][c], bits);
    }
  r.err = assign(p, u[0], u[1], index_bits, r.idx);
  return r;
}

// Fits one region at `bits` endpoint precision. `first`, when given, is this fit's own
// unrefined pass, already done; refinement goes on from it.
Region fit_region(const Pts& p, uint32_t bits, uint32_t index_bits, uint32_t refine, const float start[2][3],
                  const Region* first = nullptr) {
  float e[2][3];
  std::memcpy(e, start, sizeof(e));
  Region best;
  uint32_t it = 0;
  if (first) {
    best = *first;
    if (best.err == 0 || refine == 0 || !refit(p, best.idx, index_bits, e)) return best;
    it = 1;
  }
  for (; it <= refine; ++it) {
    Region r;
    int32_t u[2][3];
    for (int k = 0; k < 2; ++k)
      for (int c = 0; c < 3; ++c) {
        r.q[k][c] = quantise(e[k][c], bits);
        u[k][c] = unquantize(r.q[k][c], bits);
      }
    r.err = assign(p, u[0], u[1], index_bits, r.idx);
    if (r.err < best.err) best = r;
    if (best.err == 0 || it == refine || !refit(p, r.idx, index_bits, e)) break;
  }
  return best;
}

// Whether mode `m` can store the ends `q[region][end]` with end `lead` of region 0 as the
// base (the anchor's index decides which end leads; the second region's order does not
// change its deltas).
bool deltas_fit(const Mode& m, const int32_t q[2][2][3], int lead) {
  if (!m.transformed) return true;
  for (int c = 0; c < 3; ++c) {
    const int32_t base = q[0][lead][c];
    const int32_t lim = 1 << (m.delta_bits[c] - 1);
    const int32_t others[3] = {q[0][1 - lead][c], q[1][0][c], q[1][1][c]};
    for (int32_t o : others)
      if (o - base < -lim || o - base >= lim) return false;
  }
  return true;
}

// Whether mode `m` stores a fit of two regions: texel 0, region 0's anchor, is its first
// point, and its index decides which end leads.
bool stores(const Mode& m, const Region* reg) {
  int32_t q[2][2][3];
  std::memcpy(q[0], reg[0].q, sizeof(q[0]));
  std::memcpy(q[1], reg[1].q, sizeof(q[1]));
  return deltas_fit(m, q, reg[0].idx[0] >> 2);
}

struct Candidate {
  double err = 1e300;
  uint8_t block[16] = {};
};

// Packs mode `mi` with its regions if every delta fits; false otherwise.
bool pack(uint32_t mi, uint32_t partition, Region* reg, const Pts* pts, Candidate& out) {
  const Mode& m = MODES[mi];
  const uint32_t index_bits = m.regions == 2 ? 3 : 4;
  const uint8_t top = uint8_t((1u << index_bits) - 1);
  uint8_t idx[16];
  for (uint32_t s = 0; s < m.regions; ++s) {
    uint32_t anchor = anchor_of(m.regions, partition, s);
    bool swap = false;
    for (uint32_t k = 0; k < pts[s].n; ++k)
      if (pts[s].texel[k] == anchor) swap = (reg[s].idx[k] >> (index_bits - 1)) != 0;
    if (swap)
      for (int c = 0; c < 3; ++c) std::swap(reg[s].q[0][c], reg[s].q[1][c]);
    for (uint32_t k = 0; k < pts[s].n; ++k) idx[pts[s].texel[k]] = swap ? uint8_t(top - reg[s].idx[k]) : reg[s].idx[k];
  }
  uint32_t v[13] = {};
  for (int c = 0; c < 3; ++c) {
    int32_t ends[4] = {reg[0].q[0][c], reg[0].q[1][c], m.regions == 2 ? reg[1].q[0][c] : 0,
                       m.regions == 2 ? reg[1].q[1][c] : 0};
    v[c * 4] = uint32_t(ends[0]);
    for (uint32_t e = 1; e < m.regions * 2u; ++e) {
      if (m.transformed) {
        int32_t d = ends[e] - ends[0];
        int32_t lim = 1 << (m.delta_bits[c] - 1);
        if (d < -lim || d >= lim) return false;
        v[c * 4 + e] = uint32_t(d) & ((1u << m.delta_bits[c]) - 1);
      } else {
        v[c * 4 + e] = uint32_t(ends[e]);
      }
    }
  }
  v[D] = partition;
  std::memset(out.block, 0, 16);
  BitOut bo{out.block};
  bo.put(CODES[mi], mi < 2 ? 2 : 5);
  for (const Run& run : m.runs) {
    if (run.field == RW && run.hi == 0 && run.lo == 0) break;
    if (run.hi >= run.lo) {
      for (uint32_t b = run.lo; b <= run.hi; ++b) bo.put((v[run.field] >> b) & 1, 1);
    } else {
      for (uint32_t b = run.lo + 1; b-- > run.hi;) bo.put((v[run.field] >> b) & 1, 1);
    }
  }
  for (uint32_t t = 0; t < 16; ++t) {
    uint32_t s = subset_of(m.regions, partition, t);
    bool anchor = t == anchor_of(m.regions, partition, s);
    bo.put(idx[t], index_bits - (anchor ? 1 : 0));
  }
  return true;
}

// Whether a one-region mode could store ends `q`, with a slack of an eighth of the
// delta range (and two codes) for refinement to pull them in.
bool near_storable(const Mode& m, const int32_t q[2][3]) {
  if (!m.transformed) return true;
  for (int c = 0; c < 3; ++c) {
    const int32_t lim = 1 << (m.delta_bits[c] - 1);
    if (std::abs(q[1][c] - q[0][c]) > lim + lim / 8 + 2) return false;
  }
  return true;
}

// Fits one-region mode `mi` and keeps it in `best` when lower; true when its ends can
// be stored, whether or not it was lower.
bool try_one(uint32_t mi, const Pts& all, const float start[2][3], uint32_t refine, Candidate& best) {
  const Mode& m = MODES[mi];
  Region reg = fit_region(all, m.ep_bits, 4, refine, start);
  bool ok = true;
  if (m.transformed) {
    const int lead = reg.idx[0] >> 3;  // texel 0 is the anchor
    for (int c = 0; c < 3; ++c) {
      const int32_t d = reg.q[1 - lead][c] - reg.q[lead][c], lim = 1 << (m.delta_bits[c] - 1);
      ok = ok && d >= -lim && d < lim;
    }
  }
  if (!ok || reg.err >= best.err) return ok;
  Candidate c;
  c.err = reg.err;
  const bool packed = pack(mi, 0, &reg, &all, c);
  TESK_ASSERT(packed);
  best = c;
  return true;
}

}  // namespace

void bc6h_block(const uint16_t halves[48], const Bc6hSettings& s, uint8_t out[16]) {
  Pts all;
  all.n = 16;
  bool flat = true;
  for (uint32_t t = 0; t < 16; ++t) {
    for (int c = 0; c < 3; ++c) {
      all.px[t][c] = float(std::min<uint16_t>(halves[3 * t + c], 0x7BFF));
      if (halves[3 * t + c] != halves[c]) flat = false;
    }
    all.texel[t] = uint8_t(t);
  }
  Candidate best;
  float start[2][3];
  const Axis whole_axis = principal_axis(all);
  ends_along(all, whole_axis, start);
  // One region: the widest base first; deltas that do not fit rule a mode out.
  uint32_t stored = 0;
  for (uint32_t mi : {13u, 12u, 11u, 10u}) {
    if (stored >= s.precisions) break;
    // Starting ends far outside what the mode's deltas reach rarely refine into them.
    int32_t q[2][3];
    for (int e = 0; e < 2; ++e)
      for (int c = 0; c < 3; ++c) q[e][c] = quantise(start[e][c], MODES[mi].ep_bits);
    if (s.precisions < 4 && !near_storable(MODES[mi], q)) continue;
    stored += try_one(mi, all, start, s.refine_one, best);
  }
  if (!flat && best.err > 0 && s.tries_two > 0) {
    // The estimate: each region's residual off its own axis line, from the sums.
    Moments each[16], whole;
    for (uint32_t t = 0; t < 16; ++t) {
      each[t].add(all.px[t]);
      whole.add(all.px[t]);
    }
    float score[32];
    Moments halves_of[32][2];
    const float guess[3] = {whole_axis.line ? whole_axis.ax[0] : 1.0f, whole_axis.ax[1], whole_axis.ax[2]};
    for (uint32_t p = 0; p < 32; ++p) {
      Moments& one = halves_of[p][1];
      for (uint32_t t = 0; t < 16; ++t)
        if (subset_of(2, p, t)) {
          for (int i = 0; i < 9; ++i) one.s[i] += each[t].s[i];
          ++one.n;
        }
      Moments& zero = halves_of[p][0];
      zero = whole;
      for (int i = 0; i < 9; ++i) zero.s[i] -= one.s[i];
      zero.n -= one.n;
      score[p] = zero.residual(guess) + one.residual(guess);
    }
    std::array<uint8_t, 32> order;
    for (uint32_t i = 0; i < 32; ++i) order[i] = uint8_t(i);
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return score[a] < score[b]; });
    Pts parts[32][2];
    float starts[32][2][2][3];
    for (uint32_t i = 0; i < std::min<uint32_t>(s.tries_two, 32); ++i) {
      const uint32_t p = order[i];
      for (uint32_t t = 0; t < 16; ++t) {
        Pts& q = parts[p][subset_of(2, p, t)];
        std::memcpy(q.px[q.n], all.px[t], sizeof(all.px[t]));
        q.texel[q.n++] = uint8_t(t);
      }
      for (int k = 0; k < 2; ++k) ends_along(parts[p][k], halves_of[p][k].axis(), starts[p][k]);
    }
    // Every tried partition and precision gets one unrefined fit; only the few lowest of
    // those are refined, as refinement rarely reorders candidates far apart.
    const uint32_t tries = std::min<uint32_t>(s.tries_two, 32);
    struct Probe {
      double err;
      uint8_t partition, mode;
      Region reg[2];
    };
    Probe probes[32 * 10];
    uint32_t n_probes = 0;
    // The first mode of each endpoint precision, finest first: where a finer one stores
    // the ends, a coarser one rarely does better.
    constexpr uint32_t FIRSTS[6] = {2, 0, 5, 6, 1, 9};
    for (uint32_t i = 0; i < tries && best.err > 0; ++i) {
      const uint32_t p = order[i];
      uint32_t fitted = 0;
      for (uint32_t mi : FIRSTS) {
        if (fitted >= s.precisions) break;
        if (!s.slow && mi != 0 && mi != 9) continue;
        const uint32_t bits = MODES[mi].ep_bits;
        // Ends that no mode of this precision can store, whichever end leads, rule the
        // precision out before any fit.
        int32_t q[2][2][3];
        for (uint32_t k = 0; k < 2; ++k)
          for (int e = 0; e < 2; ++e)
            for (int c = 0; c < 3; ++c) q[k][e][c] = quantise(starts[p][k][e][c], bits);
        bool storable = false;
        for (uint32_t m = mi; m < 10 && MODES[m].ep_bits == bits && !storable; ++m)
          if (s.slow || m == 0 || m == 9) storable = deltas_fit(MODES[m], q, 0) || deltas_fit(MODES[m], q, 1);
        if (!storable) continue;
        Probe& pr = probes[n_probes];
        pr.partition = uint8_t(p);
        pr.mode = uint8_t(mi);
        for (uint32_t k = 0; k < 2; ++k) pr.reg[k] = pick_for(parts[p][k], bits, 3, q[k]);
        pr.err = pr.reg[0].err + pr.reg[1].err;
        // The modes sharing this precision, in order: the first whose ends fit stores it.
        bool packed = false;
        for (uint32_t m = mi; m < 10 && MODES[m].ep_bits == bits && !packed; ++m) {
          if (!s.slow && m != 0 && m != 9) continue;
          packed = stores(MODES[m], pr.reg);
          if (packed && pr.err < best.err) {
            Region copy[2] = {pr.reg[0], pr.reg[1]};
            Candidate c;
            c.err = pr.err;
            const bool ok = pack(m, p, copy, parts[p], c);
            TESK_ASSERT(ok);
            best = c;
          }
        }
        // A fit none of them can store is not worth refining either.
        if (packed) {
          ++n_probes;
          ++fitted;
        }
      }
    }
    std::array<uint16_t, 32 * 10> rank;
    for (uint32_t i = 0; i < n_probes; ++i) rank[i] = uint16_t(i);
    std::stable_sort(rank.begin(), rank.begin() + n_probes,
                     [&](uint16_t a, uint16_t b) { return probes[a].err < probes[b].err; });
    const uint32_t refined = std::min(n_probes, s.refined_two);
    for (uint32_t i = 0; i < refined && best.err > 0 && s.refine_two > 0; ++i) {
      const Probe& pr = probes[rank[i]];
      const uint32_t p = pr.partition, bits = MODES[pr.mode].ep_bits;
      Region reg[2];
      double total = 0;
      for (uint32_t k = 0; k < 2 && total < best.err; ++k) {
        reg[k] = fit_region(parts[p][k], bits, 3, s.refine_two, starts[p][k], &pr.reg[k]);
        total += reg[k].err;
      }
      if (total >= best.err) continue;
      for (uint32_t m = pr.mode; m < 10 && MODES[m].ep_bits == bits; ++m) {
        if (!s.slow && m != 0 && m != 9) continue;
        Region copy[2] = {reg[0], reg[1]};
        Candidate c;
        c.err = total;
        if (pack(m, p, copy, parts[p], c)) {
          best = c;
          break;
        }
      }
    }
  }
  std::memcpy(out, best.block, 16);
}

}  // namespace tesk_bake::bcenc
