// Huffman symbol streams: one group of three interleaved streams (front, middle and a
// backward one) decoding a destination range through an 11-bit lookup table.
#pragma once

#include "decoder/mod.h"

namespace kestrune::decoder {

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
  Result<> decode_bytes(Core& core, const HuffLut& lut);
  // The bytes of whole steps of four symbols a stream, through 64-bit windows, while the
  // streams and destination are far enough from their ends that the checked decode
  // could neither stop its fast loop nor fail there; leaves the state that decode would
  // have reached at the same byte.
  void decode_unchecked(Core& core, const HuffLut& lut);
};

}  // namespace kestrune::decoder
