// BC6H (unsigned) kernel. Texels are unsigned half bit patterns, which grow about
// logarithmically with the value; fitting and error are measured on them. One-region
// modes (10-bit ends, or an 11, 12 or 16-bit base with deltas) and, over the partitions
// a line-fit estimate ranks best, the two-region modes are tried; the lowest error wins.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bcenc/bcenc.h"
#include "bcenc/tables.h"

namespace tesk_bake::bcenc {

namespace {

using tesk::bc::Bc6Field;
using Mode = tesk::bc::Bc6Mode;
// A mode number indexes both this table and CODES, so the two must keep the same order: two-region
// modes at 0 to 9, one-region modes at 10 to 13.
constexpr const auto& MODES = tesk::bc::BC6_MODES;
using tesk::bc::Run;
using tesk::bc::unquantize;
using enum tesk::bc::Bc6Field;

// The mode codes: 2 bits for the first two modes, 5 for the rest.
constexpr uint8_t CODES[14] = {0x00, 0x01, 0x02, 0x06, 0x0A, 0x0E, 0x12, 0x16, 0x1A, 0x1E, 0x03, 0x07, 0x0B, 0x0F};

// The half a decoded endpoint pair gives at weight w.
inline int32_t texel_of(int32_t ua, int32_t ub, uint32_t w) {
  // Blends in the 16-bit unquantised range and only then scales to a half; both shifts truncate,
  // so swapping the steps would change results. The top value 65535 becomes 31743 (0x7BFF), the
  // largest finite half.
  int32_t c = ((64 - int32_t(w)) * ua + int32_t(w) * ub + 32) >> 6;
  return (c * 31) >> 6;
}

// Nearest code (of `bits`) whose unquantised value gives half `h` at an endpoint.
int32_t quantise(float h, uint32_t bits) {
  const int32_t top = int32_t((1u << bits) - 1);
  // Ends from a line fit or a refit can overshoot the range, so they are clamped before the
  // scaling is inverted.
  float u = std::clamp(h, 0.0f, 31743.0f) * (64.0f / 31.0f);
  int32_t q = std::clamp(int32_t(std::lround(u * float(1u << bits) / 65536.0f - 0.5f)), 0, top);
  int32_t best = q;
  float be = 1e30f;
  // The estimate can be off by one through rounding, so its neighbours are decoded and compared
  // too; a tie keeps the lower code. For h = 15360 at 10 bits the estimate is 495, which
  // unquantises to 31712 and decodes to exactly 15360.
  for (int32_t c = std::max(q - 1, 0); c <= std::min(q + 1, top); ++c) {
    float d = float((unquantize(c, bits) * 31) >> 6) - h;
    if (d * d < be) {
      be = d * d;
      best = c;
    }
  }
  return best;
}

// The texels of one region, packed to the front. Point k came from block position texel[k], and
// entries from n on are unset.
struct Pts {
  float px[16][3];
  uint8_t texel[16];
  uint32_t n = 0;
};

// Fits a line through the points by their main axis and returns the ends of their extent along it.
// Needs at least one point, as the mean divides by n.
void axis_ends(const Pts& p, float e[2][3]) {
  float mean[3] = {};
  for (uint32_t t = 0; t < p.n; ++t)
    for (int c = 0; c < 3; ++c) mean[c] += p.px[t][c];
  for (float& m : mean) m /= float(p.n);
  float cov[3][3] = {};
  for (uint32_t t = 0; t < p.n; ++t)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) cov[a][b] += (p.px[t][a] - mean[a]) * (p.px[t][b] - mean[b]);
  int big = 0;
  for (int c = 1; c < 3; ++c)
    if (cov[c][c] > cov[big][big]) big = c;
  // Power iteration starts from the covariance row of the channel that varies most, which is zero
  // only when no channel varies.
  float ax[3] = {cov[big][0], cov[big][1], cov[big][2]};
  for (int it = 0; it < 6; ++it) {
    float nx[3] = {};
    float len = 0;
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) nx[a] += cov[a][b] * ax[b];
      len += nx[a] * nx[a];
    }
    if (len < 1e-12f) break;
    len = 1.0f / std::sqrt(len);
    for (int a = 0; a < 3; ++a) ax[a] = nx[a] * len;
  }
  float len = ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2];
  // With no axis, as for a region of one colour, both ends are the mean.
  if (len < 1e-12f) {
    for (int c = 0; c < 3; ++c) e[0][c] = e[1][c] = mean[c];
    return;
  }
  // The outermost projections become the ends, so the segment spans all the points along the axis.
  float lo = 1e30f, hi = -1e30f;
  for (uint32_t t = 0; t < p.n; ++t) {
    float d = 0;
    for (int c = 0; c < 3; ++c) d += (p.px[t][c] - mean[c]) * ax[c];
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  for (int c = 0; c < 3; ++c) {
    e[0][c] = mean[c] + lo * ax[c];
    e[1][c] = mean[c] + hi * ax[c];
  }
}

// Least-squares ends for fixed indices: each point is modelled as a * e0 + b * e1, and the 2x2
// normal equations are solved per channel. Two points at weights 0 and 64 give A = C = 1 and B =
// 0, so the ends are the points themselves.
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
  // The system is singular when all points share one weight; e is then left as it was.
  if (std::fabs(det) < 1e-6f) return false;
  for (int c = 0; c < 3; ++c) {
    e[0][c] = (C * X[c] - B * Y[c]) / det;
    e[1][c] = (A * Y[c] - B * X[c]) / det;
  }
  return true;
}

// Nearest palette entry for each point; returns the squared error. The distances of one
// point to the whole palette are computed apart from the pick so the loop vectorises.
template <uint32_t N>
double assign_n(const Pts& p, const int32_t ua[3], const int32_t ub[3], const uint8_t* w, uint8_t* idx) {
  // The palette goes through texel_of, so the error is measured against decoded values, rounding
  // included.
  float pr[N], pg[N], pb[N];
  for (uint32_t i = 0; i < N; ++i) {
    pr[i] = float(texel_of(ua[0], ub[0], w[i]));
    pg[i] = float(texel_of(ua[1], ub[1], w[i]));
    pb[i] = float(texel_of(ua[2], ub[2], w[i]));
  }
  double total = 0;
  for (uint32_t t = 0; t < p.n; ++t) {
    const float x = p.px[t][0], y = p.px[t][1], z = p.px[t][2];
    float e[N];
    for (uint32_t i = 0; i < N; ++i) {
      const float dr = pr[i] - x, dg = pg[i] - y, db = pb[i] - z;
      e[i] = dr * dr + dg * dg + db * db;
    }
    float best = e[0];
    uint32_t bi = 0;
    for (uint32_t i = 1; i < N; ++i)
      if (e[i] < best) {
        best = e[i];
        bi = i;
      }
    idx[t] = uint8_t(bi);
    total += best;
  }
  return total;
}

double assign(const Pts& p, const int32_t ua[3], const int32_t ub[3], uint32_t index_bits, uint8_t* idx) {
  const uint8_t* w = weights_for(index_bits);
  return index_bits == 3 ? assign_n<8>(p, ua, ub, w, idx) : assign_n<16>(p, ua, ub, w, idx);
}

// idx follows the point order of the region's Pts, not block positions. The huge initial err lets
// the first real fit replace it.
struct Region {
  int32_t q[2][3];  // endpoint codes
  uint8_t idx[16];
  double err = 1e300;
};

// Fits one region at `bits` endpoint precision.
Region fit_region(const Pts& p, uint32_t bits, uint32_t index_bits, uint32_t refine, const float start[2][3]) {
  float e[2][3];
  // Works on a copy, since start also seeds the fits at other precisions.
  std::memcpy(e, start, sizeof(e));
  Region best;
  // Alternates between choosing indices for the ends and solving ends for the indices. Quantising
  // the solved ends can make a round worse than the one before, so the best round is kept apart.
  // With refine = 2 there are at most three assignments and two refits.
  for (uint32_t it = 0; it <= refine; ++it) {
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
    // The format stores the anchor texel's index without its top bit, which must therefore be 0.
    // If it is set, the ends trade places and each index is mirrored: a 4-bit 11 becomes 15 - 11 =
    // 4. The weights are symmetric, so the decoded texels and the error stay the same. This has to
    // precede the deltas below, because it can change the base end.
    uint32_t anchor = anchor_of(m.regions, partition, s);
    bool swap = false;
    for (uint32_t k = 0; k < pts[s].n; ++k)
      if (pts[s].texel[k] == anchor) swap = (reg[s].idx[k] >> (index_bits - 1)) != 0;
    if (swap)
      for (int c = 0; c < 3; ++c) std::swap(reg[s].q[0][c], reg[s].q[1][c]);
    for (uint32_t k = 0; k < pts[s].n; ++k) idx[pts[s].texel[k]] = swap ? uint8_t(top - reg[s].idx[k]) : reg[s].idx[k];
  }
  // Indexed by Bc6Field: four slots per channel, the base end first, then the partition at D. The
  // enumerators must keep this layout, as the runs below look values up by field.
  uint32_t v[13] = {};
  for (int c = 0; c < 3; ++c) {
    int32_t ends[4] = {reg[0].q[0][c], reg[0].q[1][c], m.regions == 2 ? reg[1].q[0][c] : 0,
                       m.regions == 2 ? reg[1].q[1][c] : 0};
    v[c * 4] = uint32_t(ends[0]);
    for (uint32_t e = 1; e < m.regions * 2u; ++e) {
      if (m.transformed) {
        // Every other end, those of the second region included, is stored relative to the first
        // end of region 0. With 5 delta bits, -16 to 15 fits, and -3 is stored as 29 in two's
        // complement.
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
    // A run of only bit 0 of RW marks the end of the list.
    if (run.field == RW && run.hi == 0 && run.lo == 0) break;
    if (run.hi >= run.lo) {
      for (uint32_t b = run.lo; b <= run.hi; ++b) bo.put((v[run.field] >> b) & 1, 1);
    } else {
      // A run with hi below lo is written in reverse: lo = 15, hi = 10 puts bits 15 down to 10.
      // Decrementing inside the test lets the unsigned counter reach bit 0 and still stop.
      for (uint32_t b = run.lo + 1; b-- > run.hi;) bo.put((v[run.field] >> b) & 1, 1);
    }
  }
  for (uint32_t t = 0; t < 16; ++t) {
    uint32_t s = subset_of(m.regions, partition, t);
    bool anchor = t == anchor_of(m.regions, partition, s);
    // One bit fewer per anchor leaves 63 index bits with one region and 46 with two, which fills
    // the block to 128 bits after the header.
    bo.put(idx[t], index_bits - (anchor ? 1 : 0));
  }
  return true;
}

// The fits of one partition's regions, shared by the modes of equal endpoint precision:
// they differ only in how the ends are stored, so one fit serves them all.
struct Fits {
  // Slots go by endpoint bits, up to 16, and by region. They hold for one partition and its points
  // only, so another partition needs a new Fits.
  Region reg[17][2];
  bool have[17][2] = {};
};

void try_mode(uint32_t mi, uint32_t partition, const Pts* pts, const float (*start)[2][3], uint32_t refine,
              Fits& fits, Candidate& best) {
  const Mode& m = MODES[mi];
  const uint32_t index_bits = m.regions == 2 ? 3 : 4;
  Region reg[2];
  double total = 0;
  for (uint32_t s = 0; s < m.regions; ++s) {
    if (!fits.have[m.ep_bits][s]) {
      fits.reg[m.ep_bits][s] = fit_region(pts[s], m.ep_bits, index_bits, refine, start[s]);
      fits.have[m.ep_bits][s] = true;
    }
    // A copy, because pack may swap the ends in place and the cached fit must stay as its indices
    // expect it.
    reg[s] = fits.reg[m.ep_bits][s];
    total += reg[s].err;
    // Errors only add up, so a mode that has reached the best error cannot win; on a tie the
    // earlier mode stays. Regions not yet fitted are spared the work.
    if (total >= best.err) return;
  }
  Candidate c;
  c.err = total;
  // A mode whose deltas do not fit leaves the best candidate untouched.
  if (pack(mi, partition, reg, pts, c)) best = c;
}

}  // namespace

void bc6h_block(const uint16_t halves[48], const Bc6hSettings& s, uint8_t out[16]) {
  Pts all;
  all.n = 16;
  bool flat = true;
  for (uint32_t t = 0; t < 16; ++t) {
    for (int c = 0; c < 3; ++c) {
      // Patterns above 0x7BFF, the largest finite half, are brought down to it, since the block
      // cannot represent them.
      all.px[t][c] = float(std::min<uint16_t>(halves[3 * t + c], 0x7BFF));
      if (halves[3 * t + c] != halves[c]) flat = false;
    }
    all.texel[t] = uint8_t(t);
  }
  Candidate best;
  float start[2][3];
  axis_ends(all, start);
  // One region: the widest base first; deltas that do not fit rule a mode out.
  Fits fits;
  // Mode 10 comes last and stores both ends directly at 10 bits, so it packs whatever the ends
  // are. This way best holds a valid block even when each delta mode is ruled out.
  for (uint32_t mi : {13u, 12u, 11u, 10u}) try_mode(mi, 0, &all, &start, s.refine_one, fits, best);
  if (!flat && best.err > 0 && s.tries_two > 0) {
    float score[32];
    Pts parts[32][2];
    float starts[32][2][2][3];
    for (uint32_t p = 0; p < 32; ++p) {
      for (uint32_t t = 0; t < 16; ++t) {
        // Distributes the texels over the two regions in block order; q.n serves as both the count
        // and the next free slot.
        Pts& q = parts[p][subset_of(2, p, t)];
        std::memcpy(q.px[q.n], all.px[t], sizeof(all.px[t]));
        q.texel[q.n++] = uint8_t(t);
      }
      // The estimate: each region's residual off its own axis line.
      score[p] = 0;
      for (int k = 0; k < 2; ++k) {
        axis_ends(parts[p][k], starts[p][k]);
        float d[3] = {starts[p][k][1][0] - starts[p][k][0][0], starts[p][k][1][1] - starts[p][k][0][1],
                      starts[p][k][1][2] - starts[p][k][0][2]};
        float len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        for (uint32_t t = 0; t < parts[p][k].n; ++t) {
          float v[3] = {parts[p][k].px[t][0] - starts[p][k][0][0], parts[p][k].px[t][1] - starts[p][k][0][1],
                        parts[p][k].px[t][2] - starts[p][k][0][2]};
          float dot = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
          float vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
          // Squared distance from the axis line: v = (3, 4, 0) against d = (10, 0, 0) gives 25 -
          // 900 / 100 = 16. Without an axis the start is the mean, so vv alone is the spread.
          score[p] += len2 > 1e-9f ? vv - dot * dot / len2 : vv;
        }
      }
    }
    std::array<uint8_t, 32> order;
    for (uint32_t i = 0; i < 32; ++i) order[i] = uint8_t(i);
    // The stable sort keeps equal scores in partition order, so the choice among them does not
    // depend on the library's sort.
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return score[a] < score[b]; });
    const uint32_t tries = std::min<uint32_t>(s.tries_two, 32);
    for (uint32_t i = 0; i < tries && best.err > 0; ++i) {
      uint32_t p = order[i];
      Fits two;
      for (uint32_t mi = 0; mi < 10; ++mi) {
        // The quick setting tries only mode 0, a 10-bit base with small deltas, and mode 9, whose
        // 6-bit ends are stored directly and so cannot fail to fit.
        if (!s.slow && mi != 0 && mi != 9) continue;
        try_mode(mi, p, parts[p], starts[p], s.refine_two, two, best);
      }
    }
  }
  std::memcpy(out, best.block, 16);
}

}  // namespace tesk_bake::bcenc
