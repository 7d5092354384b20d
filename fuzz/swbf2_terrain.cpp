// A Battlefront II terrain chunk over arbitrary payload bytes: every filled patch keeps
// its points and at most three layers. Then the terrain stage draws it into a scratch
// world model: every index names one of its face's 81 vertices.
#include <cstddef>
#include <cstdint>

#include "engines/swbf2/terrain/terrain.h"

using namespace tesk_bake::swbf2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto t = terrain::read({{data, size}, 0, ucfb::kind_of("tern")});
  if (!t) return 0;
  for (const terrain::Patch& p : t->patches) {
    if (p.layers.size() > terrain::MAX_PATCH_LAYERS) __builtin_trap();
    if (p.point_count > 0 && p.points.size() != terrain::POINTS) __builtin_trap();
  }
  if (t->layer_names.empty()) return 0;
  static const vfs::Level level;
  material::Materials materials(level, std::nullopt);
  tesk_bake::ir::SceneModel world;
  tesk_bake::ir::Provenance provenance;
  tesk_bake::ir::NameCache names;
  tesk_bake::ir::SymCtx ctx{provenance, names, [](uint32_t, uint32_t) { return std::string("solid"); }, 0,
                            tesk_bake::ir::NONE};
  tesk_bake::bake::report::Report report;
  terrain::Stage{level, std::nullopt, materials, world, ctx, 32, report}.draw(*t);
  for (const auto& f : world.faces) {
    if (f.material >= materials.materials.size()) __builtin_trap();
    for (uint32_t i : f.indices)
      if (i >= f.vertices.size()) __builtin_trap();
  }
  if (world.face_rows.size() != world.faces.size() || world.prism_rows.size() != world.prisms.size()) __builtin_trap();
  return 0;
}
