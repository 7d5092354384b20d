/*
 * Codes one quantum in two passes. The forward pass picks matches and literals, partly by a
 * pseudo-random roll, and lists each symbol as a range read from the adaptive tables. The backward
 * pass folds that list into two rANS states, because rANS gives symbols back in the opposite order
 * to their coding. The 4 bytes after the last command seed the states instead of being commands.
 * Tables and distance history carry over between calls, so quanta must be coded in output order; a
 * failed call restores them, but the random state has still moved on.
 */
#include "support/fulmar_encoder.h"

#include <algorithm>

namespace kestrune_test {

namespace {

struct Model {
  std::vector<uint16_t> cum, freq;
  uint16_t countdown = 1024, bonus;
  Model(uint32_t n, uint16_t b, uint32_t (*at)(uint32_t)) : cum(n + 1), freq(n, 1), bonus(b) {
    for (uint32_t i = 0; i <= n; ++i) cum[i] = static_cast<uint16_t>(at(i));
  }
  // Counts the symbol; after every 1024 the table moves halfway to the running counts.
  void count(uint32_t s) {
    freq[s] = static_cast<uint16_t>(freq[s] + 31);
    if (--countdown) return;
    countdown = 1024;
    // The bonus brings the counts to 32769 (literals: 300 + 1024 * 31 + 725). Halving 32768 +
    // 32769 rounds down to 32768, so the table's end stays at 2^15.
    freq[s] = static_cast<uint16_t>(freq[s] + bonus);
    uint32_t sum = 0;
    for (size_t i = 0; i < freq.size(); ++i) {
      sum += freq[i];
      // The old table and the running sum both rise by at least 1 per symbol, so their half-sum
      // does too: no range becomes empty, and the reverse pass can divide by it.
      cum[i + 1] = static_cast<uint16_t>((cum[i + 1] + sum) / 2);
    }
    std::fill(freq.begin(), freq.end(), 1);
  }
};

// Symbols 0-255 are literals, 256-287 lengths 2-33, 288-299 longer lengths. The last 36 start with
// width 1; the 264 before them share 32732.
Model literal() {
  return Model(300, 725, [](uint32_t i) { return i < 264 ? 32732 * i / 264 : 32468 + i; });
}
Model lsb() {
  return Model(40, 985, [](uint32_t i) { return 32768 * i / 40; });
}
Model bits() {
  return Model(21, 1004, [](uint32_t i) { return 32768 * i / 21; });
}

// A coded item: a symbol range out of 2^scale in the next word, or a 16-bit word the
// decoder takes straight from the input.
struct Item {
  uint32_t start, freq;
  uint8_t scale;
  // A direct item skips the states, so it does not take a turn in their alternation.
  bool direct = false;
};

}  // namespace

struct FulmarModels {
  uint32_t recent[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  std::vector<Model> lit{literal(), literal(), literal(), literal()};
  std::vector<Model> low{lsb(), lsb(), lsb(), lsb()};
  Model dbits = bits();
  uint32_t last = 1;
  // Eight 3-bit slot numbers, rank 0 lowest; here 0 to 7 in order. Reuse reorders these ranks and
  // leaves the distances in their slots.
  uint32_t order = 0xFAC688;
};

// The seed is made odd because a xorshift state of zero would stay zero.
FulmarEncoder::FulmarEncoder(uint64_t seed) : m_(std::make_unique<FulmarModels>()), rng_(seed * 2 + 1) {}
FulmarEncoder::~FulmarEncoder() = default;
FulmarEncoder::FulmarEncoder(FulmarEncoder&&) noexcept = default;
FulmarEncoder& FulmarEncoder::operator=(FulmarEncoder&&) noexcept = default;

std::vector<uint16_t> FulmarEncoder::literal_cum(unsigned k) const { return m_->lit[k].cum; }
std::vector<uint16_t> FulmarEncoder::literal_freq(unsigned k) const { return m_->lit[k].freq; }
uint32_t FulmarEncoder::recent_order() const { return m_->order; }
std::vector<uint32_t> FulmarEncoder::recent() const { return std::vector<uint32_t>(m_->recent, m_->recent + 8); }

std::optional<std::vector<uint8_t>> FulmarEncoder::quantum(std::span<const uint8_t> data, size_t p, size_t q,
                                                           bool fresh, size_t overshoot) {
  const size_t out_len = p + q;
  if (q < 4 || (p == 0 && q < 5)) return std::nullopt;
  const FulmarModels saved = *m_;
  if (fresh) *m_ = FulmarModels{};
  FulmarModels& m = *m_;
  auto next = [&] {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 7;
    rng_ ^= rng_ << 17;
    return rng_;
  };
  std::vector<Item> items;
  // The range is read before counting, since counting may rebuild the table.
  auto sym = [&](Model& md, uint32_t s) {
    items.push_back({md.cum[s], static_cast<uint32_t>(md.cum[s + 1] - md.cum[s]), 15});
    md.count(s);
  };
  auto raw = [&](unsigned k, uint32_t v) { items.push_back({v, 1, static_cast<uint8_t>(k)}); };

  const size_t end = out_len - 4 + overshoot;
  size_t pos = p;
  if (pos == 0) {
    raw(8, data[0]);
    pos = 1;
  }
  auto entry = [&](unsigned k) { return (m.order >> (3 * k)) & 7; };
  auto match_len = [&](uint64_t d, size_t most) {
    if (d == 0 || d > pos) return size_t{0};
    size_t n = 0;
    while (n < most && data[pos + n] == data[pos + n - d]) ++n;
    return n;
  };
  while (pos < end) {
    const size_t most = std::min<size_t>(end - pos, 8223);
    const uint64_t roll = next();
    size_t best = 0;
    int best_k = -1;
    for (unsigned k = 0; k < 8; ++k) {
      size_t n = match_len(m.recent[entry(k)], std::min<size_t>(most, 9000));
      if (n > best + (k == 0 ? 0 : 1)) {
        best = n;
        best_k = static_cast<int>(k);
      }
    }
    uint64_t fresh_d = 0;
    size_t fresh_len = 0;
    for (uint64_t d : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{5}, uint64_t{9}, uint64_t{1} + roll % 200,
                       uint64_t{1000} + (roll >> 16) % 5000, uint64_t{16384}, uint64_t{70000}, uint64_t{300000},
                       uint64_t{2200000}, uint64_t{8389608}}) {
      size_t n = match_len(d, most);
      if (n > fresh_len) {
        fresh_len = n;
        fresh_d = d;
      }
    }
    const unsigned choice = static_cast<unsigned>(roll >> 60);
    size_t len = 0;
    uint64_t d = 0;
    int recent_k = -1;
    if (best >= 2 && (choice < 10 || best >= fresh_len)) {
      len = std::min(best, most);
      d = m.recent[entry(best_k)];
      recent_k = best_k;
    } else if (fresh_len >= 2 && choice < 14) {
      len = fresh_len;
      d = fresh_d;
    }
    // Lengths of 8224 and more do not exist; a run that long is cut.
    if (len >= 2) {
      if (len > 8223) len = 8223;
      const unsigned lp = pos & 3;
      if (len <= 33) {
        sym(m.lit[lp], static_cast<uint32_t>(len + 254));
      } else {
        // Length 100 leaves 68 past 32: k = 6, symbol 293, and 6 raw bits holding 4.
        const unsigned k = 63 - __builtin_clzll(len - 32);
        sym(m.lit[lp], 287 + k);
        raw(k, static_cast<uint32_t>(len - 32 - (size_t{1} << k)));
      }
      if (recent_k >= 0) {
        sym(m.low[lp], static_cast<uint32_t>(recent_k));
        const uint32_t slot = entry(recent_k);
        const uint32_t s = recent_k;
        // Moves the chosen rank to the front: with ranks 0,1,2,3..., reusing rank 2 gives
        // 2,0,1,3...
        const uint32_t below = m.order & ((1u << (3 * s)) - 1);
        const uint32_t above = s < 7 ? m.order >> (3 * (s + 1)) << (3 * (s + 1)) : 0;
        m.order = above | (below << 3) | slot;
      } else {
        // Inverts d = 32 * mm + s - 39. For d = 1100: s = 19, mm = 35, so b = 5 and e = 3.
        const uint32_t s = 8 + static_cast<uint32_t>((d + 31) % 32);
        const uint64_t mm = (d + 39 - s) / 32;
        const unsigned b = 63 - __builtin_clzll(mm);
        const uint32_t e = static_cast<uint32_t>(mm - (uint64_t{1} << b));
        sym(m.low[lp], s);
        sym(m.dbits, b);
        if (b >= 16) {
          raw(b & 15, e >> 16);
          items.push_back({e & 0xFFFF, 0, 0, true});
        } else {
          raw(b, e);
        }
        // A new distance enters at rank 6 and the old rank 6 replaces rank 7; only reuse brings a
        // distance to the front.
        m.recent[entry(7)] = m.recent[entry(6)];
        m.recent[entry(6)] = static_cast<uint32_t>(d);
      }
      pos += len;
      m.last = static_cast<uint32_t>(d);
      continue;
    }
    if (m.last > pos) {
      *m_ = saved;
      return std::nullopt;
    }
    // The difference wraps modulo 256: 3 against an earlier 250 is symbol 9.
    sym(m.lit[pos & 3], static_cast<uint8_t>(data[pos] - data[pos - m.last]));
    pos += 1;
  }

  // Reverse coding. Coded item i uses word i % 2; the final words' low halves are the
  // quantum's last 4 bytes (coder_a first).
  size_t coded = 0;
  for (const Item& it : items) coded += !it.direct;
  uint32_t st[2];
  // The end bytes go first to the state that would code the item after the last one, which keeps
  // the alternation in step. The 0x10000 bit puts both states at their lower bound of 2^16.
  st[coded % 2] = 0x10000u | data[end] | uint32_t{data[end + 1]} << 8;
  st[(coded + 1) % 2] = 0x10000u | data[end + 2] | uint32_t{data[end + 3]} << 8;
  std::vector<uint16_t> words;
  size_t i = coded;
  for (size_t j = items.size(); j-- > 0;) {
    const Item& it = items[j];
    if (it.direct) {
      words.push_back(static_cast<uint16_t>(it.start));
      continue;
    }
    --i;
    uint32_t& y = st[i % 2];
    // At or above x_max the update would pass 32 bits, so the low word goes out first; one word is
    // enough.
    const uint64_t x_max = (uint64_t{0x10000} >> it.scale << 16) * it.freq;
    if (y >= x_max) {
      words.push_back(static_cast<uint16_t>(y));
      y >>= 16;
    }
    y = ((y / it.freq) << it.scale) + (y % it.freq) + it.start;
  }

  // Start-up: v (n in its low nibble), maybe a word completing a, maybe a word refilling
  // coder_a, and the word whose low bits with a's give coder_b.
  const uint32_t A = st[0], B = st[1];
  // n counts B's bits between its top bit and bit 16. With A = 0x1ABCD and B = 0x51234: n = 2,
  // low_n = 1, a = 0x6AF35 and v = 0x6AF352, followed by the word 0x1234.
  const unsigned n = 31 - __builtin_clz(B) - 16;
  const uint32_t low_n = (B >> 16) & ((1u << n) - 1);
  uint64_t a;
  bool refill = false;
  if (uint64_t{A} << n < (uint64_t{1} << 32)) {
    a = uint64_t{A} << n | low_n;
  } else {
    a = uint64_t{A >> 16} << n | low_n;
    refill = true;
  }
  std::vector<uint8_t> out;
  auto put16 = [&](uint32_t w) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  };
  uint32_t v;
  bool split = a >= (uint64_t{1} << 28);
  if (!split) v = static_cast<uint32_t>(a << 4 | n);
  else v = static_cast<uint32_t>((a >> 16) << 4 | n);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
  if (split) put16(static_cast<uint32_t>(a & 0xFFFF));
  if (refill) put16(A & 0xFFFF);
  put16(B & 0xFFFF);
  // Words were produced last item first, so they are written backwards.
  for (size_t k = words.size(); k-- > 0;) put16(words[k]);
  if (out.size() > 16383) {
    *m_ = saved;
    return std::nullopt;
  }
  return out;
}

}  // namespace kestrune_test
