// Hand-made bit fields for fixtures: most significant bit first, or least significant
// bit first, within each byte.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrune_test {

struct MsbWriter {
  std::vector<uint8_t> bytes;
  size_t n = 0;
  MsbWriter& put(uint64_t v, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
      ++n;
    }
    return *this;
  }
};

struct LsbWriter {
  std::vector<uint8_t> bytes;
  size_t n = 0;
  LsbWriter& put(uint64_t v, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (n % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(1u << (n % 8));
      ++n;
    }
    return *this;
  }
};

}  // namespace kestrune_test
