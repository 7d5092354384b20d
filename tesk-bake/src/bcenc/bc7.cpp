// BC7 kernel. Opaque blocks try mode 6 (one subset), modes 1 and 3 (two subsets, over
// the partitions that a line-fit estimate ranks best), mode 0 (three subsets) and mode
// 5; blocks whose alpha matters try modes 4 and 5 (with every channel rotation), 6 and
// 7. Each candidate fits a principal axis, quantises, assigns indices and refines its
// endpoints by least squares; the lowest squared error wins.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "bcenc/bcenc.h"
#include "bcenc/tables.h"

namespace tesk_bake::bcenc {

namespace {

using Mode = tesk::bc::Bc7Mode;
constexpr const auto& MODES = tesk::bc::BC7_MODES;
inline uint8_t expand(uint32_t v, uint32_t bits) { return tesk::bc::expand_bits(v, bits); }

inline uint8_t interp(uint32_t a, uint32_t b, uint32_t w) { return uint8_t(((64 - w) * a + w * b + 32) >> 6); }

// Nearest code per byte value for `bits` stored bits and a p-bit (2 = none).
struct Quant {
  uint8_t code[256];
  uint8_t value[256];
};

struct QuantTables {
  Quant q[9][3];  // [stored bits][pbit or 2]
  QuantTables() {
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
  }
};

const QuantTables& qt() {
  static const QuantTables t;
  return t;
}

inline uint8_t to_byte(float v) { return uint8_t(std::clamp(int(std::lround(v)), 0, 255)); }

// A fitted subset (or, for modes 4 and 5, one of the two channel groups).
struct SubsetFit {
  uint8_t code[2][4] = {};   // stored endpoint codes
  uint8_t value[2][4] = {};  // decoded endpoint bytes
  uint8_t pbit[2] = {};
  uint32_t err = UINT32_MAX;
};

// The texels of one fit: up to 16 points over `nch` channels starting at `ch0`.
struct Points {
  int px[16][4];
  uint8_t texel[16];
  uint32_t n = 0;
};

// Quantises two float endpoints; `pmode` 0 none, 1 per endpoint, 2 shared.
void quantise(const float e[2][4], uint32_t ch0, uint32_t nch, uint32_t bits, uint32_t pmode, SubsetFit& f,
              int force_alpha_p = -1) {
  const QuantTables& t = qt();
  uint8_t target[2][4];
  for (int k = 0; k < 2; ++k)
    for (uint32_t c = ch0; c < ch0 + nch; ++c) target[k][c] = to_byte(e[k][c]);
  auto cost = [&](int k, uint32_t p) {
    const Quant& q = t.q[bits][p];
    int s = 0;
    for (uint32_t c = ch0; c < ch0 + nch; ++c) {
      int d = int(q.value[target[k][c]]) - int(target[k][c]);
      s += d * d;
    }
    return s;
  };
  auto set = [&](int k, uint32_t p) {
    const Quant& q = t.q[bits][p];
    for (uint32_t c = ch0; c < ch0 + nch; ++c) {
      f.code[k][c] = q.code[target[k][c]];
      f.value[k][c] = q.value[target[k][c]];
    }
    f.pbit[k] = uint8_t(p & 1);
  };
  if (pmode == 0) {
    set(0, 2);
    set(1, 2);
  } else if (pmode == 1) {
    for (int k = 0; k < 2; ++k) set(k, cost(k, 0) <= cost(k, 1) ? 0 : 1);
  } else {
    uint32_t p = cost(0, 0) + cost(1, 0) <= cost(0, 1) + cost(1, 1) ? 0 : 1;
    set(0, p);
    set(1, p);
  }
  (void)force_alpha_p;
}

// Assigns each point its nearest palette entry; returns the squared error over the
// channels [ech0, ech0 + ench).
uint32_t assign(const Points& pts, const SubsetFit& f, uint32_t index_bits, uint32_t ech0, uint32_t ench,
                uint8_t* idx) {
  const uint8_t* w = weights_for(index_bits);
  const uint32_t n = 1u << index_bits;
  int pal[16][4];
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t c = ech0; c < ech0 + ench; ++c) pal[i][c] = interp(f.value[0][c], f.value[1][c], w[i]);
  uint32_t total = 0;
  for (uint32_t t = 0; t < pts.n; ++t) {
    uint32_t best = UINT32_MAX, bi = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t e = 0;
      for (uint32_t c = ech0; c < ech0 + ench; ++c) {
        int d = pal[i][c] - pts.px[t][c];
        e += uint32_t(d * d);
      }
      if (e < best) {
        best = e;
        bi = i;
      }
    }
    idx[t] = uint8_t(bi);
    total += best;
  }
  return total;
}

// Principal axis of the points over channels [ch0, ch0 + nch), and the endpoints of
// their projection onto it.
void axis_endpoints(const Points& pts, uint32_t ch0, uint32_t nch, float e[2][4]) {
  float mean[4] = {};
  for (uint32_t t = 0; t < pts.n; ++t)
    for (uint32_t c = ch0; c < ch0 + nch; ++c) mean[c] += float(pts.px[t][c]);
  for (uint32_t c = ch0; c < ch0 + nch; ++c) mean[c] /= float(pts.n);
  float cov[4][4] = {};
  for (uint32_t t = 0; t < pts.n; ++t)
    for (uint32_t a = ch0; a < ch0 + nch; ++a) {
      float da = float(pts.px[t][a]) - mean[a];
      for (uint32_t b = a; b < ch0 + nch; ++b) cov[a][b] += da * (float(pts.px[t][b]) - mean[b]);
    }
  for (uint32_t a = ch0; a < ch0 + nch; ++a)
    for (uint32_t b = ch0; b < a; ++b) cov[a][b] = cov[b][a];
  float axis[4] = {};
  // Start from the channel of largest spread, then a few power iterations.
  uint32_t big = ch0;
  for (uint32_t c = ch0; c < ch0 + nch; ++c)
    if (cov[c][c] > cov[big][big]) big = c;
  for (uint32_t c = ch0; c < ch0 + nch; ++c) axis[c] = cov[big][c];
  for (int it = 0; it < 6; ++it) {
    float nx[4] = {};
    float len = 0;
    for (uint32_t a = ch0; a < ch0 + nch; ++a) {
      for (uint32_t b = ch0; b < ch0 + nch; ++b) nx[a] += cov[a][b] * axis[b];
      len += nx[a] * nx[a];
    }
    if (len < 1e-12f) break;
    float inv = 1.0f / std::sqrt(len);
    for (uint32_t c = ch0; c < ch0 + nch; ++c) axis[c] = nx[c] * inv;
  }
  float len = 0;
  for (uint32_t c = ch0; c < ch0 + nch; ++c) len += axis[c] * axis[c];
  if (len < 1e-12f) {
    for (uint32_t c = ch0; c < ch0 + nch; ++c) e[0][c] = e[1][c] = mean[c];
    return;
  }
  float lo = 1e30f, hi = -1e30f;
  for (uint32_t t = 0; t < pts.n; ++t) {
    float d = 0;
    for (uint32_t c = ch0; c < ch0 + nch; ++c) d += (float(pts.px[t][c]) - mean[c]) * axis[c];
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  for (uint32_t c = ch0; c < ch0 + nch; ++c) {
    e[0][c] = std::clamp(mean[c] + lo * axis[c], 0.0f, 255.0f);
    e[1][c] = std::clamp(mean[c] + hi * axis[c], 0.0f, 255.0f);
  }
}

// Least-squares endpoints for the given indices; false when they all pick one weight.
bool refit(const Points& pts, const uint8_t* idx, uint32_t index_bits, uint32_t ch0, uint32_t nch, float e[2][4]) {
  const uint8_t* w = weights_for(index_bits);
  float A = 0, B = 0, C = 0, X[4] = {}, Y[4] = {};
  for (uint32_t t = 0; t < pts.n; ++t) {
    float b = float(w[idx[t]]) / 64.0f, a = 1.0f - b;
    A += a * a;
    B += a * b;
    C += b * b;
    for (uint32_t c = ch0; c < ch0 + nch; ++c) {
      X[c] += a * float(pts.px[t][c]);
      Y[c] += b * float(pts.px[t][c]);
    }
  }
  float det = A * C - B * B;
  if (std::fabs(det) < 1e-6f) return false;
  float inv = 1.0f / det;
  for (uint32_t c = ch0; c < ch0 + nch; ++c) {
    e[0][c] = std::clamp((C * X[c] - B * Y[c]) * inv, 0.0f, 255.0f);
    e[1][c] = std::clamp((A * Y[c] - B * X[c]) * inv, 0.0f, 255.0f);
  }
  return true;
}

// Fits one subset: axis endpoints, then `refine` least-squares rounds; keeps the best.
SubsetFit fit_points(const Points& pts, uint32_t ch0, uint32_t nch, uint32_t bits, uint32_t pmode,
                     uint32_t index_bits, uint32_t ech0, uint32_t ench, uint32_t refine, uint8_t* idx_out,
                     const float* fixed_alpha = nullptr) {
  float e[2][4] = {};
  axis_endpoints(pts, ch0, nch, e);
  if (fixed_alpha)
    for (int k = 0; k < 2; ++k) e[k][3] = *fixed_alpha;
  SubsetFit best;
  uint8_t idx[16];
  for (uint32_t it = 0; it <= refine; ++it) {
    SubsetFit f;
    quantise(e, ch0, nch, bits, pmode, f);
    f.err = assign(pts, f, index_bits, ech0, ench, idx);
    if (f.err < best.err) {
      best = f;
      std::memcpy(idx_out, idx, pts.n);
    }
    if (best.err == 0 || it == refine) break;
    if (!refit(pts, idx, index_bits, ch0, nch, e)) break;
    if (fixed_alpha)
      for (int k = 0; k < 2; ++k) e[k][3] = *fixed_alpha;
  }
  return best;
}

struct Candidate {
  uint32_t err = UINT32_MAX;
  uint8_t block[16] = {};
};

// Swaps a subset's endpoints (and p-bits) and mirrors its indices.
void flip(SubsetFit& f, uint32_t ch0, uint32_t nch, uint8_t* idx, uint32_t n, uint32_t index_bits) {
  for (uint32_t c = ch0; c < ch0 + nch; ++c) {
    std::swap(f.code[0][c], f.code[1][c]);
    std::swap(f.value[0][c], f.value[1][c]);
  }
  std::swap(f.pbit[0], f.pbit[1]);
  uint8_t top = uint8_t((1u << index_bits) - 1);
  for (uint32_t t = 0; t < n; ++t) idx[t] = uint8_t(top - idx[t]);
}

// Modes 0, 1, 2, 3, 6 and 7: one index per texel over every channel.
void try_subsets(const int px[16][4], uint32_t mode, uint32_t partition, uint32_t ech, uint32_t refine,
                 bool opaque_alpha, Candidate& best) {
  const Mode& m = MODES[mode];
  const uint32_t nch = m.alpha_bits ? 4 : 3;
  SubsetFit fits[3];
  uint8_t idx[16];
  uint32_t total = 0;
  for (uint32_t s = 0; s < m.subsets; ++s) {
    Points pts;
    for (uint32_t t = 0; t < 16; ++t)
      if (subset_of(m.subsets, partition, t) == s) {
        std::memcpy(pts.px[pts.n], px[t], sizeof(px[t]));
        pts.texel[pts.n++] = uint8_t(t);
      }
    uint8_t sidx[16];
    float alpha255 = 255.0f;
    fits[s] = fit_points(pts, 0, nch, m.colour_bits, m.pbits, m.index_bits, 0, std::min(nch, ech), refine, sidx,
                         (nch == 4 && opaque_alpha) ? &alpha255 : nullptr);
    total += fits[s].err;
    if (total >= best.err) return;
    // Anchor texel of the subset must have its index's top bit clear.
    uint32_t anchor = anchor_of(m.subsets, partition, s);
    for (uint32_t k = 0; k < pts.n; ++k)
      if (pts.texel[k] == anchor && (sidx[k] >> (m.index_bits - 1))) {
        flip(fits[s], 0, nch, sidx, pts.n, m.index_bits);
        break;
      }
    for (uint32_t k = 0; k < pts.n; ++k) idx[pts.texel[k]] = sidx[k];
  }
  Candidate c;
  c.err = total;
  BitOut bo{c.block};
  bo.put(1u << mode, mode + 1);
  bo.put(partition, m.partition_bits);
  for (uint32_t ch = 0; ch < 3; ++ch)
    for (uint32_t s = 0; s < m.subsets; ++s)
      for (int k = 0; k < 2; ++k) bo.put(fits[s].code[k][ch], m.colour_bits);
  if (m.alpha_bits)
    for (uint32_t s = 0; s < m.subsets; ++s)
      for (int k = 0; k < 2; ++k) bo.put(fits[s].code[k][3], m.alpha_bits);
  if (m.pbits == 1) {
    for (uint32_t s = 0; s < m.subsets; ++s)
      for (int k = 0; k < 2; ++k) bo.put(fits[s].pbit[k], 1);
  } else if (m.pbits == 2) {
    for (uint32_t s = 0; s < m.subsets; ++s) bo.put(fits[s].pbit[0], 1);
  }
  for (uint32_t t = 0; t < 16; ++t) {
    uint32_t s = subset_of(m.subsets, partition, t);
    bool anchor = t == anchor_of(m.subsets, partition, s);
    bo.put(idx[t], m.index_bits - (anchor ? 1 : 0));
  }
  best = c;
}

// Modes 4 and 5: colour and one scalar channel with separate indices; `rotation`
// swaps a colour channel with alpha before encoding.
void try_rotated(const int src[16][4], uint32_t mode, uint32_t rotation, uint32_t select, uint32_t ech,
                 uint32_t refine, uint32_t channel_refine, Candidate& best) {
  const Mode& m = MODES[mode];
  Points pts;
  pts.n = 16;
  for (uint32_t t = 0; t < 16; ++t) {
    std::memcpy(pts.px[t], src[t], sizeof(src[t]));
    if (rotation) std::swap(pts.px[t][3], pts.px[t][rotation - 1]);
    pts.texel[t] = uint8_t(t);
  }
  const uint32_t cbits_idx = select ? m.index2_bits : m.index_bits;
  const uint32_t abits_idx = select ? m.index_bits : m.index2_bits;
  uint8_t cidx[16], aidx[16];
  // The error is counted after undoing the rotation, so channels map back one to one;
  // with an opaque block and no rotation the scalar channel only needs to hit 255.
  SubsetFit col = fit_points(pts, 0, 3, m.colour_bits, 0, cbits_idx, 0, 3, refine, cidx);
  uint32_t total = col.err;
  if (total >= best.err) return;
  SubsetFit alp = fit_points(pts, 3, 1, m.alpha_bits, 0, abits_idx, 3, 1, channel_refine, aidx);
  // A rotated-away channel always counts; alpha counts only when it matters.
  if (ech == 4 || rotation != 0) total += alp.err;
  if (total >= best.err) return;
  if (cidx[0] >> (cbits_idx - 1)) flip(col, 0, 3, cidx, 16, cbits_idx);
  if (aidx[0] >> (abits_idx - 1)) flip(alp, 3, 1, aidx, 16, abits_idx);
  Candidate c;
  c.err = total;
  BitOut bo{c.block};
  bo.put(1u << mode, mode + 1);
  bo.put(rotation, 2);
  if (m.index_select_bits) bo.put(select, 1);
  for (uint32_t ch = 0; ch < 3; ++ch)
    for (int k = 0; k < 2; ++k) bo.put(col.code[k][ch], m.colour_bits);
  for (int k = 0; k < 2; ++k) bo.put(alp.code[k][3], m.alpha_bits);
  const uint8_t* first = select ? aidx : cidx;   // the index_bits set
  const uint8_t* second = select ? cidx : aidx;  // the index2_bits set
  for (uint32_t t = 0; t < 16; ++t) bo.put(first[t], m.index_bits - (t == 0 ? 1 : 0));
  for (uint32_t t = 0; t < 16; ++t) bo.put(second[t], m.index2_bits - (t == 0 ? 1 : 0));
  best = c;
}

// Ranks the partitions of a subset count by the residual of a line fit per subset.
template <size_t N>
void rank_partitions(const int px[16][4], uint32_t subsets, uint32_t count, uint32_t nch,
                     std::array<uint8_t, N>& order) {
  float score[64];
  for (uint32_t p = 0; p < count; ++p) {
    float s[3][4] = {}, ss[3][4][4] = {}, n[3] = {};
    for (uint32_t t = 0; t < 16; ++t) {
      uint32_t k = subset_of(subsets, p, t);
      n[k] += 1;
      for (uint32_t a = 0; a < nch; ++a) {
        s[k][a] += float(px[t][a]);
        for (uint32_t b = a; b < nch; ++b) ss[k][a][b] += float(px[t][a] * px[t][b]);
      }
    }
    float total = 0;
    for (uint32_t k = 0; k < subsets; ++k) {
      if (n[k] < 2) continue;
      float cov[4][4];
      float trace = 0;
      for (uint32_t a = 0; a < nch; ++a)
        for (uint32_t b = a; b < nch; ++b) {
          cov[a][b] = cov[b][a] = ss[k][a][b] - s[k][a] * s[k][b] / n[k];
          if (a == b) trace += cov[a][a];
        }
      // Largest eigenvalue by power iteration.
      float v[4] = {1, 1, 1, 1}, lambda = 0;
      for (int it = 0; it < 4; ++it) {
        float nv[4] = {};
        float len = 0;
        for (uint32_t a = 0; a < nch; ++a) {
          for (uint32_t b = 0; b < nch; ++b) nv[a] += cov[a][b] * v[b];
          len += nv[a] * nv[a];
        }
        if (len < 1e-12f) break;
        len = std::sqrt(len);
        lambda = len;
        for (uint32_t a = 0; a < nch; ++a) v[a] = nv[a] / len;
      }
      total += std::max(trace - lambda, 0.0f);
    }
    score[p] = total;
  }
  for (uint32_t i = 0; i < count; ++i) order[i] = uint8_t(i);
  std::stable_sort(order.begin(), order.begin() + count, [&](uint8_t a, uint8_t b) { return score[a] < score[b]; });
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
  std::memset(out, 0, 16);
  BitOut bo{out};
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
}

}  // namespace

void bc7_block(const uint8_t rgba[64], const Bc7Settings& s, uint8_t out[16]) {
  int px[16][4];
  bool opaque = true;
  bool flat = true;
  for (int t = 0; t < 16; ++t) {
    for (int c = 0; c < 4; ++c) {
      px[t][c] = rgba[4 * t + c];
      if (rgba[4 * t + c] != rgba[c]) flat = false;
    }
    if (rgba[4 * t + 3] != 255) opaque = false;
  }
  if (!s.alpha) {
    opaque = true;
    for (auto& p : px) p[3] = 255;
  }
  const uint32_t ech = s.alpha ? 4 : 3;
  if (flat) {
    uint8_t c[4] = {rgba[0], rgba[1], rgba[2], uint8_t(s.alpha ? rgba[3] : 255)};
    single_colour(c, out);
    return;
  }
  Candidate best;
  try_rotated(px, 5, 0, 0, ech, s.refine[5], s.channel_refine, best);
  try_subsets(px, 6, 0, ech, s.refine[6], opaque, best);
  if (opaque) {
    if (best.err > 0 && (s.tries_mode1 || s.tries_mode3)) {
      std::array<uint8_t, 64> order;
      rank_partitions(px, 2, 64, 3, order);
      for (uint32_t i = 0; i < s.tries_mode1 && i < 64 && best.err > 0; ++i)
        try_subsets(px, 1, order[i], ech, s.refine[1], true, best);
      for (uint32_t i = 0; i < s.tries_mode3 && i < 64 && best.err > 0; ++i)
        try_subsets(px, 3, order[i], ech, s.refine[3], true, best);
    }
    if (best.err > 0 && s.tries_mode0) {
      std::array<uint8_t, 16> order;
      rank_partitions(px, 3, 16, 3, order);
      for (uint32_t i = 0; i < s.tries_mode0 && i < 16 && best.err > 0; ++i)
        try_subsets(px, 0, order[i], ech, s.refine[0], true, best);
    }
    if (best.err > 0 && !s.skip_mode2) {
      std::array<uint8_t, 64> order;
      rank_partitions(px, 3, 64, 3, order);
      for (uint32_t i = 0; i < 8 && best.err > 0; ++i) try_subsets(px, 2, order[i], ech, s.refine[2], true, best);
    }
    if (best.err > 0) try_rotated(px, 4, 0, 1, ech, s.refine[4], s.channel_refine, best);
  } else {
    for (uint32_t rot = 0; rot < 4 && best.err > 0; ++rot) {
      if (rot) try_rotated(px, 5, rot, 0, ech, s.refine[5], s.channel_refine, best);
      try_rotated(px, 4, rot, 0, ech, s.refine[4], s.channel_refine, best);
      try_rotated(px, 4, rot, 1, ech, s.refine[4], s.channel_refine, best);
    }
    if (best.err > 0 && s.tries_mode7) {
      std::array<uint8_t, 64> order;
      rank_partitions(px, 2, 64, 4, order);
      for (uint32_t i = 0; i < s.tries_mode7 && i < 64 && best.err > 0; ++i)
        try_subsets(px, 7, order[i], ech, s.refine[7], false, best);
    }
  }
  std::memcpy(out, best.block, 16);
}

}  // namespace tesk_bake::bcenc
