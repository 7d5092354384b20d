// Huffman symbol streams: one group of three interleaved streams (front, middle and a
// backward one) decoding a destination range through an 11-bit lookup table.
#pragma once

#include "decoder/mod.h"

namespace kestrune::decoder {

// Up to two symbols a load for the unchecked loop: by the same 11 bits as `HuffLut`, the
// bits both codes take (bits 0-3; the first code's alone where the second does not fit),
// how far the stream's destination moves (3 or 6: a symbol in every third byte), the
// first symbol (bits 16-23) and the second (24-31, left over when the move is 3).
struct HuffPairs {
  std::array<uint32_t, 2048> entries;
};
void make_pairs(const HuffLut& lut, HuffPairs& pairs);

template <PointerDest D>
struct HuffReader {
  Pointer<D> dst;
  Pointer<D> dst_end;
  InPtr front;
  InPtr middle;
  InPtr back;
  InPtr front_end;
  int32_t front_count = 0, middle_count = 0, back_count = 0;
  uint32_t front_bits = 0, middle_bits = 0, back_bits = 0;

  // Destination byte j of the group comes from front (j mod 3 = 0), back (1), middle (2).
  // `pairs`, when given, drives the unchecked loop; without it only the checked one runs.
  Result<> decode_bytes(Core& core, const HuffLut& lut, const HuffPairs* pairs);
  // The bytes of whole even triples, through 64-bit windows and pair lookups, while the
  // streams and destination are far enough from their ends that the checked decode
  // could neither stop its fast loop nor fail there; leaves the state that decode would
  // have reached at the same byte.
  void decode_unchecked(Core& core, const HuffLut& lut, const HuffPairs& pairs);
};

}  // namespace kestrune::decoder
