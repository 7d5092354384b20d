// Gannet: every symbol coded with adaptive probability models and decoded from two
// interleaved 64-bit rANS words. One quantum covers at most 16 KiB of output; matches
// reach back to the start of the output, so earlier quanta serve as history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "stream/error.h"

namespace kestrune::algorithm {

using stream::Result;

// Cumulative frequencies of 16 (or 8) symbols scaled to 2^15; c[0] is 0 and the last
// frequency is implicit (up to 0x8000). Aligned so entries move as vector lanes.
struct alignas(16) NibbleModel {
  uint16_t c[16];
};
struct alignas(16) ThreeBitModel {
  uint16_t c[8];
};

struct LengthModel {
  NibbleModel first[4];  // by output position mod 4
  NibbleModel second;
  NibbleModel third;
};

struct NearModel {
  uint16_t next[2][16];
  NibbleModel first;
  uint16_t top[16];
};

struct FarModel {
  NibbleModel first_lo;
  NibbleModel first_hi;
  uint16_t next[2][31];
  uint16_t top[31];
};

struct LowBitsModel {
  NibbleModel nibble[2];
  uint16_t bit;
};

struct LiteralSet {
  NibbleModel high[16];
  NibbleModel low_hit[16];
  NibbleModel low_miss[16];
};

// The models and recent distances kept from quantum to quantum until a restart.
struct GannetState {
  LiteralSet literals[4];               // by output position mod 4
  NibbleModel match_kind[96];           // ctx * 8 + pos mod 8
  ThreeBitModel recent_short_len[4][4]; // recent slot, pos mod 4
  NearModel near[2];                    // short length - 3
  FarModel far;
  uint16_t literal_flag[96];            // scale 2^13; ctx * 8 + pos mod 8
  LengthModel recent_long_len;
  LowBitsModel low_bits[2];             // [1] when the distance's high part is 0
  LengthModel long_len;
  uint32_t recent[8];                   // slots 4..7: the four newest distances, newest first
  uint16_t short_len_bit[12][4];        // scale 2^14; ctx, pos mod 4
  ThreeBitModel medium_len;

  // Every model and slot at its initial value.
  static GannetState make();
};

// One step of a 16- or 8-entry cumulative model on the value v (15 bits): the symbol
// (the last entry not above v) and the adaptation of every entry toward its target.
// The vector form and the plain loop give the same result.
struct SymbolStep {
  uint32_t symbol, start, end;
};
SymbolStep nibble_step(uint16_t (&c)[16], uint32_t v);
SymbolStep three_bit_step(uint16_t (&c)[8], uint32_t v);
SymbolStep nibble_step_plain(uint16_t (&c)[16], uint32_t v);
SymbolStep three_bit_step_plain(uint16_t (&c)[8], uint32_t v);

// The decoder of one quantum: `src` the quantum's compressed bytes exactly, `out` the
// output from its first byte to the quantum's end, `pos` the quantum's first byte.
class Gannet : public stream::ErrorContext<Gannet> {
 public:
  Gannet(std::span<const uint8_t> src, std::span<uint8_t> out, size_t pos) : src_(src), out_(out), pos_(pos) {}

  // Decodes out[pos..] with `state`, adapting it, and returns the bytes of `src`
  // consumed. Fails with "Expected {} <= {}" (input cut), "Expected {} == {}" (commands
  // not ending 8 bytes before the window's end); a hostile first byte, distance or match
  // bound is a `Fault`.
  Result<size_t> decode_quantum(GannetState& state);

  std::optional<std::string> context_text() const { return std::nullopt; }

 private:
  Result<uint64_t> init_bits();
  Result<> renormalize(uint64_t x);
  Result<uint32_t> read_1_bit(uint16_t& p, unsigned scale_bits, unsigned shift);
  Result<uint32_t> read_nibble(NibbleModel& m);
  Result<uint32_t> read_3_bits(ThreeBitModel& m);
  Result<uint32_t> read_n_bits(unsigned n);
  Result<uint32_t> read_length(LengthModel& m);
  // The rest of a near or far distance after its first count n.
  template <typename M>
  Result<uint64_t> read_distance(uint32_t n, M& model, GannetState& s);
  Result<uint64_t> read_far_distance(GannetState& s);
  void copy_offset(uint64_t d, size_t len);

  std::span<const uint8_t> src_;
  size_t src_pos_ = 0;
  std::span<uint8_t> out_;
  uint64_t coder_a_ = 0;
  uint64_t coder_b_ = 0;
  size_t pos_;
};

}  // namespace kestrune::algorithm
