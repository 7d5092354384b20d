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
  explicit Payload(std::span<const uint8_t> bytes) : held_(bytes) {}

  template <typename Root, typename Schema>
  const Root* root() const {
    fbv::verify_as<Schema>(held_.bytes());
    return flatbuffers::GetRoot<Root>(held_.bytes().data());
  }
  // The aligned bytes the root lies in.
  std::span<const uint8_t> bytes() const { return held_.bytes(); }

 private:
  fbv::Aligned held_;
};

inline std::vector<uint8_t> finished(flatbuffers::FlatBufferBuilder& b) {
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

inline std::string text_of(const flatbuffers::String* s) { return s ? s->str() : std::string(); }

}  // namespace tesk::codec::detail
