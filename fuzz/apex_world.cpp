// Apex world geometry over arbitrary lumps (see apex_lumps.h): the faces of the first
// models, the glass panes of the entity text, and doors made of the panes lit from the
// world's floors.
#include <cstddef>
#include <cstdint>

#include "apex_lumps.h"
#include "core/error.h"
#include "engines/apex/brushes/glass.h"
#include "engines/apex/doorlight/doorlight.h"
#include "engines/apex/scene/world.h"

using namespace tesk_bake::apex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bsp::Rbsp r = fuzz_apex::lumps_of(data, size);
  material::Table table;
  table.sky = {false, true};
  table.alpha_blend = {true};
  const std::vector<uint32_t> remap = {3, 1};
  try {
    scene::ModelFaces world = scene::model_faces(r, table, remap, 0, false);
    if (world.messages.size() > scene::MAX_MESSAGES) __builtin_trap();
    for (const auto& f : world.model.faces)
      for (uint32_t i : f.indices)
        if (i >= f.vertices.size()) __builtin_trap();
    try {
      scene::model_faces(r, table, remap, 1, true);
    } catch (const tesk::Error&) {
    }
    brushes::Glass glass = brushes::glass(r, table, remap, fuzz_apex::entities_of(r), 1);
    if (glass.models.size() != glass.breakables.size() || glass.models.size() != glass.positions.size())
      __builtin_trap();
    if (doorlight::light_doors(world.model, glass.models) > glass.models.size()) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
