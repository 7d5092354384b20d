// The byte cursor every frontend reads in-memory game data with: little-endian reads
// that test the end of the data each time and fail instead of reading past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace tesk_bake::bytes {

struct Bytes {
  std::span<const uint8_t> data;  // not owned; must outlive the reader and its views
  size_t pos = 0;                 // may lie past the end: reads there fail

  uint8_t u8() { return load<uint8_t>(); }
  uint16_t u16() { return load<uint16_t>(); }
  int16_t i16() { return static_cast<int16_t>(load<uint16_t>()); }
  uint32_t u32() { return load<uint32_t>(); }
  uint64_t u64() { return load<uint64_t>(); }

  // The next `n` bytes as a view into `data`; `take(0)` never fails.
  std::span<const uint8_t> take(size_t n) {
    if (n == 0) return {};
    size_t at = reserve(n);
    return data.subspan(at, n);
  }
  void skip(size_t n) {
    if (n != 0) reserve(n);
  }
  // A zero-terminated string, decoded lossily as UTF-8; `pos` moves past the zero.
  std::string cstr();

 private:
  // Checks that `n` bytes remain at `pos`, advances, and returns the old position.
  size_t reserve(size_t n) {
    size_t at = pos, size = data.size();
    // Two comparisons instead of an addition that could wrap.
    if (__builtin_expect(at > size || n > size - at, 0)) truncated(n, at, size);
    pos = at + n;
    return at;
  }
  template <typename T>
  T load() {
    size_t at = reserve(sizeof(T));
    T v;
    std::memcpy(&v, data.data() + at, sizeof(T));
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    return v;
  }
  // By value, so the reader itself never escapes the hot path.
  [[noreturn, gnu::cold, gnu::noinline]] static void truncated(size_t n, size_t pos, size_t size);
};

// The bytes as little-endian u16 values; an odd last byte is ignored.
std::vector<uint16_t> u16s(std::span<const uint8_t> bytes);

}  // namespace tesk_bake::bytes
