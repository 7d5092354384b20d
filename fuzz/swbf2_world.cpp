// A Battlefront II world layer over arbitrary payload bytes, then its cue test and the
// axis conversions of every placement.
#include <cstddef>
#include <cstdint>

#include "engines/swbf2/world/world.h"

using namespace tesk_bake::swbf2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  world::Layer l = world::read({{data, size}, 0, ucfb::kind_of("wrld")});
  volatile float sink = 0;
  (void)world::is_cue_layer(l.name);
  for (const auto* list : {&l.instances, &l.regions, &l.barriers, &l.hints})
    for (const auto& p : *list) {
      if (p.layer != l.name) __builtin_trap();
      tesk::Vec3 q = world::apply(world::scene_rotation(p.rotation), world::scene_point(p.position, 32));
      sink = sink + q.x + world::level_point(p.position, 32).z;
    }
  return 0;
}
