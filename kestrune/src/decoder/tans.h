// tANS tables and the five-state decoder over a forward and a backward stream.
#pragma once

#include <vector>

#include "decoder/mod.h"

namespace kestrune::decoder {

class BitReader;

// The table as read: symbols of weight 1, and the others packed as symbol << 16 | weight.
struct TansData : stream::ErrorContext<TansData> {
  std::array<uint8_t, 256> singles{};
  uint32_t singles_used = 0;
  std::array<uint32_t, 256> weighted{};
  uint32_t weighted_used = 0;

  std::optional<std::string> context_text() const { return std::nullopt; }

  // Reads the table after the table-size field; leaves `r` after its last bit.
  static Result<TansData> read(Core& core, BitReader& r, uint32_t l_bits);
};

struct TansLutEntry {
  uint32_t mask = 0;
  uint16_t next_base = 0;
  uint8_t bit_count = 0;
  uint8_t symbol = 0;
};

// The table again for the unchecked loop, one word a state: bit count (bits 0-7), symbol
// (8-15), next state's base (16-31); and the most bits a state takes.
struct TansWords {
  std::array<uint32_t, 2048> entries;
  uint32_t most;
};

template <PointerDest D>
struct TansDecoder {
  std::vector<TansLutEntry> lut;
  const TansWords* words = nullptr;  // for the unchecked loop; none: the checked one alone
  Pointer<D> dst;
  Pointer<D> dst_end;
  InPtr fwd_pos;
  InPtr bwd_pos;
  uint64_t fwd_bits = 0;
  uint64_t bwd_bits = 0;
  std::array<uint32_t, 5> states{};
  int32_t fwd_bitpos = 0;
  int32_t bwd_bitpos = 0;

  // The table; with `words`, its words as well.
  static std::vector<TansLutEntry> init_lut(const TansData& data, uint32_t l_bits, TansWords* words = nullptr);
  Result<> decode(Core& core);
  // Whole cycles through the unchecked loop, from a cycle's start, while the streams are
  // far enough from the input's ends that the checked cycle could not fail there; leaves
  // a state from which that cycle goes on as it would have at the same byte.
  void run_unchecked(Core& core);
  // Fewer bytes than this are not worth the unchecked loop's table.
  static constexpr size_t MIN_UNCHECKED = 512;
};

}  // namespace kestrune::decoder
