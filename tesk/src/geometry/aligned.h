// Section payloads as FlatBuffers accessors want them: the accessors load scalars in
// place, so a payload that does not start on an 8-byte boundary is copied first.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tesk::codec {

class Aligned {
 public:
  explicit Aligned(std::span<const uint8_t> bytes) : view_(bytes) {
    if (!bytes.empty() && reinterpret_cast<uintptr_t>(bytes.data()) % 8 != 0) {
      copy_.resize((bytes.size() + 7) / 8);
      std::memcpy(copy_.data(), bytes.data(), bytes.size());
      view_ = {reinterpret_cast<const uint8_t*>(copy_.data()), bytes.size()};
    }
  }
  std::span<const uint8_t> bytes() const { return view_; }

 private:
  std::vector<uint64_t> copy_;
  std::span<const uint8_t> view_;
};

}  // namespace tesk::codec
