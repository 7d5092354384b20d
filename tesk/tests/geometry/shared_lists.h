// A geometry section whose batches list is moved into its index data.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "geometry_generated.h"

namespace tesk::testing {

// Points the root's batches offset at the second index of the section, where an index
// 0 reads as an empty list; false when no such offset was found before the indices.
inline bool batches_into_indices(std::vector<uint8_t>& bytes) {
  const auto* root = flatbuffers::GetRoot<fb::geometry::GeometryRoot>(bytes.data());
  const size_t list = static_cast<size_t>(root->batches()->Data() - bytes.data()) - 4;
  const size_t zero = static_cast<size_t>(root->indices()->Data() - bytes.data()) + 4;
  size_t slot = 0;
  for (size_t p = 0; p + 4 <= bytes.size(); p += 4) {
    uint32_t off;
    std::memcpy(&off, bytes.data() + p, 4);
    if (p + off == list) slot = p;
  }
  if (slot == 0 || slot >= zero) return false;
  const auto moved = static_cast<uint32_t>(zero - slot);
  std::memcpy(bytes.data() + slot, &moved, 4);
  return true;
}

}  // namespace tesk::testing
