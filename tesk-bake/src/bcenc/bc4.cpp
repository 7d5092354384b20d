// BC4: one channel, two endpoints and 3-bit indices. Both palettes are tried: eight
// values between the endpoints (a0 > a1), and six plus exact 0 and 255 (a0 <= a1).
#include <algorithm>
#include <climits>
#include <cstring>

#include "bcenc/bcenc.h"

namespace tesk_bake::bcenc {

namespace {

struct Fit {
  uint32_t err = UINT32_MAX;
  uint8_t a0 = 0, a1 = 0;
  uint8_t idx[16] = {};
};

void palette(uint32_t a0, uint32_t a1, uint8_t pal[8]) {
  pal[0] = uint8_t(a0);
  pal[1] = uint8_t(a1);
  if (a0 > a1) {
    for (uint32_t i = 1; i < 7; ++i) pal[i + 1] = uint8_t(((7 - i) * a0 + i * a1) / 7);
  } else {
    for (uint32_t i = 1; i < 5; ++i) pal[i + 1] = uint8_t(((5 - i) * a0 + i * a1) / 5);
    pal[6] = 0;
    pal[7] = 255;
  }
}

// Nearest palette entry per texel; returns the squared error (stops once over `limit`).
uint32_t assign(const uint8_t v[16], uint32_t a0, uint32_t a1, uint8_t idx[16], uint32_t limit) {
  uint8_t pal[8];
  palette(a0, a1, pal);
  uint32_t total = 0;
  for (int t = 0; t < 16; ++t) {
    uint32_t best = UINT32_MAX;
    uint8_t bi = 0;
    for (uint8_t i = 0; i < 8; ++i) {
      int d = int(v[t]) - int(pal[i]);
      uint32_t e = uint32_t(d * d);
      if (e < best) {
        best = e;
        bi = i;
      }
    }
    idx[t] = bi;
    total += best;
    if (total >= limit) return total;
  }
  return total;
}

void consider(const uint8_t v[16], int a0, int a1, Fit& fit) {
  if (a0 < 0 || a1 < 0 || a0 > 255 || a1 > 255) return;
  uint8_t idx[16];
  uint32_t e = assign(v, uint32_t(a0), uint32_t(a1), idx, fit.err);
  if (e < fit.err) {
    fit.err = e;
    fit.a0 = uint8_t(a0);
    fit.a1 = uint8_t(a1);
    std::memcpy(fit.idx, idx, 16);
  }
}

}  // namespace

void bc4_block(const uint8_t v[16], uint8_t out[8]) {
  uint8_t lo = 255, hi = 0, lo_in = 255, hi_in = 0;
  for (int t = 0; t < 16; ++t) {
    lo = std::min(lo, v[t]);
    hi = std::max(hi, v[t]);
    if (v[t] != 0 && v[t] != 255) {
      lo_in = std::min(lo_in, v[t]);
      hi_in = std::max(hi_in, v[t]);
    }
  }
  Fit fit;
  if (lo == hi) {
    consider(v, lo, lo, fit);
  } else {
    // Eight-value palette: search a small window around the extremes, since the
    // truncating interpolation favours endpoints slightly outside the range.
    for (int d0 = -1; d0 <= 1; ++d0)
      for (int d1 = -1; d1 <= 1; ++d1) {
        int a0 = int(hi) + d0, a1 = int(lo) + d1;
        if (a0 > a1) consider(v, a0, a1, fit);
      }
    // Six values plus 0 and 255, for blocks that reach the ends of the range.
    if (fit.err > 0) {
      if (lo_in > hi_in) {
        consider(v, 0, 0, fit);
      } else {
        for (int d0 = 0; d0 <= 0; ++d0)
          for (int d1 = 0; d1 <= 0; ++d1) {
            int a0 = int(lo_in) + d0, a1 = int(hi_in) + d1;
            if (a0 <= a1) consider(v, a0, a1, fit);
          }
      }
    }
  }
  out[0] = fit.a0;
  out[1] = fit.a1;
  uint64_t bits = 0;
  for (int t = 0; t < 16; ++t) bits |= uint64_t(fit.idx[t]) << (3 * t);
  for (int i = 0; i < 6; ++i) out[2 + i] = uint8_t(bits >> (8 * i));
}

}  // namespace tesk_bake::bcenc
