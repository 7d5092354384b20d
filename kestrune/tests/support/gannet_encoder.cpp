/*
 * Codes one quantum by first walking it forwards, choosing a command at each position from the
 * matches found and a pseudo-random roll. Each choice passes through Coder, which records the
 * symbol's range and then adapts the model that gave it. The recorded ranges are then folded, last
 * to first, into two 64-bit rANS states seeded with the 8 bytes after the last command. Models and
 * the four recent distances carry over between calls, so quanta must be coded in output order; a
 * failed call restores them but not the random state.
 */
#include "support/gannet_encoder.h"

#include <algorithm>
#include <cstring>

namespace kestrune_test {

namespace {

// Entry i is where symbol i's range starts, out of 0x8000; the last range ends at 0x8000, which is
// not stored.
struct Nib {
  uint16_t c[16];
  Nib() {
    for (int i = 0; i < 16; ++i) c[i] = static_cast<uint16_t>(i * 0x800);
  }
};
struct Three {
  uint16_t c[8];
  Three() {
    for (int i = 0; i < 8; ++i) c[i] = static_cast<uint16_t>(i * 0x1000);
  }
};
// p is the width of the zero range. The scale is the caller's, so p must start at half of the
// scale it is coded with: 0x2000 for 14 bits.
struct Bit {
  uint16_t p = 0x2000;
};
struct Len {
  Nib first[4], second, third;
};
struct Dist {
  Bit next[2][31];
  Bit top[31];
  Nib first_lo, first_hi;  // a near model uses first_lo as its one count model
};
struct Low {
  Nib nibble[2];
  Bit bit;
};

// One coded symbol: its range [start, start + freq) out of 2^scale.
struct Sym {
  uint32_t start, freq;
  uint8_t scale;
};

}  // namespace

struct GannetModels {
  Nib high[4][16], low_hit[4][16], low_miss[4][16];
  Nib kind[96];
  Three recent_short[4][4];
  Dist near[2];
  Dist far;
  Bit flag[96];
  Len recent_long;
  Low low[2];
  Len long_len;
  uint32_t r[4] = {1, 1, 1, 1};
  Bit short_bit[12][4];
  Three medium;
  GannetModels() {
    // Flags are coded at 13 bits, where half is 0x1000.
    for (auto& f : flag) f.p = 0x1000;
  }
};

namespace {

class Coder {
 public:
  explicit Coder(GannetModels& m) : m_(m) {}
  std::vector<Sym> syms;

  // p moves by a shifted part of its distance to the limit, which rounds to nothing near either
  // end, so both ranges stay non-empty. At scale 14 and shift 6, a zero moves p from 8192 to 8320.
  void bit(Bit& b, unsigned scale, unsigned shift, uint32_t v) {
    const uint32_t one = 1u << scale;
    if (v == 0) {
      syms.push_back({0, b.p, static_cast<uint8_t>(scale)});
      b.p = static_cast<uint16_t>(b.p + ((one - b.p) >> shift));
    } else {
      syms.push_back({b.p, one - b.p, static_cast<uint8_t>(scale)});
      b.p = static_cast<uint16_t>(b.p - (b.p >> shift));
    }
  }
  template <size_t N>
  void cum(uint16_t (&c)[N], uint32_t s, uint32_t high) {
    // The range is taken before the update. Coding symbol 3 in a new Nib records 6144 to 8192;
    // then entry 3 falls to 6096 and entry 4 rises to 8383, widening the symbol from 2048 to 2287.
    const uint32_t start = c[s], end = s + 1 < N ? c[s + 1] : 0x8000u;
    syms.push_back({start, end - start, 15});
    // Every entry moves toward its target: above the symbol high + 8i, else 8i.
    for (uint32_t i = 0; i < N; ++i) {
      const int32_t target = static_cast<int32_t>(i > s ? high + 8 * i : 8 * i);
      // Entries never fall below 8i, so the difference fits 16 signed bits. The shift rounds down,
      // so a rising entry stops 127 short of its target, which keeps the last start below 0x8000.
      const int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(target - c[i]));
      c[i] = static_cast<uint16_t>(c[i] + (diff >> 7));
    }
  }
  void nib(Nib& n, uint32_t s) { cum(n.c, s, 0x7FD9); }
  void three(Three& t, uint32_t s) { cum(t.c, s, 0x7FE5); }
  void raw(unsigned n, uint32_t v) { syms.push_back({v, 1, static_cast<uint8_t>(n)}); }

  // Codes below 12 are one symbol. Above, v carries two low bits and val falls in bucket b with k
  // raw bits. Code 30 gives v = 14, val = 4, b = 3, k = 1, base = 3 and the raw bit 1.
  void length(Len& l, size_t pos, uint32_t code) {
    if (code < 12) {
      nib(l.first[pos & 3], code);
      return;
    }
    const uint32_t v = 12 + ((code - 12) & 3);
    const uint32_t val = (code - v) / 4;
    uint32_t b = 0, k = 0, base = 0;
    if (val > 0) {
      for (b = 1;; ++b) {
        k = (b - 1) >> 1;
        base = ((2 + ((b - 1) & 1)) << k) - 1;
        if (val < base + (1u << k)) break;
      }
    }
    nib(l.first[pos & 3], v);
    if (b < 15) {
      nib(l.second, b);
    } else {
      nib(l.second, 15);
      nib(l.third, b - 15);
    }
    raw(k, val - base);
  }

  // d = l + 2m + 32 hi + 1; hi from the count n, two model bits and n - 2 raw bits.
  void distance(Dist& model, bool far, uint64_t d) {
    const uint64_t t = d - 1, hi = t >> 5;
    uint32_t n = 0;
    uint64_t z = hi + 1;
    if (hi > 0) n = 63 - static_cast<uint32_t>(__builtin_clzll(z));
    if (far) {
      if (n < 15) {
        nib(model.first_lo, n);
      } else {
        nib(model.first_lo, 15);
        nib(model.first_hi, n - 15);
      }
    } else {
      nib(model.first_lo, n);
    }
    if (n > 0) {
      const uint64_t zz = n >= 3 ? z >> (n - 2) : (n == 2 ? z : z << 1);
      const uint32_t top = static_cast<uint32_t>((zz >> 1) - 2);
      bit(model.top[n - 1], 14, 6, top);
      if (n >= 2) bit(model.next[top][n - 1], 14, 6, static_cast<uint32_t>(zz & 1));
      if (n >= 3) raw(n - 2, static_cast<uint32_t>(z & ((uint64_t{1} << (n - 2)) - 1)));
    }
    // Distances up to 32 have their own low-bit models.
    Low& low = m_.low[hi == 0 ? 1 : 0];
    const uint32_t l = static_cast<uint32_t>(t & 1), m = static_cast<uint32_t>((t & 31) >> 1);
    bit(low.bit, 14, 6, l);
    nib(low.nibble[l], m);
  }

 private:
  GannetModels& m_;
};

void use(uint32_t* r, unsigned i) {
  const uint32_t d = r[i];
  for (unsigned j = i; j > 0; --j) r[j] = r[j - 1];
  r[0] = d;
}
void push(uint32_t* r, uint32_t d) {
  std::memmove(r + 1, r, 3 * sizeof *r);
  r[0] = d;
}

// The context after a literal. Matches set 7 to 11 and literals step down from there, as in 7, 4,
// 1, 0, so the context recalls the last match kind for a few literals.
constexpr uint8_t NEXT_LIT[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

size_t match_len(std::span<const uint8_t> data, size_t pos, uint64_t d, size_t most) {
  if (d == 0 || d > pos) return 0;
  size_t n = 0;
  while (n < most && data[pos + n] == data[pos + n - d]) ++n;
  return n;
}

// The first byte holds the count of following bytes and the state's low 4 bits; the rest follows
// high byte first. 0x123456789 becomes 49 12 34 56 78 in hex.
void put_init(std::vector<uint8_t>& out, uint64_t y) {
  const uint64_t v = y >> 4;
  unsigned n = 0;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  out.push_back(static_cast<uint8_t>(n << 4 | (y & 15)));
  for (unsigned i = n; i > 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * (i - 1))));
}

}  // namespace

GannetEncoder::GannetEncoder(uint64_t seed) : m_(std::make_unique<GannetModels>()), rng_(seed * 2 + 1) {}
GannetEncoder::~GannetEncoder() = default;
GannetEncoder::GannetEncoder(GannetEncoder&&) noexcept = default;
GannetEncoder& GannetEncoder::operator=(GannetEncoder&&) noexcept = default;

std::optional<std::vector<uint8_t>> GannetEncoder::quantum(std::span<const uint8_t> data, size_t p, size_t q,
                                                           bool fresh, size_t overshoot) {
  const size_t out_len = p + q;
  if (q < 8 || (p == 0 && q < 9)) return std::nullopt;
  const GannetModels saved = *m_;
  if (fresh) *m_ = GannetModels{};
  GannetModels& m = *m_;
  uint32_t* r = m.r;
  auto next = [&] {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 7;
    rng_ ^= rng_ << 17;
    return rng_;
  };

  // Starts each quantum with a front distance below 0xC000: {70000, 300000, 20, 5} becomes {20,
  // 70000, 300000, 5}. If all four are larger, 4 is pushed and the oldest drops out.
  if (r[0] >= 0xC000) {
    unsigned i = 1;
    while (i < 4 && r[i] >= 0xC000) ++i;
    if (i < 4) use(r, i);
    else push(r, 4);
  }
  Coder c(m);
  const size_t end = out_len - 8 + overshoot;
  unsigned ctx = 5;
  auto literal = [&](size_t pos, uint32_t mb, unsigned set) {
    const uint32_t b = data[pos], h = b >> 4, l = b & 15;
    c.nib(m.high[set][mb >> 4], h);
    // A high nibble equal to mb's makes mb's low nibble the context; otherwise the high nibble
    // just coded is.
    if (h == (mb >> 4)) c.nib(m.low_hit[set][mb & 15], l);
    else c.nib(m.low_miss[set][h], l);
  };
  size_t pos = p;
  if (pos == 0) {
    // A first byte of zero can be coded by the single raw bit 1, so the roll exercises both forms.
    const uint32_t one = data[0] == 0 && (next() & 1);
    c.raw(1, one ? 1 : 0);
    if (!one) literal(0, 0, 0);
    pos = 1;
  }
  while (pos < end) {
    const uint32_t mb = data[pos - r[0]];
    const unsigned p8 = pos & 7, p4 = pos & 3;
    // Commands other than literals leave ctx at 7 or more, so below 7 means that a literal came
    // last or the quantum has just begun.
    const bool early = ctx < 7;
    const size_t most = end - pos;
    const uint64_t roll = next();
    // Recent distances first, then a new distance from a short look back.
    int best_slot = -1;
    size_t best = 0;
    for (unsigned i = 0; i < 4; ++i) {
      size_t n = match_len(data, pos, r[i], std::min<size_t>(most, 300));
      if (n > best) {
        best = n;
        best_slot = static_cast<int>(i);
      }
    }
    uint64_t fresh_d = 0;
    size_t fresh = 0;
    for (uint64_t d : {uint64_t{1} + (roll >> 40) % 64, uint64_t{3}, uint64_t{5}, uint64_t{9}, uint64_t{20},
                       uint64_t{100} + (roll >> 20) % 3000, uint64_t{4096}, uint64_t{16384}, uint64_t{70000},
                       uint64_t{300000}}) {
      size_t n = match_len(data, pos, d, std::min<size_t>(most, 400));
      if (n > fresh) {
        fresh = n;
        fresh_d = d;
      }
    }
    const unsigned choice = static_cast<unsigned>(roll % 8);
    uint32_t k = 99;
    size_t len = 0;
    if (choice == 0 && mb == data[pos]) {
      k = 0;
    } else if (best_slot >= 0 && best >= 2 && (choice == 1 || (best == 2 && choice < 4))) {
      // Kinds 12 to 15 copy exactly 2 bytes from slot 0 to 3, even when the match runs longer.
      k = 12 + best_slot;
      len = 2;
    } else if (best_slot >= 0 && best >= 3 && choice < 6) {
      len = best;
      // Each slot has two kinds: even for lengths 3 to 10, odd for 11 and up.
      k = len <= 10 ? 4 + 2 * best_slot : 5 + 2 * best_slot;
    } else if (fresh >= 3) {
      len = fresh;
      if (len <= 4 || (choice == 6 && len >= 3)) {
        len = std::min<size_t>(len, 4);
        k = 1;
        // The near models code n as one nibble, so n must not pass 15, which means hi + 1 below
        // 65536; a farther match becomes a literal.
        if (((fresh_d - 1) >> 5) > 65534) k = 99;
      } else if (len <= 12) {
        k = 2;
      } else {
        k = 3;
      }
    }
    if (k == 99) {
      c.bit(m.flag[ctx * 8 + p8], 13, 5, 0);
      literal(pos, mb, p4);
      pos += 1;
      ctx = NEXT_LIT[ctx];
      continue;
    }
    c.bit(m.flag[ctx * 8 + p8], 13, 5, 1);
    c.nib(m.kind[ctx * 8 + p8], k);
    if (k == 0) {
      pos += 1;
      ctx = early ? 9 : 11;
    } else if (k <= 3) {
      if (k == 1) {
        c.bit(m.short_bit[ctx][p4], 14, 4, static_cast<uint32_t>(len - 3));
        c.distance(m.near[len - 3], false, fresh_d);
      } else if (k == 2) {
        c.three(m.medium, static_cast<uint32_t>(len - 5));
        c.distance(m.far, true, fresh_d);
      } else {
        c.length(m.long_len, pos, static_cast<uint32_t>(len - 13));
        c.distance(m.far, true, fresh_d);
      }
      pos += len;
      push(r, static_cast<uint32_t>(fresh_d));
      ctx = early ? 7 : 10;
    } else if (k <= 11) {
      const unsigned i = (k - 4) >> 1;
      use(r, i);
      if ((k & 1) == 0) c.three(m.recent_short[i][p4], static_cast<uint32_t>(len - 3));
      else c.length(m.recent_long, pos, static_cast<uint32_t>(len - 11));
      pos += len;
      ctx = early ? 8 : 11;
    } else {
      use(r, k - 12);
      pos += 2;
      ctx = early ? 8 : 11;
    }
  }

  // Reverse coding: symbol i lives in word i % 2; the final words are the quantum's last
  // 8 bytes (coder_a first), so they start the reverse pass.
  auto le32 = [&](size_t at) {
    return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
           uint32_t{data[at + 3]} << 24;
  };
  const size_t k_syms = c.syms.size();
  uint64_t st[2];
  // Bit 32 puts each seeded state at or above the lower bound of 2^32. The first seed belongs to
  // the state whose turn follows the last symbol.
  st[k_syms % 2] = (uint64_t{1} << 32) | le32(end);
  st[(k_syms + 1) % 2] = (uint64_t{1} << 32) | le32(end + 4);
  std::vector<uint32_t> words;
  for (size_t i = k_syms; i-- > 0;) {
    const Sym& s = c.syms[i];
    uint64_t& y = st[i % 2];
    // From x_max on, the update would reach 2^63, so the low 32 bits are moved out first.
    const uint64_t x_max = ((uint64_t{1} << (31 - s.scale)) << 32) * s.freq;
    if (y >= x_max) {
      words.push_back(static_cast<uint32_t>(y));
      y >>= 32;
    }
    y = ((y / s.freq) << s.scale) + (y % s.freq) + s.start;
  }
  std::vector<uint8_t> out;
  put_init(out, st[0]);
  put_init(out, st[1]);
  for (size_t i = words.size(); i-- > 0;)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(words[i] >> (8 * b)));
  if (out.size() > 16383) {
    *m_ = saved;
    return std::nullopt;
  }
  return out;
}

}  // namespace kestrune_test
