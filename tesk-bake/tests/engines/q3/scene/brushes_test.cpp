/*
 * Checks how entities that refer to brush models become draw jobs and gameplay records such as
 * doors, movers, hurt volumes, breakables and triggers. Each test writes entity text, and Walk
 * parses it and runs brush_entities over the small level built by Map, keeping the scene, the
 * report and the output for the checks. Map positions have z up and the results y up, so a point
 * (x, y, z) comes out as (x, z, -y) and the standard box becomes (0, 0, -32) to (64, 128, 0). The
 * report notes show which entities were passed over and why.
 */
#include "engines/q3/scene/brushes.h"

#include <gtest/gtest.h>

#include "gametypes/gametypes.h"
#include "scene/ir/keys.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake;
using namespace tesk_bake::q3;
using namespace tesk_bake::q3::scene;
using tesk::Vec3;

// Ten models. Model m (1 to 8) is the box from (0, 0, 0) to (64, 32, 128) and holds
// brush m - 1, an axial box of the same size; model 9 has no brush and a box of zero
// height. Brush 8 has only four sides, so it bounds nothing.
struct Map {
  bsp::Bsp bsp;
  Map() {
    // Planes come in pairs along x, y and z, and a point is inside where its dot product with the
    // normal is at most the distance. (1, 0, 0) with 64 means x up to 64, and (-1, 0, 0) with 0
    // means x from 0.
    const Vec3 n[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const float d[] = {64, 0, 32, 0, 128, 0};
    for (int i = 0; i < 6; ++i) bsp.planes.push_back({n[i], d[i]});
    bsp.models.push_back({{-512, -512, -512}, {512, 512, 512}, 0, 0, 0, 0});
    for (int32_t m = 1; m <= 8; ++m) {
      bsp.models.push_back({{0, 0, 0}, {64, 32, 128}, 0, 0, m - 1, 1});
      const auto first = int32_t(bsp.brush_sides.size());
      // Every full brush uses the same six planes through sides of its own.
      for (int32_t s = 0; s < 6; ++s) bsp.brush_sides.push_back({s, 0});
      bsp.brushes.push_back({first, 6, 0});
    }
    // Model 9 refers to brush 8, whose four sides use planes 0 to 3 and so leave z open.
    bsp.models.push_back({{0, 0, 0}, {64, 32, 0}, 0, 0, 8, 1});
    const auto first = int32_t(bsp.brush_sides.size());
    for (int32_t s = 0; s < 4; ++s) bsp.brush_sides.push_back({s, 0});
    bsp.brushes.push_back({first, 4, 0});
  }
};

struct Walk {
  std::vector<RawEntity> ents;
  ir::Scene scene;
  bake::report::Report report;
  Brushes out;
  // The default Map is a temporary that ends with the statement creating the Walk, so the level
  // cannot be consulted afterwards. ents is a member because the buttons in out point into it.
  Walk(const std::string& text, const Map& map = Map()) : ents(entities::parse(text)) {
    const auto names = by_targetname(ents);
    out = brush_entities(ents, map.bsp, names, 800, scene, report);
  }
  std::vector<uint32_t> models() const {
    std::vector<uint32_t> m;
    for (const auto& j : out.jobs) m.push_back(j.model);
    return m;
  }
};

TEST(Q3Brushes, OwnersAndTheFirstClaim) {
  const std::string text = R"(
{"classname" "worldspawn"}
{"classname" "trigger_push" "model" "*3"}
{"classname" "func_wall" "model" "*3"}
{"classname" "func_wall" "model" "*3"}
{"classname" "func_static" "model" "*+2"}
{"classname" "worldspawn" "model" "*4"}
{"classname" "func_wall" "model" "*x"}
)";
  const auto ents = entities::parse(text);
  // Maps a model number to the index of the first entity that names it. Entity 1 claims model 3
  // ahead of both walls, "*+2" reads as 2, and "*x" claims nothing.
  EXPECT_EQ(model_owners(ents), (std::map<uint32_t, uint32_t>{{0, 0}, {2, 4}, {3, 1}, {4, 5}}));

  Walk r(text);
  // The push has nothing to aim at, so the first wall still draws model 3; the second
  // wall adds nothing. The second worldspawn's "*4" is unlisted.
  EXPECT_EQ(r.models(), (std::vector<uint32_t>{0, 2, 3}));
  // The world's job is the default one: model 0, no owner and no offset.
  EXPECT_EQ(r.out.jobs[0], ir::Job{});
  EXPECT_EQ(r.report.entity_notes,
            (bake::report::Counts{{"trigger_push (nothing to aim at)", 1}, {"worldspawn", 1}}));
}

TEST(Q3Brushes, ModelReferences) {
  struct Case {
    const char* model;
    size_t jobs;
  };
  // The world always gives one job, so 2 means that the reference was accepted. Map has models 0
  // to 9, which makes "*10" the first one out of range. "*4294967297" is 2^32 + 1 and would turn
  // into 1 if it were allowed to wrap. The trailing space in "*1 " is enough to reject it.
  const std::vector<Case> cases = {
      {"*1", 2},  {"*+9", 2},   {"*0", 1},           {"*10", 1}, {"*99", 1},
      {"*-1", 1}, {"*", 1},     {"*4294967297", 1},  {"*1 ", 1}, {"models/box.md3", 1},
      {"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Walk r(std::string(R"({"classname" "func_door" "model" ")") + c.model + "\"}");
    EXPECT_EQ(r.out.jobs.size(), c.jobs);
    EXPECT_TRUE(r.report.entity_notes.empty());
  }
  Walk only(R"({"classname" "worldspawn"})");
  EXPECT_EQ(only.out.jobs, std::vector<ir::Job>{ir::Job{}});
}

TEST(Q3Brushes, HurtVolumes) {
  const tesk::HurtKind KILL = tesk::HurtKill{};
  struct Case {
    const char* keys;
    std::optional<tesk::HurtKind> kind;  // none: no volume
    const char* note;
  };
  // Flag 1 means starting off and wins over everything else, so 17, which is 16 + 1, gives no
  // volume. Flag 16 changes the interval from 0.1 to 1 second. -3 would have both bits set in
  // two's complement, yet it acts as no flags at all. Missing or unreadable damage is 5, and a
  // padded " 0 " is a true 0. Damage of 100 or more kills, as do negative values and nan, while
  // 99.5 still counts as damage.
  const std::vector<Case> cases = {
      {R"("spawnflags" "1")", {}, "trigger_hurt (starts off)"},
      {R"("spawnflags" "17" "dmg" "20")", {}, "trigger_hurt (starts off)"},
      {R"("spawnflags" "16" "dmg" "20")", tesk::HurtDamage{20, 1.0f}, nullptr},
      {R"("spawnflags" "-3")", tesk::HurtDamage{5, 0.1f}, nullptr},
      {"", tesk::HurtDamage{5, 0.1f}, nullptr},
      {R"("dmg" "lots")", tesk::HurtDamage{5, 0.1f}, nullptr},
      {R"("dmg" " 0 ")", tesk::HurtDamage{0, 0.1f}, nullptr},
      {R"("dmg" "99.5")", tesk::HurtDamage{99.5f, 0.1f}, nullptr},
      {R"("dmg" "100")", KILL, nullptr},
      {R"("dmg" "1000")", KILL, nullptr},
      {R"("dmg" "-1")", KILL, nullptr},
      {R"("dmg" "nan")", KILL, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Walk r(std::string(R"({"classname" "trigger_hurt" "targetname" "pit" "model" "*2" )") + c.keys + "}");
    // The only job is the world's: a hurt trigger is not drawn.
    EXPECT_EQ(r.out.jobs.size(), 1u);
    if (c.note)
      EXPECT_EQ(r.report.entity_notes, (bake::report::Counts{{c.note, 1}}));
    else
      EXPECT_TRUE(r.report.entity_notes.empty());
    if (!c.kind) {
      EXPECT_TRUE(r.scene.hurt_volumes.empty());
      continue;
    }
    ASSERT_EQ(r.scene.hurt_volumes.size(), 1u);
    const auto& v = r.scene.hurt_volumes[0];
    EXPECT_EQ(v.name, "trigger_hurt pit");
    EXPECT_EQ(v.kind, *c.kind);
    // The brush, an axial box, in level axes and without planes.
    EXPECT_EQ(v.lo, (Vec3{0, 0, -32}));
    EXPECT_EQ(v.hi, (Vec3{64, 128, 0}));
    EXPECT_TRUE(v.planes.empty());
  }
}

TEST(Q3Brushes, HurtFallsBackToTheModelBox) {
  // Model 9's only brush bounds nothing and its box is flat: no volume.
  Walk flat(R"({"classname" "trigger_hurt" "model" "*9"})");
  EXPECT_TRUE(flat.scene.hurt_volumes.empty());
  EXPECT_EQ(flat.report.entity_notes, (bake::report::Counts{{"trigger_hurt (no volume)", 1}}));

  Map map;
  // With some height the model box becomes usable, and map z of 16 comes out as y of 16. The name
  // is the bare class, since there is no targetname.
  map.bsp.models[9].maxs.z = 16;
  Walk box(R"({"classname" "trigger_hurt" "model" "*9"})", map);
  ASSERT_EQ(box.scene.hurt_volumes.size(), 1u);
  EXPECT_EQ(box.scene.hurt_volumes[0].name, "trigger_hurt");
  EXPECT_EQ(box.scene.hurt_volumes[0].lo, (Vec3{0, 0, -32}));
  EXPECT_EQ(box.scene.hurt_volumes[0].hi, (Vec3{64, 16, 0}));
  EXPECT_TRUE(box.report.entity_notes.empty());

  // A brush range past the brush list is cut to it, and a side whose plane is out of
  // range is left out: brush 8 with its two missing sides and a bad one bounds a box.
  Map cut;
  // The range starts at brush 8, the last one, so 99 of the 100 do not exist.
  cut.bsp.models[9].brush_count = 100;
  // Brush 8 was added last, so sides put at the end of the list directly follow its own four, and
  // raising side_count to 8 takes them in. Planes 4 and 5 close the brush along z; 99 and -1 match
  // no plane.
  cut.bsp.brush_sides.insert(cut.bsp.brush_sides.end(), {{4, 0}, {99, 0}, {-1, 0}, {5, 0}});
  cut.bsp.brushes[8].side_count = 8;
  Walk ranged(R"({"classname" "trigger_hurt" "model" "*9"})", cut);
  ASSERT_EQ(ranged.scene.hurt_volumes.size(), 1u);
  EXPECT_EQ(ranged.scene.hurt_volumes[0].lo, (Vec3{0, 0, -32}));
  // The height of 128 shows that the brush was used, as the model's own box is still flat.
  EXPECT_EQ(ranged.scene.hurt_volumes[0].hi, (Vec3{64, 128, 0}));
}

TEST(Q3Brushes, Breakables) {
  struct Case {
    const char* keys;
    tesk::BreakableKind kind;
    uint32_t health;
  };
  // A blank type counts as missing and gives Glass. Otherwise type is compared as text, so "00" is
  // not "0" and gives Other. Health is cut to a whole number and held to the range of uint32_t:
  // 2.9 gives 2, -5 and nan give 0, and 1e20 gives UINT32_MAX.
  const std::vector<Case> cases = {
      {"", tesk::BreakableKind::Glass, 0},
      {R"("type" "0" "health" "25")", tesk::BreakableKind::Glass, 25},
      {R"("type" "  " "health" "2.9")", tesk::BreakableKind::Glass, 2},
      {R"("type" "1")", tesk::BreakableKind::Other, 0},
      {R"("type" "00")", tesk::BreakableKind::Other, 0},
      {R"("health" "-5")", tesk::BreakableKind::Glass, 0},
      {R"("health" "nan")", tesk::BreakableKind::Glass, 0},
      {R"("health" "1e20")", tesk::BreakableKind::Glass, UINT32_MAX},
      {R"("health" "tough")", tesk::BreakableKind::Glass, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Walk r(std::string(R"({"classname" "func_breakable" "model" "*4" )") + c.keys + "}");
    ASSERT_EQ(r.scene.breakables.size(), 1u);
    const auto& b = r.scene.breakables[0];
    EXPECT_EQ(b.kind, c.kind);
    EXPECT_EQ(b.health, c.health);
    EXPECT_EQ(b.model, 4u);
    EXPECT_EQ(b.lo, (Vec3{0, 0, -32}));
    EXPECT_EQ(b.hi, (Vec3{64, 128, 0}));
    ASSERT_EQ(r.out.jobs.size(), 2u);
    // The drawn model refers back to its record by index in scene.breakables.
    EXPECT_EQ(r.out.jobs[1].owner.breakable, 0u);
  }
}

TEST(Q3Brushes, DoorsMoversAndButtons) {
  Walk r(R"(
{"classname" "worldspawn"}
{"classname" "func_train" "model" "*8" "target" "nowhere"}
{"classname" "func_door" "model" "*5" "angle" "-1" "targetname" "gate" "only" " RED " "gamemode_open" "0"}
{"classname" "func_rotating_door" "model" "*2" "origin" "10 20 30" "targetname" "gate"}
{"classname" "func_rotating_door" "model" "*3"}
{"classname" "func_plat" "model" "*6" "targetname" "lift"}
{"classname" "func_button" "model" "*7" "target" "lift"}
{"classname" "func_door" "model" "*1" "lip" "200"}
{"classname" "trigger_multiple" "model" "*4"}
)");
  // The doors without a hinge or travel, the train and the trigger give no job. The button is
  // drawn as model 7.
  EXPECT_EQ(r.models(), (std::vector<uint32_t>{0, 2, 5, 6, 7}));
  ASSERT_EQ(r.scene.doors.size(), 2u);
  ASSERT_EQ(r.scene.movers.size(), 1u);

  // Doors are stored in entity order, so model 5 comes before model 2, while the jobs are in model
  // order. That is why jobs[1] below belongs to door 1.
  const auto& slide = r.scene.doors[0];
  EXPECT_EQ(slide.model, 5u);
  // The key is trimmed and lowered: " RED " becomes red.
  EXPECT_EQ(slide.team, "red");
  // 0x7fe has bits 1 to 10 set and bit 0 clear, matching a door that stands open in game type 0.
  EXPECT_EQ(slide.gametypes, 0x7feu);
  // Angle -1 moves the door up, by the model's height of 128 less 8.
  EXPECT_EQ(std::get<tesk::DoorSlide>(slide.kind).distance, 120.0f);
  const auto& swing = r.scene.doors[1];
  EXPECT_EQ(swing.model, 2u);

  // Jobs in model order; the swinging door's model is placed at its hinge.
  const auto& jobs = r.out.jobs;
  EXPECT_EQ(jobs[1].owner.door, 1u);
  // The origin (10, 20, 30) turned to level axes.
  EXPECT_EQ(jobs[1].translation, (Vec3{10, 30, -20}));
  EXPECT_EQ(jobs[2].owner.door, 0u);
  EXPECT_EQ(jobs[2].owner.gametypes, 0x7feu);
  EXPECT_EQ(jobs[2].translation, Vec3{});
  EXPECT_EQ(jobs[3].owner.mover, 0u);
  EXPECT_EQ(jobs[4].owner, ir::Owner{});

  // The first door keeps the name "gate".
  EXPECT_EQ(r.out.driven, (Driven{{"gate", {0, tesk::TargetKind::Door}}, {"lift", {0, tesk::TargetKind::Mover}}}));
  ASSERT_EQ(r.out.buttons.size(), 1u);
  // Compared by address: the entry has to be the button entity inside the Walk's own list, not a
  // copy.
  EXPECT_EQ(r.out.buttons[0].first, &r.ents[6]);
  EXPECT_EQ(r.out.buttons[0].second, 7u);
  EXPECT_EQ(r.report.entity_notes, (bake::report::Counts{{"func_door (no hinge, left open)", 1},
                                                         {"func_rotating_door (no hinge, left open)", 1},
                                                         {"func_train (no path to walk)", 1},
                                                         {"trigger_multiple", 1}}));
}

TEST(Q3Brushes, TriggersAndGameTypes) {
  Walk r(R"(
{"classname" "trigger_teleport" "model" "*1" "target" "out" "gametype" "4"}
{"classname" "trigger_teleport" "model" "*2" "target" "out"}
{"classname" "trigger_push" "model" "*3" "target" "out"}
{"classname" "info_notnull" "targetname" "out" "origin" "0 0 1000" "angle" "-90"}
{"classname" "trigger_multiple" "model" "*4" "g_gametype" "4"}
{"classname" "func_wall" "model" "*5" "gametype" "nothing"}
)");
  EXPECT_EQ(r.models(), (std::vector<uint32_t>{0, 5}));
  // An unknown game type name puts no limit on the wall and does not remove it.
  EXPECT_EQ(r.out.jobs[1].owner.gametypes, std::nullopt);
  ASSERT_EQ(r.scene.triggers.size(), 3u);
  const auto mask = ir::gametype_mask("4");
  ASSERT_TRUE(mask);
  EXPECT_EQ(r.scene.triggers[0].gametypes, mask);
  EXPECT_EQ(r.scene.triggers[0].model, 1u);
  EXPECT_EQ(r.scene.triggers[1].gametypes, std::nullopt);
  EXPECT_EQ(r.scene.triggers[2].model, 3u);
  // The second teleporter refers to the second destination by index.
  EXPECT_EQ(r.scene.triggers[1].kind, tesk::TriggerKind(tesk::TriggerTeleport{1}));
  EXPECT_TRUE(std::holds_alternative<tesk::TriggerPush>(r.scene.triggers[2].kind));
  // Two teleporters aiming at one place give two destinations, facing -180.
  ASSERT_EQ(r.scene.teleport_dests.size(), 2u);
  // Height 1000 comes out as 976, which is 24 lower, and the angle of -90 is turned by another
  // -90.
  EXPECT_EQ(r.scene.teleport_dests[1], (tesk::BakedTeleportDest{{0, 976, 0}, -180}));
  // The two are the first teleporter and trigger_multiple: g_gametype works like gametype, and an
  // entity that gives no record is still counted here.
  EXPECT_EQ(r.report.match_type_entities, (bake::report::Counts{{tesk::gametypes::describe(*mask), 2}}));
  EXPECT_EQ(r.report.entity_notes, (bake::report::Counts{{"trigger_multiple", 1}}));
}

}  // namespace
