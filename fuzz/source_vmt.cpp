// Material text over arbitrary bytes: parse, resolve with a loader that serves the input
// itself under two names (so patches meet cycles and depth), and ask every query.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "engines/source/vmt/vmt.h"
#include "images/surfaceprops/surfaceprops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source::vmt;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    MaterialDef m = parse(text);
    const Loader load = [&](std::string_view path) -> std::optional<std::string> {
      if (path.size() % 2 == 0 || path == "materials/a.vmt") return text;
      return std::nullopt;
    };
    try {
      std::vector<std::string> chain;
      m = resolve_depth(m, load, 0, chain);
      if (chain.size() > 5) __builtin_trap();
    } catch (const tesk::Error&) {
    }
    for (const auto& [k, v] : m.params) {
      m.flag(k);
      m.float2(k);
      m.float3(k);
      color_value(v);
      tesk_bake::bake::surfaceprops::surface_of_prop(v);
      normalise_texture(v);
      decode(v);
    }
    m.kind();
    m.draw_texture();
    m.bump_map();
    m.envmap_mask();
    m.lightmapped();
    m.water_color();
    m.water_params();
    m.parms();
    m.invisible();
    m.rim_light();
    encode(m.params);
  } catch (const tesk::Error&) {
  }
  return 0;
}
