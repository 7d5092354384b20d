/*
 * Decodes one compressed quantum into out_ from two interleaved 64-bit rANS words, with models
 * that adapt on each symbol. decode_quantum() loads both words, then repeats a flag and either a
 * literal or a match until 8 bytes are left, which come from the words themselves. The read
 * primitives take their value from coder_a_ and end in renormalize(), which brings the other word
 * forward, so the number and order of reads, even of zero bits, must match the stream. nibble_step
 * and three_bit_step search and update the tables, with SSE2 where it is available and the same
 * arithmetic in plain code elsewhere.
 */
#include "algorithm/gannet.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune::algorithm {

namespace {

// Entry i is where symbol i starts on a scale of 0x8000, so this gives sixteen equal ranges of
// 0x800.
void init_nibble(NibbleModel& m) {
  for (int i = 0; i < 16; ++i) m.c[i] = static_cast<uint16_t>(i * 0x800);
}
void init_three(ThreeBitModel& m) {
  for (int i = 0; i < 8; ++i) m.c[i] = static_cast<uint16_t>(i * 0x1000);
}
void init_length(LengthModel& m) {
  for (auto& f : m.first) init_nibble(f);
  init_nibble(m.second);
  init_nibble(m.third);
}
template <size_t N>
void init_bits(uint16_t (&b)[N], uint16_t v) {
  for (auto& x : b) x = v;
}

// The entry's target: toward 0x7FD9 + 8i (nibble; 0x7FE5 + 8i for three bits) above the
// symbol, toward 8i at or below it; moved by the signed difference >> 7.
template <size_t N>
SymbolStep step_plain(uint16_t (&c)[N], uint32_t v, uint32_t high) {
  // Holds when no entry exceeds v, which then lies in the last range. Entry 0 starts at 0 and its
  // target is 0 too, so the break is not reached with i = 0.
  uint32_t s = N - 1;
  for (uint32_t i = 0; i < N; ++i) {
    if (c[i] > v) {
      s = i - 1;
      break;
    }
  }
  // Taken before the update, because the coder needs the old range. On a fresh nibble table v =
  // 0x1234 gives symbol 2 with range 0x1000..0x1800; the update then moves these bounds to 4064
  // and 6351, widening it from 2048 to 2287.
  SymbolStep r{s, c[s], s + 1 < N ? c[s + 1] : 0x8000u};
  for (uint32_t i = 0; i < N; ++i) {
    const int32_t target = static_cast<int32_t>(i > s ? high + 8 * i : 8 * i);
    // The upper target can pass 0x7FFF (0x8051 for nibble entry 15), but entries do not fall below
    // 8i, so the difference is at most 0x7FE5 and fits in 16 signed bits.
    const int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(target - c[i]));
    // The shift rounds down, so an entry can sink right to 8i but stops rising 127 short of its
    // upper target, at most 0x7FD2. That keeps entries below 0x8000 and neighbours at least 8
    // apart, so no symbol loses its range.
    c[i] = static_cast<uint16_t>(c[i] + (diff >> 7));
  }
  return r;
}

}  // namespace

GannetState GannetState::make() {
  GannetState s;
  std::memset(&s, 0, sizeof s);
  for (auto& set : s.literals) {
    for (auto& m : set.high) init_nibble(m);
    for (auto& m : set.low_hit) init_nibble(m);
    for (auto& m : set.low_miss) init_nibble(m);
  }
  for (auto& m : s.match_kind) init_nibble(m);
  for (auto& row : s.recent_short_len)
    for (auto& m : row) init_three(m);
  for (auto& n : s.near) {
    init_bits(n.next[0], 0x2000);
    init_bits(n.next[1], 0x2000);
    init_nibble(n.first);
    init_bits(n.top, 0x2000);
  }
  init_nibble(s.far.first_lo);
  init_nibble(s.far.first_hi);
  init_bits(s.far.next[0], 0x2000);
  init_bits(s.far.next[1], 0x2000);
  init_bits(s.far.top, 0x2000);
  // One half on the 13-bit scale this flag is read with; the other bits start at 0x2000, one half
  // on a 14-bit scale.
  init_bits(s.literal_flag, 0x1000);
  init_length(s.recent_long_len);
  for (auto& l : s.low_bits) {
    init_nibble(l.nibble[0]);
    init_nibble(l.nibble[1]);
    l.bit = 0x2000;
  }
  init_length(s.long_len);
  for (auto& r : s.recent) r = 1;
  for (auto& row : s.short_len_bit) init_bits(row, 0x2000);
  init_three(s.medium_len);
  return s;
}

SymbolStep nibble_step_plain(uint16_t (&c)[16], uint32_t v) { return step_plain(c, v, 0x7FD9); }
SymbolStep three_bit_step_plain(uint16_t (&c)[8], uint32_t v) { return step_plain(c, v, 0x7FE5); }

#if defined(__SSE2__)
namespace {

// Entries stay below 0x8000, so signed 16-bit compares are exact.
template <int LANES>
inline SymbolStep step_sse2(uint16_t* c, uint32_t v, const __m128i* above, const __m128i* below) {
  const __m128i vv = _mm_set1_epi16(static_cast<short>(v));
  // The aligned load and store require c to sit on a 16-byte boundary.
  __m128i e0 = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
  __m128i g0 = _mm_cmpgt_epi16(e0, vv);
  // Each 16-bit lane yields two mask bits, hence the division by 2 below: if lane 3 is the first
  // greater one, ctz is 6 and s is 2.
  uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(g0));
  __m128i e1, g1;
  if constexpr (LANES == 16) {
    e1 = _mm_load_si128(reinterpret_cast<const __m128i*>(c + 8));
    g1 = _mm_cmpgt_epi16(e1, vv);
    mask |= static_cast<uint32_t>(_mm_movemask_epi8(g1)) << 16;
  }
  // Entries are nondecreasing, so the greater ones form the top lanes.
  const uint32_t s = mask ? static_cast<uint32_t>(__builtin_ctz(mask)) / 2 - 1 : LANES - 1;
  SymbolStep r{s, c[s], s + 1 < LANES ? c[s + 1] : 0x8000u};
  auto move = [](__m128i e, __m128i g, __m128i hi, __m128i lo) {
    __m128i t = _mm_or_si128(_mm_and_si128(g, hi), _mm_andnot_si128(g, lo));
    return _mm_add_epi16(e, _mm_srai_epi16(_mm_sub_epi16(t, e), 7));
  };
  _mm_store_si128(reinterpret_cast<__m128i*>(c), move(e0, g0, above[0], below[0]));
  if constexpr (LANES == 16)
    _mm_store_si128(reinterpret_cast<__m128i*>(c + 8), move(e1, g1, above[1], below[1]));
  return r;
}

// Both target rows for each table size, worked out once. The alignment is needed because the rows
// are read through __m128i pointers.
struct Targets {
  alignas(16) uint16_t nib_hi[16], nib_lo[16], three_hi[8], three_lo[8];
  Targets() {
    for (int i = 0; i < 16; ++i) {
      nib_hi[i] = static_cast<uint16_t>(0x7FD9 + 8 * i);
      nib_lo[i] = static_cast<uint16_t>(8 * i);
    }
    for (int i = 0; i < 8; ++i) {
      three_hi[i] = static_cast<uint16_t>(0x7FE5 + 8 * i);
      three_lo[i] = static_cast<uint16_t>(8 * i);
    }
  }
};
const Targets TARGETS;

}  // namespace

SymbolStep nibble_step(uint16_t (&c)[16], uint32_t v) {
  return step_sse2<16>(c, v, reinterpret_cast<const __m128i*>(TARGETS.nib_hi),
                       reinterpret_cast<const __m128i*>(TARGETS.nib_lo));
}
SymbolStep three_bit_step(uint16_t (&c)[8], uint32_t v) {
  return step_sse2<8>(c, v, reinterpret_cast<const __m128i*>(TARGETS.three_hi),
                      reinterpret_cast<const __m128i*>(TARGETS.three_lo));
}
#else
SymbolStep nibble_step(uint16_t (&c)[16], uint32_t v) { return nibble_step_plain(c, v); }
SymbolStep three_bit_step(uint16_t (&c)[8], uint32_t v) { return three_bit_step_plain(c, v); }
#endif

// Takes the reduced value of coder_a_, adds 32 bits if it has dropped below 2^31, and queues it
// behind the other word. A caller must therefore be finished with coder_a_ when it calls.
Result<> Gannet::renormalize(uint64_t x) {
  if (x < (uint64_t{1} << 31)) {
    const size_t left = src_.size() - src_pos_;
    KTRY(assert_le(size_t{4}, left));
    const uint8_t* b = src_.data() + src_pos_;
    const uint32_t w = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    src_pos_ += 4;
    x = (x << 32) | w;
  }
  coder_a_ = coder_b_;
  coder_b_ = x;
  return stream::Unit{};
}

// Reads a starting word: the first byte holds a byte count in its high half and the word's lowest
// 4 bits in its low half, and the counted bytes follow, highest first. Bytes 25 12 34 (hex) give
// 0x12345.
Result<uint64_t> Gannet::init_bits() {
  KTRY(assert_le(size_t{1}, src_.size() - src_pos_));
  const uint8_t d = src_[src_pos_++];
  const unsigned n = d >> 4;
  KCHECK(n <= 8);
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    KTRY(assert_le(size_t{1}, src_.size() - src_pos_));
    v = (v << 8) | src_[src_pos_++];
  }
  return (v << 4) | (d & 0x0F);
}

// p is the share of bit 0 out of 1 << scale_bits, and x is reduced with it before it moves. With
// 14 bits and shift 6, p = 8192 goes to 8320 after a 0 and to 8064 after a 1. The truncating
// shifts stop p short of both ends, so either bit stays decodable.
Result<uint32_t> Gannet::read_1_bit(uint16_t& p, unsigned scale_bits, unsigned shift) {
  uint64_t x = coder_a_;
  const uint64_t low = x & ((uint64_t{1} << scale_bits) - 1);
  const uint64_t q = (x >> scale_bits) * p;
  uint32_t bit;
  if (low < p) {
    bit = 0;
    x = q + low;
    p = static_cast<uint16_t>(p + (((1u << scale_bits) - p) >> shift));
  } else {
    bit = 1;
    x = x - q - p;
    p = static_cast<uint16_t>(p - (p >> shift));
  }
  KTRY(renormalize(x));
  return bit;
}

Result<uint32_t> Gannet::read_nibble(NibbleModel& m) {
  uint64_t x = coder_a_;
  SymbolStep st = nibble_step(m.c, static_cast<uint32_t>(x & 0x7FFF));
  // st carries the range from before the model moved, so updating first does no harm.
  x = (st.end - st.start) * (x >> 15) + (x & 0x7FFF) - st.start;
  KTRY(renormalize(x));
  return st.symbol;
}

Result<uint32_t> Gannet::read_3_bits(ThreeBitModel& m) {
  uint64_t x = coder_a_;
  SymbolStep st = three_bit_step(m.c, static_cast<uint32_t>(x & 0x7FFF));
  x = (st.end - st.start) * (x >> 15) + (x & 0x7FFF) - st.start;
  KTRY(renormalize(x));
  return st.symbol;
}

Result<uint32_t> Gannet::read_n_bits(unsigned n) {
  const uint64_t x = coder_a_;
  const uint32_t v = static_cast<uint32_t>(x & ((uint64_t{1} << n) - 1));
  KTRY(renormalize(x >> n));
  return v;
}

// A first nibble below 12 is the whole value. Otherwise its 12..15 supplies the two lowest bits
// and b picks a group: b = 0 gives 12..15, b = 1 gives 16..19, and b = 3 has one extra bit and
// gives 24..31.
Result<uint32_t> Gannet::read_length(LengthModel& m) {
  const uint32_t v = KTRY(read_nibble(m.first[pos_ & 3]));
  if (v < 12) return v;
  uint32_t b = KTRY(read_nibble(m.second));
  if (b == 15) b = 15 + KTRY(read_nibble(m.third));
  uint32_t k = 0, base = 0;
  if (b != 0) {
    k = (b - 1) >> 1;
    base = ((2 + ((b - 1) & 1)) << k) - 1;
  }
  // Also called for k = 0, where it returns 0 but still swaps the words.
  const uint32_t r = KTRY(read_n_bits(k));
  return v + 4 * (base + r);
}

template <typename M>
Result<uint64_t> Gannet::read_distance(uint32_t n, M& model, GannetState& s) {
  // n is the bit length of hi + 1 less one, with its leading 1 implied. For n = 3, t = 1, next bit
  // 0 and raw bit 1, z goes 3, 6, 13 and hi is 12; with l = 1 and m = 5 the distance is 1 + 10 +
  // 384 + 1 = 396.
  uint64_t hi = 0;
  if (n != 0) {
    const uint32_t t = KTRY(read_1_bit(model.top[n - 1], 14, 6));
    uint64_t z = t + 2;
    if (n >= 2) z = 2 * z + KTRY(read_1_bit(model.next[t][n - 1], 14, 6));
    if (n >= 3) z = (z << (n - 2)) + KTRY(read_n_bits(n - 2));
    hi = z - 1;
  }
  // Distances 1..32, where hi is 0, have a low-bits model of their own.
  LowBitsModel& low = s.low_bits[hi == 0 ? 1 : 0];
  const uint32_t l = KTRY(read_1_bit(low.bit, 14, 6));
  const uint32_t m = KTRY(read_nibble(low.nibble[l]));
  return l + 2 * uint64_t{m} + 32 * hi + 1;
}

Result<uint64_t> Gannet::read_far_distance(GannetState& s) {
  uint32_t n = KTRY(read_nibble(s.far.first_lo));
  // The second nibble extends n to at most 30.
  if (n == 15) n = 15 + KTRY(read_nibble(s.far.first_hi));
  return read_distance(n, s.far, s);
}

// Advances pos_ itself, so callers must not add len again.
void Gannet::copy_offset(uint64_t d, size_t len) {
  KCHECK(d != 0 && d <= pos_);
  KCHECK(len <= out_.size() - pos_);
  uint8_t* dst = out_.data() + pos_;
  const uint8_t* from = dst - d;
  if (d == 1) {
    std::memset(dst, *from, len);
  } else if (len < d) {
    std::memcpy(dst, from, len);
  } else {
    // Pieces of d bytes, each from bytes already written: a pattern of period d.
    size_t done = 0;
    while (done < len) {
      const size_t piece = len - done < d ? len - done : static_cast<size_t>(d);
      std::memcpy(dst + done, from + done, piece);
      done += piece;
    }
  }
  pos_ += len;
}

namespace {

// R[0..3] are slots 4..7.
void use_slot(uint32_t* r, unsigned i) {
  const uint32_t d = r[i];
  for (unsigned j = i; j > 0; --j) r[j] = r[j - 1];
  r[0] = d;
}
void push(uint32_t* r, uint32_t d) {
  r[3] = r[2];
  r[2] = r[1];
  r[1] = r[0];
  r[0] = d;
}

// Contexts below 7 mean the last item was a literal, 7 and up that it was a match. Literals fade
// the memory of a match: 8 goes to 5, then 2, then 0, where it stays.
constexpr uint8_t AFTER_LITERAL[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

}  // namespace

Result<size_t> Gannet::decode_quantum(GannetState& s) {
  uint32_t* const r = s.recent + 4;
  // A quantum must start with a front distance below 0xC000: the nearest smaller recent one is
  // moved up, or 4 is pushed if all are larger.
  if (r[0] >= 0xC000) {
    unsigned i = 1;
    while (i < 4 && r[i] >= 0xC000) ++i;
    if (i < 4) use_slot(r, i);
    else push(r, 4);
  }
  coder_a_ = KTRY(init_bits());
  coder_b_ = KTRY(init_bits());
  // The context is local, so each quantum starts from 5, whatever the previous one ended with.
  unsigned ctx = 5;

  auto literal = [&](uint32_t m, unsigned set) -> Result<uint8_t> {
    LiteralSet& S = s.literals[set];
    // m is the predicted byte, and its high half selects the model for the new high half. If the
    // two agree, the low half is predicted from m's low half; if not, from the new high half
    // alone.
    const uint32_t h = KTRY(read_nibble(S.high[m >> 4]));
    const uint32_t l = h == (m >> 4) ? KTRY(read_nibble(S.low_hit[m & 0x0F])) : KTRY(read_nibble(S.low_miss[h]));
    return static_cast<uint8_t>(16 * h + l);
  };

  // Signed, so an output shorter than 8 bytes gives a negative end: the loop is skipped and the
  // final assertion fails.
  const int64_t end = static_cast<int64_t>(out_.size()) - 8;
  if (pos_ == 0) {
    const uint64_t x = coder_a_;
    KTRY(renormalize(x >> 1));
    // One raw bit tells whether the first byte is 0 or a literal coded against a prediction of 0.
    out_[0] = (x & 1) ? 0 : KTRY(literal(0, 0));
    pos_ = 1;
  }
  while (static_cast<int64_t>(pos_) < end) {
    KCHECK(r[0] <= pos_);
    // The byte at the most recent distance: the prediction for a literal, and the byte itself for
    // kind 0.
    const uint32_t m = out_[pos_ - r[0]];
    const unsigned p8 = pos_ & 7, p4 = pos_ & 3;
    const uint32_t f = KTRY(read_1_bit(s.literal_flag[ctx * 8 + p8], 13, 5));
    if (f == 0) {
      out_[pos_] = KTRY(literal(m, p4));
      pos_ += 1;
      ctx = AFTER_LITERAL[ctx];
      continue;
    }
    const uint32_t k = KTRY(read_nibble(s.match_kind[ctx * 8 + p8]));
    const bool early = ctx < 7;
    // Kind 0 copies one byte at the front distance. Kinds 1..3 bring a new distance with lengths
    // 3..4, 5..12 and 13 up, 4..11 reuse a recent distance, and 12..15 copy two bytes from recent
    // slot 0..3.
    if (k == 0) {
      out_[pos_] = static_cast<uint8_t>(m);
      pos_ += 1;
      ctx = early ? 9 : 11;
    } else if (k <= 3) {
      size_t len;
      uint64_t d;
      if (k == 1) {
        len = 3 + KTRY(read_1_bit(s.short_len_bit[ctx][p4], 14, 4));
        NearModel& near = s.near[len - 3];
        const uint32_t n = KTRY(read_nibble(near.first));
        d = KTRY(read_distance(n, near, s));
      } else if (k == 2) {
        len = 5 + KTRY(read_3_bits(s.medium_len));
        d = KTRY(read_far_distance(s));
      } else {
        len = 13 + KTRY(read_length(s.long_len));
        d = KTRY(read_far_distance(s));
      }
      copy_offset(d, len);
      // Pushed only after copy_offset() has held d against pos_, while it was still 64 bits wide.
      push(r, static_cast<uint32_t>(d));
      ctx = early ? 7 : 10;
    } else if (k <= 11) {
      // Kinds 4..11 pair up by slot, even for lengths 3..10 and odd for 11 up: kind 7 is slot 1
      // with a long length.
      const unsigned i = (k - 4) >> 1;
      use_slot(r, i);
      size_t len;
      if ((k & 1) == 0) len = 3 + KTRY(read_3_bits(s.recent_short_len[i][p4]));
      else len = 11 + KTRY(read_length(s.recent_long_len));
      copy_offset(r[0], len);
      ctx = early ? 8 : 11;
    } else {
      use_slot(r, k - 12);
      copy_offset(r[0], 2);
      ctx = early ? 8 : 11;
    }
  }
  // A match that ran into the last 8 bytes is caught here, before they are written.
  KTRY(assert_eq(static_cast<int64_t>(pos_), end));
  // The low 32 bits of each word are the final output, coder_a_ first, lowest byte first.
  const uint32_t a = static_cast<uint32_t>(coder_a_), b = static_cast<uint32_t>(coder_b_);
  for (int i = 0; i < 4; ++i) {
    out_[pos_ + i] = static_cast<uint8_t>(a >> (8 * i));
    out_[pos_ + 4 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  return src_pos_;
}

}  // namespace kestrune::algorithm
