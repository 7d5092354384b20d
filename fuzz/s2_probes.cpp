// Probe loading with the atlas resource from arbitrary bytes (the first byte picks the
// volume's sizes and atlas offsets), then sampling, irradiance and the cube grid: an
// Error or finite-sized results, never a read past the atlas.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/source2/scene/probes/probes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  if (size < 2) return 0;
  const uint8_t pick = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  entities::RawEntity v;
  const char* sizes[] = {"1", "3", "4000000000", "-2"};
  v.keys = {{"classname", "env_combined_light_probe_volume"}, {"origin", "0 0 0"}, {"box_mins", "-8 -8 -8"},
            {"voxel_size", pick & 0x80 ? "0.001" : "16"}, {"lightprobetexture", "p.vtex"},
            {"lightprobetexture_dlshd", "p.vtex"}};
  for (int a = 0; a < 3; ++a) {
    const std::string axis(1, "xyz"[a]);
    v.keys["light_probe_size_" + axis] = sizes[(pick >> (2 * a)) & 3];
    v.keys["light_probe_atlas_" + axis] = std::to_string((pick >> a) & 1);
  }
  entities::RawEntity sun;
  sun.keys = {{"classname", "light_environment"}, {"bakedshadowindex", "3"}};
  auto read = [&](std::string_view) -> std::optional<resource::Resource> { return resource::Resource::parse(bytes); };
  try {
    probes::Probes p = probes::Probes::load(read, {v, sun});
    for (float t : {-10.0f, 0.0f, 3.5f, 40.0f}) {
      probes::Sample s = p.cube({t, t, t});
      (void)probes::cube_irradiance(s.faces, {0, 0, 1});
      (void)probes::grid_cell(p, 0, 0, 0, 1, {t, t, t}, 16);
    }
    // A grid holds up to 2,000,000 cells: sampled only over small volumes to keep runs fast.
    bool small = true;
    for (const auto& vol : p.volumes)
      for (uint32_t n : vol.size) small = small && n <= 3;
    if (auto g = small ? p.grid_cube() : std::nullopt)
      if (g->faces[0].size() != size_t(g->dims[0]) * g->dims[1] * g->dims[2]) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
