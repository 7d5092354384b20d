// Parsed IBSP maps of arbitrary bytes through the scene pieces: faces, patches,
// brushes, light grid, fog and entity records of every model; never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/q3/readers/bsp.h"
#include "engines/q3/readers/shader.h"
#include "engines/q3/scene/faces.h"
#include "engines/q3/scene/game.h"
#include "engines/q3/scene/grid.h"
#include "engines/q3/scene/records.h"
#include "scene/report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake;
  try {
    // No validate call follows, so the scene pieces meet whatever parse lets through.
    const auto b = q3::bsp::Bsp::parse(std::span<const uint8_t>(data, size));
    q3::shader::ShaderSet shaders;
    bake::report::Report report;
    std::vector<std::optional<uint32_t>> mats;
    std::vector<uint32_t> syms;
    for (size_t i = 0; i < b.textures.size(); ++i) {
      // Textures 1, 4, 7 and so on get no material, so faces with and without one both occur.
      // Every texture still gets a symbol, which keeps the two lists the same length.
      mats.push_back(i % 3 == 1 ? std::nullopt : std::optional<uint32_t>(uint32_t(i)));
      syms.push_back(uint32_t(i));
    }
    // Must come before the models, since fill_model takes the number of fogs.
    const auto fogs = q3::scene::fog_volumes(b, shaders, report);
    ir::Provenance prov;
    ir::NameCache names;
    ir::SymCtx ctx{prov, names, [](uint32_t a, uint32_t c) { return q3::bsp::describe(int32_t(a), int32_t(c)); }};
    std::vector<q3::scene::Liquid> liquids;
    for (uint32_t m = 0; m < b.models.size(); ++m) {
      // Each model is filled from empty, with the flag set for odd indices, while ctx, report and
      // liquids carry over from one model to the next.
      ir::SceneModel model;
      q3::scene::fill_model(b, shaders, {mats, syms}, fogs.size(), m, m % 2 == 1, model, ctx, report, liquids);
    }
    const auto ents = q3::entities::parse(b.entities);
    (void)q3::scene::light_grid(b, q3::scene::grid_size(ents));
    const auto targets = q3::scene::by_targetname(ents);
    std::vector<tesk::BakedTeleportDest> dests;
    std::vector<tesk::Spawn> spawns;
    std::vector<tesk::BakedSite> sites;
    q3::scene::spawns_and_sites(ents, spawns, sites, report);
    // A map may parse with no models, and then models[0] must not be read. The same box serves
    // every entity.
    const q3::scene::Bounds box = b.models.empty() ? q3::scene::Bounds{} : q3::scene::Bounds{b.models[0].mins, b.models[0].maxs};
    // All three readers get every entity whatever its class, so each must cope with records meant
    // for another.
    for (const auto& e : ents) {
      (void)q3::scene::door_of(e, box);
      (void)q3::scene::mover_of(e, box, targets);
      (void)q3::scene::trigger_of(e, box, targets, dests, 800);
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
