// Source 2 lights over arbitrary entity values: the bytes split at zero bytes into the
// values of the light keys, in a fixed order. Every light keeps a finite intensity
// above 0, a range of at least 1 and a channel of at most 3.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engines/source2/scene/lights/lights.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  static const char* const KEYS[] = {"classname", "enabled", "directlight", "bakedshadowindex", "origin", "angles",
                                     "color", "range", "inner_angle", "outer_angle", "innerconeangle", "outerconeangle",
                                     "brightness_units", "brightness", "brightness_lumens", "brightness_candelas",
                                     "brightness_nits", "luminaire_size", "brightnessscale", "brightness_legacy"};
  entities::RawEntity e;
  e.keys["classname"] = "light_spot";
  size_t k = 0, start = 0;
  for (size_t i = 0; i <= size && k < std::size(KEYS); ++i)
    if (i == size || data[i] == 0) {
      e.keys[KEYS[k++]] = std::string(reinterpret_cast<const char*>(data + start), i - start);
      start = i + 1;
    }
  for (const tesk::PunctualLight& l : lights::load({e, e}))
    if (!std::isfinite(l.intensity) || !(l.intensity > 0) || !(l.radius >= 1) || (l.shadow_channel && *l.shadow_channel > 3))
      __builtin_trap();
  (void)lights::candela(e, 0.5);
  return 0;
}
