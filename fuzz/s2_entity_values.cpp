// Arbitrary bytes as entity values: a KV3 block turned into an entity (with its class
// forced to each environment class in turn), then through the sun, fog, sky, colour and
// door-slide readers, which never fail and give finite unit directions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/source2/scene/collision/collision.h"
#include "engines/source2/scene/entities/entities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  kv3::Value v;
  try {
    v = kv3::parse(std::span<const uint8_t>(data, size));
  } catch (const tesk::Error&) {
    return 0;
  }
  entities::RawEntity e = entities::entity_of(v);
  for (const char* cls : {"light_environment", "env_sky", "env_gradient_fog", "env_cubemap_fog", "worldspawn"}) {
    entities::RawEntity c = e;
    c.keys["classname"] = cls;
    if (auto s = entities::sun_env(c)) {
      float len = std::sqrt(s->direction[0] * s->direction[0] + s->direction[1] * s->direction[1] +
                            s->direction[2] * s->direction[2]);
      if (!(std::fabs(len - 1) < 1e-3f)) __builtin_trap();
      if (s->shadow_channel && *s->shadow_channel > 3) __builtin_trap();
    }
    std::vector<entities::RawEntity> list = {c};
    (void)entities::sky_material(list);
    (void)entities::sky_tint(list);
    if (auto f = entities::fog_of(list))
      if (!(f->max_opacity >= 0 && f->max_opacity <= 1)) __builtin_trap();
    (void)entities::color_of(c, "rendercolor");
    if (auto s = scene::slide_of(c, {0, 0, 0}, {64, 64, 64}))
      if (!(s->distance > 0)) __builtin_trap();
  }
  return 0;
}
