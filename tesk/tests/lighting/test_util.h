// Small helpers of the lighting tests.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bc/image.h"
#include "core/error.h"

namespace tesk::test {

// A w x h Rgba8 image filled with `fill`.
inline BakedImage image(uint32_t w, uint32_t h, uint8_t fill) {
  BakedImage i;
  i.width = w;
  i.height = h;
  i.encoding = ImageEncoding::Rgba8;
  i.color = ColorSpace::Linear;
  i.bytes.assign(size_t(w) * h * 4, fill);
  return i;
}

// Whether field `id` of a generated table is stored.
template <typename T>
bool field_present(const T* table, int id) {
  auto* t = reinterpret_cast<const flatbuffers::Table*>(table);
  return t->GetOptionalFieldOffset(static_cast<flatbuffers::voffset_t>(4 + 2 * id)) != 0;
}

inline std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The message of the tesk::Error that `f` throws, or "" when it returns.
template <typename F>
std::string thrown(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

}  // namespace tesk::test
