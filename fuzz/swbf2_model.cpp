// A Battlefront II model chunk over arbitrary payload bytes: every triangle of a
// segment read must index one of its vertices.
#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "engines/swbf2/model/model.h"

using namespace tesk_bake::swbf2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    model::Model m = model::read({{data, size}, 0, ucfb::kind_of("modl")});
    for (const auto& s : m.segments) {
      if (s.triangles.empty() || s.triangles.size() % 3) __builtin_trap();
      for (uint32_t i : s.triangles)
        if (i >= s.vertices.size()) __builtin_trap();
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
