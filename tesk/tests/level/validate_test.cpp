/*
 * Checks validate_with by breaking a valid sample level in one place at a time and comparing the
 * exact message. CASES pairs each change with the message it must produce, and
 * EveryRuleAndItsMessage applies each change to its own copy of the sample. Because the unchanged
 * sample is first shown to pass, a message can only come from the change. The later tests cover
 * the order of the rules and the texture count, which the caller passes in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "level/fixture.h"
#include "level/level.h"

namespace tesk {
namespace {

using levelfix::error_of;

// The message is compared in full, so a case fixes the record number, the bad index and the list
// size. An empty string marks a pass because error_of gives one for a level that validates.
struct Case {
  const char* what;
  std::function<void(BakedLevel&)> change;
  const char* message;  // empty: the level still passes
};

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// Relies on the sample's collider order: 1 is a hull, 2 a mesh and 3 an instance. If collider 3
// held another shape, std::get would throw std::bad_variant_access.
ColliderInstance& instance(BakedLevel& l) { return std::get<ColliderInstance>(l.colliders[3].shape); }

// Every rule with its message, in the order the rules are tested.
const Case CASES[] = {
    // 1. materials
    {"material texture", [](BakedLevel& l) { l.materials[0].texture = 2; }, "material 0 wants texture 2 of 2"},
    {"material map", [](BakedLevel& l) { l.materials[0].maps.orm_b = 9; }, "material 0 wants texture 9 of 2"},
    {"material glow", [](BakedLevel& l) { l.materials[0].pbr.glow = 3; }, "material 0 wants texture 3 of 2"},
    {"material lightwarp",
     [](BakedLevel& l) {
       // Shading is optional and must exist before its lightwarp can be set. The next case adds
       // shading alone and passes, so only the lightwarp index is at fault here.
       l.materials[0].shading.emplace();
       l.materials[0].shading->lightwarp = 4;
     },
     "material 0 wants texture 4 of 2"},
    {"shading without lightwarp", [](BakedLevel& l) { l.materials[0].shading.emplace(); }, ""},
    {"texture before maps",
     [](BakedLevel& l) {
       // Both indices are out of range, and the message names 5, so the base texture is tested
       // before the maps.
       l.materials[0].texture = 5;
       l.materials[0].maps.normal = 6;
     },
     "material 0 wants texture 5 of 2"},
    // 2. batches
    {"batch material", [](BakedLevel& l) { l.batches[0].material = 1; }, "batch 0 wants material 1 of 1"},
    {"batch indices",
     [](BakedLevel& l) {
       // The range in the message excludes its end: 10 + 5 = 15, which is past the 12 indices.
       l.indices.resize(12, 0);
       l.batches[0].first_index = 10;
       l.batches[0].index_count = 5;
     },
     "batch 0 draws indices 10..15 of 12"},
    {"batch indices do not wrap",
     [](BakedLevel& l) {
       // The sum has to be taken in more than 32 bits. 4294967295 + 2 would wrap to 1 there, which
       // lies within the 3 indices, and the batch would pass.
       l.batches[0].first_index = 0xFFFFFFFF;
       l.batches[0].index_count = 2;
     },
     "batch 0 draws indices 4294967295..4294967297 of 3"},
    {"batch breakable", [](BakedLevel& l) { l.batches[0].breakable = 1; }, "batch 0 wants breakable 1 of 1"},
    {"batch door", [](BakedLevel& l) { l.batches[0].door = 1; }, "batch 0 wants door 1 of 1"},
    {"batch fog", [](BakedLevel& l) { l.batches[0].fog = 2; }, "batch 0 wants fog volume 2 of 1"},
    // 3. world indices
    {"index past vertices",
     [](BakedLevel& l) {
       // Seven vertices allow indices 0 to 6, so 7 is the first bad one. The list keeps three
       // entries so that the batch rule, which runs earlier, still passes.
       l.vertices.resize(7);
       l.indices = {0, 7, 1};
     },
     "an index reaches vertex 7 of 7"},
    {"no indices, no vertices",
     [](BakedLevel& l) {
       // An empty index list reaches no vertex, so having no vertices is fine. The batch must draw
       // nothing too, or the batch rule would refuse it first.
       l.indices.clear();
       l.vertices.clear();
       l.batches[0].index_count = 0;
     },
     ""},
    // 4. colliders
    {"collider breakable", [](BakedLevel& l) { l.colliders[0].breakable = 1; }, "collider 0 wants breakable 1 of 1"},
    {"collider door", [](BakedLevel& l) { l.colliders[1].door = 1; }, "collider 1 wants door 1 of 1"},
    {"collider source", [](BakedLevel& l) { l.colliders[0].source = 1; }, "collider 0 wants collider source 1 of 1"},
    {"collider mover", [](BakedLevel& l) { l.colliders[1].mover = 1; }, "collider 1 wants mover 1 of 1"},
    {"collider ride", [](BakedLevel& l) { l.colliders[2].ride = 1; }, "collider 2 wants ride 1 of 1"},
    {"collider climb", [](BakedLevel& l) { l.colliders[2].climb = 1; }, "collider 2 wants climb 1 of 1"},
    {"hull sizes", [](BakedLevel& l) { std::get<BakedHull>(l.colliders[1].shape).sizes = {4, 3}; },
     "collider 1 is a hull whose faces do not add up"},
    {"hull loop entry", [](BakedLevel& l) { std::get<BakedHull>(l.colliders[1].shape).loops[7] = 4; },
     "collider 1 is a hull whose faces do not add up"},
    {"mesh of four indices", [](BakedLevel& l) { std::get<BakedMesh>(l.colliders[2].shape).indices = {0, 1, 2, 0}; },
     "collider 2 is a mesh whose indices do not add up"},
    {"mesh index", [](BakedLevel& l) { std::get<BakedMesh>(l.colliders[2].shape).indices = {0, 1, 3}; },
     "collider 2 is a mesh whose indices do not add up"},
    {"instance model", [](BakedLevel& l) { instance(l).model = 1; }, "collider 3 wants collision model 1 of 1"},
    {"instance zero scale", [](BakedLevel& l) { instance(l).scale = {1, 0, 1}; },
     "collider 3 is placed at a scale of [1.0, 0.0, 1.0]"},
    {"instance negative scale", [](BakedLevel& l) { instance(l).scale = {-2, 1, 1}; },
     "collider 3 is placed at a scale of [-2.0, 1.0, 1.0]"},
    {"instance NaN scale", [](BakedLevel& l) { instance(l).scale = {1, 1, NaN}; },
     "collider 3 is placed at a scale of [1.0, 1.0, NaN]"},
    {"instance infinite scale", [](BakedLevel& l) { instance(l).scale = {Inf, 1.5f, 1}; },
     "collider 3 is placed at a scale of [inf, 1.5, 1.0]"},
    {"instance subnormal scale", [](BakedLevel& l) { instance(l).scale = {1e-40f, 1, 1}; }, ""},
    {"source before shape",
     [](BakedLevel& l) {
       // The climb index and the mesh are both wrong; the message names the climb, so a collider's
       // references are tested before its shape.
       l.colliders[2].climb = 3;
       std::get<BakedMesh>(l.colliders[2].shape).indices = {0};
     },
     "collider 2 wants climb 3 of 1"},
    // 5. collision models
    {"collision model indices", [](BakedLevel& l) { l.collision_models[0].mesh.indices = {0, 1}; },
     "collision model 0 has indices that do not add up"},
    {"collision model index", [](BakedLevel& l) { l.collision_models[0].mesh.indices = {0, 1, 5}; },
     "collision model 0 has indices that do not add up"},
    // 6. breakables
    {"breakable door", [](BakedLevel& l) { l.breakables[0].door = 1; }, "breakable 0 wants door 1 of 1"},
    {"breakable mover", [](BakedLevel& l) { l.breakables[0].mover = 1; }, "breakable 0 wants mover 1 of 1"},
    {"breakable site", [](BakedLevel& l) { l.breakables[0].site = 1; }, "breakable 0 wants site 1 of 1"},
    {"breakable stage batch", [](BakedLevel& l) { l.breakables[0].stages[0].batches = {0, 1}; },
     "breakable 0 wants batch 1 of 1"},
    {"breakable stage collider", [](BakedLevel& l) { l.breakables[0].stages.push_back(Stage{0, {}, {4}}); },
     "breakable 0 wants collider 4 of 4"},
    // 7. minimap overlays
    {"overlay site", [](BakedLevel& l) { l.minimap->overlays[0].sites = {0, 1}; },
     "minimap overlay 0 wants site 1 of 1"},
    {"no minimap",
     [](BakedLevel& l) {
       // Without a minimap there are no overlays to test. The sites go as well, to show nothing
       // else needs them, so the breakable has to drop its own site reference or its rule would
       // fail.
       l.minimap.reset();
       l.sites.clear();
       l.breakables[0].site.reset();
     },
     ""},
    // 8. movers
    {"mover batch", [](BakedLevel& l) { l.movers[0].batches = {1}; }, "mover 0 wants batch 1 of 1"},
    {"mover prop", [](BakedLevel& l) { l.movers[0].props = {0, 1}; }, "mover 0 wants prop 1 of 1"},
    // 9. rides
    {"ride mount", [](BakedLevel& l) { l.rides[0].mounts = {2}; }, "ride 0 wants path point 2 of 2"},
    // 10. uses
    {"use door target", [](BakedLevel& l) { l.uses[0].targets[0].index = 1; }, "use 0 wants target 1 of 1"},
    {"use mover target", [](BakedLevel& l) { l.uses[0].targets = {Target{1, TargetKind::Mover}}; },
     "use 0 wants target 1 of 1"},
    {"use trigger target", [](BakedLevel& l) { l.uses[0].targets = {Target{3, TargetKind::Trigger}}; },
     "use 0 wants target 3 of 1"},
    {"use breakable target", [](BakedLevel& l) { l.uses[0].targets = {Target{1, TargetKind::Breakable}}; },
     "use 0 wants target 1 of 1"},
    {"use ride target", [](BakedLevel& l) { l.uses[0].targets = {Target{1, TargetKind::Ride}}; },
     "use 0 wants target 1 of 1"},
    {"use use target", [](BakedLevel& l) { l.uses[0].targets = {Target{1, TargetKind::Use}}; },
     "use 0 wants target 1 of 1"},
    // 11. triggers
    {"trigger teleport", [](BakedLevel& l) { l.triggers[0].kind = TriggerTeleport{1}; },
     "trigger 0 wants teleport 1 of 1"},
    {"push trigger", [](BakedLevel& l) { l.triggers[0].kind = TriggerPush{{0, 100, 0}}; }, ""},
    // 12. lighting profiles
    {"profile lightmap", [](BakedLevel& l) { l.profiles[1].lightmap = 1; }, "profile 1 wants lightmap 1 of 1"},
    {"profile sky", [](BakedLevel& l) { l.profiles[0].sky = 1; }, "profile 0 wants sky 1 of 1"},
    {"profile lut", [](BakedLevel& l) { l.profiles[1].post->lut = 2; }, "profile 1 wants texture 2 of 2"},
    // 13. probes
    {"probe cubemap", [](BakedLevel& l) { l.probes[0].cubemap = 1; }, "probe 0 wants cubemap 1 of 1"},
    // 14. prop geometry
    {"prop index", [](BakedLevel& l) { l.props.indices = {0, 1, 3}; }, "a prop index reaches vertex 3 of 3"},
    // 15. prop models
    {"prop mesh material", [](BakedLevel& l) { l.props.models[0].meshes[0].material = 1; },
     "prop model 0 wants material 1 of 1"},
    {"prop mesh indices", [](BakedLevel& l) { l.props.models[0].meshes[0].first_index = 1; },
     "prop model 0 draws indices 1..4 of 3"},
    {"prop hull", [](BakedLevel& l) { l.props.models[0].hulls[0].sizes = {4}; },
     "prop model 0 has a hull whose faces do not add up"},
    {"prop lod", [](BakedLevel& l) { l.props.models[0].lods.push_back(BakedPropLod{1, 1, 100}); },
     "prop model 0 lod 1 draws meshes 1..2 of 1"},
    // 16. placed props
    {"prop model", [](BakedLevel& l) { l.props.props[0].model = 1; }, "prop 0 wants prop model 1 of 1"},
    {"rotation just short", [](BakedLevel& l) { l.props.props[0].rot = {0, 0, 0, 0.995f}; }, ""},
    {"rotation short", [](BakedLevel& l) { l.props.props[0].rot = {0, 0, 0, 0.98f}; },
     "prop 0 has a rotation of length 0.98"},
    {"rotation long", [](BakedLevel& l) { l.props.props[0].rot = {0, 0, 3, 4}; }, "prop 0 has a rotation of length 5"},
    {"rotation NaN", [](BakedLevel& l) { l.props.props[0].rot = {NaN, 0, 0, 1}; },
     "prop 0 has a rotation of length NaN"},
    {"prop scale", [](BakedLevel& l) { l.props.props[0].scale = {1, 1, -0.5f}; },
     "prop 0 is placed at a scale of [1.0, 1.0, -0.5]"},
};

// The passing cases mark where a rule stops: a rotation of length 0.995 is accepted and 0.98 is
// not, and a scale of 1e-40 is accepted although 0 is refused.
TEST(Validate, EveryRuleAndItsMessage) {
  const BakedLevel base = levelfix::sample();
  // Asserted, because a sample that failed by itself would make the cases below meaningless.
  ASSERT_EQ(error_of([&] { base.validate_with(base.textures.size()); }), "");
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one change from leaking into the next.
    BakedLevel l = base;
    c.change(l);
    const BakedLevel before = l;
    EXPECT_EQ(error_of([&] { validate_with(l, l.textures.size()); }), c.message);
    // Comparing the copy with itself is false only for the two cases that store a NaN, which skip
    // the check. Infinity equals itself, so that case is still compared.
    if (before == before) {  // the check changes nothing (NaN never compares equal)
      EXPECT_EQ(l, before);
    }
  }
}

TEST(Validate, RulesRunInOrder) {
  // A batch, a collider and a placed prop are all wrong: the batch is named first.
  BakedLevel l = levelfix::sample();
  // The faults are set in the reverse of the order the rules run, so the result cannot follow from
  // the order of the edits.
  l.props.props[0].model = 9;
  instance(l).model = 9;
  l.batches[0].material = 9;
  EXPECT_EQ(error_of([&] { l.validate_with(2); }), "batch 0 wants material 9 of 1");
  // Within one list, the first record that fails is named.
  l = levelfix::sample();
  // Colliders 0 and 2 break the same rule with different indices, so the message shows which one
  // was reached first.
  l.colliders[0].door = 5;
  l.colliders[2].door = 6;
  EXPECT_EQ(error_of([&] { l.validate_with(2); }), "collider 0 wants door 5 of 1");
}

TEST(Validate, TextureCountIsTheCallers) {
  // One material and no textures: every material has a texture, so it names texture 0.
  BakedLevel l;
  // A default material names texture 0, which needs a count of at least 1.
  l.materials.emplace_back();
  EXPECT_EQ(error_of([&] { l.validate_with(0); }), "material 0 wants texture 0 of 0");
  // The level's own texture list is still empty, yet it passes: the limit is the argument, not
  // l.textures.size().
  EXPECT_EQ(error_of([&] { l.validate_with(1); }), "");
  EXPECT_EQ(error_of([&] { BakedLevel{}.validate_with(0); }), "");
}

}  // namespace
}  // namespace tesk
