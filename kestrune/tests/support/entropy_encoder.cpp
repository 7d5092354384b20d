/*
 * Builds entropy-coded chunks in several forms, so tests can choose the exact encoding a decoder
 * meets. The payload builders turn bytes into a table plus bit streams or commands, and chunk()
 * puts the type and both sizes in front; recursive and multi-array forms nest finished chunks
 * inside another one. skua_stream() then packs chunks into whole blocks using the block header
 * writers. Nothing is shared between calls, and an input that a chosen form cannot hold gives
 * nullopt, which callers pass upward.
 */
#include "support/entropy_encoder.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <queue>

#include "support/encoder.h"

namespace kestrune_test {

namespace {

// Bits most significant first within each byte.
struct MsbBits {
  Bytes bytes;
  size_t n = 0;
  void put(uint64_t v, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
      ++n;
    }
  }
  // unary(3) writes 0001: the zeros carry the number and the 1 ends it.
  void unary(unsigned zeros) {
    for (unsigned i = 0; i < zeros; ++i) put(0, 1);
    put(1, 1);
  }
};

// Bits least significant first within each byte.
struct LsbBits {
  Bytes bytes;
  size_t n = 0;
  void bit(unsigned b) {
    if (n % 8 == 0) bytes.push_back(0);
    if (b) bytes.back() |= static_cast<uint8_t>(1u << (n % 8));
    ++n;
  }
  // A Huffman code: its most significant bit goes first.
  void code(uint32_t c, unsigned len) {
    for (unsigned i = len; i-- > 0;) bit((c >> i) & 1);
  }
  // A raw field: its least significant bit goes first.
  void raw(uint64_t v, unsigned len) {
    for (unsigned i = 0; i < len; ++i) bit((v >> i) & 1);
  }
};

// The zero case is split off because __builtin_clzll is undefined for 0. bit_length(5) is 3.
unsigned bit_length(uint64_t v) { return v == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(v)); }

void put_le(Bytes& out, uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Folds signed values into unsigned ones with small magnitudes first: 0, -1, 1, -2 become 0, 1, 2,
// 3.
uint32_t zigzag_of(int32_t d) { return d >= 0 ? static_cast<uint32_t>(2 * d) : static_cast<uint32_t>(-2 * d - 1); }

// Truncated binary code of r among 2x values.
void put_range_count(MsbBits& w, uint32_t r, uint32_t n) {
  // n symbols out of 256 form at most x runs, which give at most 2x - 1 range values. For n = 3
  // there are 6 possible counts, y = 3 and z = 2: r = 0 and 1 take two bits, while r = 2 is
  // written as 4 in three bits.
  const uint32_t x = std::min(257 - n, n);
  const unsigned y = bit_length(2 * x - 1);
  const uint32_t z = (1u << y) - 2 * x;
  if (r < z) w.put(r, y - 1);
  else w.put(r + z, y);
}

// The runs of the ascending symbol list `syms`, written as range values (their unary
// numbers, appended to `values`) and range bits. Returns r.
struct RangeCode {
  std::vector<uint32_t> values;  // e values, in order
  std::vector<std::pair<uint64_t, unsigned>> bits;  // fields, most significant bit first
};
RangeCode code_ranges(const std::vector<unsigned>& syms) {
  // `syms` must be ascending and not empty, as runs[0] is read without a test.
  std::vector<std::pair<unsigned, unsigned>> runs;  // start, count
  for (unsigned s : syms) {
    if (!runs.empty() && runs.back().first + runs.back().second == s) ++runs.back().second;
    else runs.push_back({s, 1});
  }
  RangeCode rc;
  // A gap g >= 1 as e (0 to 7) and e + 1 bits: g = 2^(e+1) - 1 + x.
  auto gap = [&](unsigned g) {
    // g = 5 gives e = 1 and the field 5 - 3 = 2 in two bits.
    const unsigned e = bit_length(g + 1) - 2;
    rc.values.push_back(e);
    rc.bits.push_back({g - ((2u << e) - 1), e + 1});
  };
  // A leading gap makes the number of values odd, its absence makes it even, so the count alone
  // tells a reader which case it has.
  if (runs[0].first > 0) gap(runs[0].first);
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    // A run length c is split as 2^e1 plus e1 low bits: 5 becomes e1 = 2 and field 1. The last run
    // is left out, since its length follows from the symbol count.
    const unsigned c = runs[i].second;
    const unsigned e1 = bit_length(c) - 1;
    rc.values.push_back(e1);
    rc.bits.push_back({c - (1u << e1), e1});
    gap(runs[i + 1].first - (runs[i].first + c));
  }
  return rc;
}

// Code lengths (1 to 11) of the symbols present, forming a complete code; needs two
// symbols at least.
std::array<unsigned, 256> code_lengths(const std::array<uint64_t, 256>& freq) {
  std::array<unsigned, 256> len{};
  // Leaves hold their symbol; inner nodes have sym = -1, which is how the walk below tells them
  // apart.
  struct Node {
    uint64_t f;
    int left, right, sym;
  };
  std::vector<Node> nodes;
  using Item = std::pair<uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> pq;
  for (int s = 0; s < 256; ++s)
    if (freq[s]) {
      nodes.push_back({freq[s], -1, -1, s});
      pq.push({freq[s], static_cast<int>(nodes.size()) - 1});
    }
  while (pq.size() > 1) {
    auto a = pq.top();
    pq.pop();
    auto b = pq.top();
    pq.pop();
    nodes.push_back({a.first + b.first, a.second, b.second, -1});
    pq.push({a.first + b.first, static_cast<int>(nodes.size()) - 1});
  }
  std::vector<std::pair<int, unsigned>> stack{{static_cast<int>(nodes.size()) - 1, 0}};
  while (!stack.empty()) {
    auto [i, d] = stack.back();
    stack.pop_back();
    if (nodes[i].sym >= 0) {
      // Depth can exceed 11 for very skewed counts. Cutting it raises the Kraft sum above 2048,
      // which the two loops below put right.
      len[nodes[i].sym] = std::clamp(d, 1u, 11u);
    } else {
      stack.push_back({nodes[i].left, d + 1});
      stack.push_back({nodes[i].right, d + 1});
    }
  }
  // Make the Kraft sum, in units of 2^-11, exactly 2048.
  auto total = [&] {
    uint32_t t = 0;
    for (unsigned l : len)
      if (l) t += 1u << (11 - l);
    return t;
  };
  uint32_t t = total();
  // Lengthening a code from l to l + 1 frees 2^(10 - l) units, so the longest code still under 11
  // gives the smallest step: 1 unit for l = 10. The sum may still land below 2048.
  while (t > 2048) {
    int best = -1;
    for (int s = 0; s < 256; ++s)
      if (len[s] && len[s] < 11 && (best < 0 || len[s] > len[best])) best = s;
    t -= 1u << (10 - len[best]);
    ++len[best];
  }
  // Shortening a code from l to l - 1 adds 2^(11 - l) units. A candidate exists while the sum is
  // short: the sum and 2048 are both multiples of the longest code's share, so adding that share
  // cannot overshoot.
  while (t < 2048) {
    int best = -1;
    for (int s = 0; s < 256; ++s)
      if (len[s] > 1 && t + (1u << (11 - len[s])) <= 2048 && (best < 0 || len[s] > len[best])) best = s;
    t += 1u << (11 - len[best]);
    --len[best];
  }
  return len;
}

// Canonical codes: by length, then in `order`.
std::array<uint32_t, 256> canonical(const std::array<unsigned, 256>& len, const std::vector<unsigned>& order) {
  // Within a length, codes count upward, and the shift moves on to the next length. Lengths 1, 2,
  // 2 give the codes 0, 10, 11. `order` has to be the order the table lists the symbols in, or a
  // reader would assign other codes.
  std::array<uint32_t, 256> code{};
  uint32_t next = 0;
  for (unsigned l = 1; l <= 11; ++l) {
    for (unsigned s : order)
      if (len[s] == l) code[s] = next++;
    next <<= 1;
  }
  return code;
}

// One group's stream area: F, the front stream, the middle stream, the backward stream
// laid from the area's end downward.
std::optional<Bytes> huff_group(std::span<const uint8_t> data, const std::array<unsigned, 256>& len,
                                const std::array<uint32_t, 256>& code) {
  // Symbols are dealt in threes: for bytes A to F, A and D go to the front stream, B and E to the
  // backward one, C and F to the middle one.
  LsbBits f, m, b;
  for (size_t j = 0; j < data.size(); ++j) {
    LsbBits& s = j % 3 == 0 ? f : j % 3 == 1 ? b : m;
    s.code(code[data[j]], len[data[j]]);
  }
  // The front stream's length is a two-byte field. The middle stream starts right behind it and no
  // length is written for it.
  if (f.bytes.size() > 0xFFFF) return std::nullopt;
  Bytes out;
  put_le(out, f.bytes.size(), 2);
  out.insert(out.end(), f.bytes.begin(), f.bytes.end());
  out.insert(out.end(), m.bytes.begin(), m.bytes.end());
  out.insert(out.end(), b.bytes.rbegin(), b.bytes.rend());
  return out;
}

}  // namespace

// Adds the header to a payload. `decoded` is the size after decoding, and a coded payload must be
// strictly smaller than that. The short form is a wish: when a size does not fit its fields, the
// long form is used instead.
std::optional<Bytes> chunk(unsigned type, std::span<const uint8_t> payload, size_t decoded, bool short_form) {
  Bytes out;
  const size_t c = payload.size();
  if (type == 0) {
    if (decoded != c) return std::nullopt;
    if (short_form && c <= 4095) {
      // Twelve bits of size under a set top bit. The long forms leave the top bit of their first
      // byte clear, for the types used here.
      out = {static_cast<uint8_t>(0x80 | c >> 8), static_cast<uint8_t>(c)};
    } else {
      if (c > 0x3FFFF) return std::nullopt;
      out = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
    }
  } else if (short_form && c <= 1023 && decoded > c && decoded - c - 1 <= 1023) {
    // Ten bits each for the saving less one and for the payload size. Type 2 with 100 payload
    // bytes for 300 decoded ones stores 199 and 100, giving A3 1C 64.
    const uint32_t v = 0x800000u | type << 20 | static_cast<uint32_t>(decoded - c - 1) << 10 | static_cast<uint32_t>(c);
    out = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  } else {
    if (decoded < 1 || decoded > 0x40000 || c >= decoded || c > 0x3FFFF) return std::nullopt;
    const uint64_t v = uint64_t{type} << 36 | uint64_t{decoded - 1} << 18 | c;
    for (int i = 4; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Bytes> stored(std::span<const uint8_t> data, bool short_form) {
  return chunk(0, data, data.size(), short_form);
}

std::optional<Bytes> huffman(std::span<const uint8_t> data, const HuffOptions& o) {
  auto p = huffman_payload(data, o);
  if (!p) return std::nullopt;
  return chunk(o.two_groups ? 4 : 2, *p, data.size(), o.short_form);
}

std::optional<Bytes> huffman_payload(std::span<const uint8_t> data, const HuffOptions& o) {
  if (data.empty()) return std::nullopt;
  std::array<uint64_t, 256> freq{};
  for (uint8_t b : data) ++freq[b];
  std::array<unsigned, 256> given{};
  // Lengths from the caller are used as they are, without the repair in code_lengths, so they must
  // cover each byte value in the data. The extra count brings symbols into the table that the data
  // may not contain.
  for (auto [s, l] : o.lengths) {
    given[s] = l;
    freq[s] += 1;
  }
  std::vector<unsigned> present;
  for (unsigned s = 0; s < 256; ++s)
    if (freq[s]) present.push_back(s);
  MsbBits w;
  std::array<unsigned, 256> len{};
  std::vector<unsigned> order = present;
  if (present.size() == 1) {
    // With one symbol there is nothing to tell apart, so the table is the entire payload and no
    // streams follow.
    if (o.table == HuffTable::OldSparse) {
      w.put(0, 1);
      w.put(0, 1);
      w.put(1, 8);
      w.put(present[0], 8);
    } else if (o.table == HuffTable::New) {
      // One symbol of length 8 + d, d = 0.
      w.put(1, 1);
      w.put(0, 1);
      // The same fields as in the general new table below: k = 0, then the symbol count less one,
      // then the number of range values, which is 1 exactly when the symbol is above 0.
      w.put(0, 2);
      w.put(0, 8);
      put_range_count(w, present[0] > 0 ? 1 : 0, 1);
      w.unary(0);
      if (present[0] > 0) {
        auto rc = code_ranges(present);
        w.unary(rc.values[0]);
        w.put(rc.bits[0].first, rc.bits[0].second);
      }
    } else {
      return std::nullopt;
    }
  } else {
    len = o.lengths.empty() ? code_lengths(freq) : given;
    if (o.table == HuffTable::OldSparse) {
      // The count is an eight-bit field here, so 256 symbols cannot be listed.
      if (present.size() > 255) return std::nullopt;
      if (o.reverse_listing) std::reverse(order.begin(), order.end());
      unsigned maxl = 1;
      for (unsigned s : present) maxl = std::max(maxl, len[s]);
      // Each length is stored less one in b bits. When both of two symbols have length 1, b is 0
      // and the length fields vanish.
      const unsigned b = bit_length(maxl - 1);
      w.put(0, 1);
      w.put(0, 1);
      w.put(present.size(), 8);
      w.put(b, 3);
      for (unsigned s : order) {
        w.put(s, 8);
        w.put(len[s] - 1, b);
      }
    } else if (o.table == HuffTable::OldDense) {
      const unsigned k = o.k;
      w.put(0, 1);
      w.put(1, 1);
      w.put(k, 2);
      const bool leading = present[0] == 0;
      w.put(leading, 1);
      // v must be at least 2, or z would wrap; that is why callers pass gaps and counts plus one.
      // v = 5 gives one zero and then 101.
      auto gamma = [&](uint32_t v) {
        const unsigned z = bit_length(v) - 2;
        w.put(0, z);
        w.put(v, z + 2);
      };
      // A running average scaled by four; 32 predicts a length of 8. After a length of 7 it
      // becomes 7 + (98 >> 2) = 31. A reader has to repeat the same rounding to stay in step.
      int32_t avg = 32;
      unsigned sym = 0;
      size_t i = 0;
      while (i < present.size()) {
        size_t j = i;
        while (j + 1 < present.size() && present[j + 1] == present[j] + 1) ++j;
        const unsigned start = present[i], count = static_cast<unsigned>(j - i + 1);
        if (!(leading && i == 0)) gamma(start - sym + 1);
        gamma(count + 1);
        for (size_t t = i; t <= j; ++t) {
          const int32_t l = static_cast<int32_t>(len[present[t]]);
          const uint32_t zz = zigzag_of(l - ((avg + 2) >> 2));
          const unsigned z = zz >> k;
          if (z > (20u >> k)) return std::nullopt;
          w.put(0, z);
          w.put(1, 1);
          w.put(zz & ((1u << k) - 1), k);
          avg = l + ((3 * avg + 2) >> 2);
        }
        sym = start + count;
        i = j + 1;
      }
      // A closing gap is needed only when the last run stops short of symbol 255.
      if (sym < 256) gamma(256 - sym + 1);
    } else {
      const unsigned k = o.k;
      const uint32_t n = static_cast<uint32_t>(present.size());
      auto rc = code_ranges(present);
      w.put(1, 1);
      w.put(0, 1);
      w.put(k, 2);
      w.put(n - 1, 8);
      // With all 256 symbols present there is a single run starting at 0 and so no range values;
      // the count is left out.
      if (n != 256) put_range_count(w, static_cast<uint32_t>(rc.values.size()), n);
      std::vector<uint32_t> zz;
      // Predicts the length less one as sum / 4, starting at 7. A length of 6 gives d = -2,
      // written as 3, and sum drops to 28. The unsigned addition wraps for a negative d, which
      // amounts to a subtraction.
      uint32_t sum = 30;
      for (unsigned s : present) {
        const int32_t d = static_cast<int32_t>(len[s]) - 1 - static_cast<int32_t>(sum >> 2);
        zz.push_back(zigzag_of(d));
        sum += static_cast<uint32_t>(d);
      }
      // The unary parts of lengths and ranges come first, then the low bits of both, in that
      // order. Values are collected beforehand because their two halves end up apart.
      for (uint32_t v : zz) {
        if ((v >> k) > 255) return std::nullopt;
        w.unary(v >> k);
      }
      for (uint32_t v : rc.values) w.unary(v);
      for (uint32_t v : zz) w.put(v & ((1u << k) - 1), k);
      for (auto [v, nb] : rc.bits) w.put(v, nb);
    }
  }
  Bytes payload = w.bytes;
  if (present.size() > 1) {
    const auto code = canonical(len, order);
    if (!o.two_groups) {
      auto g = huff_group(data, len, code);
      if (!g) return std::nullopt;
      payload.insert(payload.end(), g->begin(), g->end());
    } else {
      // On an odd size the first group takes the extra byte. Its stored size is what locates the
      // second group.
      const size_t h = (data.size() + 1) / 2;
      auto g1 = huff_group(data.subspan(0, h), len, code);
      auto g2 = huff_group(data.subspan(h), len, code);
      if (!g1 || !g2) return std::nullopt;
      put_le(payload, g1->size(), 3);
      payload.insert(payload.end(), g1->begin(), g1->end());
      payload.insert(payload.end(), g2->begin(), g2->end());
    }
  }
  return payload;
}

std::optional<Bytes> tans(std::span<const uint8_t> data, const TansOptions& o) {
  auto p = tans_payload(data, o);
  if (!p) return std::nullopt;
  return chunk(1, *p, data.size(), o.short_form);
}

std::optional<Bytes> tans_payload(std::span<const uint8_t> data, const TansOptions& o) {
  // Five interleaved states start from the last five bytes, so shorter input cannot be coded. With
  // at least 8 bits per state, a raw byte is a valid state number.
  if (data.size() < 5 || o.l_bits < 8 || o.l_bits > 11) return std::nullopt;
  const uint32_t l = o.l_bits, L = 1u << l;
  const size_t N = data.size() - 5;
  std::array<uint64_t, 256> freq{};
  for (size_t i = 0; i < N; ++i) ++freq[data[i]];
  // The final states are the last five bytes; they need no weight. Every table lists
  // two symbols at least.
  std::vector<unsigned> present;
  for (unsigned s = 0; s < 256; ++s)
    if (freq[s]) present.push_back(s);
  if (present.empty()) freq[0] = freq[1] = 1;
  else if (present.size() == 1) freq[present[0] == 0 ? 1 : 0] = 1;
  present.clear();
  uint64_t total = 0;
  for (unsigned s = 0; s < 256; ++s)
    if (freq[s]) {
      present.push_back(s);
      total += freq[s];
    }
  if (present.size() > L) return std::nullopt;
  std::array<uint32_t, 256> weight{};
  uint32_t sum = 0;
  for (unsigned s : present) {
    // Scales counts to a sum near L, rounding to nearest, with 1 as the floor so that a rare
    // symbol keeps a slot. A count of 3 in 10 with L = 256 gives 77.
    weight[s] = std::max<uint32_t>(1, static_cast<uint32_t>((freq[s] * L + total / 2) / total));
    sum += weight[s];
  }
  // Rounding can miss L in either direction, yet the weights must fill the state table exactly.
  // One unit moves per pass and the heaviest symbol is looked up again, so the change falls where
  // it distorts least.
  while (sum != L) {
    unsigned best = present[0];
    for (unsigned s : present)
      if (weight[s] > weight[best]) best = s;
    if (sum > L) {
      // Take from the heaviest symbol that can spare.
      unsigned pick = 256;
      for (unsigned s : present)
        if (weight[s] > 1 && (pick == 256 || weight[s] > weight[pick])) pick = s;
      --weight[pick];
      --sum;
    } else {
      ++weight[best];
      ++sum;
    }
  }
  MsbBits w;
  w.put(0, 1);
  w.put(l - 8, 2);
  if (o.table == TansTable::Sparse) {
    // The count less one has three bits and excludes the last symbol, hence nine at most.
    if (present.size() > 9) return std::nullopt;
    std::vector<unsigned> by_weight = present;
    // Ascending weights keep the differences from going negative and put the heaviest symbol last,
    // where its weight follows from the sum. With L = 256 and weights 10, 46 and 200, the stored
    // differences are 10 and 36, and 200 is implied.
    std::stable_sort(by_weight.begin(), by_weight.end(), [&](unsigned a, unsigned b) { return weight[a] < weight[b]; });
    const unsigned count = static_cast<unsigned>(by_weight.size()) - 1;
    uint32_t prev = 0, max_delta = 0;
    for (unsigned i = 0; i < count; ++i) {
      max_delta = std::max(max_delta, weight[by_weight[i]] - prev);
      prev = weight[by_weight[i]];
    }
    const unsigned mdb = std::max(1u, bit_length(max_delta));
    w.put(0, 1);
    w.put(count - 1, 3);
    w.put(mdb, 4);
    prev = 0;
    for (unsigned i = 0; i < count; ++i) {
      w.put(by_weight[i], 8);
      w.put(weight[by_weight[i]] - prev, mdb);
      prev = weight[by_weight[i]];
    }
    w.put(by_weight[count], 8);
  } else {
    const uint32_t n = static_cast<uint32_t>(present.size());
    const unsigned q = o.q;
    auto rc = code_ranges(present);
    w.put(1, 1);
    w.put(q, 3);
    w.put(n - 1, 8);
    if (n != 256) put_range_count(w, static_cast<uint32_t>(rc.values.size()), n);
    std::vector<std::pair<uint32_t, unsigned>> raw;
    std::vector<uint32_t> gr;
    int32_t a = 6;
    for (unsigned s : present) {
      const int32_t t = static_cast<int32_t>(weight[s]) - 1;
      // d is the predicted weight less one. Values up to 2d are folded around it, so for d = 3, t
      // = 3, 2, 4, 1 become 0, 1, 2, 3; above 2d, t stands for itself.
      const int32_t d = a >> 2;
      int32_t v;
      if (t <= 2 * d) v = t >= d ? 2 * (t - d) : 2 * (d - t) - 1;
      else v = t;
      // Exponential-Golomb code of order q: for q = 2 and v = 5, shifted is 9, so unary 1 is
      // followed by 1 in three bits.
      const uint32_t shifted = static_cast<uint32_t>(v) + (1u << q);
      const unsigned nextra = bit_length(shifted) - 1;
      if (nextra > 15) return std::nullopt;
      gr.push_back(nextra - q);
      raw.push_back({shifted - (1u << nextra), nextra});
      // The step is capped at 2d, so one very heavy symbol raises the prediction only a little.
      a = a - d + std::min(2 * d, t);
    }
    // Unlike the new Huffman table, the range bits come before the remaining bits of the weights
    // here.
    for (uint32_t g : gr) w.unary(g);
    for (uint32_t e : rc.values) w.unary(e);
    for (auto [v, nb] : rc.bits) w.put(v, nb);
    for (auto [v, nb] : raw) w.put(v, nb);
  }
  Bytes payload = w.bytes;

  // The spread: four queues over the weighted slots, weight-1 symbols behind them.
  std::vector<unsigned> singles, heavy;
  for (unsigned s : present) (weight[s] == 1 ? singles : heavy).push_back(s);
  const uint32_t slots = L - static_cast<uint32_t>(singles.size());
  std::array<uint32_t, 4> cur{0, 0, 0, 0};
  // Start of each queue, with earlier queues taking the remainder: 255 slots give starts 0, 64,
  // 128 and 192.
  cur[1] = slots / 4 + (slots % 4 > 0);
  cur[2] = cur[1] + slots / 4 + (slots % 4 > 1);
  cur[3] = cur[2] + slots / 4 + (slots % 4 > 2);
  std::array<std::vector<uint32_t>, 256> slot_of;  // by value - weight
  // A symbol of weight 1 has one slot, and these fill the end of the table from `slots` upward.
  for (size_t k = 0; k < singles.size(); ++k) slot_of[singles[k]] = {static_cast<uint32_t>(slots + k)};
  uint32_t before = 0;
  for (unsigned s : heavy) {
    const uint32_t wt = weight[s];
    slot_of[s].resize(wt);
    uint32_t v = wt;
    for (uint32_t j = 0; j < 4; ++j) {
      // How many of this symbol's entries land in queue j if entries were dealt in turn,
      // continuing from the previous symbol. Weight 5 after none gives 2, 1, 1, 1; weight 2 after
      // that gives 0, 1, 1, 0.
      const uint32_t y = (wt + ((before + 4 - j - 1) % 4)) / 4;
      for (uint32_t m = 0; m < y; ++m) slot_of[s][v++ - wt] = cur[j]++;
    }
    before += wt;
  }

  std::array<uint32_t, 5> st{};
  for (int k = 0; k < 5; ++k) st[k] = data[N + k];
  std::vector<std::pair<uint32_t, unsigned>> emitted(N);
  // Symbols are coded last to first because decoding undoes the steps in the opposite order. Their
  // bits are kept aside and written in forward order afterwards.
  for (size_t i = N; i-- > 0;) {
    const unsigned sym = data[i];
    // X lies in [L, 2L), and the loop shifts it until it falls in [wt, 2 * wt). With X = 300 and
    // weight 10, four bits go: v is 18 and the dropped bits are 12, which a decoder needs to
    // rebuild X.
    const uint32_t X = st[i % 5] + L, wt = weight[sym];
    unsigned bc = 0;
    while ((X >> bc) >= 2 * wt) ++bc;
    const uint32_t v = X >> bc;
    emitted[i] = {X & ((1u << bc) - 1), bc};
    st[i % 5] = slot_of[sym][v - wt];
  }
  LsbBits f, b;
  // The states left after coding are the ones decoding starts from, so they go ahead of the symbol
  // bits. States 0, 2 and 4 go forward, 1 and 3 backward; after that the streams alternate every
  // five symbols.
  f.raw(st[0], l);
  f.raw(st[2], l);
  f.raw(st[4], l);
  b.raw(st[1], l);
  b.raw(st[3], l);
  for (size_t i = 0; i < N; ++i) (i % 10 < 5 ? f : b).raw(emitted[i].first, emitted[i].second);
  // The decoder's 4-byte loads run a few bytes past each stream's end.
  if (b.bytes.size() < 8 && !o.bytes_follow) return std::nullopt;
  payload.insert(payload.end(), f.bytes.begin(), f.bytes.end());
  payload.insert(payload.end(), b.bytes.rbegin(), b.bytes.rend());
  return payload;
}

// Returns literals and run-byte values in forward order, followed by the commands in reverse.
// Commands are thus read from the end, and the last byte of a two-byte command is the one that
// identifies it. Two letters and five zeros with min_run 3 become the two letters and the command
// 5D.
Bytes rle_region(std::span<const uint8_t> data, size_t min_run) {
  Bytes front;
  std::vector<Bytes> cmds;  // in execution order, each in memory order
  // Starts at 0, so a first run of zeros needs no byte change.
  uint8_t run_byte = 0;
  auto emit = [&](size_t lits, size_t reps) {
    while (lits >= 64) {
      // Whole groups of 64 literals: k stays below 1792, so the identifying byte runs from 2 to 8.
      // For 200 literals one command copies 192 and 8 remain.
      const size_t take = std::min<size_t>(lits / 64 * 64, 114688);
      const size_t k = take / 64 - 1;
      cmds.push_back({static_cast<uint8_t>(k & 255), static_cast<uint8_t>(2 + k / 256)});
      lits -= take;
    }
    while (reps >= 128 && !(lits > 0 && reps <= 127)) {
      if (lits > 0) break;
      const size_t take = std::min<size_t>(reps / 128 * 128, 229376);
      const size_t k = take / 128 - 1;
      // Whole groups of 128 repeats, identified by 9 to 15, next to the range used for literals.
      cmds.push_back({static_cast<uint8_t>(k & 255), static_cast<uint8_t>(9 + k / 256)});
      reps -= take;
    }
    while (lits > 0 || reps > 0) {
      if (lits == 15 && reps == 0) {
        cmds.push_back({0x00});
        lits = 0;
      } else if (lits <= 15 && reps >= 3 && reps <= 15) {
        // At least 3 repeats are needed because values 10 to 2F identify the two-byte form below.
        cmds.push_back({static_cast<uint8_t>(reps << 4 | (15 - lits))});
        lits = reps = 0;
      } else {
        const size_t r = std::min<size_t>(reps, 127);
        // Up to 63 literals and 127 repeats in one command: 3 literals and 20 repeats give 5379,
        // stored as 03 15.
        const size_t v = 4096 + r * 64 + lits;
        cmds.push_back({static_cast<uint8_t>(v & 255), static_cast<uint8_t>(v >> 8)});
        lits = 0;
        reps -= r;
        while (reps >= 128) {
          const size_t take = std::min<size_t>(reps / 128 * 128, 229376);
          const size_t k = take / 128 - 1;
          cmds.push_back({static_cast<uint8_t>(k & 255), static_cast<uint8_t>(9 + k / 256)});
          reps -= take;
        }
      }
    }
  };
  size_t i = 0, lit_start = 0;
  while (i < data.size()) {
    size_t j = i;
    while (j < data.size() && data[j] == data[i]) ++j;
    if (j - i >= min_run) {
      // The literals before the run are copied by the command that writes it.
      const size_t lits = i - lit_start;
      front.insert(front.end(), data.begin() + static_cast<ptrdiff_t>(lit_start), data.begin() + static_cast<ptrdiff_t>(i));
      if (data[i] != run_byte) {
        // Literals first, then the run byte change, then the run.
        emit(lits, 0);
        cmds.push_back({0x01});
        front.push_back(data[i]);
        run_byte = data[i];
        emit(0, j - i);
      } else {
        emit(lits, j - i);
      }
      lit_start = j;
    }
    i = j;
  }
  front.insert(front.end(), data.begin() + static_cast<ptrdiff_t>(lit_start), data.end());
  // Literals after the last run still need a copy command; with none left, emit adds nothing.
  emit(data.size() - lit_start, 0);
  Bytes region = front;
  for (size_t c = cmds.size(); c-- > 0;) region.insert(region.end(), cmds[c].begin(), cmds[c].end());
  return region;
}

std::optional<Bytes> rle(std::span<const uint8_t> data, const RleOptions& o) {
  const Bytes region = rle_region(data, o.min_run);
  Bytes payload;
  if (!o.coder) {
    payload.push_back(0);
    payload.insert(payload.end(), region.begin(), region.end());
  } else {
    const size_t p = std::min(o.coded_prefix, region.size());
    auto c = o.coder(std::span(region).subspan(0, p));
    // A leading zero byte marks an uncoded region, so a coded prefix may not begin with one.
    if (!c || c->empty() || (*c)[0] == 0) return std::nullopt;
    payload = *c;
    payload.insert(payload.end(), region.begin() + static_cast<ptrdiff_t>(p), region.end());
  }
  // A one-byte payload is the fill form that rle_fill writes, so it cannot stand for an empty
  // region.
  if (payload.size() == 1) return std::nullopt;
  return chunk(3, payload, data.size(), o.short_form);
}

std::optional<Bytes> rle_fill(uint8_t value, size_t decoded) {
  const uint8_t one[1] = {value};
  return chunk(3, one, decoded, decoded <= 1024);
}

std::optional<Bytes> recursive(const std::vector<Bytes>& pieces, size_t decoded, bool short_form) {
  // The count stays under 128 because a set top bit in this byte marks the multi-array form, which
  // shares chunk type 5. `decoded` has to be the total the pieces decode to.
  if (pieces.size() < 2 || pieces.size() > 127) return std::nullopt;
  Bytes payload{static_cast<uint8_t>(pieces.size())};
  for (const auto& p : pieces) payload.insert(payload.end(), p.begin(), p.end());
  return chunk(5, payload, decoded, short_form);
}

std::optional<Bytes> multi_array(const std::vector<Bytes>& arrays, const MultiOptions& o) {
  const std::function<std::optional<Bytes>(std::span<const uint8_t>)> coder =
      o.coder ? o.coder : [](std::span<const uint8_t> d) { return stored(d); };
  // The low six bits hold the stream count, which limits it to 63.
  Bytes out{static_cast<uint8_t>(0x80 | (o.flag6 ? 0x40 : 0) | o.streams)};
  if (o.streams > 63) return std::nullopt;
  if (o.streams == 0) {
    for (const auto& a : arrays) {
      auto c = coder(a);
      if (!c) return std::nullopt;
      out.insert(out.end(), c->begin(), c->end());
    }
    return out;
  }
  std::vector<Bytes> streams(o.streams);
  struct Entry {
    unsigned source;
    size_t length;
  };
  std::vector<Entry> entries;
  size_t deal = 0;
  for (const auto& a : arrays) {
    // Pieces are dealt to the streams in turn, across array borders too. o.piece must be at least
    // 1, or p would not advance.
    for (size_t p = 0; p < a.size(); p += o.piece) {
      const size_t n = std::min(o.piece, a.size() - p);
      const unsigned s = static_cast<unsigned>(deal++ % o.streams);
      streams[s].insert(streams[s].end(), a.begin() + static_cast<ptrdiff_t>(p), a.begin() + static_cast<ptrdiff_t>(p + n));
      entries.push_back({s + 1, n});
    }
    // Source 0 ends an array, and an empty array consists of just this entry. Real streams are
    // therefore numbered from 1.
    entries.push_back({0, 0});
  }
  size_t total = 0;
  for (const auto& s : streams) {
    auto c = coder(s);
    if (!c) return std::nullopt;
    out.insert(out.end(), c->begin(), c->end());
    total += s.size();
  }
  if (entries.size() > total) return std::nullopt;
  MsbBits fwd, bwd;
  size_t k = 0;
  // Alternates between the two bit streams per field, even when the field has width 0.
  auto length = [&](unsigned w, uint64_t x) {
    (k++ % 2 == 0 ? fwd : bwd).put(x, w);
  };
  Bytes index, widths;
  for (const auto& e : entries) {
    // A length is stored as its top bit position and the bits below it: 300 gives w = 8 and 44.
    const unsigned w = e.source ? bit_length(e.length) - 1 : o.terminator_width;
    if (w > 16 || (o.packed && w > 15)) return std::nullopt;
    if (o.packed) {
      // Source and width share a byte, so a packed source number has to fit in four bits. A
      // terminator also takes a length field here, filled with ones; in the unpacked form it takes
      // none.
      index.push_back(static_cast<uint8_t>(e.source | w << 4));
      length(w, e.source ? e.length - (size_t{1} << w) : (size_t{1} << w) - 1);
    } else {
      index.push_back(static_cast<uint8_t>(e.source));
      if (e.source) {
        widths.push_back(static_cast<uint8_t>(w));
        length(w, e.length - (size_t{1} << w));
      }
    }
  }
  Bytes region = fwd.bytes;
  region.insert(region.end(), bwd.bytes.rbegin(), bwd.bytes.rend());
  // The size shares its two bytes with the packed flag in the top bit.
  if (region.size() > 0x3FFF) return std::nullopt;
  put_le(out, (o.packed ? 0x8000u : 0u) | region.size(), 2);
  auto ic = coder(index);
  if (!ic) return std::nullopt;
  out.insert(out.end(), ic->begin(), ic->end());
  if (!o.packed) {
    auto wc = coder(widths);
    if (!wc) return std::nullopt;
    out.insert(out.end(), wc->begin(), wc->end());
  }
  out.insert(out.end(), region.begin(), region.end());
  return out;
}

std::optional<Bytes> recursive_multi(std::span<const uint8_t> data, MultiOptions o) {
  if (o.streams < 2) o.flag6 = true;
  auto m = multi_array({Bytes(data.begin(), data.end())}, o);
  if (!m || m->size() < 6) return std::nullopt;
  return chunk(5, *m, data.size(), false);
}

Bytes skua_stream(std::span<const uint8_t> data, uint8_t code, const std::function<bool(size_t)>& restart,
                  const std::function<std::optional<Bytes>(size_t, std::span<const uint8_t>)>& sub) {
  Bytes out;
  size_t block = 0;
  for (size_t p = 0; p < data.size(); p += BLOCK, ++block) {
    const size_t q = std::min(BLOCK, data.size() - p);
    Bytes payload;
    for (size_t s = 0; s < q; s += 0x20000) {
      const size_t n = std::min<size_t>(0x20000, q - s);
      auto bytes = data.subspan(p + s, n);
      auto c = sub(p + s, bytes);
      // A raw sub-chunk header has its top bit set, so a coded one must begin with a clear top
      // bit; short-form chunks fail this and their bytes go raw.
      if (c && !c->empty() && ((*c)[0] & 0x80) == 0) {
        payload.insert(payload.end(), c->begin(), c->end());
      } else {
        const uint32_t h = 0x800000u | static_cast<uint32_t>(n);
        payload.insert(payload.end(), {static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)});
        payload.insert(payload.end(), bytes.begin(), bytes.end());
      }
    }
    // With neither half of a full block coded, the payload is 2 * (0x20000 + 3) = 262,150 bytes,
    // over the limit of 262,143, and the block is written uncompressed.
    if (payload.size() > 0x3FFFF) {
      put_block_header(out, code, restart(block), true);
      out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(p), data.begin() + static_cast<ptrdiff_t>(p + q));
      continue;
    }
    put_block_header(out, code, restart(block));
    put_skua_compressed(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
  }
  return out;
}

}  // namespace kestrune_test
