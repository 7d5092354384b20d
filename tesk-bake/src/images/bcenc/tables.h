// The block formats' tables (kept with the decoder) and the encoders' own helpers.
#pragma once

#include <cstdint>

#include "bc/tables.h"

namespace tesk_bake::bcenc {

using tesk::bc::ANCHOR2;
using tesk::bc::ANCHOR3A;
using tesk::bc::ANCHOR3B;
using tesk::bc::PARTITION2;
using tesk::bc::PARTITION3;
using tesk::bc::subset_of;
using tesk::bc::WEIGHTS2;
using tesk::bc::WEIGHTS3;
using tesk::bc::WEIGHTS4;
using tesk::bc::weights_for;

// The anchor texel of subset `s`: its index drops the top bit.
inline uint32_t anchor_of(uint32_t subsets, uint32_t partition, uint32_t s) {
  if (s == 0) return 0;
  if (subsets == 2) return ANCHOR2[partition];
  uint32_t a = ANCHOR3A[partition];
  return subset_of(3, partition, a) == s ? a : ANCHOR3B[partition];
}

// Little-endian bit stream into one 16-byte block.
struct BitOut {
  uint8_t* out;
  uint32_t pos = 0;
  void put(uint32_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++pos)
      if ((v >> i) & 1) out[pos >> 3] |= uint8_t(1u << (pos & 7));
  }
};

}  // namespace tesk_bake::bcenc
