// A map zone of one of the three games (chosen by the first byte) built into a scene over
// an in-memory install without a common zone or images: the build fails with an error or
// gives faces whose indices and materials hold and one tile per lightmap page.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/scene/scene.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace {

namespace S = tesk_bake::iw::scene;
namespace Z = tesk_bake::iw::zone;

struct NoImages : tesk_bake::iw::ImageFiles {
  std::optional<std::vector<uint8_t>> read_image(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> image_names() const override { return {}; }
};

template <typename Game>
void run(std::span<const uint8_t> in) {
  NoImages images;
  S::Source source{&images, [in](std::string_view stem) {
                     if (stem != "mp_f") throw tesk::Error("no such fastfile");
                     return std::vector<uint8_t>(in.begin(), in.end());
                   }};
  tesk_bake::bake::report::Options options;
  options.map = "mp_f";
  options.textures_max = 64;
  tesk_bake::bake::report::Report report;
  try {
    const tesk_bake::ir::Scene scene = S::build<Game>(source, options, report, {});
    if (scene.models.size() != 1 || scene.lightmap_tiles.size() != report.lightmaps) __builtin_trap();
    for (const auto& f : scene.models[0].faces) {
      if (f.material >= scene.materials.size()) __builtin_trap();
      for (uint32_t i : f.indices)
        if (i >= f.vertices.size()) __builtin_trap();
    }
    // Collision: one row per brush and hull, hull faces inside their points.
    const auto& w = scene.models[0];
    if (w.brush_rows.size() != w.brushes.size() || w.hull_rows.size() != w.hulls.size()) __builtin_trap();
    for (const auto& h : w.hulls)
      for (const auto face : h.faces())
        for (size_t i : face)
          if (i >= h.points.size()) __builtin_trap();
  } catch (const tesk::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: run<Z::Iw3>(in); break;
    case 1: run<Z::Iw4>(in); break;
    default: run<Z::T5>(in);
  }
  return 0;
}
