/*
 * Drives the swbf2 instance stage on its own, over layers built by hand or read from the small
 * tat2 map. A Stage value holds the inputs and the outputs the stage fills; a test sets the level,
 * calls run once with its layers, then reads both the returned Instances and what was added to the
 * props, the world model and the report. Positions go in as map metres and come out scaled by 32
 * with axes changed. Two tests also place the same collision class by class into a second scene
 * and demand equal hulls, so the order of placements matters there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../tat2.h"
#include "engines/swbf2/collision/collision.h"
#include "engines/swbf2/scene/scene.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;
namespace fs = std::filesystem;

namespace {

// Builds one unturned placement. Property keys are stored as hashes, in the order given and with
// repeats kept, so a test can give the same key twice and see which value wins.
world::Placed placed(std::string cls, std::string name, tesk::Vec3 at,
                     std::vector<std::pair<std::string, std::string>> props = {}) {
  world::Placed p;
  p.class_name = std::move(cls);
  p.name = std::move(name);
  p.rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  p.position = at;
  for (auto& [k, v] : props) p.properties.emplace_back(hash(k), v);
  return p;
}

// The tat2 map loaded from an install that is removed again; the level keeps its bytes.
vfs::Level tat2_level() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/tesk-swbf2-inst-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  const fs::path root = tmpl;
  vfs::Level level = vfs::Swbf2Vfs::open(write_tat2(root).string()).load("tat2");
  fs::remove_all(root);
  return level;
}

// Member order matters: defaults are initialised in order of declaration, and materials is built
// from level, ctx from provenance and names. Use a new Stage for each run, since props, world,
// report and progress are not cleared between runs.
struct Stage {
  vfs::Level level;
  material::Materials materials{level, std::nullopt};
  tesk_bake::ir::Props props;
  tesk_bake::ir::SceneModel world;
  tesk_bake::ir::Provenance provenance;
  tesk_bake::ir::NameCache names;
  tesk_bake::ir::SymCtx ctx{provenance, names, scene::describe, 0, tesk_bake::ir::NONE};
  tesk_bake::bake::report::Report report;
  std::vector<float> progress;

  // Runs the stage against this object's members. The progress callback drops the stage name and
  // keeps the fraction; it is a named local so that it lives until run returns. The scale of 32
  // units per metre is the one the expected positions below are worked out with.
  scene::Instances run(const std::vector<world::Layer>& layers, float s = 32) {
    tesk::Progress p = [&](std::string_view, float f) { progress.push_back(f); };
    return scene::InstanceStage{level, std::nullopt, layers, materials, props, world, ctx, s, report, p}.run();
  }
};

}  // namespace

TEST(Swbf2Instances, Teams) {
  // Space around the number, a plus sign and leading zeros are dropped, while zero, negatives,
  // words and a lone sign give no team. 4294967296 is 2^32, one more than 32 bits can hold. The
  // last text starts with a UTF-8 em space; its literal is split because a 3 straight after \x83
  // would be read as part of the escape.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" 2 ", "2"}, {"+7", "7"}, {"0042", "42"}, {"-1", std::nullopt}, {"two", std::nullopt}, {"0", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"4294967296", std::nullopt}, {"\xe2\x80\x83" "3\t", "3"},
  };
  for (const auto& [text, team] : cases) EXPECT_EQ(scene::team_of(text), team) << text;
}

TEST(Swbf2Instances, Yaw) {
  // The quaternion has its scalar part last, so this one is no turn at all and must give exactly
  // zero.
  EXPECT_EQ(scene::yaw_of({0, 0, 0, 1}), 0.0f);
  // A quarter turn about y takes (0, 0, 1) to (1, 0, 0).
  EXPECT_NEAR(scene::yaw_of({0, 0.7071068f, 0, 0.7071068f}), -90.0f, 1e-3);
}

TEST(Swbf2Instances, NoLayers) {
  Stage st;
  const auto out = st.run({});
  // The start and the end are reported even with nothing to place, so a caller waiting for 1 still
  // gets it.
  EXPECT_EQ(st.progress, (std::vector<float>{0, 1}));
  EXPECT_TRUE(out.entities.empty() && out.sites.empty() && st.props.instances.empty());
  // The counters are unsigned, so they can't cancel each other and one sum checks the four of
  // them.
  EXPECT_EQ(st.report.props + st.report.prop_models + st.report.entities + st.report.spawn_points, 0u);
}

TEST(Swbf2Instances, SitesRolesAndCueLayers) {
  // The tat2 map for its path chunk; its model of tat2_bldg must not be placed here.
  Stage st;
  st.level = tat2_level();
  // The name tat2_Sound makes this a cue layer. Its control zone must still yield a site and
  // spawns, while its building must yield no prop.
  world::Layer sound;
  sound.name = "tat2_Sound";
  sound.instances = {placed("com_bldg_controlzone", "cp2", {0, 0, 0},
                            {{"Label", ""}, {"Team", "+7"}, {"SpawnPath", "CP1_SPAWN"}}),
                     placed("tat2_bldg", "echo", {0, 0, 0})};
  world::Layer main;
  main.name = "tat2";
  // The flag carries two labels, and the first one names its site.
  main.instances = {placed("com_item_flag", "f", {1, 2, 3}, {{"Label", "Flag A"}, {"Label", "B"}}),
                    placed("com_item_healthrecharge", "h", {0, 0, 0}), placed("com_snd_wind", "w", {0, 0, 0}),
                    placed("com_item_healthrecharge", "h2", {0, 0, 0})};
  main.regions = {placed("r", "r1", {0, 0, 0})};
  main.hints = {placed("h", "h1", {0, 0, 0})};
  const auto out = st.run({sound, main});
  ASSERT_EQ(out.sites.size(), 2u);
  EXPECT_EQ(out.sites[0].name, "cp2") << "an empty Label names the site by its instance";
  EXPECT_EQ(out.sites[0].team, "7");
  EXPECT_EQ(out.sites[0].kind, tesk::SiteKind::Capture);
  EXPECT_EQ(out.sites[1].name, "Flag A");
  EXPECT_FALSE(out.sites[1].team);
  // The flag at (1, 2, 3) has its centre at (32, 64, -96): each coordinate times 32, with z
  // negated. The box reaches 16 units from there along each axis, so x runs from 16 to 48.
  EXPECT_EQ(out.sites[1].lo, (tesk::Vec3{16, 48, -112}));
  EXPECT_EQ(out.sites[1].hi, (tesk::Vec3{48, 80, -80}));
  ASSERT_EQ(out.spawns.size(), 2u) << "a control zone on a cue layer still places its spawns";
  // The spawns take their team from the control zone, whose "+7" has already been reduced to "7".
  EXPECT_EQ(out.spawns[0].team, "7");
  // Two instances from the cue layer, four from the main one, then its region and its hint.
  // Instances come before regions, so the region has index 6.
  EXPECT_EQ(out.entities.size(), 8u);
  EXPECT_EQ(out.entities[6].get("classname"), "r");
  // Dropped classes are counted by name and never reach class_placements below.
  EXPECT_EQ(st.report.dropped_brush_entities,
            (tesk_bake::bake::report::Counts{{"com_item_healthrecharge", 2}, {"com_snd_wind", 1}}));
  // Cue-layer placements stop before the model step; the flag reaches it.
  EXPECT_EQ(out.class_placements, (std::map<std::string, uint64_t>{{"com_item_flag", 1}}));
  // The one building stands on the cue layer, so neither a prop nor a hull may come of it, though
  // the level does hold its model.
  EXPECT_TRUE(st.props.instances.empty());
  EXPECT_TRUE(st.world.hulls.empty());
}

TEST(Swbf2Instances, MissingModelsAreListedFortyInByteOrder) {
  Stage st;
  world::Layer l;
  // Placed from 49 down to 0, so the sorted report can't be mistaken for placement order. The
  // two-digit padding makes byte order agree with numeric order.
  for (int i = 49; i >= 0; --i) l.instances.push_back(placed(fmt::format("Class{:02}", i), "x", {0, 0, 0}));
  l.instances.push_back(placed("class00", "again", {0, 0, 0}));
  const auto out = st.run({l});
  // The result keeps all 50 names, while the report stops after the first 40, class00 to class39.
  EXPECT_EQ(out.missing_models.size(), 50u);
  ASSERT_EQ(st.report.unresolved_models.size(), 40u);
  EXPECT_EQ(st.report.unresolved_models.front(), "class00: no model of that name in this map's files");
  EXPECT_EQ(st.report.unresolved_models.back(), "class39: no model of that name in this map's files");
  // Class00 and class00 are counted together under the lowered name.
  EXPECT_EQ(out.class_placements.at("class00"), 2u);
  // A failed lookup is cached too, so the second class00 adds no entry.
  EXPECT_EQ(out.model_cache.size(), 50u);
}

TEST(Swbf2Instances, PropsTheirCollisionAndSpawns) {
  Stage st;
  st.level = tat2_level();
  std::vector<world::Layer> layers;
  for (const ucfb::Chunk& c : st.level.all("wrld", std::nullopt)) layers.push_back(world::read(c));
  const auto out = st.run(layers);

  // bldg1 is turned a quarter about y and stands at (-6, 0, -6).
  ASSERT_EQ(st.props.instances.size(), 1u);
  const auto& p = st.props.instances[0];
  // Props use a frame with z up: (-6, 0, -6) becomes (-6 * 32, -6 * 32, 0), the map's z going to y
  // and its height to z. Sites, by contrast, keep y up.
  EXPECT_EQ(p.position, (tesk::Vec3{-192, -192, 0}));
  EXPECT_EQ(p.rotation[0], (tesk::Vec3{0, -1, 0}));
  // The turn is about the vertical, so the third axis stays as it was.
  EXPECT_EQ(p.rotation[2], (tesk::Vec3{0, 0, 1}));
  EXPECT_EQ(p.entity, tesk_bake::ir::NONE);
  EXPECT_FALSE(p.collision);
  // The world model started empty, so each hull in it must have been counted as a solid by this
  // run.
  EXPECT_EQ(out.solids, st.world.hulls.size());
  EXPECT_GT(out.solids, 1u) << "the mesh and the primitive";
  ASSERT_EQ(out.spawns.size(), 2u);
  EXPECT_EQ(out.spawns[1].pos, (tesk::Vec3{-64, 0, 96}));
  EXPECT_EQ(st.report.props, 1u);
  EXPECT_EQ(st.report.prop_models, 1u);
  EXPECT_EQ(st.report.spawn_points, 2u);
}

TEST(Swbf2Instances, CollisionReadOncePerClassMatchesAFreshRead) {
  // The stage reads a class's collision once and moves it to every placement; each
  // placement's hulls and rows must be those of the class read afresh for it alone.
  Stage st;
  st.level = tat2_level();
  world::Layer layer;
  layer.name = "w";
  // No turn, a quarter turn about y, and an oblique one with sine 0.8 and cosine 0.6. The oblique
  // matrix gives hull coordinates that don't simply swap or change sign, so rounding differences
  // would show.
  const float turns[][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 1, 0, 1, 0, -1, 0, 0}, {0.6f, 0, 0.8f, 0, 1, 0, -0.8f, 0, 0.6f}};
  for (int i = 0; i < 9; ++i) {
    // Placements 3 and 7 have no model, which leaves seven buildings that between them use all
    // three turns. The gaps check that prop numbers count placed props and not placements.
    world::Placed p = placed(i % 4 == 3 ? "tat2_nomodel" : "TAT2_Bldg", "b" + std::to_string(i),
                             {1.25f * float(i), 0.5f * float(i % 3), -3.0f + 0.7f * float(i)});
    std::copy(std::begin(turns[i % 3]), std::end(turns[i % 3]), p.rotation.begin());
    layer.instances.push_back(p);
  }
  const auto out = st.run({layer});

  // The comparison scene gets its own provenance and name cache, with the same context values as
  // Stage, so that its symbols are numbered from the same start.
  tesk_bake::ir::SceneModel fresh;
  tesk_bake::ir::Provenance provenance;
  tesk_bake::ir::NameCache names;
  tesk_bake::ir::SymCtx ctx{provenance, names, scene::describe, 0, tesk_bake::ir::NONE};
  size_t solids = 0;
  uint32_t prop = 0;
  // Must walk the layer in the stage's order. The prop number is part of what is compared, so it
  // goes up only for placements that have a model.
  for (const world::Placed& p : layer.instances)
    if (p.class_name != "tat2_nomodel")
      solids += collision::place(st.level, std::nullopt, "tat2_bldg", p.rotation, p.position, prop++, 32, fresh, ctx);
  ASSERT_EQ(prop, st.props.instances.size());
  EXPECT_EQ(out.solids, solids);
  // Keeps the comparison from passing on nothing: the buildings must average more than two hulls
  // each.
  EXPECT_GT(solids, 2 * size_t(prop));
  EXPECT_TRUE(st.world.hulls == fresh.hulls);
  EXPECT_EQ(st.world.hull_rows, fresh.hull_rows);
  // Reusing a class's collision must record the same sources as reading it again for each
  // placement.
  EXPECT_EQ(st.provenance.sources, provenance.sources);
}

TEST(Swbf2Instances, ClassNamesDifferingInCaseShareOneClass) {
  // A class is looked up once per spelling: every spelling must still count under the
  // lowered name, share its one model and collision, and keep its own role; a spelling
  // first met on a cue layer must resolve when it is later placed for real.
  Stage st;
  st.level = tat2_level();
  world::Layer cue, main;
  cue.name = "tat2_Sound";
  cue.instances = {placed("Tat2_Bldg", "c0", {0, 0, 0}), placed("COM_Item_Flag", "cf", {0, 0, 0})};
  main.name = "tat2";
  // Four spellings of the building come first, then two each of the flag, the dropped class and
  // the class without a model. The loop at the end relies on the buildings being the first four.
  const char* spellings[] = {"TAT2_Bldg", "tat2_bldg", "Tat2_Bldg", "TAT2_Bldg", "com_item_flag", "COM_Item_Flag",
                             "Com_Item_HealthRecharge", "com_item_healthrecharge", "TAT2_NoModel", "tat2_nomodel"};
  for (int i = 0; i < 10; ++i)
    main.instances.push_back(placed(spellings[i], "p" + std::to_string(i), {float(i), 0.25f * float(i), -float(i)}));
  const auto out = st.run({cue, main});

  // The two cue placements are left out: the building counts 4 and the flag 2, not 5 and 3.
  EXPECT_EQ(out.class_placements, (std::map<std::string, uint64_t>{
                                      {"com_item_flag", 2}, {"tat2_bldg", 4}, {"tat2_nomodel", 2}}));
  EXPECT_EQ(out.model_cache.size(), 3u) << "tat2_bldg, the flag (no model) and tat2_nomodel";
  EXPECT_EQ(out.missing_models, (std::set<std::string>{"com_item_flag", "tat2_nomodel"}));
  EXPECT_EQ(st.report.dropped_brush_entities, (tesk_bake::bake::report::Counts{{"com_item_healthrecharge", 2}}));
  // One flag from the cue layer and two from the main layer.
  ASSERT_EQ(out.sites.size(), 3u) << "both spellings of the flag, on either layer, are flags";
  for (const auto& site : out.sites) EXPECT_EQ(site.kind, tesk::SiteKind::Flag);
  ASSERT_EQ(st.props.instances.size(), 4u);
  EXPECT_EQ(st.props.models.size(), 1u);
  // Together with the single model above, this shows that a new spelling leads to the existing
  // model index.
  for (const auto& p : st.props.instances) EXPECT_EQ(p.model, st.props.instances[0].model);

  // Each placement's hulls are those of the lowered class placed afresh.
  tesk_bake::ir::SceneModel fresh;
  tesk_bake::ir::Provenance provenance;
  tesk_bake::ir::NameCache names;
  tesk_bake::ir::SymCtx ctx{provenance, names, scene::describe, 0, tesk_bake::ir::NONE};
  uint32_t prop = 0;
  // Entries 0 to 3 of the main layer are the buildings, so they are also props 0 to 3; the cue
  // building takes no number.
  for (int i = 0; i < 4; ++i)
    collision::place(st.level, std::nullopt, "tat2_bldg", main.instances[i].rotation, main.instances[i].position,
                     prop++, 32, fresh, ctx);
  EXPECT_TRUE(st.world.hulls == fresh.hulls);
  EXPECT_EQ(st.world.hull_rows, fresh.hull_rows);
}
