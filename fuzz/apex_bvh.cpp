// Apex collision trees over arbitrary bytes: each lump is an index byte, a u16 length and
// that many bytes (lumps 14, 16, 18, 19, 3 and 20 matter). Then the walk and the world
// cells of the first models, and the whole input as a model's collision block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "engines/apex/bvh/bvh.h"
#include "engines/apex/collision/collision.h"
#include "engines/apex/mdl/mdl.h"

using namespace tesk_bake::apex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bsp::Rbsp r;
  r.name = "fuzz";
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t lump = data[at];
    uint16_t n;
    std::memcpy(&n, data + at + 1, 2);
    at += 3;
    size_t take = n < size - at ? n : size - at;
    r.put(lump, std::vector<uint8_t>(data + at, data + at + take));
    at += take;
  }
  for (size_t model = 0; model < 3; ++model) {
    try {
      auto m = bvh::Model::of(r, model);
      bvh::Stats st;
      uint64_t n = 0;
      bvh::walk(m, {0, uint32_t(m.root), 0}, [&](const tesk::Vec3&, const tesk::Vec3&, const tesk::Vec3&, uint32_t) { ++n; },
                st);
      if (n != st.triangles + 2 * st.quads) __builtin_trap();
      tesk_bake::bake::report::Report rep;
      auto cells = collision::model_colliders(r, model, rep);
      for (const auto& c : cells)
        for (uint32_t i : c.indices)
          if (i >= c.vertices.size()) __builtin_trap();
    } catch (const tesk::Error&) {
    }
  }
  try {
    auto [parts, left_out] = mdl::collision_of(std::span<const uint8_t>(data, size));
    for (const auto& p : parts)
      for (uint32_t i : p.indices)
        if (i >= p.vertices.size()) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
