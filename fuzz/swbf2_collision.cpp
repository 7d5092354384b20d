// Battlefront II collision over arbitrary payload bytes, read both as a mesh and as a
// primitive chunk: leaf indices stay within the positions, and every primitive gives
// its points.
#include <cstddef>
#include <cstdint>

#include "engines/swbf2/collision/collision.h"

using namespace tesk_bake::swbf2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ucfb::Chunk c{{data, size}, 0, ucfb::kind_of("coll")};
  if (auto m = collision::mesh(c))
    for (const auto& leaf : m->leaves) {
      if (leaf.size() < 3) __builtin_trap();
      for (uint16_t i : leaf)
        if (i >= m->positions.size()) __builtin_trap();
    }
  for (const auto& p : collision::primitives(c)) {
    size_t n = collision::primitive_points(p, collision::PRIMITIVE_SIDES).size();
    if (n != (p.kind == collision::Primitive::Box ? 8u : 16u)) __builtin_trap();
  }
  return 0;
}
