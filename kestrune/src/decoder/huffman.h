// Huffman symbol streams: one group of three interleaved streams (front, middle and a
// backward one) decoding a destination range through an 11-bit lookup table.
#pragma once

#include "decoder/mod.h"

namespace kestrune::decoder {

// Up to two symbols a load for the unchecked loop: by the same 11 bits as `HuffLut`, the
// bits both codes take (bits 0-7; the first code's alone where the second does not fit),
// the first symbol (bits 8-15), the second (16-23, left over when the move is 3) and how
// far the stream's destination moves (bits 24-31: 3 or 6, a symbol in every third byte).
struct HuffPairs {
  std::array<uint32_t, 2048> entries;
  uint32_t longest;  // the longest code's length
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
  // The bytes of whole even triples, through the unchecked loop, while the streams and
  // destination are far enough from their ends that the checked decode could neither
  // stop its fast loop nor fail there; leaves a state from which that decode goes on as
  // it would have at the same byte.
  void decode_unchecked(Core& core, const HuffLut& lut, const HuffPairs& pairs);
};

}  // namespace kestrune::decoder
