// Reading a section payload: verify the whole buffer first, then hand out its root. The
// generated accessors load scalars in place, so a payload off an 8-byte boundary is
// copied first.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/fbverify.h"

namespace tesk::codec::detail {

class Payload {
 public:
  explicit Payload(std::span<const uint8_t> bytes) : view_(bytes) {
    if (!bytes.empty() && reinterpret_cast<uintptr_t>(bytes.data()) % 8 != 0) {
      copy_.resize((bytes.size() + 7) / 8);
      std::memcpy(copy_.data(), bytes.data(), bytes.size());
      view_ = {reinterpret_cast<const uint8_t*>(copy_.data()), bytes.size()};
    }
  }

  template <typename Root, typename Schema>
  const Root* root() const {
    fbv::verify_as<Schema>(view_);
    return flatbuffers::GetRoot<Root>(view_.data());
  }

 private:
  std::vector<uint64_t> copy_;
  std::span<const uint8_t> view_;
};

inline std::vector<uint8_t> finished(flatbuffers::FlatBufferBuilder& b) {
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

inline std::string text_of(const flatbuffers::String* s) { return s ? s->str() : std::string(); }

}  // namespace tesk::codec::detail
