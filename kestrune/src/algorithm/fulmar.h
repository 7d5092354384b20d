// Fulmar: literals, lengths and distances coded with frequency-counting models and
// decoded from two interleaved 32-bit rANS words refilled 16 bits at a time. Literals
// are differences to the byte one match distance back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "stream/error.h"

namespace kestrune::algorithm {

using stream::Result;

// One adaptive model over N symbols with an L-entry lookup of symbol guesses.
template <uint32_t N, uint32_t L>
struct Base : stream::ErrorContext<Base<N, L>> {
  static constexpr uint32_t SHIFT = L == 512 ? 6 : 9;
  uint16_t lookup[L];
  uint16_t freq[N];
  uint16_t cum[N + 1];
  uint16_t countdown;
  const char* name;
  uint16_t bonus;

  std::optional<std::string> context_text() const { return std::string(name); }
  // Rebuilds the lookup from cum: "{}..{} can't index [{}]" for a corrupt table.
  Result<> build_lookup();
  // Decodes one symbol from the word x (in place) and counts it; adapts every 1024.
  Result<uint32_t> decode(uint32_t& x);
  // The adaptation after the 1024th symbol since the last one, `s` the last symbol.
  Result<> adapt(uint32_t s);
};

using LiteralModel = Base<300, 512>;
using DistanceLsbModel = Base<40, 64>;
using DistanceBitsModel = Base<21, 64>;

LiteralModel make_literal_model();
DistanceLsbModel make_distance_lsb_model();
DistanceBitsModel make_distance_bits_model();

struct FulmarState {
  uint32_t recent[8];
  LiteralModel literal_models[4];
  DistanceLsbModel lsb_models[4];
  DistanceBitsModel bits_model;
  uint32_t last_distance;
  uint32_t recent_order;  // entry k (bits 3k..3k+2): the slot answering recent symbol k

  static FulmarState make();
};

// The decoder of one quantum: `src` the quantum's compressed bytes exactly, `out` the
// output from its first byte to the quantum's end, `pos` the quantum's first byte.
class Fulmar : public stream::ErrorContext<Fulmar> {
 public:
  Fulmar(FulmarState& state, std::span<const uint8_t> src, std::span<uint8_t> out, size_t pos)
      : state_(state), src_(src), out_(out), pos_(pos) {}

  // Decodes out[pos..], adapting the state; returns the bytes of `src` consumed (0 for
  // a header word below 0x10000).
  Result<size_t> decode();

  std::optional<std::string> context_text() const { return std::nullopt; }

 private:
  Result<uint32_t> word16();
  Result<> renormalize();
  Result<uint32_t> raw_bits(unsigned k);
  Result<> copy_match(size_t d, size_t len);

  FulmarState& state_;
  std::span<const uint8_t> src_;
  size_t src_pos_ = 0;
  std::span<uint8_t> out_;
  size_t pos_;
  uint8_t literal_pick_[4] = {0, 1, 2, 3};
  uint8_t lsb_pick_[4] = {0, 1, 2, 3};
  uint32_t coder_a_ = 0x10000;
  uint32_t coder_b_ = 0x10000;
};

}  // namespace kestrune::algorithm
