// A little-endian reader over a byte slice that refuses reads past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/error.h"

namespace tesk {

using ByteSpan = std::span<const uint8_t>;

class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(ByteSpan data, size_t pos = 0) : data_(data), pos_(pos) {}

  size_t pos() const { return pos_; }
  size_t size() const { return data_.size(); }
  size_t remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }
  bool at_end() const { return remaining() == 0; }
  ByteSpan data() const { return data_; }

  // Fails with "truncated: {n} bytes wanted at {pos} of {size}" when fewer remain.
  void need(size_t n) const {
    if (n > remaining()) truncated(n);
  }
  void seek(size_t pos) {
    if (pos > data_.size()) {
      fail("truncated: {} bytes wanted at {} of {}", 0, pos, data_.size());
    }
    pos_ = pos;
  }
  void skip(size_t n) {
    need(n);
    pos_ += n;
  }

  ByteSpan bytes(size_t n) {
    need(n);
    ByteSpan s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  std::string_view text(size_t n) {
    ByteSpan s = bytes(n);
    return {reinterpret_cast<const char*>(s.data()), s.size()};
  }

  template <typename T>
  T read() {
    static_assert(std::is_trivially_copyable_v<T>);
    need(sizeof(T));
    T v;
    std::memcpy(&v, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;  // x86-64 is little-endian, as every format we read
  }
  uint8_t u8() { return read<uint8_t>(); }
  uint16_t u16() { return read<uint16_t>(); }
  uint32_t u32() { return read<uint32_t>(); }
  uint64_t u64() { return read<uint64_t>(); }
  int8_t i8() { return read<int8_t>(); }
  int16_t i16() { return read<int16_t>(); }
  int32_t i32() { return read<int32_t>(); }
  int64_t i64() { return read<int64_t>(); }
  float f32() { return read<float>(); }
  double f64() { return read<double>(); }

 private:
  [[noreturn]] void truncated(size_t n) const {
    fail("truncated: {} bytes wanted at {} of {}", n, pos_, data_.size());
  }
  ByteSpan data_;
  size_t pos_ = 0;
};

// Little-endian stores into a growable buffer.
template <typename Buf, typename T>
inline void put_le(Buf& out, T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

template <typename T>
inline T load_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// The same at `at` in `b`; the caller has checked that the value fits.
template <typename T>
inline T load_le(ByteSpan b, size_t at) {
  return load_le<T>(b.data() + at);
}

template <typename T>
inline void store_le(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

}  // namespace tesk
