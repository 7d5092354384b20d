// The Apex readers' bounds-checked little-endian reader over a named byte view: every
// read names its offset from the view's start and fails, without reading, when the view
// does not hold it.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/vec.h"

namespace tesk_bake::apex::mdl {

class Bytes {
 public:
  Bytes(std::span<const uint8_t> data, const char* name) : data_(data), name_(name) {}

  // Fail with "{name} ends at {size} and a read wants {len} B at {at}".
  std::span<const uint8_t> get(uint64_t at, uint64_t len) const;
  uint8_t u8(uint64_t at) const { return get(at, 1)[0]; }
  uint16_t u16(uint64_t at) const { return load<uint16_t>(at); }
  uint32_t u32(uint64_t at) const { return load<uint32_t>(at); }
  int32_t i32(uint64_t at) const { return load<int32_t>(at); }
  uint64_t u64(uint64_t at) const { return load<uint64_t>(at); }
  float f32(uint64_t at) const { return load<float>(at); }
  // Three f32; a failure names the component that did not fit.
  tesk::Vec3 vec3(uint64_t at) const { return {f32(at), f32(at + 4), f32(at + 8)}; }

  std::span<const uint8_t> bytes() const { return data_; }
  size_t size() const { return data_.size(); }

  // The text from `at` to the first NUL or the end, lossy UTF-8; empty past the end.
  static std::string cstr(std::span<const uint8_t> b, uint64_t at);
  // Everything from `at` on as whole records of `size` bytes; empty past the end.
  static std::span<const uint8_t> tail(std::span<const uint8_t> b, uint64_t at, size_t size);

 private:
  template <typename T>
  T load(uint64_t at) const {
    T v;
    std::memcpy(&v, get(at, sizeof(T)).data(), sizeof(T));
    return v;
  }
  std::span<const uint8_t> data_;
  const char* name_;
};

}  // namespace tesk_bake::apex::mdl
