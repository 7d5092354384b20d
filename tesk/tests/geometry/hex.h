// Hex text of byte buffers, so golden comparisons print readable differences.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <flatbuffers/flatbuffers.h>

namespace tesk::testing {

inline std::string hex(std::span<const uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i && i % 4 == 0) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Whether a generated table stores the field at vtable offset `vt` (the generated types
// hide their Table base).
template <typename T>
bool has(const T* table, uint16_t vt) {
  return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(vt);
}

}  // namespace tesk::testing
