// Reflection probes over arbitrary bytes: the first byte picks the probe size and the
// length of a text that every entity value takes; the rest is the cube texture. Every
// probe holds six faces of its size, or the texture leaves a note.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/source2/scene/cubemaps/cubemaps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const size_t n = std::min<size_t>(pick & 0x1f, size - 1);
  const std::string text(reinterpret_cast<const char*>(data + 1), n);
  const std::vector<uint8_t> bytes(data + 1 + n, data + size);
  const uint32_t probe_size = (pick & 0x20) ? 0 : (pick & 0x40) ? 1 : 8;
  entities::RawEntity a, b;
  a.keys = {{"classname", "env_cubemap"}, {"cubemaptexture", "c.vtex"}, {"array_index", text}, {"origin", text},
            {"box_mins", text}, {"box_maxs", "1 2 3"}, {"edge_fade_dists", text}, {"indoor_outdoor_level", text}};
  b.keys = {{"classname", "env_cubemap_box"}, {"cubemaptexture", "c.vtex"}, {"influenceradius", text},
            {"fademindist", text}, {"array_index", pick & 0x80 ? "1" : "0"}};
  auto read = [&](std::string_view) -> std::optional<resource::Resource> { return resource::Resource::parse(bytes); };
  cubemaps::Loaded l = cubemaps::load(read, {a, b}, probe_size);
  for (const tesk_bake::ir::SceneProbe& p : l.probes)
    for (const auto& f : p.faces)
      if (f.size() != size_t(p.size) * p.size * 3 || (probe_size && p.size != probe_size)) __builtin_trap();
  return 0;
}
