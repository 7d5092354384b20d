// Source entity text through the readers that take one entity record at a time:
// spawns, point and brush sites, doors and movers, light values and the sun, and the
// briefing over the same bytes; then the whole-list readers: round fates, door
// triggers, fog and tonemap. None may fail or crash; boxes come out ordered, one fate
// per entity, the same fates as the plain form gives.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engines/source/io/io.h"
#include "engines/source/lights/lights.h"
#include "engines/source/post/post.h"
#include "engines/source/scene/build.h"
#include "engines/source/scene/doors.h"
#include "passes/sourceents/sites.h"
#include "passes/sourceents/spawns.h"
#include "readers/entities/entities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source;
  namespace sourceents = tesk_bake::bake::sourceents;
  const std::string text(reinterpret_cast<const char*>(data), size);
  sourceents::map_briefing(text);
  const auto ents = tesk_bake::q3::entities::parse(text);
  bsp::Model model;
  model.mins = {-8, -16, 0};
  model.maxs = {8, 16, 64};
  for (const auto& e : ents) {
    sourceents::spawn_of(e);
    scene::model_index(e, 8);
    // Finite origins give ordered boxes.
    if (auto s = sourceents::site_of(e); s && std::isfinite(s->lo.x + s->lo.y + s->lo.z + s->hi.x + s->hi.y + s->hi.z) &&
                                    !(s->lo.x <= s->hi.x && s->lo.y <= s->hi.y && s->lo.z <= s->hi.z))
      __builtin_trap();
    if (auto s = sourceents::brush_site_of(e, {1, 2, 3}, {-1, -2, -3}); s && !(s->lo.x <= s->hi.x)) __builtin_trap();
    scene::door_of(e, model);
    scene::mover_of(e, model, {});
    lights::light_value(e, "_light");
    lights::linear_light(e, "_light", true);
    lights::sun_of(e, false);
  }
  const auto fates = io::round_fates(ents);
  if (fates.size() != ents.size() || fates != io::detail::round_fates_plain(ents)) __builtin_trap();
  for (uint8_t f : fates)
    if (f > io::kPropNoCollision) __builtin_trap();
  const std::vector<bsp::Model> models(4, model);
  scene::door_open_triggers(ents, models);
  post::tonemap_of(ents);
  if (auto f = post::fog_of(ents, true); f && !(f->end > f->start && f->max_density >= 0 && f->max_density <= 1))
    __builtin_trap();
  return 0;
}
