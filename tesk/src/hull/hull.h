// Convex hulls as the sim and props sections store them, in model space.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/arena.h"
#include "core/vec.h"

namespace flatbuffers {
class FlatBufferBuilder;
template <typename T>
struct Offset;
}  // namespace flatbuffers

namespace tesk {

namespace fb {
struct Hull;
}

// The lists are `ArenaVector`s: a decode of many hulls carves them from shared chunks.
struct BakedHull {
  ArenaVector<Vec3> points;
  // The faces' point loops one after another; `sizes` says how many points each face has.
  ArenaVector<uint16_t> loops;
  ArenaVector<uint16_t> sizes;

  // The sizes sum to the number of loop entries and every loop entry names a point.
  bool consistent() const;

  // The faces in order, each the run of `loops` holding its corners. The walk stops at
  // the first face that would run past the end of `loops`, so it never reads outside.
  std::vector<std::span<const uint16_t>> faces() const;

  bool operator==(const BakedHull&) const = default;
};

namespace codec {

// Reads the three vectors of a hull inside a verified buffer; absent ones are empty.
BakedHull hull_in(const fb::Hull& table);

// Writes points, loops and sizes (each always present, possibly empty) and the table.
flatbuffers::Offset<fb::Hull> hull_out(flatbuffers::FlatBufferBuilder& fbb, const BakedHull& hull);

}  // namespace codec
}  // namespace tesk
