// The world load over an in-memory stack of two resources from arbitrary bytes: a u32
// length, the world resource, then the node resource every node name finds. The load
// gives nodes that stand by their invariants, or an Error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "engines/source2/scene/world/world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  if (size < 4) return 0;
  uint32_t n = 0;
  std::memcpy(&n, data, 4);
  size_t world_size = std::min<size_t>(n, size - 4);
  std::vector<uint8_t> world_bytes(data + 4, data + 4 + world_size);
  std::vector<uint8_t> node_bytes(data + 4 + world_size, data + size);
  auto read = [&](std::string_view name) -> std::optional<resource::Resource> {
    if (name == "maps/m/world.vwrld") return resource::Resource::parse(world_bytes);
    if (name.ends_with(".vwnod") && !node_bytes.empty()) return resource::Resource::parse(node_bytes);
    return std::nullopt;
  };
  try {
    world::World w = world::World::load(read, "m");
    if (w.nodes.empty()) __builtin_trap();
    for (const auto& node : w.nodes) {
      for (const auto& p : node.placed)
        if (p.model.empty() || p.model.find('\\') != std::string::npos) __builtin_trap();
      for (const auto& a : node.aggregates)
        if (a.model.empty()) __builtin_trap();
    }
    for (const char* plane : {"irradiance", "direct_light_shadows"})
      if (auto m = w.lightmap_named(plane); m && m->size() < 5) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
