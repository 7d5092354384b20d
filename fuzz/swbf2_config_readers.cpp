// The Battlefront II readers of configuration trees over arbitrary payload bytes: the
// lights, the sky and the named paths. Lights keep unit or NaN rotations, path nodes
// never carry a NaN rotation.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engines/swbf2/entity/entity.h"
#include "engines/swbf2/light/light.h"
#include "engines/swbf2/sky/sky.h"

using namespace tesk_bake::swbf2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ucfb::Chunk c{{data, size}, 0, ucfb::kind_of("lght")};
  const light::Lights lights = light::read(c);
  if (auto s = light::sun(lights); s && !(tesk::length_sq(s->direction) >= 0.5f)) __builtin_trap();
  for (const auto& p : light::punctual(lights, 32))
    if (!(p.radius > 0)) __builtin_trap();
  const sky::Sky sky = sky::read(c);
  if (auto f = sky::fog(sky, 32); f && !((*f)[1] > (*f)[0])) __builtin_trap();
  const cfg::Tree tree = cfg::parse({data, size});
  entity::PathNodes paths;
  entity::collect_paths(tree.root(), paths);
  for (const auto& [name, nodes] : paths) {
    if (nodes.empty()) __builtin_trap();
    for (const auto& n : nodes)
      for (float q : n.rotation)
        if (std::isnan(q)) __builtin_trap();
  }
  return 0;
}
