// Model resources over arbitrary bytes: a load gives draw calls whose indices all name
// their own vertices and whose lists match in length, or an Error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "engines/source2/resources/mesh/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  try {
    auto r = resource::Resource::parse(std::vector<uint8_t>(data, data + size));
    mesh::Mesh m = mesh::load(r);
    for (const auto& d : m.draw_calls) {
      const size_t n = d.positions.size();
      if (d.normals.size() != n || d.uvs.size() != n || d.colors.size() != n) __builtin_trap();
      if (!d.tangents.empty() && d.tangents.size() != n) __builtin_trap();
      for (uint32_t i : d.indices)
        if (i >= n) __builtin_trap();
      (void)m.skinned(d.material, "1");
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
