// The Battlefront II scene build over an arbitrary map `.lvl` beside small fixed base
// files, with the default options: it either fails with an error or gives a scene whose
// faces, props and rows all point inside their lists.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "bytes.h"
#include "core/error.h"
#include "engines/swbf2/scene/scene.h"
#include "scene/report/options.h"
#include "swbf2_scratch.h"

using namespace tesk_bake::swbf2;
namespace fs = std::filesystem;

namespace {

using fuzz_bytes::chunk;
using fuzz_bytes::u32;

// A 1 x 1 texture the map may name, and a model without a readable segment.
std::string common() {
  return fuzz_swbf2::one_pixel_texture(std::string("rock\0", 5)) + chunk("modl", chunk("NAME", std::string("broken\0", 7)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz_swbf2::Scratch s("swbf2s", "tat2", common());
  s.write(data, size);
  tesk_bake::bake::report::Options options;
  options.map = "tat2";
  tesk_bake::bake::report::Report report;
  try {
    const scene::Built b = scene::build(s.v, options, report, {});
    const tesk_bake::ir::Scene& sc = b.scene;
    if (sc.models.size() != 1 || !sc.sky) __builtin_trap();
    const auto& w = sc.models[0];
    for (const auto& f : w.faces) {
      if (f.material >= sc.materials.size()) __builtin_trap();
      for (uint32_t i : f.indices)
        if (i >= f.vertices.size()) __builtin_trap();
    }
    for (const auto& m : sc.props.models)
      for (const auto& f : m.faces)
        if (f.material >= sc.materials.size()) __builtin_trap();
    for (const auto& p : sc.props.instances)
      if (p.model >= sc.props.models.size()) __builtin_trap();
    const size_t rows = sc.provenance.sources.size();
    for (const auto* list : {&w.face_rows, &w.prism_rows, &w.hull_rows})
      for (uint32_t r : *list)
        if (r >= rows) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
