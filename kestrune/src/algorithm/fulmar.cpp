/*
 * Decodes one compressed quantum into out_, using symbol models that live on in a FulmarState
 * between calls. decode() seeds two 32-bit words from the header, then loops over symbols that are
 * either a literal or a match length, the latter followed by a distance and a copy. Within that
 * loop each symbol or raw-bit read takes coder_a_ and is paired with one renormalize(), which
 * swaps the two words; raw_bits() makes that call itself. The last four output bytes are not coded
 * as symbols but come from what remains in the two words.
 */
#include "algorithm/fulmar.h"

#include <cstring>

namespace kestrune::algorithm {

using stream::fill;
using stream::num;
using stream::Unit;

// Bucket k gets the first symbol whose range ends above k << SHIFT, so a guess can be too low but
// not too high and decode() need only step upward. With the starting 21-symbol table cum[1] is
// 1560: 1559 >> 9 is 3, so buckets 0..3 hold symbol 0, and v = 1600 (bucket 3) steps once, to
// symbol 1.
template <uint32_t N, uint32_t L>
Result<> Base<N, L>::build_lookup() {
  uint32_t start = 0;
  for (uint32_t i = 0; i < N; ++i) {
    // An entry of 0 wraps to 0xFFFF, so the bit 15 test below rejects both 0 and values above
    // 0x8000, which also keeps stop within L.
    const uint32_t e = static_cast<uint16_t>(cum[i + 1] - 1);
    const uint32_t stop = (e >> SHIFT) + 1;
    if ((e & 0x8000) || stop < start) [[unlikely]]
      return this->raise(fill("{}..{} can't index [{}]", {num(start), num(stop), num(L)}));
    for (uint32_t k = start; k < stop; ++k) lookup[k] = static_cast<uint16_t>(i);
    start = stop;
  }
  return Unit{};
}

// In all three models the counts add up to 32769 here, for literals 300 + 1024 * 31 + 725.
// Averaged with 32768 and rounded down, cum[N] stays 0x8000, so bonus, the increment 31 and the
// period 1024 must change together.
template <uint32_t N, uint32_t L>
Result<> Base<N, L>::adapt(uint32_t s) {
  countdown = 1024;
  freq[s] = static_cast<uint16_t>(freq[s] + bonus);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < N; ++i) {
    sum += freq[i];
    cum[i + 1] = static_cast<uint16_t>((cum[i + 1] + sum) >> 1);
    // Starting again from 1 rather than 0 keeps the sums strictly increasing, so each symbol keeps
    // a range of at least 1 after the averaging.
    freq[i] = 1;
  }
  KTRY(build_lookup());
  return Unit{};
}

template <uint32_t N, uint32_t L>
Result<uint32_t> Base<N, L>::decode(uint32_t& x) {
  const uint32_t v = x & 0x7FFF;
  uint32_t s = lookup[v >> SHIFT];
  KCHECK(s < N);
  while (cum[s + 1] <= v) {
    ++s;
    KTRY(this->assert_lt(s + 1, N + 1));
  }
  // This must come before adapt(), which rewrites cum: the word has to be reduced with the range
  // it was decoded from.
  x = (uint32_t{cum[s + 1]} - cum[s]) * (x >> 15) + v - cum[s];
  freq[s] = static_cast<uint16_t>(freq[s] + 31);
  if (--countdown == 0) KTRY(adapt(s));
  return s;
}

template struct Base<300, 512>;
template struct Base<40, 64>;
template struct Base<21, 64>;

namespace {

template <typename M, typename F>
M make_model(const char* name, uint16_t bonus, F&& cum_at) {
  M m;
  std::memset(m.lookup, 0, sizeof m.lookup);
  m.name = name;
  m.bonus = bonus;
  m.countdown = 1024;
  for (auto& f : m.freq) f = 1;
  for (uint32_t i = 0; i < sizeof m.cum / sizeof m.cum[0]; ++i) m.cum[i] = static_cast<uint16_t>(cum_at(i));
  if (!m.build_lookup().ok()) stream::fault("initializer should not fail");
  return m;
}

}  // namespace

LiteralModel make_literal_model() {
  // Symbols 0..263 get about 124 each and 264..299 exactly 1 each, ending at cum[300] = 32768.
  return make_model<LiteralModel>("Literal", 725, [](uint32_t i) { return i < 264 ? 32732 * i / 264 : 32468 + i; });
}
DistanceLsbModel make_distance_lsb_model() {
  return make_model<DistanceLsbModel>("DistanceLsb", 985, [](uint32_t i) { return 32768 * i / 40; });
}
DistanceBitsModel make_distance_bits_model() {
  return make_model<DistanceBitsModel>("DistanceBits", 1004, [](uint32_t i) { return 32768 * i / 21; });
}

FulmarState FulmarState::make() {
  FulmarState s;
  for (auto& r : s.recent) r = 1;
  for (auto& m : s.literal_models) m = make_literal_model();
  for (auto& m : s.lsb_models) m = make_distance_lsb_model();
  s.bits_model = make_distance_bits_model();
  s.last_distance = 1;
  // As 3-bit entries this reads 7, 6, 5, 4, 3, 2, 1, 0 from the top, so entry k starts out naming
  // slot k.
  s.recent_order = 0xFAC688;
  return s;
}

Result<uint32_t> Fulmar::word16() {
  if (src_.size() - src_pos_ < 2) [[unlikely]]
    return raise(fill("Can't read {} bytes from [{}] at {}", {"2", num(src_.size()), num(src_pos_)}));
  const uint32_t w = uint32_t{src_[src_pos_]} | uint32_t{src_[src_pos_ + 1]} << 8;
  src_pos_ += 2;
  return w;
}

Result<> Fulmar::renormalize() {
  // One 16-bit refill is enough: a word of at least 0x10000 is still at least 2 after a symbol or
  // a shift of up to 15 bits.
  if (coder_a_ < 0x10000) coder_a_ = (coder_a_ << 16) | KTRY(word16());
  std::swap(coder_a_, coder_b_);
  return Unit{};
}

Result<uint32_t> Fulmar::raw_bits(unsigned k) {
  const uint32_t v = coder_a_ & ((1u << k) - 1);
  coder_a_ >>= k;
  KTRY(renormalize());
  return v;
}

// Checks and writes the bytes but leaves advancing pos_ to the caller.
Result<> Fulmar::copy_match(size_t d, size_t len) {
  const size_t n = out_.size();
  uint8_t* o = out_.data();
  if (d == 1) {
    if (pos_ == 0) return raise(fill("Error getting {} from slice with length {}", {"18446744073709551615", num(n)}));
    if (len > n - pos_)
      return raise(fill("Error getting {}..{} from slice with length {}", {num(pos_), num(pos_ + len), num(n)}));
    std::memset(o + pos_, o[pos_ - 1], len);
  } else if (len < d) {
    KCHECK(d <= pos_ && len <= n - pos_);
    std::memcpy(o + pos_, o + pos_ - d, len);
  } else {
    KTRY(assert_le(d, pos_));
    KTRY(assert_le(pos_ + len, n));
    // Pieces of d bytes, each from bytes already written: a forward byte copy.
    for (size_t done = 0; done < len;) {
      const size_t piece = len - done < d ? len - done : d;
      std::memcpy(o + pos_ + done, o + pos_ + done - d, piece);
      done += piece;
    }
  }
  return Unit{};
}

Result<size_t> Fulmar::decode() {
  FulmarState& st = state_;
  if (src_.size() < 4) return raise(fill("Can't read {} bytes from [{}] at {}", {"4", num(src_.size()), "0"}));
  const uint32_t v = uint32_t{src_[0]} | uint32_t{src_[1]} << 8 | uint32_t{src_[2]} << 16 | uint32_t{src_[3]} << 24;
  src_pos_ = 4;
  if (v < 0x10000) return size_t{0};
  uint32_t a = v >> 4;
  const uint32_t n = v & 0x0F;
  if (v < 0x100000) a = (a << 16) | KTRY(word16());
  coder_a_ = a >> n;
  if (coder_a_ < 0x10000) coder_a_ = (coder_a_ << 16) | KTRY(word16());
  a = (a << 16) | KTRY(word16());
  // The low n bits of a, unused by coder_a_, become the top of this word under a leading 1. For v
  // = 0x123454, n is 4 and a is 0x12345: coder_a_ starts from 0x1234, coder_b_ is 0x15 followed by
  // the 16 new bits.
  coder_b_ = (0x10000u << n) | (a & ((0x10000u << n) - 1));

  const size_t out_len = out_.size();
  if (pos_ == 0) {
    KTRY(assert_lt(size_t{0}, out_len));
    // No earlier byte exists to take a difference from, so the first one is stored plainly in the
    // low 8 bits.
    out_[0] = static_cast<uint8_t>(coder_a_);
    coder_a_ >>= 8;
    KTRY(renormalize());
    pos_ = 1;
  }
  uint32_t order = st.recent_order;
  while (pos_ + 4 < out_len) {
    const unsigned lp = literal_pick_[pos_ & 3];
    KCHECK(lp < 4);
    const uint32_t sym = KTRY(st.literal_models[lp].decode(coder_a_));
    KTRY(renormalize());
    if (sym < 256) {
      KTRY(assert_lt(pos_, out_len));
      if (st.last_distance > pos_) [[unlikely]]
        return raise(fill("[_; {}][{} - {}]", {num(out_len), num(pos_), num(st.last_distance)}));
      out_[pos_] = static_cast<uint8_t>(sym + out_[pos_ - st.last_distance]);
      pos_ += 1;
      continue;
    }
    size_t len;
    // Symbols 256..287 give lengths 2..33. From 288 on k extra bits follow: 288 gives 34..35, 289
    // gives 36..39, and 299 reaches 8223.
    if (sym < 288) {
      len = sym - 254;
    } else {
      const unsigned k = sym - 287;
      len = 32 + (size_t{1} << k) + KTRY(raw_bits(k));
    }
    const unsigned dp = lsb_pick_[pos_ & 3];
    KCHECK(dp < 4);
    const uint32_t s = KTRY(st.lsb_models[dp].decode(coder_a_));
    KTRY(renormalize());
    uint32_t d;
    if (s < 8) {
      const uint32_t slot = (order >> (3 * s)) & 7;
      d = st.recent[slot];
      // Entry s to the front; entries 0..s-1 move up one place.
      const uint32_t below = order & ((1u << (3 * s)) - 1);
      const uint32_t above = s < 7 ? order >> (3 * (s + 1)) << (3 * (s + 1)) : 0;
      // From the starting order, s = 2 turns entries 0, 1, 2 into 2, 0, 1; the distances
      // themselves stay in their slots.
      order = above | (below << 3) | slot;
    } else {
      const uint32_t b = KTRY(st.bits_model.decode(coder_a_));
      KTRY(renormalize());
      uint32_t e = KTRY(raw_bits(b & 15));
      if (b >= 16) e = (e << 16) | KTRY(word16());
      // s is 8..39 here, so b = 0 gives distances 1..32 and b = 1 gives 33..96. For b of 16 and
      // up, the upper b - 16 bits come from the coder and the lower 16 straight from the source.
      d = 32 * ((1u << b) + e) + s - 39;
      const uint32_t six = (order >> 18) & 7, seven = (order >> 21) & 7;
      st.recent[seven] = st.recent[six];
      // A new distance enters at rank 6, not at the front; the old rank 6 moves to rank 7 and the
      // old rank 7 is dropped. The order word does not change.
      st.recent[six] = d;
    }
    KCHECK(d != 0);
    KTRY(copy_match(d, len));
    pos_ += len;
    st.last_distance = d;
  }
  // A match that ran into the last four bytes fails the bounds check here.
  for (uint32_t w : {coder_a_, coder_b_}) {
    if (pos_ > out_len || out_len - pos_ < 2) [[unlikely]] return raise(num(pos_) + " out of bounds");
    out_[pos_] = static_cast<uint8_t>(w);
    out_[pos_ + 1] = static_cast<uint8_t>(w >> 8);
    pos_ += 2;
  }
  // The order is written back only on success, while the models, recent and last_distance were
  // changed in place along the way.
  st.recent_order = order;
  return src_pos_;
}

}  // namespace kestrune::algorithm
