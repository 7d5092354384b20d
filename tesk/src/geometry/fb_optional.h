#pragma once
// Optional scalars of the geometry schemas: flatbuffers::Optional is std::optional in
// this build, so a model's optional fields pass to and from the generated code as they are.
#include <optional>
#include <type_traits>

#include <flatbuffers/flatbuffers.h>

namespace tesk::codec {

static_assert(std::is_same_v<flatbuffers::Optional<uint32_t>, std::optional<uint32_t>>);

// Marks an optional field handed through unchanged.
template <typename T>
const T& opt(const T& v) {
  return v;
}

}  // namespace tesk::codec
