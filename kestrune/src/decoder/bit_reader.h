// A most-significant-bit-first reader over the core's Input buffer, forward or backward,
// with a 32-bit window read from its top. Bytes past the stream's end (forward) or below
// its start (backward) load as zeros; a byte the stream must load that lies outside the
// buffer fails with the core's range error.
#pragma once

#include <cstdint>

#include "decoder/mod.h"

namespace kestrune::decoder {

class BitReader {
 public:
  InPtr pos;
  InPtr end;
  uint32_t bits = 0;
  int32_t bitpos = 24;

  // Opened over [a, b), refilled once.
  static Result<BitReader> forward(const Core& core, InPtr a, InPtr b);
  static Result<BitReader> backward(const Core& core, InPtr a, InPtr b);

  // Inline while every byte the refill may load lies inside the input buffer (forward:
  // the stream ends inside it; backward: no step below position 0).
  Built<> refill(const Core& core) {
    if (bitpos <= 24 && end.index <= core.input.size()) [[likely]] {
      const uint8_t* in = core.input.data();
      while (bitpos > 0) {
        if (pos < end) bits |= uint32_t{in[pos.index]} << bitpos;
        bitpos -= 8;
        pos += 1;
      }
      return Unit{};
    }
    return refill_checked(core);
  }
  Built<> refill_backwards(const Core& core) {
    if (bitpos <= 24 && pos.index >= 3 && pos.index <= core.input.size()) [[likely]] {
      const uint8_t* in = core.input.data();
      while (bitpos > 0) {
        pos -= 1;
        if (pos >= end) bits |= uint32_t{in[pos.index]} << bitpos;
        bitpos -= 8;
      }
      return Unit{};
    }
    return refill_backwards_checked(core);
  }
  // The refills without their checks, for callers that know every byte they may load
  // lies inside the input (forward: `end` inside it; backward: `pos` at least 3 and inside).
  void refill_unchecked(const uint8_t* in) {
    while (bitpos > 0) {
      if (pos < end) bits |= uint32_t{in[pos.index]} << bitpos;
      bitpos -= 8;
      pos += 1;
    }
  }
  void refill_backwards_unchecked(const uint8_t* in) {
    while (bitpos > 0) {
      pos -= 1;
      if (pos >= end) bits |= uint32_t{in[pos.index]} << bitpos;
      bitpos -= 8;
    }
  }
  // The same refills as one word load where every byte they may take lies inside the
  // stream: bytes j < k = ceil(bitpos / 8) shifted by bitpos - 8j, the others masked off.
  [[gnu::always_inline]] void refill_word(const uint8_t* in) {
    const int k = (bitpos + 7) >> 3;
    const uint8_t* p = in + pos.index;
    const uint32_t w = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    bits |= (w & ~uint32_t{0} << (32 - 8 * k)) >> (24 - bitpos);
    bitpos -= 8 * k;
    pos += static_cast<size_t>(k);
  }
  [[gnu::always_inline]] void refill_word_backwards(const uint8_t* in) {
    const int k = (bitpos + 7) >> 3;
    const uint8_t* p = in + pos.index - 4;
    const uint32_t w = uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    bits |= (w & ~uint32_t{0} << (32 - 8 * k)) >> (24 - bitpos);
    bitpos -= 8 * k;
    pos -= static_cast<size_t>(k);
  }
  // `read_distance` on such a reader (a backward one needs `pos` at least 6: two refills).
  template <bool BACK>
  [[gnu::always_inline]] void refill_either(const uint8_t* in) {
    if (bitpos <= 0) return;
    if constexpr (BACK) {
      if (bitpos <= 24 && pos.index >= 4 && pos.index - 3 >= end.index) refill_word_backwards(in);
      else refill_backwards_unchecked(in);
    } else {
      if (bitpos <= 24 && pos.index + 4 <= end.index) refill_word(in);
      else refill_unchecked(in);
    }
  }
  template <bool BACK>
  [[gnu::always_inline]] uint32_t distance_unchecked(const uint8_t* in, uint32_t code) {
    auto lead = [&](int n) {
      const uint32_t rot = (bits | 1u) << n | (bits | 1u) >> ((32 - n) & 31);
      const uint32_t mask = (uint32_t{2} << n) - 1;
      bits = rot & ~mask;
      bitpos += n;
      return rot & mask;
    };
    if (code < 0xF0) {
      const int n = static_cast<int>(code >> 4) + 4;
      const uint32_t v = lead(n);
      refill_either<BACK>(in);
      return (v << 4) + (code & 15) - 248;
    }
    const int n = static_cast<int>(code) - 236;
    const uint32_t v = lead(n);
    refill_either<BACK>(in);
    const uint32_t y = take(12);
    refill_either<BACK>(in);
    return 0x7EFF00u + (v << 12) + y;
  }
  Built<> refill_checked(const Core& core);
  Built<> refill_backwards_checked(const Core& core);

  // The top n bits (0 to 24; 0 gives 0), consumed; no refill.
  uint32_t take(int n) {
    if (n == 0) return 0;
    const uint32_t v = bits >> (32 - n);
    bits <<= n;
    bitpos += n;
    return v;
  }
  uint32_t peek(int n) const { return n == 0 ? 0 : bits >> (32 - n); }
  void skip(int n) {
    bits = n >= 32 ? 0 : bits << n;
    bitpos += n;
  }
  int leading_zeros() const { return bits == 0 ? 32 : __builtin_clz(bits); }

  Result<uint32_t> read_length(const Core& core) { return read_length_impl(core, false); }
  Result<uint32_t> read_length_b(const Core& core) { return read_length_impl(core, true); }
  Result<uint32_t> read_distance(const Core& core, uint32_t code) { return read_distance_impl(core, code, false); }
  Result<uint32_t> read_distance_b(const Core& core, uint32_t code) { return read_distance_impl(core, code, true); }
  Result<uint32_t> read_more_than24bits(const Core& core, int n) { return read_wide_impl(core, n, false); }
  Result<uint32_t> read_more_than_24_bits_b(const Core& core, int n) { return read_wide_impl(core, n, true); }

 private:
  Built<> refill_dir(const Core& core, bool back) { return back ? refill_backwards(core) : refill(core); }
  Result<uint32_t> read_length_impl(const Core& core, bool back);
  Result<uint32_t> read_distance_impl(const Core& core, uint32_t code, bool back);
  Result<uint32_t> read_wide_impl(const Core& core, int n, bool back);
};

}  // namespace kestrune::decoder
