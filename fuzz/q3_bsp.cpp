// IBSP maps over arbitrary bytes: a validated map or an error, never a crash; brush
// boxes and flag texts of whatever parses.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/q3/readers/bsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::q3::bsp;
  try {
    Bsp b = Bsp::parse(std::span<const uint8_t>(data, size));
    b.validate();
    for (size_t i = 0; i < b.brushes.size(); ++i) {
      auto box = b.brush_bounds(static_cast<int64_t>(i));
      if (box && !(box->first.x <= box->second.x && box->first.y <= box->second.y && box->first.z <= box->second.z))
        __builtin_trap();
    }
    for (const auto& f : b.fogs) (void)b.brush_bounds(f.brush);
    for (const auto& t : b.textures) (void)describe(t.flags, t.contents);
  } catch (const tesk::Error&) {
  }
  return 0;
}
