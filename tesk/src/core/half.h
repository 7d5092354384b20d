#pragma once
// IEEE 754 half-precision bits to single precision, exactly: subnormals are normalised,
// infinities and NaNs (with their payload) are kept. The one half rule of the program.
#include <cstdint>
#include <cstring>

namespace tesk {

inline float half_to_float(uint16_t h) {
  const uint32_t sign = uint32_t(h >> 15) << 31;
  const uint32_t exp = (h >> 10) & 31;
  uint32_t man = h & 1023;
  uint32_t bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {
      // man * 2^-24: shift the leading one up to the hidden bit.
      int e = -1;
      do {
        man <<= 1;
        ++e;
      } while ((man & 1024) == 0);
      bits = sign | (uint32_t(112 - e) << 23) | ((man & 1023) << 13);
    }
  } else if (exp == 31) {
    bits = sign | 0x7F800000u | (man << 13);
  } else {
    bits = sign | ((exp + 112) << 23) | (man << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace tesk
