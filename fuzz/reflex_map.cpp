// Reflex map text over arbitrary bytes: `parse`, then prefab placement of whatever it
// accepts into a report; the placed output never passes its cap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "engines/reflex/map/map.h"
#include "engines/reflex/scene/flatten.h"
#include "scene/report/report.h"

using namespace tesk_bake;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto map = reflex::map::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    bake::report::Report report;
    const auto flat = reflex::scene::flatten(map, report);
    for (const auto& e : map.entities)
      for (const auto& [k, v] : e.properties) (void)v.text();
    (void)flat;
  } catch (const tesk::Error&) {
  }
  return 0;
}
