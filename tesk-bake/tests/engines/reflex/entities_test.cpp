/*
 * Builds map entities by hand, runs scene::entities over them with a chosen gravity and checks the
 * destinations, triggers, spawns, sites, lights and raw entities that come out, plus what the
 * Report counted or noted. ent and text make the input; a table of cases shares one loop, and the
 * jump pad test replays the launch step by step to see where it peaks. Level positions have z
 * negated against the input, so 1 2 3 becomes 1 2 -3. raw_entity and keep_strongest are also
 * called directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engines/reflex/build/build.h"
#include "gametypes/gametypes.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake::reflex;
using map::Value;
using scene::FlatEntity;
using Report = tesk_bake::bake::report::Report;
using Props = std::vector<std::pair<std::string, Value>>;

// With box set, one brush is added whose two vertices are opposite corners: 16 units out from pos
// in x and z, and from pos up to 8 above it in y. A box at the origin thus has its centre at y 4,
// which the jump pad heights further down count on.
FlatEntity ent(std::string kind, Props props, scene::Vec3 pos = {0, 0, 0}, bool box = false) {
  FlatEntity e;
  // The kind has to be copied before the next line moves the string away; in the other order
  // e.kind would get a moved-from value.
  e.kind = kind;
  e.entity.kind = std::move(kind);
  e.entity.properties = std::move(props);
  e.position = pos;
  if (box) {
    map::Brush b;
    b.vertices = {{pos[0] - 16, pos[1], pos[2] - 16}, {pos[0] + 16, pos[1] + 8, pos[2] + 16}};
    e.brushes.push_back(b);
  }
  return e;
}

Value text(std::string s) { return Value{std::move(s)}; }

TEST(ReflexEntities, Cases) {
  // check gets the entities and the report of its own run. A failing ASSERT inside it leaves only
  // that lambda, so the loop still goes on to the next case.
  struct Case {
    std::string what;
    std::vector<FlatEntity> entities;
    float gravity;
    std::function<void(const scene::Entities&, const Report&)> check;
  };
  const std::vector<Case> cases = {
      {"targets A and a: the later wins",
       {ent("Target", {{"name", text("A")}}, {0, 100, 0}), ent("Target", {{"name", text("a")}}, {500, 100, 0}),
        ent("Teleporter", {{"target", text("A")}}, {0, 0, 0}, true)},
       800,
       [](const scene::Entities& e, const Report&) {
         // Names match without regard to case, so "A" and "a" are one target: the second replaces
         // the first, and the teleporter that asks for "A" leads to 500 100 0, the single
         // destination at index 0.
         ASSERT_EQ(e.dests.size(), 1u);
         EXPECT_EQ(e.dests[0].pos, (tesk::Vec3{500, 100, 0}));
         ASSERT_EQ(e.triggers.size(), 1u);
         EXPECT_EQ(std::get<tesk::TriggerTeleport>(e.triggers[0].kind).dest, 0u);
         EXPECT_EQ(e.raw.size(), 2u);  // the targets; a teleporter makes none
       }},
      // The editor writes a switch only when it is off: an absent one is on.
      {"team switches default to on",
       {ent("PlayerSpawn", {{"teamA", Value{true}}, {"teamb", Value{int64_t{1}}}}, {1, 2, 3}),
        ent("PlayerSpawn", {{"teama", Value{int64_t{0}}}, {"teamb", Value{true}}}),
        ent("PlayerSpawn", {{"teama", text("1")}}), ent("PlayerSpawn", {{"teamB", Value{false}}}),
        ent("PlayerSpawn", {{"teamA", Value{false}}}), ent("PlayerSpawn", {}),
        ent("PlayerSpawn", {{"teamA", Value{false}}, {"teamB", Value{false}}})},
       800,
       [](const scene::Entities& e, const Report& r) {
         // A spawn gets a team only when exactly one switch is on: teama 0 with teamb true gives
         // blue, teamB false alone gives red. Both on, both absent and both off come out without a
         // team.
         ASSERT_EQ(e.spawns.size(), 7u);
         EXPECT_EQ(e.spawns[0].team, std::nullopt);  // open to both
         EXPECT_EQ(e.spawns[0].kind, tesk::SpawnKind::Deathmatch);
         EXPECT_EQ(e.spawns[0].pos, (tesk::Vec3{1, 2, -3}));
         EXPECT_EQ(e.spawns[1].team, "blue");
         EXPECT_EQ(e.spawns[2].team, "blue");  // a text switch reads as off
         EXPECT_EQ(e.spawns[3].team, "red");
         EXPECT_EQ(e.spawns[3].kind, tesk::SpawnKind::Team);
         EXPECT_EQ(e.spawns[4].team, "blue");
         EXPECT_EQ(e.spawns[4].kind, tesk::SpawnKind::Team);
         EXPECT_EQ(e.spawns[5].team, std::nullopt);
         EXPECT_EQ(e.spawns[6].team, std::nullopt);
         EXPECT_EQ(e.spawns[6].kind, tesk::SpawnKind::Deathmatch);
         for (const auto& s : e.spawns) EXPECT_EQ(s.gametypes, std::nullopt);
         EXPECT_EQ(e.raw.size(), 7u);
         EXPECT_TRUE(r.dropped_brush_entities.empty());
         EXPECT_TRUE(r.notes.empty());
       }},
      {"mode switches that are off leave their game types",
       {ent("PlayerSpawn", {{"modeCTF", Value{false}}}),
        ent("PlayerSpawn", {{"modeffa", Value{false}}}),  // still plays in 1v1
        ent("PlayerSpawn", {{"modeFFA", Value{false}}, {"mode1v1", Value{int64_t{0}}}, {"modeRace", Value{false}}}),
        ent("PlayerSpawn", {{"modeCTF", Value{true}}, {"modeTraining", Value{false}}, {"MODETRAINING", Value{false}}}),
        ent("PlayerSpawn", {{"teamB", Value{false}}, {"modeTDM", Value{false}}, {"mode2v2", Value{false}}})},
       800,
       [](const scene::Entities& e, const Report& r) {
         namespace gt = tesk::gametypes;
         // nullopt means that no game type was taken away. FREE_FOR_ALL goes only when modeFFA and
         // mode1v1 are both off, so spawn 1 keeps it and spawn 2 loses it. A switch that is on,
         // like modeCTF in spawn 3, changes nothing.
         ASSERT_EQ(e.spawns.size(), 5u);
         EXPECT_EQ(e.spawns[0].gametypes, gt::ALL & ~gt::CAPTURE_THE_FLAG);
         EXPECT_EQ(e.spawns[1].gametypes, std::nullopt);
         EXPECT_EQ(e.spawns[2].gametypes, gt::ALL & ~(gt::FREE_FOR_ALL | gt::JUMP));
         EXPECT_EQ(e.spawns[3].gametypes, std::nullopt);
         EXPECT_EQ(e.spawns[4].gametypes, gt::ALL & ~gt::TEAM_DEATHMATCH);
         EXPECT_EQ(e.spawns[4].team, "red");
         // Spawn 3 carries modeTraining twice in different case, yet the note appears once, under
         // one spelling.
         EXPECT_EQ(r.notes, (std::vector<std::string>{
                                "spawn switch modeTraining 0 has no level game type: those spawns keep it"}));
       }},
      {"pickups",
       {ent("Pickup", {{"pickuptype", Value{70.9f}}}, {100, 0, 50}), ent("Pickup", {{"pickuptype", text("70")}}),
        ent("Pickup", {{"pickuptype", Value{int64_t{71}}}}), ent("Pickup", {{"pickuptype", Value{int64_t{43}}}}),
        ent("Pickup", {{"pickuptype", Value{int64_t{9}}}}), ent("Pickup", {{"pickuptype", Value{NAN}}})},
       800,
       [](const scene::Entities& e, const Report&) {
         ASSERT_EQ(e.raw.size(), 6u);
         // The float 70.9 reads as 70, a flag. The text "70" is not taken as a number and gives
         // unknown, as does the number 9, while NaN still maps to an item.
         const char* items[] = {"flag_team_a", "unknown", "flag_team_b", "health_100", "unknown", "weapon_burstgun"};
         for (size_t i = 0; i < 6; ++i) EXPECT_EQ(e.raw[i].keys.at("item"), items[i]) << i;
         ASSERT_EQ(e.sites.size(), 2u);
         EXPECT_EQ(e.sites[0].name, "red");
         EXPECT_EQ(e.sites[0].team, "red");
         EXPECT_EQ(e.sites[0].kind, tesk::SiteKind::Flag);
         // The site reaches 16 units around the pickup in x and z and 32 up from it: 100 0 50 is
         // 100 0 -50 in the level, so z runs from -66 to -34.
         EXPECT_EQ(e.sites[0].lo, (tesk::Vec3{84, 0, -66}));
         EXPECT_EQ(e.sites[0].hi, (tesk::Vec3{116, 32, -34}));
         EXPECT_EQ(e.sites[1].team, "blue");
       }},
      {"gravity 0 has no jump solution",
       {ent("Target", {{"name", text("t")}}, {0, 300, 0}), ent("JumpPad", {{"target", text("T")}}, {0, 0, 0}, true)},
       0,
       [](const scene::Entities& e, const Report& r) {
         // Without gravity there is no apex to aim for, so the pad is dropped and counted under a
         // reason of its own, apart from a missing target.
         EXPECT_TRUE(e.triggers.empty());
         EXPECT_EQ(r.dropped_brush_entities.at("jumppad (no solution)"), 1u);
       }},
      {"brushes and targets missing",
       {ent("Target", {{"name", text("t")}}), ent("Teleporter", {{"target", text("t")}}),
        ent("JumpPad", {{"target", text("nowhere")}}, {0, 0, 0}, true), ent("JumpPad", {}, {0, 0, 0}, true)},
       800,
       [](const scene::Entities& e, const Report& r) {
         // An unknown target name and an absent target property count under the same key. The
         // teleporter names a target that exists and fails only because it has no brush.
         EXPECT_TRUE(e.triggers.empty());
         EXPECT_EQ(r.dropped_brush_entities,
                   (tesk_bake::bake::report::Counts{{"jumppad (no target)", 2}, {"teleporter (no brushes)", 1}}));
       }},
      {"point lights",
       {ent("PointLight", {{"farattenuation", Value{int64_t{4}}}}, {1, 2, 3}),
        ent("PointLight", {{"color", Value{map::Colour{0x00808080}}}, {"intensity", Value{2.5f}}}),
        ent("PointLight", {{"nearattenuation", Value{500.0f}}, {"farattenuation", Value{100.0f}}})},
       800,
       [](const scene::Entities& e, const Report&) {
         ASSERT_EQ(e.lights.size(), 3u);
         EXPECT_EQ(e.lights[0].radius, 8);
         EXPECT_EQ(e.lights[0].pos, (tesk::Vec3{1, 2, -3}));
         // The expected c values are near over radius, held to at most 0.99: 8 over 256 gives
         // 0.03125, while near 500 over far 100 would be 5 and is held down.
         EXPECT_EQ(std::get<tesk::Falloff::SourceQuadratic>(e.lights[0].falloff.value).c, 0.99f);
         EXPECT_EQ(e.lights[1].radius, 256);
         EXPECT_EQ(e.lights[1].intensity, 2.5f);
         // 0x80 is 128 / 255 = 0.502 in sRGB, which is about 0.2159 once made linear.
         EXPECT_NEAR(e.lights[1].color.x, 0.2159f, 1e-4);
         EXPECT_EQ(std::get<tesk::Falloff::SourceQuadratic>(e.lights[1].falloff.value).c, 8.0f / 256);
         EXPECT_EQ(std::get<tesk::Falloff::SourceQuadratic>(e.lights[2].falloff.value).c, 0.99f);
         EXPECT_TRUE(e.raw.empty());
       }},
      {"other kinds are counted and kept",
       {ent("weapon", {}), ent("", {}), ent("RaceStart", {}, {0, 0, 0}, true), ent("Effect", {})},
       800,
       [](const scene::Entities& e, const Report& r) {
         // Counting does not remove: "weapon" and the empty kind are counted and also stay in raw.
         // RaceStart is kept with the corners of its box and not counted, and the Effect goes to
         // effects without leaving a raw entity.
         EXPECT_EQ(r.dropped_brush_entities, (tesk_bake::bake::report::Counts{{"", 1}, {"weapon", 1}}));
         ASSERT_EQ(e.raw.size(), 3u);
         EXPECT_EQ(e.raw[0].keys.at("classname"), "weapon");
         EXPECT_EQ(e.raw[2].keys.at("lo"), "-16 0 -16");
         EXPECT_EQ(e.raw[2].keys.at("hi"), "16 8 16");
         EXPECT_EQ(e.effects.size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene::Flat flat;
    flat.entities = c.entities;
    Report report;
    const scene::Entities out = scene::entities(flat, c.gravity, report);
    c.check(out, report);
  }
}

// Steps a body launched with `v` from `p` under gravity `g` until it stops rising.
float apex_height(tesk::Vec3 p, tesk::Vec3 v, float g) {
  const double dt = 1e-5;
  double y = p.y, vy = v.y;
  while (vy > 0) {
    y += vy * dt - 0.5 * g * dt * dt;
    vy -= g * dt;
  }
  return float(y);
}

TEST(ReflexEntities, JumpPadsReachTheirTargetAtTheApex) {
  for (float g : {800.0f, 400.0f}) {
    scene::Flat flat;
    flat.entities = {ent("Target", {{"name", text("up")}}, {40, 104, -30}),
                     ent("JumpPad", {{"target", text("up")}}, {0, 0, 0}, true),
                     ent("Target", {{"name", text("flat")}}, {60, 4, 0}),
                     ent("JumpPad", {{"target", text("flat")}}, {0, 0, 0}, true)};
    Report report;
    const scene::Entities out = scene::entities(flat, g, report);
    ASSERT_EQ(out.triggers.size(), 2u);
    // The pad's centre is 4 units up; the target 100 above it.
    const tesk::Vec3 v = std::get<tesk::TriggerPush>(out.triggers[0].kind).velocity;
    // From v² = 2gh with h = 104 - 4 = 100: at gravity 800 the speed is sqrt(160000) = 400 and the
    // apex comes after 0.5 s, so x needs 80 units a second to cover its 40. The target's z of -30
    // is 30 in the level.
    EXPECT_NEAR(v.y, std::sqrt(200 * g), 1e-3);
    EXPECT_NEAR(apex_height({0, 4, 0}, v, g), 104, 0.05);
    const float t = v.y / g;
    EXPECT_NEAR(v.x * t, 40, 1e-3);
    EXPECT_NEAR(v.z * t, 30, 1e-3);
    // Level with the pad and close: the minimum arc height 48.
    const tesk::Vec3 w = std::get<tesk::TriggerPush>(out.triggers[1].kind).velocity;
    // The height difference is 0 here, so the minimum of 48 counts from the pad's centre: 4 + 48 =
    // 52.
    EXPECT_NEAR(apex_height({0, 4, 0}, w, g), 52, 0.05);
  }
}

TEST(ReflexEntities, RawEntityKeys) {
  FlatEntity e = ent("Pickup", {{"Angle", text("9")}, {"ORIGIN", text("x")}, {"b", Value{std::array<float, 3>{1, 2.5f, 3}}},
                                {"b", Value{int64_t{7}}}},
                     {1, 2, 3});
  e.rotation = {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};  // local z along +x
  e.prefab = "Crate";
  // The computed angle and origin replace the properties "Angle" and "ORIGIN" despite their case,
  // the second b replaces the first, and the keys passed in win over the entity's own classname.
  const auto r = scene::raw_entity(e, {{"item", "x"}, {"classname", "override"}});
  EXPECT_NEAR(std::stof(r.keys.at("angle")), -90, 1e-4);
  auto keys = r.keys;
  // The angle was compared as a number with a tolerance; taking it out lets the remaining keys be
  // compared exactly, so an extra key fails too.
  keys.erase("angle");
  EXPECT_EQ(keys, (std::map<std::string, std::string, std::less<>>{{"b", "7"},
                                                                      {"classname", "override"},
                                                                      {"item", "x"},
                                                                      {"origin", "1 2 -3"},
                                                                      {"prefab", "Crate"}}));
  EXPECT_TRUE(r.repeats.empty());
}

}  // namespace

namespace {

TEST(ReflexEntities, StrongestLightsSortWithNaN) {
  std::vector<tesk::PunctualLight> lights(600);
  for (size_t i = 0; i < lights.size(); ++i) {
    lights[i].intensity = float(i % 300);
    lights[i].radius = float(i);  // equal keys never occur except through NaN
  }
  // This light would have had the greatest key, 299 * 599. NaN is unordered against every number,
  // so a plain less-than on the products is no valid ordering for std::sort.
  lights[599].intensity = NAN;
  lights[5].radius = NAN;
  // A comparison with NaN is false, so the loop below also demands that neither NaN light is among
  // those kept; the other 598 are enough to fill the 512 places.
  scene::keep_strongest(lights);
  ASSERT_EQ(lights.size(), 512u);
  for (size_t i = 1; i < lights.size(); ++i)
    EXPECT_GE(lights[i - 1].intensity * lights[i - 1].radius, lights[i].intensity * lights[i].radius) << i;
}

}  // namespace
