// The bodies of the unchecked entropy loops, included once per processor form by
// entropy_loops.cpp and entropy_loops_bmi2.cpp, each inside its own namespace. Everything
// here has internal linkage: an inline function shared between the two forms could be
// linked in from the wider one and reach a processor without its instructions.
#ifndef KESTRUNE_LOOPS_NS
#error "define KESTRUNE_LOOPS_NS before including entropy_loops.inl"
#endif

#include <immintrin.h>

#include <cstdint>

namespace kestrune::decoder::loops::KESTRUNE_LOOPS_NS {
namespace {

constexpr uint64_t MARK = uint64_t{1} << 63;

inline uint64_t load_le(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
  return v;
}

// The low n bits of w (n < 64).
inline uint64_t low_bits(uint64_t w, uint32_t n) {
#ifdef __BMI2__
  return _bzhi_u64(w, n);
#else
  return w & ((uint64_t{1} << n) - 1);
#endif
}

// A stream's next bits from bit 0 of `w`, with a marker bit above the loaded ones, so
// that the leading zeros of `w` count the bits taken since byte `p`: a refill needs no
// count kept per symbol. A refill leaves at least 57 bits under the marker.
struct Forward {
  const uint8_t* p;
  uint64_t w;
  void refill() {
    const unsigned c = static_cast<unsigned>(__builtin_clzll(w));
    p += c >> 3;
    w = (load_le(p) | MARK) >> (c & 7);
  }
  // At a stream's next bit, counted from the input's start.
  static Forward at(const uint8_t* in, size_t bit) { return Forward{in + (bit >> 3), MARK >> (bit & 7)}; }
  size_t position(const uint8_t* in) const { return static_cast<size_t>(p - in) * 8 + __builtin_clzll(w); }
};
// The backward form: `p` is one past the byte that holds the next bit; bytes are taken
// downwards.
struct Backward {
  const uint8_t* p;
  uint64_t w;
  void refill() {
    const unsigned c = static_cast<unsigned>(__builtin_clzll(w));
    p -= c >> 3;
    w = (__builtin_bswap64(load_le(p - 8)) | MARK) >> (c & 7);
  }
  // At a position counted downwards (see `HuffBits`).
  static Backward at(const uint8_t* in, size_t pos) { return Backward{in + ((pos + 7) >> 3), MARK >> ((0 - pos) & 7)}; }
  size_t position(const uint8_t* in) const { return static_cast<size_t>(p - in) * 8 - __builtin_clzll(w); }
};

// One or two symbols by the next 11 bits (see `HuffPairs`).
template <typename S>
inline void pair(S& s, uint8_t*& q, const uint32_t* pairs) {
  const uint32_t e = pairs[low_bits(s.w, 11)];
  q[0] = static_cast<uint8_t>(e >> 8);
  q[3] = static_cast<uint8_t>(e >> 16);
  s.w >>= e & 63;
  q += e >> 24;
}
template <typename S>
inline void single(S& s, uint8_t*& q, const uint16_t* singles) {
  const uint32_t e = singles[low_bits(s.w, 11)];
  q[0] = static_cast<uint8_t>(e >> 8);
  s.w >>= e & 63;
  q += 3;
}

// Runs one stream alone to its end slot: five lookups a refill, pairs while two symbols
// are left, then one.
template <typename S>
inline void huff_tail(S& s, uint8_t*& q, uint8_t* end, const uint32_t* pairs, const uint16_t* singles) {
  while (end - q >= 6) {
    s.refill();
    for (int i = 0; i < 5 && end - q >= 6; ++i) pair(s, q, pairs);
  }
  if (q < end) {
    s.refill();
    single(s, q, singles);
  }
}

#if defined(__BMI2__) && defined(__LZCNT__)
// n rounds as above, written out: the compiler's allocation of these twelve values and
// their temporaries spills the stream pointers, which puts a store and a load into every
// refill's dependency chain. Each lookup: 11 bits, the entry, the bits shifted out, the
// first symbol from byte 1, the second from byte 2, the move from byte 3. Bytes 1 and 3
// are read as the entry register's second byte, which an instruction can name only
// without the prefix of the upper eight registers: the destinations and both
// temporaries it meets sit in the lower ones.
inline void huff_rounds(Forward& f, Backward& b, Forward& m, uint8_t*& qf, uint8_t*& qb, uint8_t*& qm, size_t n,
                        const uint32_t* pairs) {
  uint64_t e, t, c;
#define KESTRUNE_REFILL_F(w, p)           \
  "lzcnt %[" #w "], %[c]\n\t"             \
  "mov %[c], %[t]\n\t"                    \
  "shr $3, %[t]\n\t"                      \
  "add %[t], %[" #p "]\n\t"               \
  "and $7, %k[c]\n\t"                     \
  "mov (%[" #p "]), %[t]\n\t"             \
  "bts $63, %[t]\n\t"                     \
  "shrx %[c], %[t], %[" #w "]\n\t"
#define KESTRUNE_REFILL_B(w, p)           \
  "lzcnt %[" #w "], %[c]\n\t"             \
  "mov %[c], %[t]\n\t"                    \
  "shr $3, %[t]\n\t"                      \
  "sub %[t], %[" #p "]\n\t"               \
  "and $7, %k[c]\n\t"                     \
  "mov -8(%[" #p "]), %[t]\n\t"           \
  "bswap %[t]\n\t"                        \
  "bts $63, %[t]\n\t"                     \
  "shrx %[c], %[t], %[" #w "]\n\t"
#define KESTRUNE_PAIR(w, q)               \
  "mov %k[" #w "], %k[t]\n\t"             \
  "and $0x7ff, %k[t]\n\t"                 \
  "mov (%[pairs],%[t],4), %k[e]\n\t"      \
  "shrx %[e], %[" #w "], %[" #w "]\n\t"   \
  "mov %h[e], (%[" #q "])\n\t"            \
  "shr $16, %k[e]\n\t"                    \
  "mov %b[e], 3(%[" #q "])\n\t"           \
  "movzbl %h[e], %k[t]\n\t"               \
  "add %[t], %[" #q "]\n\t"
#define KESTRUNE_THREE KESTRUNE_PAIR(wf, qf) KESTRUNE_PAIR(wb, qb) KESTRUNE_PAIR(wm, qm)
  __asm__ volatile(
      "1:\n\t"
      KESTRUNE_REFILL_F(wf, pf) KESTRUNE_REFILL_B(wb, pb) KESTRUNE_REFILL_F(wm, pm)
      KESTRUNE_THREE KESTRUNE_THREE KESTRUNE_THREE KESTRUNE_THREE KESTRUNE_THREE
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      : [wf] "+r"(f.w), [wb] "+r"(b.w), [wm] "+r"(m.w), [pf] "+r"(f.p), [pb] "+r"(b.p), [pm] "+r"(m.p),
        [qf] "+S"(qf), [qb] "+D"(qb), [qm] "+b"(qm), [n] "+rm"(n), [e] "=&Q"(e), [t] "=&Q"(t), [c] "=&r"(c)
      : [pairs] "r"(pairs)
      : "cc", "memory");
#undef KESTRUNE_THREE
#undef KESTRUNE_PAIR
#undef KESTRUNE_REFILL_B
#undef KESTRUNE_REFILL_F
}
#endif

}  // namespace

HuffBits huff_group(const uint8_t* in, HuffBits at, uint8_t* out, size_t k, const uint32_t* pairs,
                    const uint16_t* singles) {
  // The first refill of each stream loads from the byte of its next bit.
  Forward f = Forward::at(in, at.front), m = Forward::at(in, at.middle);
  Backward b = Backward::at(in, at.back);
  uint8_t *qf = out, *qb = out + 1, *qm = out + 2;
  uint8_t *ef = out + 3 * k, *eb = ef + 1, *em = ef + 2;
  // Five pair lookups move a stream by at most 30 bytes: n rounds fit while the nearest
  // stream to its end has 30n bytes left.
  for (;;) {
    size_t left = static_cast<size_t>(ef - qf);
    if (static_cast<size_t>(eb - qb) < left) left = static_cast<size_t>(eb - qb);
    if (static_cast<size_t>(em - qm) < left) left = static_cast<size_t>(em - qm);
    size_t n = left / 30;
    if (n == 0) break;
#if defined(__BMI2__) && defined(__LZCNT__)
    huff_rounds(f, b, m, qf, qb, qm, n, pairs);
#else
    do {
      f.refill();
      b.refill();
      m.refill();
      pair(f, qf, pairs);
      pair(b, qb, pairs);
      pair(m, qm, pairs);
      pair(f, qf, pairs);
      pair(b, qb, pairs);
      pair(m, qm, pairs);
      pair(f, qf, pairs);
      pair(b, qb, pairs);
      pair(m, qm, pairs);
      pair(f, qf, pairs);
      pair(b, qb, pairs);
      pair(m, qm, pairs);
      pair(f, qf, pairs);
      pair(b, qb, pairs);
      pair(m, qm, pairs);
    } while (--n);
#endif
  }
  huff_tail(f, qf, ef, pairs, singles);
  huff_tail(b, qb, eb, pairs, singles);
  huff_tail(m, qm, em, pairs, singles);
  return HuffBits{f.position(in), m.position(in), b.position(in)};
}

namespace {
// One tANS step: the symbol of state s, then s from the entry's base and its bit count.
inline void tans_step(uint32_t& s, uint64_t& w, uint8_t& out, const uint32_t* table) {
  const uint32_t e = table[s];
  out = static_cast<uint8_t>(e >> 8);
#ifdef __BMI2__
  s = (e >> 16) + static_cast<uint32_t>(_bzhi_u64(w, e));
#else
  s = (e >> 16) + static_cast<uint32_t>(low_bits(w, e & 0xFF));
#endif
  w >>= e & 63;
}

#if defined(__BMI2__) && defined(__LZCNT__)
// n cycles as below, written out for the same reason as `huff_rounds`: the symbol comes
// from the entry register's second byte, so the destination sits in a lower register.
inline void tans_asm(uint64_t (&s)[5], Forward& f, Backward& b, uint8_t*& out, size_t n, const uint32_t* table) {
  uint64_t e, t;
#define KESTRUNE_REFILL(w, p, step, load)  \
  "lzcnt %[" #w "], %[t]\n\t"              \
  "mov %k[t], %k[e]\n\t"                   \
  "shr $3, %k[e]\n\t"                      \
  step " %[e], %[" #p "]\n\t"              \
  "and $7, %k[t]\n\t"                      \
  load                                     \
  "bts $63, %[e]\n\t"                      \
  "shrx %[t], %[e], %[" #w "]\n\t"
#define KESTRUNE_STEP(s, w, k)             \
  "mov (%[table],%[" #s "],4), %k[e]\n\t"  \
  "mov %h[e], " #k "(%[out])\n\t"          \
  "bzhi %[e], %[" #w "], %[t]\n\t"         \
  "shrx %[e], %[" #w "], %[" #w "]\n\t"    \
  "shr $16, %k[e]\n\t"                     \
  "lea (%[e],%[t]), %k[" #s "]\n\t"
  __asm__ volatile(
      "1:\n\t"
      KESTRUNE_REFILL(wf, pf, "add", "mov (%[pf]), %[e]\n\t")
      KESTRUNE_STEP(s0, wf, 0) KESTRUNE_STEP(s1, wf, 1) KESTRUNE_STEP(s2, wf, 2) KESTRUNE_STEP(s3, wf, 3)
      KESTRUNE_STEP(s4, wf, 4)
      KESTRUNE_REFILL(wb, pb, "sub", "mov -8(%[pb]), %[e]\n\tbswap %[e]\n\t")
      KESTRUNE_STEP(s0, wb, 5) KESTRUNE_STEP(s1, wb, 6) KESTRUNE_STEP(s2, wb, 7) KESTRUNE_STEP(s3, wb, 8)
      KESTRUNE_STEP(s4, wb, 9)
      "add $10, %[out]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      : [s0] "+r"(s[0]), [s1] "+r"(s[1]), [s2] "+r"(s[2]), [s3] "+r"(s[3]), [s4] "+r"(s[4]), [wf] "+r"(f.w),
        [wb] "+r"(b.w), [pf] "+r"(f.p), [pb] "+r"(b.p), [out] "+S"(out), [n] "+rm"(n), [e] "=&Q"(e), [t] "=&r"(t)
      : [table] "r"(table)
      : "cc", "memory");
#undef KESTRUNE_STEP
#undef KESTRUNE_REFILL
}
#endif
}  // namespace

void tans_cycles(const uint8_t* in, TansRun& run, uint8_t* out, size_t cycles, const uint32_t* table) {
  uint32_t s0 = run.states[0], s1 = run.states[1], s2 = run.states[2], s3 = run.states[3], s4 = run.states[4];
  Forward f = Forward::at(in, run.fwd);
  Backward b = Backward::at(in, run.bwd);
#if defined(__BMI2__) && defined(__LZCNT__)
  if (cycles > 0) {
    uint64_t s[5] = {s0, s1, s2, s3, s4};
    tans_asm(s, f, b, out, cycles, table);
    s0 = static_cast<uint32_t>(s[0]);
    s1 = static_cast<uint32_t>(s[1]);
    s2 = static_cast<uint32_t>(s[2]);
    s3 = static_cast<uint32_t>(s[3]);
    s4 = static_cast<uint32_t>(s[4]);
    cycles = 0;
  }
#endif
  for (size_t i = 0; i < cycles; ++i) {
    f.refill();
    tans_step(s0, f.w, out[0], table);
    tans_step(s1, f.w, out[1], table);
    tans_step(s2, f.w, out[2], table);
    tans_step(s3, f.w, out[3], table);
    tans_step(s4, f.w, out[4], table);
    b.refill();
    tans_step(s0, b.w, out[5], table);
    tans_step(s1, b.w, out[6], table);
    tans_step(s2, b.w, out[7], table);
    tans_step(s3, b.w, out[8], table);
    tans_step(s4, b.w, out[9], table);
    out += 10;
  }
  run.states[0] = s0;
  run.states[1] = s1;
  run.states[2] = s2;
  run.states[3] = s3;
  run.states[4] = s4;
  run.fwd = f.position(in);
  run.bwd = b.position(in);
}

}  // namespace kestrune::decoder::loops::KESTRUNE_LOOPS_NS
